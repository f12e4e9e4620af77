/*
 * Adjusts a table's x values so that interpolating between grid points in mu reproduces the
 * confidence levels that the quantile function stands for. Each m is handled alone: points with
 * known C are sampled in every grid interval, then the rows of x are moved one grid point at a
 * time by damped least squares, with the interpolation itself called to get the errors. A working
 * copy of the table carries the values through the fit, and the rounded result goes back to the
 * caller's table. Threads share that copy but write only to the entries of their own m.
 */
#include "tablegen/interval_fit.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <sstream>
#include <vector>

#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/tables/confidence_level_table.h"
#include "tablegen/fixed_writer.h"
#include "tablegen/signal_experiment.h"

namespace gaplimit::tablegen {
namespace {

constexpr int kMuSamples = 8;     // per grid interval, plus the grid point
constexpr double kLowest = 0.05;  // the fit samples C from here
constexpr double kStep = 0.0125;  // to the Poisson bound in these steps
constexpr double kPull = 0.3;     // weight of the pull toward the exact quantiles
constexpr int kSweeps = 3;
constexpr int kIterations = 5;

// One fit target: at (x, mu) the interpolation should return c; plim is the bound at that mu, kept
// here so that it is computed once.
struct Sample {
  double x, mu, plim, c, weight;
};

}  // namespace

// ln mu picks two neighbouring rows and the position between them: with steps = 10 and ln mu =
// 0.25, i is 3, so rows 2 and 3 (ln mu of 0.2 and 0.3) count half each.
double interpolate_interval_table(const IntervalTableContent& t, double steps, std::size_t m,
                                  double x, double mu, double plim) {
  const double l = std::log(mu);
  const auto i = static_cast<std::size_t>(steps * l + 1.0);  // 1-based lower grid point
  const auto& lo = t.xcl[i - 1][m];
  const auto& hi = t.xcl[i][m];
  const std::size_t n = std::min(lo.size(), hi.size());
  if (n <= 1) return t.levels[1];
  if (x > 0.99999 * mu) return plim;
  const double l0 = std::log(t.mugrid[i - 1]);
  const double l1 = std::log(t.mugrid[i]);
  double xp[46];
  double cp[46];
  for (std::size_t k = 0; k < n; ++k) {
    xp[k] = lo[k] + (hi[k] - lo[k]) * (l - l0) / (l1 - l0);
    cp[k] = t.levels[k];
  }
  // The bound is appended as point n, so the arrays of 46 take at most 45 common levels.
  xp[n] = mu;
  cp[n] = plim;
  return tables::interpolate_points(std::span<const double>(xp, n + 1),
                                    std::span<const double>(cp, n + 1), x, plim);
}

// The quantile function is called from several threads at once when threads > 1, so it must allow
// that.
std::string refit_interval_table(
    IntervalTableContent& t, double steps, bool single_precision, unsigned threads,
    const std::function<double(std::size_t, double, double)>& quantile) {
  const std::size_t nm = t.mugrid.size();
  const std::size_t m_count = t.nlev.front().size();
  // The table as the routine holds it: levels through single precision in the fine table.
  IntervalTableContent held = t;
  if (single_precision) {
    for (double& c : held.levels) c = static_cast<double>(static_cast<float>(c));
  }
  std::vector<double> before(m_count, 0.0), after(m_count, 0.0);
  const auto fit_one = [&](std::size_t m) {
    double& worst_before = before[m];
    double& worst_after = after[m];
    // Samples of each grid interval j (between grid points j and j + 1).
    std::vector<std::vector<Sample>> samples(nm - 1);
    for (std::size_t j = 0; j + 1 < nm; ++j) {
      const double l0 = static_cast<double>(j) / steps;
      for (int s = 0; s <= kMuSamples; ++s) {
        // The offset 1e-12 puts the first sample just above the grid point, so that rounding does
        // not send the lookup to the interval below. The others sit at the middles of eighths,
        // 0.0625 to 0.9375 of the interval, and never reach the upper grid point.
        const double mu = std::exp(l0 + (s == 0 ? 1e-12 : (s - 0.5) / kMuSamples) / steps);
        const double plim = poisson_tail(mu, static_cast<std::int64_t>(m));
        // Evenly in C (the x spacing follows the law's spread), and closer
        // near the bound where the parabola ends.
        std::vector<double> cs;
        for (double c = kLowest; c < plim - 0.002; c += kStep) cs.push_back(c);
        // Every level and the quarters between levels, so that no level's x
        // is left free, then points closing in on the bound.
        double last = kLowest;
        for (std::size_t k = 0; k < held.levels.size() && held.levels[k] < plim; ++k) {
          const double next =
              k + 1 < held.levels.size() ? std::min(held.levels[k + 1], plim) : plim;
          for (int q = 0; q < 4; ++q) {
            // Between levels 0.80 and 0.84 this gives 0.80, 0.81, 0.82 and 0.83; the next level
            // starts the next round.
            const double c = held.levels[k] + (next - held.levels[k]) * q / 4.0;
            if (c >= kLowest && c < plim - 1e-6) cs.push_back(c);
          }
          last = std::max(last, held.levels[k]);
        }
        if (last < plim) {
          // With last = 0.90 and plim = 0.95 these are 0.94, 0.93, 0.92 and 0.91.
          for (int k = 1; k <= 4; ++k) cs.push_back(plim - (plim - last) * k / 5.0);
        }
        for (const double c : cs) {
          samples[j].push_back({quantile(m, c, mu), mu, plim, c, c > 0.8 ? 2.0 : 1.0});
        }
      }
    }
    // Reads the working copy as it stands at the call, so the same function measures the error
    // before and after the fit. The worst error is unweighted and leaves out samples with C below
    // 0.1.
    const auto error_of = [&](std::size_t j, double& worst) {
      double sse = 0.0;
      for (const Sample& s : samples[j]) {
        const double e = interpolate_interval_table(held, steps, m, s.x, s.mu, s.plim) - s.c;
        sse += s.weight * e * e;
        if (s.c >= 0.1) worst = std::max(worst, std::abs(e));
      }
      return sse;
    };
    for (std::size_t j = 0; j + 1 < nm; ++j) error_of(j, worst_before);
    // A small pull toward the exact quantiles, as a shift of C (slope times
    // the shift of x), keeps x values where the samples say little.
    std::vector<std::vector<double>> exact(nm), slope(nm);
    for (std::size_t i = 0; i < nm; ++i) {
      const auto& x = held.xcl[i][m];
      exact[i] = x;
      slope[i].resize(x.size());
      for (std::size_t k = 0; k < x.size(); ++k) {
        const std::size_t a = k > 0 ? k - 1 : k;
        const std::size_t b = k + 1 < x.size() ? k + 1 : k;
        // Central difference inside the row, one-sided at its ends, and zero for a row with a
        // single x, which then feels no pull.
        slope[i][k] = b > a ? (held.levels[b] - held.levels[a]) / (x[b] - x[a]) : 0.0;
      }
    }
    // A row's best values depend on its neighbours, which move too. Each row is updated in place,
    // so the next one already sees it, and the sweeps repeat to let them settle.
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
      for (std::size_t i = 0; i < nm; ++i) {
        std::vector<double>& x = held.xcl[i][m];
        const std::size_t p = x.size();
        if (p == 0) continue;
        const double top = held.mugrid[i];
        const auto residuals = [&](std::vector<double>& r) {
          r.clear();
          for (std::size_t k = 0; k < p; ++k) {
            r.push_back(kPull * slope[i][k] * (x[k] - exact[i][k]));
          }
          // Only the two intervals beside grid point i read its row; the last grid point has just
          // the one below it.
          for (std::size_t j : {i - 1, i}) {
            if (j >= nm - 1) continue;  // i - 1 wraps when i = 0
            for (const Sample& s : samples[j]) {
              // The root of the weight, because the residuals are squared later.
              r.push_back(std::sqrt(s.weight) *
                          (interpolate_interval_table(held, steps, m, s.x, s.mu, s.plim) - s.c));
            }
          }
        };
        // The comparisons are negated so that a NaN fails as well. Rounding to five decimals moves
        // a value by at most 0.5e-5, so neighbours more than 2e-5 apart stay distinct and in
        // order.
        const auto feasible = [&](const std::vector<double>& v) {
          for (std::size_t k = 0; k < v.size(); ++k) {
            if (!(v[k] > 2e-5) || !(v[k] < top - 2e-5)) return false;
            if (k > 0 && !(v[k] > v[k - 1] + 2e-5)) return false;
          }
          return true;
        };
        std::vector<double> r0, r1;
        const auto total = [&] {
          residuals(r1);
          double sse = 0.0;
          for (const double v : r1) sse += v * v;
          return sse;
        };
        double lambda = 1e-3;
        double current = total();
        for (int it = 0; it < kIterations; ++it) {
          // The residuals come in the same order on each call, pull terms first and then the
          // samples, which lets r1 and r0 be subtracted entry by entry.
          residuals(r0);
          if (r0.empty()) break;
          // Forward-difference Jacobian, column by column.
          std::vector<std::vector<double>> jac(p);
          for (std::size_t k = 0; k < p; ++k) {
            const double h = 1e-6 * std::max(1.0, top);
            const double keep = x[k];
            // x refers to the row inside the working copy, so the shift reaches the interpolation;
            // it must be undone before the next column.
            x[k] = keep + h;
            residuals(r1);
            x[k] = keep;
            jac[k].resize(r0.size());
            for (std::size_t q = 0; q < r0.size(); ++q) jac[k][q] = (r1[q] - r0[q]) / h;
          }
          std::vector<double> jtj(p * p, 0.0), jtr(p, 0.0);
          for (std::size_t a = 0; a < p; ++a) {
            for (std::size_t q = 0; q < r0.size(); ++q) jtr[a] += jac[a][q] * r0[q];
            for (std::size_t b = 0; b <= a; ++b) {
              double s = 0.0;
              for (std::size_t q = 0; q < r0.size(); ++q) s += jac[a][q] * jac[b][q];
              jtj[a * p + b] = jtj[b * p + a] = s;
            }
          }
          bool improved = false;
          // Each failure multiplies lambda by ten, which shortens the step: from 1e-3 the six
          // attempts go up to 1e2.
          for (int attempt = 0; attempt < 6 && !improved; ++attempt) {
            // Solve (JtJ + lambda diag) d = -Jtr by Gaussian elimination.
            std::vector<double> a(jtj), d(p);
            // The 1e-12 keeps the diagonal above zero for an x that no residual responds to.
            for (std::size_t k = 0; k < p; ++k) a[k * p + k] += lambda * (jtj[k * p + k] + 1e-12);
            std::vector<double> b(p);
            for (std::size_t k = 0; k < p; ++k) b[k] = -jtr[k];
            // No rows are exchanged: the damped matrix is symmetric with a strengthened diagonal.
            // A column with a zero pivot is skipped, and its step becomes 0 in the back
            // substitution.
            for (std::size_t c = 0; c < p; ++c) {
              const double piv = a[c * p + c];
              if (piv == 0.0) continue;
              for (std::size_t rr = c + 1; rr < p; ++rr) {
                const double f = a[rr * p + c] / piv;
                if (f == 0.0) continue;
                for (std::size_t cc = c; cc < p; ++cc) a[rr * p + cc] -= f * a[c * p + cc];
                b[rr] -= f * b[c];
              }
            }
            for (std::size_t c = p; c-- > 0;) {
              double s = b[c];
              for (std::size_t cc = c + 1; cc < p; ++cc) s -= a[c * p + cc] * d[cc];
              d[c] = a[c * p + c] != 0.0 ? s / a[c * p + c] : 0.0;
            }
            std::vector<double> trial(x);
            for (std::size_t k = 0; k < p; ++k) trial[k] += d[k];
            // A step that breaks the order or the limits counts as a failure, like one that does
            // not lower the sum.
            if (feasible(trial)) {
              const std::vector<double> keep = x;
              x = trial;
              const double next = total();
              if (next < current) {
                current = next;
                improved = true;
                lambda = std::max(lambda * 0.3, 1e-6);
              } else {
                x = keep;
              }
            }
            if (!improved) lambda *= 10.0;
          }
          if (!improved) break;
        }
      }
    }
    // The file holds five decimals (single precision in the fine table).
    for (std::size_t i = 0; i < nm; ++i) {
      for (double& v : held.xcl[i][m]) {
        // Rounding comes before the second measurement, so the reported error is that of the
        // values as the reader will hold them.
        v = rounded(v, 5);
        if (single_precision) v = static_cast<double>(static_cast<float>(v));
      }
    }
    for (std::size_t j = 0; j + 1 < nm; ++j) error_of(j, worst_after);
    for (std::size_t i = 0; i < nm; ++i) {
      for (std::size_t k = 0; k < held.xcl[i][m].size(); ++k) {
        // Rounded once more, because a value passed through float is no longer a five-decimal
        // number.
        t.xcl[i][m][k] = rounded(held.xcl[i][m][k], 5);
      }
    }
  };
  // Each m is fitted on its own; the result does not depend on the threads.
  parallel::for_each(0, m_count, std::max(threads, 1u),
                     [&](std::uint64_t m, unsigned) { fit_one(static_cast<std::size_t>(m)); });
  const double worst_before = *std::max_element(before.begin(), before.end());
  const double worst_after = *std::max_element(after.begin(), after.end());
  std::ostringstream line;
  line.precision(3);
  line << "x values refitted to the routine's interpolation: worst error against the law on "
          "the fit samples with C >= 0.1 "
       << worst_before << " with the exact quantiles, " << worst_after << " after";
  return line.str();
}

}  // namespace gaplimit::tablegen
