#include "gaplimit/toys/draws.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace gaplimit::toys {
PoissonInverse::PoissonInverse(double mu) {
  if (!(mu >= 0.0 && mu <= kMaxMu))
    throw std::invalid_argument("Poisson expectation " + std::to_string(mu) +
                                " is outside [0, 1e6]");
  if (mu == 0.0) {
    cdf_.push_back(1.0);
    return;
  }
  const double top = mu + 12.0 * std::sqrt(mu) + 40.0;
  const double lmu = std::log(mu);
  double sum = 0.0;
  cdf_.reserve(static_cast<std::size_t>(top) + 1);
  for (double k = 0.0; k <= top; k += 1.0) {
    sum += std::exp(k * lmu - mu - log_gamma(k + 1.0));
    cdf_.push_back(sum);
  }
}

std::size_t PoissonInverse::operator()(double u) const {
  // Beyond the last entry lies a tail below 1e-30; u never reaches it.
  const auto it = std::lower_bound(cdf_.begin(), cdf_.end(), u);
  return static_cast<std::size_t>(it - cdf_.begin());
}

void draw_arrivals(Stream& stream, double mu, std::vector<double>& out) {
  if (mu == 0.0) return;
  for (double t = stream.exponential(); t <= mu; t += stream.exponential()) out.push_back(t / mu);
}

namespace {

// The fastest sort by count: insertion below 16 values, buckets from there
// (with the bucket storage on the stack below 512 values).
constexpr std::size_t kBucketSortFrom = 16;
constexpr std::size_t kStackBucketsBelow = 512;

// Moves each value only past the larger ones before it.
void insertion_sort(std::span<double> u) {
  for (std::size_t i = 1; i < u.size(); ++i) {
    const double v = u[i];
    std::size_t j = i;
    for (; j > 0 && u[j - 1] > v; --j) u[j] = u[j - 1];
    u[j] = v;
  }
}

// floor(u n) never decreases with u (rounding is monotone), so the buckets
// come in order and only their members need sorting among themselves. start
// holds n + 1 counts, sorted n values.
template <class Count>
void bucket_sort(std::span<double> u, std::span<Count> start, std::span<double> sorted) {
  const std::size_t n = u.size();
  std::fill(start.begin(), start.end(), Count{0});
  const auto scale = static_cast<double>(n);
  const auto bucket = [&](double v) {
    return std::min(static_cast<std::size_t>(v * scale), n - 1);
  };
  for (const double v : u) ++start[bucket(v) + 1];
  for (std::size_t b = 1; b <= n; ++b) start[b] += start[b - 1];
  for (const double v : u) sorted[start[bucket(v)]++] = v;
  // Each value then moves only past its own bucket's members.
  insertion_sort(sorted);
  std::copy(sorted.begin(), sorted.end(), u.begin());
}

}  // namespace

void sort_uniforms(std::span<double> u) {
  const std::size_t n = u.size();
  if (n < kBucketSortFrom) {
    insertion_sort(u);
    return;
  }
  if (n < kStackBucketsBelow) {
    std::array<std::uint16_t, kStackBucketsBelow + 1> start;
    std::array<double, kStackBucketsBelow> sorted;
    bucket_sort<std::uint16_t>(u, std::span(start).first(n + 1), std::span(sorted).first(n));
    return;
  }
  std::vector<std::size_t> start(n + 1);
  std::vector<double> sorted(n);
  bucket_sort<std::size_t>(u, start, sorted);
}

void draw_uniform_experiment(Stream& stream, const PoissonInverse& count,
                             std::vector<double>& positions) {
  const std::size_t n = count(stream.uniform());
  positions.resize(n + 2);
  positions[0] = 0.0;
  for (std::size_t i = 1; i <= n; ++i) positions[i] = stream.uniform();
  sort_uniforms(std::span<double>(positions).subspan(1, n));
  positions[n + 1] = 1.0;
}

}  // namespace gaplimit::toys
