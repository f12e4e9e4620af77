#pragma once
// The critical values of CMaxinf: for each record's expectation mu, K
// signal-only experiments (common random numbers across records and across
// the three files), the statistic of each fmin column, and its critical value
// at every level by the quantile rule of critical_quantile.h. A table file is
// this job with its grid, its levels, its columns and its writer
// (jobs/cmaxflow_new.cpp, jobs/cmaxf_low.cpp, jobs/cmaxf.cpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "gaplimit/tables/critical_value_tables.h"
#include "gaplimit/toys/domains.h"
#include "tablegen/critical_statistic.h"
#include "tablegen/generator.h"

namespace gaplimit::tablegen {

// One Philox key for the three files, so that they agree where their grids
// meet (mu = 12, 54.5).
using toys::kCriticalValueStream;

struct CriticalTableConfig {
  std::vector<double> mus;           // record r's expectation, as the file writes it
  std::vector<StatisticForm> forms;  // record r's statistic
  std::vector<double> levels;        // CL levels, ascending
  std::vector<double> fmins;         // the columns: the solver's fmin values
  // Records above full_mu simulate K (full_mu / mu)^2 experiments, at least
  // min_experiments (or K, when K is smaller): the gaps cost n^2 per
  // experiment.
  double full_mu = 1e300;
  std::uint64_t min_experiments = 0;
  // At 54.5 fup switches from ConfLevNew to Cinf, and the two statistics
  // disagree on some experiments. A case with fewer than 55 events takes the
  // root search, and when it excludes 54.5 on the ConfLevNew side its limit
  // falls below 54.5 whatever the critical value above is: for a true mu just
  // above 54.5 it fails to cover on that account alone. With this set, the
  // records above 54.5 count such experiments as failing (their critical
  // value, from CMaxfLow.txt at 54.5, is read from the data directory) and
  // keep the budget for the others.
  bool count_below_switch = false;
};

// The computed values: value(r, k, j) at record r, level k, column j (from 0).
struct CriticalValues {
  const CriticalTableConfig* config = nullptr;
  const std::vector<Payload>* records = nullptr;

  std::size_t level_count() const { return config->levels.size(); }
  std::size_t column_count() const { return config->fmins.size(); }
  double value(std::size_t r, std::size_t k, std::size_t j) const {
    return (*records)[r][j * level_count() + k];
  }
  double empty(std::size_t r) const { return (*records)[r][level_count() * column_count()]; }
  double experiments(std::size_t r) const {
    return (*records)[r][level_count() * column_count() + 1];
  }
  // Experiments that exclude 54.5 below the switch, at CL 0.9 in the first
  // column (0 without count_below_switch).
  double below_switch(std::size_t r) const {
    return (*records)[r][level_count() * column_count() + 2];
  }
};

using CriticalWriter =
    std::function<void(const CriticalValues& values, std::ostream& out, Report& report)>;

class CriticalValueJob : public TableJob {
 public:
  CriticalValueJob(const JobContext& context, CriticalTableConfig config, CriticalWriter writer);

  nlohmann::json parameters() const override;
  std::size_t record_count() const override { return config_.mus.size(); }
  double record_cost(std::size_t record) const override;
  double record_experiments(std::size_t record) const override;
  Payload compute_record(std::size_t record) const override;
  // A chunk holds the statistics of its experiments; the record is made
  // from all of them in experiment order, as compute_record makes it.
  std::uint64_t record_units(std::size_t record) const override;
  Payload compute_chunk(std::size_t record, std::uint64_t first, std::uint64_t last) const override;
  Payload merge_chunks(std::size_t record, std::vector<Payload> chunks) const override;
  void write(const std::vector<Payload>& records, std::ostream& out, Report& report) const override;

  std::uint64_t experiments_at(std::size_t record) const;

 private:
  struct Samples;
  bool counts_below_switch(std::size_t record) const;
  Samples sample(std::size_t record, std::uint64_t first, std::uint64_t last) const;
  Payload critical_record(std::size_t record, Samples samples) const;

  JobContext context_;
  CriticalTableConfig config_;
  CriticalWriter writer_;
  std::shared_ptr<const tables::ConfidenceLevels> levels_;
  std::shared_ptr<const tables::AsymptoticTable> asymptotic_;
  // With count_below_switch: CMaxinf(level k, column j, 54.5) at [j][k].
  std::vector<std::vector<double>> switch_values_;
};

// The solver's fmin values, column j = Ifmin - 1.
std::vector<double> solver_fmins();

// Lines for the report shared by the three files: experiments, the
// Monte-Carlo error at CL 0.9, the records where the experiments without
// events take the whole budget.
void report_sampling(const CriticalValues& values, Report& report);

// Loads a written file in CriticalValueTables beside stand-ins for the other
// two (a file alone cannot be loaded: every table takes its levels from
// CMaxf.txt); throws on failure.
void verify_critical_file(const std::filesystem::path& path);
// CMaxfLow.txt or CMaxflowNew.txt at path, loaded with a stand-in CMaxf.txt
// (40 levels, 7 columns, mu 60 to 400), with the given tables switched on.
tables::CriticalValueTables load_beside_stand_in(const std::filesystem::path& path,
                                                 tables::CriticalValueOptions options);

}  // namespace gaplimit::tablegen
