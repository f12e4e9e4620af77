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
  const std::size_t taken = empty_excludes(mu, cl) ? sample.empty : 0;
  if (taken > budget) return 1.0;
  const std::size_t left = budget - taken;
  if (left >= sample.descending.size()) return 0.0;
  return sample.descending[left];
}

}  // namespace gaplimit::tablegen
