/*
 * Estimates the table by Monte Carlo over Brownian paths, split into records that can be computed
 * separately and combined afterwards. Each record draws its own paths, evaluates every path at G
 * and G/2 steps, and returns both sets of sums with the path count. Once the records are gathered,
 * they are added up, divided by the total number of paths and forced to fall along each column.
 * Writing compares the two resolutions and the closed form at f = 1/2 for the report, then prints
 * only the G result.
 */
#include "tablegen/asymptotic_job.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "tablegen/fixed_writer.h"
#include "tablegen/random_stream.h"

namespace gaplimit::tablegen {

AsymptoticJob::AsymptoticJob(const JobContext& context, AsymptoticConfig config)
    : context_(context), config_(config) {
  // The factor 2 is needed because the same grid is also evaluated at G/2, and WindowMinimumSums
  // rejects step counts that are not multiples of nf.
  if (config_.steps % (2 * config_.grid.nf) != 0) {
    throw std::invalid_argument("ymintable: G and G/2 must be multiples of nf");
  }
  if (context_.experiments == 0) throw std::invalid_argument("ymintable: no paths");
  // A fiftieth of the paths, rounded up and capped: 100,000 paths give 2,000 per record, while
  // 10,000,000 would give 200,000 and are cut to the default cap of 20,000, making 500 records.
  per_record_ =
      std::clamp<std::size_t>((context_.experiments + 49) / 50, 1, config_.max_paths_per_record);
}

nlohmann::json AsymptoticJob::parameters() const {
  return {{"steps", config_.steps},
          {"comparison_steps", config_.steps / 2},
          {"nf", config_.grid.nf},
          {"nz", config_.grid.nz},
          {"zlo", config_.grid.zlo},
          {"zhi", config_.grid.zhi},
          {"paths_per_record", per_record_},
          {"bridge_cut", WindowMinimumSums::kBridgeCut},
          {"method", "Brownian paths, bridge-corrected window minima; f = 1 is 1 - Phi(z)"}};
}

std::size_t AsymptoticJob::record_count() const {
  return (context_.experiments + per_record_ - 1) / per_record_;
}

std::size_t AsymptoticJob::paths_in(std::size_t record) const {
  // Only the last record can be short: 1,000,001 paths at 20,000 each make 51 records, the last
  // with one path. The record must be below record_count(), or the unsigned subtraction wraps.
  const std::size_t first = record * per_record_;
  return std::min(per_record_, context_.experiments - first);
}

double AsymptoticJob::record_cost(std::size_t record) const {
  return static_cast<double>(paths_in(record));
}

double AsymptoticJob::record_experiments(std::size_t record) const {
  return static_cast<double>(paths_in(record));
}

void draw_brownian_path(std::uint64_t seed, std::uint64_t domain, std::uint64_t record,
                        std::uint64_t path, std::span<double> w) {
  const std::size_t g = w.size() - 1;
  // Each step has variance 1/G, so W(1) has variance 1 whatever the number of steps.
  const double step = std::sqrt(1.0 / static_cast<double>(g));
  // RandomStream's normal draws: the stream's uniforms a batch at a time
  // (the same values in the same order as one by one), each two of them a
  // pair of normal()'s, in its order.
  RandomStream rs(seed, domain, record, path);
  constexpr std::size_t kPairs = 16;
  std::array<double, 2 * kPairs> u;
  double sum = 0.0;
  w[0] = 0.0;
  std::size_t j = 1;
  while (j <= g) {
    rs.uniforms(u);
    for (std::size_t q = 0; q < kPairs && j <= g; ++q) {
      double first = 0, second = 0;
      RandomStream::box_muller(u[2 * q], u[2 * q + 1], first, second);
      sum += step * first;
      w[j++] = sum;
      // With an odd number of steps the last pair's second normal is dropped; writing it would run
      // past the end of w.
      if (j > g) break;
      sum += step * second;
      w[j++] = sum;
    }
  }
}

Payload AsymptoticJob::compute_record(std::size_t record) const {
  const std::size_t g = config_.steps;
  WindowMinimumSums fine(config_.grid, g);
  WindowMinimumSums coarse(config_.grid, g / 2);
  std::vector<double> w(g + 1);
  for (std::size_t p = 0; p < paths_in(record); ++p) {
    // The path number restarts at 0 in each record and the record number is part of the stream's
    // key, so a record's sums do not depend on which others were computed or in what order.
    draw_brownian_path(context_.seed, context_.stream, record, p, w);
    fine.add_path(w, 1);
    coarse.add_path(w, 2);
  }
  // Payload layout, which build() relies on: the sums at G, the sums at G/2, then the path count.
  Payload out = fine.sums();
  const std::vector<double> c = coarse.sums();
  out.insert(out.end(), c.begin(), c.end());
  out.push_back(static_cast<double>(paths_in(record)));
  return out;
}

AsymptoticContent AsymptoticJob::build(const std::vector<Payload>& records, bool fine) const {
  const WindowGrid& grid = config_.grid;
  // Column nf is never simulated, so the sums cover one column fewer than the finished table.
  const std::size_t cells = (grid.nf - 1) * grid.nz;
  std::vector<double> total(cells, 0.0);
  double paths = 0.0;
  for (const Payload& r : records) {
    if (r.size() != 2 * cells + 1) throw std::runtime_error("ymintable: malformed record");
    const std::size_t offset = fine ? 0 : cells;
    for (std::size_t c = 0; c < cells; ++c) total[c] += r[offset + c];
    paths += r.back();
  }
  AsymptoticContent t;
  t.grid = grid;
  t.steps = fine ? config_.steps : config_.steps / 2;
  t.paths = static_cast<std::size_t>(paths);
  t.values.resize(grid.nf * grid.nz);
  for (std::size_t i = 1; i <= grid.nf; ++i) {
    double previous = 1.0;
    for (std::size_t k = 1; k <= grid.nz; ++k) {
      double v =
          i == grid.nf ? normal_upper_tail(grid.z(k)) : total[(i - 1) * grid.nz + k - 1] / paths;
      // Each path's contribution falls with z, so only rounding could break the order.
      v = std::clamp(std::min(v, previous), 0.0, 1.0);
      t.values[(i - 1) * grid.nz + k - 1] = v;
      previous = v;
    }
  }
  return t;
}

std::string asymptotic_header(const WindowGrid& grid, std::size_t steps, std::size_t paths) {
  return fixed_field(grid.zlo, 9, 5) + fixed_field(grid.zhi, 9, 5) +
         int_field(static_cast<std::int64_t>(steps), 5) +
         int_field(static_cast<std::int64_t>(grid.nf), 5) +
         int_field(static_cast<std::int64_t>(grid.nz), 5) +
         int_field(static_cast<std::int64_t>(paths), 9);
}

void write_asymptotic_table(const AsymptoticContent& t, std::ostream& out) {
  const WindowGrid& grid = t.grid;
  for (std::size_t i = 1; i <= grid.nf; ++i) {
    const double* col = t.values.data() + (i - 1) * grid.nz;
    // All columns are checked before anything is printed, so a throw leaves the stream untouched.
    // An entry of 0.9999996 passes as 1, but 0.9999994 rounds to 0.999999 and fails.
    if (rounded(col[0], 6) != 1.0 || rounded(col[1], 6) != 1.0 ||
        rounded(col[grid.nz - 1], 6) != 0.0) {
      throw std::runtime_error("ymintable: column " + std::to_string(i) +
                               " does not run from 1 to 0 at six decimals; widen zlo..zhi");
    }
  }
  out << asymptotic_header(grid, t.steps, t.paths) << generated_note() << "\n";
  for (std::size_t i = 1; i <= grid.nf; ++i) {
    const double* col = t.values.data() + (i - 1) * grid.nz;
    for (std::size_t k = 0; k < grid.nz; ++k) {
      out << fixed_field(col[k], 9, 6);
      if (k % 10 == 9 || k + 1 == grid.nz) out << "\n";
    }
  }
}

void AsymptoticJob::write(const std::vector<Payload>& records, std::ostream& out,
                          Report& report) const {
  const AsymptoticContent fine = build(records, true);
  const AsymptoticContent coarse = build(records, false);
  const WindowGrid& grid = config_.grid;
  double worst_change = 0.0;
  std::size_t worst_column = 0;
  // Column nf is left out because both resolutions take it from the same closed form.
  for (std::size_t i = 1; i < grid.nf; ++i) {
    for (std::size_t k = 0; k < grid.nz; ++k) {
      const double d =
          std::abs(fine.values[(i - 1) * grid.nz + k] - coarse.values[(i - 1) * grid.nz + k]);
      if (d > worst_change) {
        worst_change = d;
        worst_column = i;
      }
    }
  }
  // f = 1/2: S = B(s + 1) - B(s) on [0, 1], Slepian's closed form.
  double worst_slepian = 0.0;
  // Column nf/2 is f = 1/2 only when nf is even. By symmetry of Brownian motion, the minimum
  // staying above y is as likely as the maximum staying below -y, hence the sign change.
  const std::size_t half = grid.nf / 2;
  if (half * 2 == grid.nf) {
    for (std::size_t k = 1; k <= grid.nz; ++k) {
      const double exact = slepian_unit_max_cdf(-grid.y(k, half));
      worst_slepian =
          std::max(worst_slepian, std::abs(fine.values[(half - 1) * grid.nz + k - 1] - exact));
    }
  }
  std::ostringstream line;
  line << "G = " << config_.steps << " against G = " << config_.steps / 2
       << " on the same paths: largest change " << report_number(worst_change) << " (column "
       << worst_column << ")";
  report.push_back(line.str());
  line.str("");
  line << "f = 0.5 against Slepian's closed form: largest difference "
       << report_number(worst_slepian);
  report.push_back(line.str());
  write_asymptotic_table(fine, out);
}

}  // namespace gaplimit::tablegen
