// Type 7 quantiles against hand-computed values and the exact points of the
// definition.
#include "gaplimit/sensitivity/quantiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace gaplimit::sensitivity {
namespace {

// One row of the table. `sorted` has to be listed in ascending order, because the definition
// interpolates between neighbouring order statistics.
struct Case {
  std::vector<double> sorted;
  double p;
  double expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failing case is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "p = " << c.p << " of {";
  for (std::size_t i = 0; i < c.sorted.size(); ++i) *os << (i ? ", " : "") << c.sorted[i];
  *os << "}";
}

class SortedQuantiles : public ::testing::TestWithParam<Case> {};

TEST_P(SortedQuantiles, MatchTheDefinition) {
  const Case& c = GetParam();
  const std::vector<double> p{c.p};
  // For {2, 2, 2, 7} at p = 0.75, h = 3 * 0.75 = 2.25, which gives 2 + 0.25 * (7 - 2) = 3.25. The
  // comparison allows a few units in the last place, since products such as 4 * 0.1 are rounded.
  EXPECT_DOUBLE_EQ(sorted_quantiles(c.sorted, p).at(0), c.expected) << "p = " << c.p;
}

// h = (n - 1) p: the order statistics themselves at h integer, linear between.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortedQuantiles,
    ::testing::Values(Case{{3.0}, 0.0, 3.0}, Case{{3.0}, 0.5, 3.0}, Case{{3.0}, 1.0, 3.0},
                      Case{{1, 2, 3, 4, 5}, 0.5, 3.0}, Case{{1, 2, 3, 4, 5}, 0.0, 1.0},
                      Case{{1, 2, 3, 4, 5}, 1.0, 5.0}, Case{{1, 2, 3, 4, 5}, 0.1, 1.4},
                      Case{{1, 2, 3, 4, 5}, 0.9, 4.6}, Case{{1, 2, 4, 8}, 0.5, 3.0},
                      Case{{0, 10}, 0.16, 1.6}, Case{{0, 10}, 0.84, 8.4},
                      Case{{2, 2, 2, 7}, 0.75, 3.25}));

TEST(SortedQuantilesTest, ExactAtTheKnotsAndMonotone) {
  std::vector<double> x;
  // 65 values and p = i / 64: h = 64 p is an integer, exactly.
  for (int i = 0; i <= 64; ++i) x.push_back(0.1 * i * i);
  std::vector<double> p;
  for (int i = 0; i <= 64; ++i) p.push_back(i / 64.0);
  const auto q = sorted_quantiles(x, p);
  for (std::size_t i = 0; i <= 64; ++i) {
    // Exact equality is meant: at an integer h no interpolated part is left to round.
    EXPECT_EQ(q[i], x[i]) << "p = " << p[i];
    if (i > 0) {
      EXPECT_GE(q[i], q[i - 1]);
    }
  }
}

TEST(SortedQuantilesTest, RefusesNoValuesAndBadProbabilities) {
  const std::vector<double> none, one{1.0};
  // NaN compares false with every bound, so a check written as p < 0 or p > 1 would let it
  // through; it needs its own case.
  const std::vector<double> half{0.5}, above{1.5}, nan{std::nan("")};
  EXPECT_THROW(sorted_quantiles(none, half), std::invalid_argument);
  EXPECT_THROW(sorted_quantiles(one, above), std::invalid_argument);
  EXPECT_THROW(sorted_quantiles(one, nan), std::invalid_argument);
}

}  // namespace
}  // namespace gaplimit::sensitivity
