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
    sum += poisson_pmf(k, mu, lmu);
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

// The fastest sort by count: insertion below 12 values, buckets from there:
// four per value with their storage on the stack below 512 values, two per
// value above (fewer values share a bucket, so fewer move in the last pass).
constexpr std::size_t kBucketSortFrom = 12;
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

// floor(u b) never decreases with u (rounding is monotone), so the b buckets
// come in order and only their members need sorting among themselves. start
// holds b + 1 counts, index and sorted one entry per value.
template <class Count>
void bucket_sort(std::span<double> u, std::span<Count> start, std::span<Count> index,
                 std::span<double> sorted) {
  const std::size_t n = u.size();
  const std::size_t buckets = start.size() - 1;
  std::fill(start.begin(), start.end(), Count{0});
  const auto scale = static_cast<double>(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t b = std::min(static_cast<std::size_t>(u[i] * scale), buckets - 1);
    index[i] = static_cast<Count>(b);
    ++start[b + 1];
  }
  for (std::size_t b = 1; b <= buckets; ++b) start[b] += start[b - 1];
  for (std::size_t i = 0; i < n; ++i) sorted[start[index[i]]++] = u[i];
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
    std::array<std::uint16_t, 4 * kStackBucketsBelow + 1> start;
    std::array<std::uint16_t, kStackBucketsBelow> index;
    std::array<double, kStackBucketsBelow> sorted;
    bucket_sort<std::uint16_t>(u, std::span(start).first(4 * n + 1), std::span(index).first(n),
                               std::span(sorted).first(n));
    return;
  }
  std::vector<std::size_t> start(2 * n + 1);
  std::vector<std::size_t> index(n);
  std::vector<double> sorted(n);
  bucket_sort<std::size_t>(u, start, index, sorted);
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
