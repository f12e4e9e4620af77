/*
 * Finds a critical value by counting: the budget of exclusions is first charged with the
 * experiments that exclude mu regardless, and what is left is walked down the descending
 * statistics.
 */
#include "tablegen/critical_quantile.h"

#include <cmath>

namespace gaplimit::tablegen {

std::size_t allowed_exclusions(double cl, std::size_t total) {
  const double budget = (1.0 - cl) * static_cast<double>(total);
  return static_cast<std::size_t>(std::floor(budget * (1.0 + 1e-12)));
}

bool empty_excludes(double mu, double cl) {
  return mu > std::log(1.0 / (1.0 - cl));
}

double critical_value(const CriticalSample& sample, double mu, double cl) {
  const std::size_t budget = allowed_exclusions(cl, sample.total());
  std::size_t taken = empty_excludes(mu, cl) ? sample.empty : 0;
  if (!sample.below.empty()) {
    for (std::size_t i = 0; i < sample.descending.size(); ++i) taken += sample.fails_anyway(i);
  }
  if (taken > budget) return 1.0;
  std::size_t left = budget - taken;
  // With a budget of 3 and one forced exclusion, left is 2 and descending[2] is the answer, since
  // two statistics may exceed it.
  if (sample.below.empty()) return left < sample.descending.size() ? sample.descending[left] : 0.0;
  for (std::size_t i = 0; i < sample.descending.size(); ++i) {
    if (sample.fails_anyway(i)) continue;
    if (left == 0) return sample.descending[i];
    --left;
  }
  return 0.0;
}

}  // namespace gaplimit::tablegen
