#pragma once
// An upper bound of ConfLevNew at one (m, mu) over the expected content x,
// read from a few bins instead of evaluating the parabola: the statistic need
// not evaluate an interval whose bound cannot beat the largest value found.
#include <array>
#include <cstddef>
#include <limits>

#include "gaplimit/tables/confidence_level_table.h"

namespace gaplimit::tablegen {

class ConfidenceCeiling {
 public:
  static constexpr std::size_t kBins = 256;

  // From the prepared (m, mu) that the evaluation reads.
  explicit ConfidenceCeiling(const tables::PreparedConfidence& prepared);

  // At least ConfidenceLevelTable::evaluate(prepared, x, status) for every x;
  // +infinity where the evaluation may report the status 2 (unusable) or
  // where the point list gives no proven bound.
  double upper(double x) const {
    using Kind = tables::ConfidenceStage::Kind;
    if (kind_ == Kind::invalid) return std::numeric_limits<double>::infinity();
    // The tests of the evaluation, on the same doubles, in its order.
    if (x > 1.00001 * mu_) return 1.0;
    if (!(x > 0.0)) return 0.0;
    if (kind_ != Kind::points || x > 0.99999 * mu_) return flat_;
    const auto bin = static_cast<std::size_t>(x * per_x_);
    return bins_[bin < kBins ? bin : kBins - 1];
  }

 private:
  tables::ConfidenceStage::Kind kind_;
  double mu_;
  double flat_;   // the value of the bound and fallback kinds, and of x near mu
  double per_x_;  // kBins / mu
  std::array<double, kBins> bins_{};
};

}  // namespace gaplimit::tablegen
