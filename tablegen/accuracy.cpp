/*
 * Measures how far the generated tables lie from independent references and prints the worst
 * deviations. report_accuracy first computes reference records through an IntervalQuantileJob and
 * builds an IntervalLaw from them, then scans mu, m and x, feeding signed errors to Worst objects.
 * The asymptotic tables follow, checked against closed forms and against each other. The verdicts
 * share one flag, which a missed goal clears and which becomes the return value.
 */
#include "tablegen/accuracy.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_levels.h"
#include "gaplimit/tables/interval_statistic_table.h"
#include "gaplimit/toys/domains.h"
#include "tablegen/brownian_windows.h"
#include "tablegen/interval_law.h"
#include "tablegen/interval_table.h"
#include "tablegen/signal_experiment.h"

namespace gaplimit::tablegen {
namespace {

using toys::kReferenceStream;

// The largest deviation met so far and the point where it occurred. It starts at zero, so if no
// point differs from its reference, text() prints zeros throughout.
struct Worst {
  double error = 0.0;
  std::int64_t m = 0;
  double x = 0.0, mu = 0.0, reference = 0.0, value = 0.0;
  std::int64_t status = 0;

  void take(double e, std::int64_t m_, double x_, double mu_, double ref, double val,
            std::int64_t st) {
    // Sizes are compared but the sign is stored: after -0.002, an error of 0.001 changes nothing
    // and 0.003 takes over. Ties keep the earlier point.
    if (std::abs(e) > std::abs(error)) *this = {e, m_, x_, mu_, ref, val, st};
  }
  std::string text() const {
    std::ostringstream s;
    s.precision(5);
    s << std::abs(error) << " (m = " << m << ", x = " << x << ", mu = " << mu << ": routine "
      << value << ", reference " << reference << ", status " << status << ")";
    return s.str();
  }
};

struct LevelErrors {
  Worst all, high;  // C in [0.1, plim]; C above 0.8
};

std::string g(double v) {
  std::ostringstream s;
  s.precision(3);
  s << v;
  return s.str();
}

}  // namespace

bool report_accuracy(const AccuracyOptions& options, std::ostream& out) {
  bool ok = true;
  // The reference law of f_m given n, from its own random numbers.
  IntervalTableConfig config = coarse_interval_config();
  JobContext context{options.seed, kReferenceStream, options.experiments, options.data_dir};
  IntervalQuantileJob job(context, config);
  const nlohmann::json run{{"generator", kGeneratorVersion},
                           {"reference", "interval law"},
                           {"seed", context.seed},
                           {"stream", context.stream},
                           {"experiments", context.experiments},
                           {"parameters", job.parameters()}};
  RunSummary summary;
  const std::vector<Payload> records = compute_records(job, "reference", options.work_dir, run,
                                                       options.threads, options.progress, summary);
  const IntervalLaw law(records, config.shape);

  const auto routed = tables::ConfidenceLevels::load(options.data_dir);
  const tables::ConfidenceLevelTable& coarse = routed.coarse();
  LevelErrors new_err, old_err, fine_region;
  // Indexed by m itself, 0 to 50.
  std::vector<LevelErrors> by_m(51);
  const double mu_top = 54.5;
  // Midpoints of equal steps in log(mu), so small mu are sampled more densely. With 400 points the
  // first mu is about 1.005 and the last about 54.23; neither 1 nor 54.5 is hit.
  for (std::size_t j = 0; j < options.mu_points; ++j) {
    const double mu = std::exp(std::log(mu_top) * (static_cast<double>(j) + 0.5) /
                               static_cast<double>(options.mu_points));
    // The weights depend on mu alone, so one set serves every m and x below.
    const std::vector<double> w = poisson_weights(mu, config.shape.n_max);
    for (std::int64_t m = 0; m <= 50; ++m) {
      // The Poisson bound for this m and mu: it ends the scan over levels and caps the references
      // that are kept.
      const double plim = poisson_tail(mu, m);
      // x evenly in (0, mu), and at levels 0.1, 0.105, ... up to the bound (dense
      // where the law is steep).
      std::vector<double> xs;
      // Midpoints again, so x = 0 and x = mu are left out: for mu = 10 and 300 points, x runs from
      // about 0.017 to 9.983.
      for (std::size_t q = 0; q < options.x_points; ++q) {
        xs.push_back(mu * (static_cast<double>(q) + 0.5) / static_cast<double>(options.x_points));
      }
      // Stops 1e-4 short of the bound, and adds nothing when plim is 0.1 or less.
      // largest_gap_quantile gives x itself, while law.quantile gives a fraction of mu that has to
      // be scaled back.
      for (double c = 0.1; c < plim - 1e-4; c += 0.005) {
        xs.push_back(m == 0 ? largest_gap_quantile(c, mu)
                            : mu * law.quantile(static_cast<std::size_t>(m), c, w));
      }
      for (const double x : xs) {
        const double t = x / mu;
        // The same split as for the quantiles: the exact law takes x, the simulated one the
        // fraction t.
        const double ref =
            m == 0 ? largest_gap_cdf(x, mu) : law.mixture(static_cast<std::size_t>(m), t, w);
        // The evenly spaced x can give levels outside the range under test. Dropping them here
        // keeps both routines judged on the same points.
        if (ref < 0.1 || ref > plim) continue;
        std::int64_t s_new = 0;
        std::int64_t s_old = 0;
        // The status does not filter: a point with a nonzero status still counts, and its status
        // is printed if it turns out to be the worst.
        const double c_new = routed.evaluate(m, x, mu, s_new);
        const double c_old = coarse.evaluate(m, x, mu, s_old);
        new_err.all.take(c_new - ref, m, x, mu, ref, c_new, s_new);
        by_m[static_cast<std::size_t>(m)].all.take(c_new - ref, m, x, mu, ref, c_new, s_new);
        if (ref > 0.8) {
          by_m[static_cast<std::size_t>(m)].high.take(c_new - ref, m, x, mu, ref, c_new, s_new);
        }
        old_err.all.take(c_old - ref, m, x, mu, ref, c_old, s_old);
        // A subset of the points already counted in new_err, kept apart to show how the fine table
        // does where it applies.
        if (tables::ConfidenceLevels::fine_applies(m, mu)) {
          fine_region.all.take(c_new - ref, m, x, mu, ref, c_new, s_new);
        }
        if (ref > 0.8) {
          new_err.high.take(c_new - ref, m, x, mu, ref, c_new, s_new);
          old_err.high.take(c_old - ref, m, x, mu, ref, c_old, s_old);
          if (tables::ConfidenceLevels::fine_applies(m, mu)) {
            fine_region.high.take(c_new - ref, m, x, mu, ref, c_new, s_new);
          }
        }
      }
    }
  }
  // Clears ok as a side effect while the report is being written, so a call both words the result
  // and counts toward the return value. A deviation equal to its goal still passes.
  const auto verdict = [&ok](double e, double goal) {
    if (std::abs(e) > goal) ok = false;
    return std::abs(e) > goal ? "  MISSED goal " + g(goal) : "  (goal " + g(goal) + ")";
  };
  out << "Confidence levels on " << options.mu_points << " mu in (1, 54.5), m = 0..50, "
      << options.x_points << " x evenly in (0, mu) and x at the levels 0.1, 0.105, ... below plim"
      << " (levels 0.1..plim kept); reference: exact for m = 0, " << options.experiments
      << " experiments per n (seed " << options.seed << ") for m >= 1\n";
  out << "  ConfLevNew, worst:            " << new_err.all.text()
      << verdict(new_err.all.error, 0.003) << "\n";
  out << "  ConfLevNew, worst above 0.8:  " << new_err.high.text()
      << verdict(new_err.high.error, 0.0015) << "\n";
  // No verdict on these two lines: their points already count in the two ConfLevNew lines above.
  out << "  ConfLevNew, fine table alone: " << fine_region.all.text() << "\n";
  out << "  ConfLevNew, fine above 0.8:   " << fine_region.high.text() << "\n";
  out << "  ConfLev, worst:               " << old_err.all.text()
      << verdict(old_err.all.error, 0.003) << "\n";
  out << "  ConfLev, worst above 0.8:     " << old_err.high.text()
      << verdict(old_err.high.error, 0.0015) << "\n";

  out << "  ConfLevNew by m: worst | worst above 0.8 (at mu)\n";
  // If no reference above 0.8 occurred for an m, its second half reads 0 (0).
  for (std::size_t m = 0; m <= 50; ++m) {
    out << "    m = " << m << ": " << g(std::abs(by_m[m].all.error)) << " (" << g(by_m[m].all.mu)
        << ") | " << g(std::abs(by_m[m].high.error)) << " (" << g(by_m[m].high.mu) << ")\n";
  }

  // Cinf at the closed forms.
  const auto cinf = tables::AsymptoticTable::load(options.data_dir / tables::kYmintableFile);
  double worst_f1 = 0.0;
  double worst_half = 0.0;
  for (double y = -6.0; y <= 6.0; y += 0.0005) {
    std::int64_t s = 0;
    const double c1 = cinf.evaluate(y, 1.0, s);
    // Unlike in the scan of confidence levels, only points with status 0 are compared.
    if (s == 0) worst_f1 = std::max(worst_f1, std::abs(c1 - normal_upper_tail(y)));
    const double ch = cinf.evaluate(y, 0.5, s);
    if (s == 0) worst_half = std::max(worst_half, std::abs(ch - slepian_unit_max_cdf(-y)));
  }
  out << "Cinf against 1 - Phi(y) at f = 1: " << g(worst_f1) << verdict(worst_f1, 1e-5) << "\n";
  out << "Cinf against Slepian at f = 0.5:  " << g(worst_half) << verdict(worst_half, 0.002)
      << "\n";

  // y_vs_CLf against Cinf.
  const auto inverse = tables::IntervalStatisticTable::load(options.data_dir / tables::kYvsCLfFile);
  double worst_grid = 0.0;
  double worst_mid = 0.0;
  // f takes the grid values i / nf, the last being exactly 1.
  for (std::int64_t i = 1; i <= inverse.nf(); ++i) {
    const double f = static_cast<double>(i) / static_cast<double>(inverse.nf());
    for (std::int64_t k = 1; k <= tables::IntervalStatisticTable::kLevels; ++k) {
      const double c = tables::IntervalStatisticTable::level(k);
      std::int64_t s1 = 0;
      std::int64_t s2 = 0;
      // Level to y and back to a level, so the difference is an error in the level and not in y.
      worst_grid =
          std::max(worst_grid, std::abs(cinf.evaluate(inverse.evaluate(c, f, s1), f, s2) - c));
      // The top level has no upper neighbour to average with.
      if (k < tables::IntervalStatisticTable::kLevels) {
        const double mid = 0.5 * (c + tables::IntervalStatisticTable::level(k + 1));
        worst_mid =
            std::max(worst_mid, std::abs(cinf.evaluate(inverse.evaluate(mid, f, s1), f, s2) - mid));
      }
    }
  }
  out << "Cinf(y_vs_CLf(c, f), f) - c at the 425 levels, every f: " << g(worst_grid)
      << verdict(worst_grid, 2e-4) << "\n";
  // Reported for information, without a goal.
  out << "  halfway between the levels: " << g(worst_mid) << "\n";
  return ok;
}

}  // namespace gaplimit::tablegen
