/*
 * Turns histograms of the largest interval, one record per event count n, into x values by mu, m
 * and level, and prints them as a text table. Record r covers n = r + 1, whether it is simulated
 * whole or in chunks that are merged later. Building the table needs the full set of records,
 * because each mu mixes the event counts with Poisson weights. The x values are then refitted if
 * the run is large enough, checked for order and summed up in the report. Formatting comes last,
 * so a table that fails the check throws before any of it is printed.
 */
#include "tablegen/interval_table.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "tablegen/fixed_writer.h"
#include "tablegen/interval_fit.h"
#include "tablegen/signal_experiment.h"

namespace gaplimit::tablegen {

IntervalTableConfig coarse_interval_config() {
  IntervalTableConfig c;
  // mu <= 54.6: P(n > 130) < 1e-19.
  c.shape = {130, 50, 16384};
  // Dense where the critical values live, a few low ones; cllev(2) is the
  // routine's fallback when fewer than two levels exist, so it is kept small.
  c.levels = {0.01, 0.03, 0.06, 0.1,  0.15, 0.2,   0.3,   0.4,   0.5,  0.6,   0.7,
              0.8,  0.85, 0.9,  0.93, 0.95, 0.965, 0.975, 0.985, 0.99, 0.995, 0.999};
  // The last grid point is e^(40/10) = 54.6, which n_max = 130 is sized for; a longer grid needs a
  // larger n_max, or the Poisson mass left out grows.
  c.mu_count = 41;
  c.steps = 10.0;
  return c;
}

IntervalTableConfig fine_interval_config() {
  IntervalTableConfig c;
  // mu <= 12.2: P(n > 45) < 1e-12.
  c.shape = {45, 5, 16384};
  c.levels = {0.01,  0.02,  0.04,  0.07,  0.1,   0.13,  0.16,  0.2,    0.25,  0.3,    0.35,
              0.4,   0.45,  0.5,   0.55,  0.6,   0.65,  0.7,   0.75,   0.8,   0.83,   0.86,
              0.88,  0.9,   0.91,  0.92,  0.93,  0.94,  0.95,  0.96,   0.967, 0.974,  0.98,
              0.985, 0.989, 0.992, 0.994, 0.996, 0.997, 0.998, 0.9985, 0.999, 0.9994, 0.9997};
  // Here the last mu is e^(50/20) = 12.18. The 44 levels above are the most the constructor
  // accepts for this layout.
  c.mu_count = 51;
  c.steps = 20.0;
  c.single_precision = true;
  c.fine_layout = true;
  return c;
}

// Ascending levels matter because build stops at the first level out of reach, so a smaller one
// after it would be lost. Equal neighbours pass this check.
IntervalQuantileJob::IntervalQuantileJob(const JobContext& context, IntervalTableConfig config)
    : context_(context), config_(std::move(config)) {
  const std::size_t max_levels = config_.fine_layout ? 44 : 22;
  if (config_.levels.size() > max_levels) throw std::invalid_argument("too many levels");
  if (!std::is_sorted(config_.levels.begin(), config_.levels.end())) {
    throw std::invalid_argument("levels must ascend");
  }
}

// Through float, 0.1 becomes about 0.1000000015. The quantile is taken at that value, while the
// table keeps the level as configured.
double IntervalQuantileJob::held(double level) const {
  return config_.single_precision ? static_cast<double>(static_cast<float>(level)) : level;
}

nlohmann::json IntervalQuantileJob::parameters() const {
  return {{"n_max", config_.shape.n_max},
          {"m_max", config_.shape.m_max},
          {"bins", config_.shape.bins},
          {"method", "histograms of f_m given n (n = 1..n_max)"}};
}

// Both build and file_parameters ask this, so the recorded description of the x values matches how
// they were made.
bool IntervalQuantileJob::refits() const {
  return config_.refit && context_.experiments >= kMinRefitExperiments;
}

nlohmann::json IntervalQuantileJob::file_parameters() const {
  return {{"levels", config_.levels},
          {"x_values", refits() ? "refitted to the routine (least squares)" : "exact quantiles"},
          {"mu_grid", "e^((i-1)/" + report_number(config_.steps) + "), i = 1.." +
                          std::to_string(config_.mu_count)},
          {"method",
           "quantiles of the Poisson-weighted histograms; m = 0 from the exact "
           "largest-gap law"}};
}

double IntervalQuantileJob::record_cost(std::size_t record) const {
  return interval_histogram_cost(record + 1, config_.shape) *
         static_cast<double>(context_.experiments);
}

double IntervalQuantileJob::record_experiments(std::size_t record) const {
  (void)record;
  return static_cast<double>(context_.experiments);
}

Payload IntervalQuantileJob::compute_record(std::size_t record) const {
  return simulate_interval_histograms(context_.seed, context_.stream, record + 1,
                                      context_.experiments, config_.shape);
}

// A unit is one experiment, so the bounds of a chunk are experiment indices, with last excluded.
std::uint64_t IntervalQuantileJob::record_units(std::size_t record) const {
  (void)record;
  return context_.experiments;
}

Payload IntervalQuantileJob::compute_chunk(std::size_t record, std::uint64_t first,
                                           std::uint64_t last) const {
  return simulate_interval_histograms(context_.seed, context_.stream, record + 1, first, last,
                                      config_.shape);
}

Payload IntervalQuantileJob::merge_chunks(std::size_t record, std::vector<Payload> chunks) const {
  return merge_interval_histograms(chunks, record + 1, config_.shape);
}

IntervalTableContent IntervalQuantileJob::build(const std::vector<Payload>& records,
                                                Report& report) const {
  const IntervalLaw law(records, config_.shape);
  const std::size_t m_max = config_.shape.m_max;
  const std::size_t n_max = config_.shape.n_max;
  IntervalTableContent t;
  t.levels = config_.levels;
  double worst_m0 = 0.0;  // |C_0(x_MC) - c| of the simulated m = 0 quantiles
  double worst_tail = 0.0;
  for (std::size_t i = 1; i <= config_.mu_count; ++i) {
    const double mu = std::exp(static_cast<double>(i - 1) / config_.steps);
    // The table gets the rounded mu, but the weights and quantiles below use the unrounded one.
    const double mu5 = rounded(mu, 5);
    t.mugrid.push_back(mu5);
    const std::vector<double> w = poisson_weights(mu, n_max);
    double kept = 0.0;
    for (const double p : w) kept += p;
    worst_tail = std::max(worst_tail, 1.0 - kept);
    std::vector<std::int64_t> counts(m_max + 1, 0);
    std::vector<std::vector<double>> xs(m_max + 1);
    for (std::size_t m = 0; m <= m_max; ++m) {
      // C_m stays below the chance of more than m events. At mu = 1 and m = 0 that is 1 - 1/e =
      // 0.632, so the coarse table keeps the ten levels up to 0.6 and stops at 0.7.
      const double plim = poisson_tail(mu, static_cast<std::int64_t>(m));
      for (const double level : config_.levels) {
        const double c = held(level);
        // Stopping here keeps xs[m] in step with the levels, so entry k belongs to level k. The
        // negated test also stops on a NaN.
        if (!(c < plim)) break;
        double x;
        if (m == 0) {
          x = largest_gap_quantile(c, mu);
          // The law works in fractions of the range, so mu scales its t to x. This value only
          // measures the simulation and does not enter the table.
          const double x_mc = mu * law.quantile(0, c, w);
          worst_m0 = std::max(worst_m0, std::abs(largest_gap_cdf(x_mc, mu) - c));
        } else {
          x = mu * law.quantile(m, c, w);
        }
        const double x5 = rounded(x, 5);
        xs[m].push_back(x5);
      }
      counts[m] = static_cast<std::int64_t>(xs[m].size());
    }
    t.nlev.push_back(std::move(counts));
    t.xcl.push_back(std::move(xs));
  }
  // A tiny run's law is too noisy to fit; it keeps the exact quantiles.
  if (refits()) {
    // The callback gives the unrounded quantile at the m, c and mu it is handed, split by m as in
    // the loop above. It rebuilds the Poisson weights on each call because they depend on mu.
    report.push_back(
        refit_interval_table(t, config_.steps, config_.single_precision, context_.threads,
                             [&law, n_max](std::size_t m, double c, double mu) {
                               return m == 0 ? largest_gap_quantile(c, mu)
                                             : mu * law.quantile(m, c, poisson_weights(mu, n_max));
                             }));
  }
  // The invariants the routines rely on, as the file holds the values.
  for (std::size_t i = 0; i < t.mugrid.size(); ++i) {
    for (std::size_t m = 0; m <= m_max; ++m) {
      const auto& xs = t.xcl[i][m];
      for (std::size_t k = 0; k < xs.size(); ++k) {
        // Written as negations so that a NaN fails too. The values are compared after rounding, so
        // two quantiles that agree to five decimals are rejected even if they differ beyond that.
        if (!(xs[k] < t.mugrid[i]) || (k > 0 && !(xs[k] > xs[k - 1]))) {
          std::ostringstream why;
          why << "level " << t.levels[k] << " at m = " << m << ", mu = " << t.mugrid[i]
              << " gives x = " << xs[k]
              << ", which does not rise above the level below it and stay below mu";
          throw std::runtime_error(why.str());
        }
      }
    }
  }
  std::ostringstream line;
  line << "m = 0 from the exact law; the simulated m = 0 quantiles are within "
       << report_number(worst_m0) << " of their level (exact C_0)";
  report.push_back(line.str());
  // Empties the text so that the second report line does not repeat the first.
  line.str("");
  line << "Poisson mass above n = " << n_max << " (left out): at most "
       << report_number(worst_tail);
  report.push_back(line.str());
  return t;
}

void IntervalQuantileJob::write(const std::vector<Payload>& records, std::ostream& out,
                                Report& report) const {
  write_interval_table(build(records, report), config_.fine_layout, out);
}

void write_interval_table(const IntervalTableContent& t, bool fine_layout, std::ostream& out) {
  const std::string note = generated_note();
  if (!fine_layout) {
    // Two 70-value records nobody reads; the note follows the fields of the first.
    std::string aux;
    for (int k = 0; k < 70; ++k) aux += fixed_field(0.0, 8, 4);
    out << aux << note << "\n" << aux << "\n";
    for (const double c : t.levels) out << fixed_field(c, 8, 5);
    out << "\n";
  } else {
    for (std::size_t k = 0; k < t.levels.size(); ++k) {
      out << fixed_field(t.levels[k], 9, 5);
      // Ten levels to a line: 44 levels make four full lines and one of four. The note ends the
      // first line, after the tenth level.
      if (k % 10 == 9 || k + 1 == t.levels.size()) out << (k == 9 ? note : "") << "\n";
    }
  }
  for (std::size_t i = 0; i < t.mugrid.size(); ++i) {
    out << fixed_field(t.mugrid[i], 9, 5);
    // These counts are the only record of how many x values follow for each m.
    for (const std::int64_t n : t.nlev[i]) out << int_field(n, fine_layout ? 4 : 3);
    out << "\n";
    for (const auto& xs : t.xcl[i]) {
      // An m without reachable levels gets no line at all; its count of 0 stands for it.
      if (xs.empty()) continue;
      for (std::size_t k = 0; k < xs.size(); ++k) {
        out << fixed_field(xs[k], 9, 5);
        // The break is skipped after the last value because the row's own newline follows; 20
        // values would otherwise leave a blank line.
        if (fine_layout && (k % 10 == 9) && k + 1 != xs.size()) out << "\n";
      }
      out << "\n";
    }
  }
}

}  // namespace gaplimit::tablegen
