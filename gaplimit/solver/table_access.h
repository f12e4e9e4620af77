#pragma once
// How the solver reaches the four table functions. ProcessTables calls the
// process-wide routines (each loads its files from the working directory at
// its first call, as the batch program must); PreloadedTables calls the pure
// evaluators over tables loaded beforehand and can serve many threads at once
// (one SolverContext per thread).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_levels.h"
#include "gaplimit/tables/critical_value_tables.h"
#include "gaplimit/tables/interval_statistic_table.h"

namespace gaplimit::solver {

struct LoadedTables;

class TableAccess {
 public:
  virtual ~TableAccess() = default;
  // CMaxinf(CL, Ifmin, mu).
  virtual double critical_value(double cl, std::int64_t ifmin, double mu) = 0;
  // y_vs_CLf(CL, f, status).
  virtual double y_vs_clf(double cl, double f, std::int64_t& status) = 0;
  // ConfLevNew(m, x, mu, status).
  virtual double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) = 0;
  // Cinf(y, f, status).
  virtual double cinf(double y, double f, std::int64_t& status) = 0;
  // conf_lev_new is ConfLevNew itself (over tables of its layouts), so the
  // solver may rely on how it answers beyond its tables.
  virtual bool is_conf_lev_new() const { return false; }
  // Any number of threads may call the four functions at once (the
  // process-wide routines load their files at their first call, and may not).
  virtual bool serves_threads() const { return false; }
  // The tables behind the four functions, where they were loaded beforehand
  // (PreloadedTables), for a caller that bounds many evaluations at once; else
  // null.
  virtual const LoadedTables* loaded() const { return nullptr; }
};

// An m from which conf_lev_new(m, f mu, mu, status) is +0 for every f < 1,
// without status 2, where the tables are ConfLevNew itself; the largest
// int64 when nothing is known.
std::int64_t zero_confidence_from(const TableAccess& tables, double mu);

// The process-wide routines; their argument checks end the process as the
// routines do.
class ProcessTables final : public TableAccess {
 public:
  double critical_value(double cl, std::int64_t ifmin, double mu) override;
  double y_vs_clf(double cl, double f, std::int64_t& status) override;
  double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) override;
  double cinf(double y, double f, std::int64_t& status) override;
  bool is_conf_lev_new() const override { return true; }
};

// The Ifmin or CL failure of the critical value, in a context that must not
// end the process. The message is the line CMaxinf would write.
class CriticalValueRangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Immutable tables shared by any number of threads.
struct LoadedTables {
  std::shared_ptr<const tables::CriticalValueTables> critical;
  std::shared_ptr<const tables::IntervalStatisticTable> interval;
  std::shared_ptr<const tables::ConfidenceLevels> levels;
  std::shared_ptr<const tables::AsymptoticTable> asymptotic;

  // Reads all seven files from dir ("" for the working directory); throws
  // textio::InputError.
  static LoadedTables load(const std::filesystem::path& dir);
};

class PreloadedTables final : public TableAccess {
 public:
  explicit PreloadedTables(LoadedTables tables) : tables_(std::move(tables)) {}

  // Throws CriticalValueRangeError where CMaxinf would end the process.
  double critical_value(double cl, std::int64_t ifmin, double mu) override;
  double y_vs_clf(double cl, double f, std::int64_t& status) override;
  double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) override;
  double cinf(double y, double f, std::int64_t& status) override;
  bool is_conf_lev_new() const override { return true; }
  bool serves_threads() const override { return true; }
  const LoadedTables* loaded() const override { return &tables_; }

  const LoadedTables& tables() const { return tables_; }

 private:
  LoadedTables tables_;
};

}  // namespace gaplimit::solver
