#include "solver/max_gaps.h"

#include <cstddef>

namespace gaplimit::solver {
namespace {

// Independent accumulators: the comparisons of one lane do not wait for the
// others', and the lanes map onto vector registers.
constexpr std::size_t kLanes = 8;

inline double larger(double d, double acc) {
  return d > acc ? d : acc;
}

// Largest of diff(i) over i = 0..count-1, starting from 0.
template <class Diff>
inline double max_over(std::size_t count, const Diff& diff) {
  double acc[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) acc[k] = larger(diff(i + k), acc[k]);
  }
  for (; i < count; ++i) acc[0] = larger(diff(i), acc[0]);
  double result = acc[0];
  for (std::size_t k = 1; k < kLanes; ++k) result = larger(acc[k], result);
  return result;
}

}  // namespace

double max_gap(std::span<const double> positions, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  const double* lo = positions.data();
  const double* hi = lo + m + 1;
  const auto count = static_cast<std::size_t>(n - m + 1);
  return max_over(count, [lo, hi](std::size_t i) { return hi[i] - lo[i]; });
}

void max_gaps(std::span<const double> positions, std::span<double> gaps) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  for (std::int64_t m = 0; m <= n; ++m) gaps[static_cast<std::size_t>(m)] = max_gap(positions, m);
}

double max_gap_weighted(std::span<const double> fc, std::span<const double> fb, std::int64_t m,
                        double w) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const double* clo = fc.data();
  const double* chi = clo + m + 1;
  const double* blo = fb.data();
  const double* bhi = blo + m + 1;
  const double v = 1 - w;
  const auto count = static_cast<std::size_t>(n - m + 1);
  return max_over(count,
                  [=](std::size_t i) { return (bhi[i] - blo[i]) * w + v * (chi[i] - clo[i]); });
}

double max_gap_plain(std::span<const double> positions, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  double result = 0;
  for (std::int64_t i = 0; i <= n - m; ++i) {
    const double d =
        positions[static_cast<std::size_t>(i + m + 1)] - positions[static_cast<std::size_t>(i)];
    if (d > result) result = d;
  }
  return result;
}

}  // namespace gaplimit::solver
