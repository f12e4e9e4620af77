#pragma once
// ymintable.txt: C_inf(y, f) on the grid of Cinf from Brownian paths with the
// bridge correction, every path evaluated on G steps and on G/2 (its even
// points) so that the file's convergence in G is measured on the same paths.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tablegen/brownian_windows.h"
#include "tablegen/generator.h"

namespace gaplimit::tablegen {

struct AsymptoticConfig {
  WindowGrid grid;
  std::size_t steps = 20000;  // G of the file; G/2 is the comparison
  // Paths per record: at most this, and small runs still make 50 records.
  std::size_t max_paths_per_record = 20000;
};

// The table values: values[(i - 1) * nz + (k - 1)] for i = 1..nf, k = 1..nz.
struct AsymptoticContent {
  WindowGrid grid;
  std::size_t steps = 0;
  std::size_t paths = 0;
  std::vector<double> values;
};

class AsymptoticJob : public TableJob {
 public:
  AsymptoticJob(const JobContext& context, AsymptoticConfig config);

  nlohmann::json parameters() const override;
  std::size_t record_count() const override;
  double record_cost(std::size_t record) const override;
  double record_experiments(std::size_t record) const override;
  Payload compute_record(std::size_t record) const override;
  void write(const std::vector<Payload>& records, std::ostream& out, Report& report) const override;

  // The columns at G (fine = true) or G/2, monotone and clamped, before rounding.
  AsymptoticContent build(const std::vector<Payload>& records, bool fine) const;

 private:
  std::size_t paths_in(std::size_t record) const;
  std::size_t per_record_ = 1;

  JobContext context_;
  AsymptoticConfig config_;
};

// Path `path` of record `record` on G = w.size() - 1 steps, as the job draws
// it: w[0] = 0 and w[j] = w[j - 1] + sqrt(1/G) x_j, where x_1, x_2, ... are the
// normal draws of RandomStream(seed, domain, record, path), one after another.
void draw_brownian_path(std::uint64_t seed, std::uint64_t domain, std::uint64_t record,
                        std::uint64_t path, std::span<double> w);

// The file: header zlo, zhi (F9.5), G, nf, nz (I5), paths (I9), then each column
// in F9.6, ten to a line. Throws when a column does not run from 1 to 0 at six
// decimals.
void write_asymptotic_table(const AsymptoticContent& table, std::ostream& out);
// The same six header fields, as y_vs_CLf.txt repeats them.
std::string asymptotic_header(const WindowGrid& grid, std::size_t steps, std::size_t paths);

}  // namespace gaplimit::tablegen
