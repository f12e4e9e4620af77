#pragma once
// Draws of pseudo-experiments from a Stream: the count of a Poisson
// distribution by inversion, the arrivals of a Poisson process, and the
// uniform signal-only experiment.
#include <cstddef>
#include <span>
#include <vector>

#include "gaplimit/numerics/log_gamma.h"
#include "gaplimit/toys/stream.h"

namespace gaplimit::toys {

using numerics::log_gamma;
using numerics::poisson_pmf;

// The distribution function of Poisson(mu), for inversion with common random
// numbers: the count from one uniform, so that an experiment drawn at two
// expectations from the same stream differs only in its tail. Summed in log
// space with a thread-safe log-gamma, so that it holds for any mu (exp(-mu)
// underflows above 745) and on any thread. Covers mu + 12 sqrt(mu) + 40; the
// tail beyond is below 1e-30.
class PoissonInverse {
 public:
  // 0 <= mu <= kMaxMu (the table holds about mu entries: 8 MB at the bound);
  // throws std::invalid_argument otherwise.
  static constexpr double kMaxMu = 1e6;
  explicit PoissonInverse(double mu);
  // The smallest n with u <= P(N <= n).
  std::size_t operator()(double u) const;

 private:
  std::vector<double> cdf_;
};

// The arrival times divided by mu of a Poisson process of rate mu on (0, 1]:
// exponential spacings summed until they pass mu. Their count is Poisson(mu);
// appended to out. Draws nothing for mu = 0.
void draw_arrivals(Stream& stream, double mu, std::vector<double>& out);

// Sorts values of (0, 1) ascending, in linear expected time for uniform ones.
// A sorted sequence of the same values is unique: the result is std::sort's.
void sort_uniforms(std::span<double> u);

// A signal-only experiment: the count n by inversion of count at the first
// uniform, then n uniforms, sorted. positions[0] = 0, positions[1..n] the
// events, positions[n + 1] = 1 (the layout of FC).
void draw_uniform_experiment(Stream& stream, const PoissonInverse& count,
                             std::vector<double>& positions);

}  // namespace gaplimit::toys
