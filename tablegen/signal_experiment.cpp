#include "tablegen/signal_experiment.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/numerics/log_gamma.h"
#include "gaplimit/toys/draws.h"

namespace gaplimit::tablegen {

void draw_boundaries(RandomStream& stream, std::size_t n, std::span<double> cum) {
  // E_k is stream.exponential() = -log(uniform()), the uniforms in the
  // stream's order (uniforms() gives exactly the uniform()s) and the sum in
  // the same order, so every boundary keeps its bits. Three passes let the
  // draws and the logarithms, which do not wait for one another, overlap
  // instead of queueing behind the sum.
  stream.uniforms(cum.subspan(1, n + 1));
  for (std::size_t k = 1; k <= n + 1; ++k) cum[k] = std::log(cum[k]);
  double sum = 0.0;
  cum[0] = 0.0;
  for (std::size_t k = 1; k <= n + 1; ++k) {
    sum += -cum[k];
    cum[k] = sum;
  }
}

namespace {

constexpr std::size_t kKernelFromEvents = 24;

}  // namespace

void largest_intervals(std::span<const double> cum, std::span<double> f) {
  const std::size_t n = cum.size() - 2;
  const double total = cum[n + 1];
  // Windows of m + 1 consecutive spacings, boundaries i and i + m + 1: the
  // largest difference is the maximum gap of the unnormalised boundaries.
  // A few events take the plain loop (a kernel call costs more); the kernel
  // of all m at once shares its loads and pays while most m are kept.
  const std::size_t kept = std::min(n, f.size());
  if (n < kKernelFromEvents) {
    for (std::size_t m = 0; m < kept; ++m) {
      f[m] = gaps::max_gap_plain(cum, static_cast<std::int64_t>(m)) / total;
    }
  } else if (2 * kept >= n) {
    std::vector<double> all(n + 1);
    gaps::max_gaps(cum, all);
    for (std::size_t m = 0; m < kept; ++m) f[m] = all[m] / total;
  } else {
    for (std::size_t m = 0; m < kept; ++m) {
      f[m] = gaps::max_gap(cum, static_cast<std::int64_t>(m)) / total;
    }
  }
  for (std::size_t m = kept; m < f.size(); ++m) f[m] = 1.0;
}

std::vector<double> poisson_weights(double mu, std::size_t kmax) {
  std::vector<double> w(kmax + 1);
  const double lmu = std::log(mu);
  for (std::size_t k = 0; k <= kmax; ++k) {
    const double kd = static_cast<double>(k);
    w[k] = numerics::poisson_pmf(kd, mu, lmu);
  }
  return w;
}

double poisson_tail(double mu, std::int64_t m) {
  if (m < 0) return 1.0;
  // Summing the tail from above keeps full relative precision when it is small.
  const double lmu = std::log(mu);
  const auto start = static_cast<double>(m + 1);
  const double top = std::max(start, mu) + 40.0 * std::sqrt(mu + 1.0) + 40.0;
  double sum = 0.0;
  for (double k = std::floor(top); k >= start; k -= 1.0) {
    sum += numerics::poisson_pmf(k, mu, lmu);
  }
  return sum;
}

double largest_gap_cdf(double x, double mu) {
  if (!(x > 0.0)) return 0.0;
  if (x >= mu) return 1.0;  // the atom at x_0 = mu is not below x = mu
  const long double X = x;
  const long double M = mu;
  const auto kmax = static_cast<long>(std::floor(mu / x));
  long double sum = 0.0L;
  for (long k = 0; k <= kmax; ++k) {
    const long double K = static_cast<long double>(k);
    const long double rest = M - K * X;  // mu - k x >= 0
    if (k > 0 && rest <= 0.0L) continue;
    long double term;
    if (k == 0) {
      term = 1.0L;
    } else {
      const long double logmag = K * std::log(rest) - K * X - numerics::log_gamma(K + 1.0L);
      term = std::exp(logmag) * (1.0L + K / rest);
      if (k % 2 == 1) term = -term;  // (k x - mu)^k has the sign of (-1)^k
    }
    sum += term;
  }
  return static_cast<double>(sum);
}

double largest_gap_quantile(double c, double mu) {
  const double plim = -std::expm1(-mu);
  if (!(c > 0.0) || !(c < plim)) {
    throw std::domain_error("largest_gap_quantile: level outside (0, 1 - exp(-mu))");
  }
  double lo = 0.0;
  double hi = mu;
  while (hi - lo > 1e-14 * mu) {
    const double mid = 0.5 * (lo + hi);
    if (largest_gap_cdf(mid, mu) < c) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

}  // namespace gaplimit::tablegen
