#include "tablegen/critical_quantile.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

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

std::size_t critical_position(const CriticalSample& sample, double mu, double cl) {
  const std::size_t budget = allowed_exclusions(cl, sample.total());
  const std::size_t taken = empty_excludes(mu, cl) ? sample.empty : 0;
  if (taken > budget) return sample.descending.size();
  return std::min(budget - taken, sample.descending.size());
}

// nth_element at the middle position leaves the larger values before it and
// the smaller after it; the positions on either side are then selected within
// their side alone, which holds the very values a sort would put there.
void select_descending(std::span<double> values, std::span<const std::size_t> positions) {
  if (positions.empty()) return;
  const std::size_t middle = positions.size() / 2;
  const std::size_t at = positions[middle];
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end(),
                   std::greater<>());
  select_descending(values.first(at), positions.first(middle));
  std::vector<std::size_t> after(positions.begin() + static_cast<std::ptrdiff_t>(middle) + 1,
                                 positions.end());
  for (std::size_t& p : after) p -= at + 1;
  select_descending(values.subspan(at + 1), after);
}

// The walk of critical_value returns at the (A + 1)-th pair that does not
// fail, A = budget - taken, and taken counts every pair that fails: it passes
// at most A + taken <= budget pairs before, so it reads no further than
// position budget (its count of failing pairs, and its answer when it runs
// out, do not depend on the order). nth_element and a sort with the same
// order give the leading pairs of the full sort.
void order_leading(std::span<std::pair<double, double>> pairs, std::size_t count) {
  const auto end = pairs.begin() + static_cast<std::ptrdiff_t>(std::min(count, pairs.size()));
  std::nth_element(pairs.begin(), end, pairs.end(), std::greater<>());
  std::sort(pairs.begin(), end, std::greater<>());
}

}  // namespace gaplimit::tablegen
