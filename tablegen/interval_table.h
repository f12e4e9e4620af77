#pragma once
// The per-interval confidence tables CLtable.txt and CLtableNew.txt: for each
// m, grid mu and level c, the x with C_m(x, mu) = c. The m = 0 row comes from
// the exact largest-gap law, the others from the conditional interval law;
// the Monte Carlo m = 0 row checks the machinery.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tablegen/generator.h"
#include "tablegen/interval_law.h"

namespace gaplimit::tablegen {

struct IntervalTableConfig {
  IntervalLawShape shape;      // m_max is the table's largest m
  std::vector<double> levels;  // ascending, written with 5 decimals
  std::size_t mu_count = 0;    // mugrid(i) = e^((i-1)/steps), i = 1..mu_count
  double steps = 0.0;
  bool single_precision = false;  // the reader rounds every real through float
  bool fine_layout = false;       // CLtableNew.txt layout (else CLtable.txt)
  bool refit = true;              // x values fitted to the routine (interval_fit.h)
};

IntervalTableConfig coarse_interval_config();  // CLtable.txt
IntervalTableConfig fine_interval_config();    // CLtableNew.txt

// The table as written (values rounded to their five decimals).
struct IntervalTableContent {
  std::vector<double> levels;
  std::vector<double> mugrid;                         // i = 0..mu_count-1
  std::vector<std::vector<std::int64_t>> nlev;        // [i][m]
  std::vector<std::vector<std::vector<double>>> xcl;  // [i][m][k]
};

class IntervalQuantileJob : public TableJob {
 public:
  IntervalQuantileJob(const JobContext& context, IntervalTableConfig config);

  nlohmann::json parameters() const override;
  nlohmann::json file_parameters() const override;
  std::size_t record_count() const override { return config_.shape.n_max; }
  double record_cost(std::size_t record) const override;
  double record_experiments(std::size_t record) const override;
  Payload compute_record(std::size_t record) const override;
  std::uint64_t record_units(std::size_t record) const override;
  Payload compute_chunk(std::size_t record, std::uint64_t first, std::uint64_t last) const override;
  Payload merge_chunks(std::size_t record, std::vector<Payload> chunks) const override;
  void write(const std::vector<Payload>& records, std::ostream& out, Report& report) const override;

  IntervalTableContent build(const std::vector<Payload>& records, Report& report) const;

  // Below this many experiments per n the x values stay the exact quantiles.
  static constexpr std::uint64_t kMinRefitExperiments = 10000;
  bool refits() const;

 private:
  // The level as the routine holds it.
  double held(double level) const;

  JobContext context_;
  IntervalTableConfig config_;
};

void write_interval_table(const IntervalTableContent& table, bool fine_layout, std::ostream& out);

}  // namespace gaplimit::tablegen
