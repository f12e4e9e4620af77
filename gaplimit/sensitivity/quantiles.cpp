/*
 * Interpolates linearly between neighbouring sorted values, one independent result per
 * probability, in the order asked.
 */
#include "gaplimit/sensitivity/quantiles.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace gaplimit::sensitivity {

std::vector<double> sorted_quantiles(std::span<const double> sorted, std::span<const double> p) {
  if (sorted.empty()) throw std::invalid_argument("quantiles of no values");
  std::vector<double> q;
  q.reserve(p.size());
  const auto n = sorted.size();
  for (const double prob : p) {
    // Written as a negation so that NaN is rejected too.
    if (!(prob >= 0.0 && prob <= 1.0))
      throw std::invalid_argument("quantile probability outside [0, 1]");
    const double h = static_cast<double>(n - 1) * prob;
    const double j = std::floor(h);
    const auto lo = static_cast<std::size_t>(j);
    // Reached at probability 1 or with a single value, where sorted[lo + 1] would be past the end.
    if (lo + 1 >= n) {
      q.push_back(sorted[n - 1]);
      continue;
    }
    const double g = h - j;
    const double a = sorted[lo];
    const double b = sorted[lo + 1];
    const double d = b - a;
    q.push_back(g >= 0.5 ? b - d * (1.0 - g) : a + d * g);
  }
  return q;
}

}  // namespace gaplimit::sensitivity
