/*
 * Tests DFREQ, the normal distribution function, and DGAUSN, its inverse. DFREQ is compared with
 * reference rows and Boost.Math, with separate budgets for the upper side, the near lower side and
 * the far tail, and is checked at its branch limits and where it reaches 0 and 1. DGAUSN is judged
 * mainly by feeding its result back through DFREQ, so an error in DFREQ can also fail the round
 * trip.
 */
#include "gaplimit/numerics/normal_distribution.h"

#include <gtest/gtest.h>

#include <boost/math/special_functions/erf.hpp>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "accuracy_budget.h"

namespace gaplimit {
namespace {

using test::WorstError;
namespace budget = test::budget;

TEST(Dfreq, AgreesWithReference) {
  const auto rows = test::read_reference("normal_cdf.txt");
  ASSERT_GT(rows.size(), 1000u);
  WorstError upper{"DFREQ abs, x > 0"};
  WorstError near{"DFREQ rel, -10 <= x <= 0"};
  WorstError tail{"DFREQ rel, -37 <= x < -10"};
  for (const auto& row : rows) {
    const double x = row.in[0];
    const double got = DFREQ(x);
    // Above 0 the value lies between 0.5 and 1 and an absolute error says enough. Below 0 it falls
    // towards zero, so the error is taken relative to the value, with a looser budget beyond -10.
    if (x > 0) {
      upper.add(std::fabs(got - row.value), row.in, got, row.value);
    } else {
      (x >= -10 ? near : tail).add(std::fabs(got - row.value) / row.value, row.in, got, row.value);
    }
  }
  upper.report();
  near.report();
  tail.report();
  EXPECT_LT(upper.error, budget::kDfreqAbsUpper) << upper.describe();
  EXPECT_LT(near.error, budget::kDfreqRelNear) << near.describe();
  EXPECT_LT(tail.error, budget::kDfreqRelTail) << tail.describe();
}

TEST(Dfreq, ExactValuesAndSymmetry) {
  EXPECT_EQ(DFREQ(0.0), 0.5);
  EXPECT_EQ(DFREQ(-0.0), 0.5);
  // x runs from -9.375 to 9.375 in exact steps. The sum may miss 1 by two epsilons, about 4.4e-16.
  for (int k = -300; k <= 300; ++k) {
    const double x = k / 32.0;
    EXPECT_NEAR(DFREQ(x) + DFREQ(-x), 1.0, 2 * std::numeric_limits<double>::epsilon()) << x;
  }
}

TEST(Dfreq, UnderflowAndSaturation) {
  // Each pair encloses a threshold: the result becomes exactly 0 between -38.47 and -38.49, and
  // exactly 1 between 8.24 and 8.25.
  EXPECT_GT(DFREQ(-38.47), 0.0);
  EXPECT_EQ(DFREQ(-38.49), 0.0);
  EXPECT_EQ(DFREQ(-1e300), 0.0);
  EXPECT_LT(DFREQ(8.24), 1.0);
  EXPECT_EQ(DFREQ(8.25), 1.0);
  EXPECT_EQ(DFREQ(std::numeric_limits<double>::infinity()), 1.0);
}

// The x whose v = |x| * 0.7071067811865475 is exactly the branch limit.
double x_at_limit(double v) {
  // The product with sqrt(2) can be off by a few ulps. The first loop climbs until the rounded
  // product reaches v, the second goes back while the next lower x still reaches it, leaving the
  // smallest such x. Climbing aims at 10, so v has to stay below about 7.
  double x = v * std::sqrt(2.0);
  while (x * 0.7071067811865475 < v) x = std::nextafter(x, 10.0);
  while (std::nextafter(x, 0.0) * 0.7071067811865475 >= v) x = std::nextafter(x, 0.0);
  return x;
}

TEST(Dfreq, BranchLimitsJoin) {
  for (double v : {0.5, 4.0}) {
    const double x = x_at_limit(v);
    // Rounding could step over v, and then x would not lie on the limit; the test stops here in
    // that case.
    ASSERT_EQ(x * 0.7071067811865475, v);
    for (double sx : {x, -x}) {
      // Stepping towards zero makes the magnitude smaller for both signs, so inner is on the other
      // side of the limit for x and for -x.
      const double inner = std::nextafter(sx, 0.0);  // lower branch
      // The slope of Phi over the one-ulp step is no jump.
      const double slope =
          std::exp(-0.5 * sx * sx) / std::sqrt(2.0 * std::numbers::pi) * (sx - inner);
      const double at = DFREQ(sx);
      // The step sx - inner is negative for -x, and so is the change of DFREQ, so the signs agree
      // and the subtraction leaves only the mismatch of the two branches.
      EXPECT_LE(std::fabs(at - DFREQ(inner) - slope) / at, budget::kDfreqBranchJump) << sx;
    }
  }
}

TEST(Dgausn, RoundTripThroughDfreq) {
  const auto rows = test::read_reference("normal_quantile.txt");
  ASSERT_GT(rows.size(), 1000u);
  WorstError central{"DGAUSN round trip abs, 1e-4 <= p <= 1 - 1e-4"};
  WorstError tail{"DGAUSN round trip rel, 1e-300 <= p < 1e-4"};
  WorstError direct{"DGAUSN abs against the quantile, 1e-300 <= p <= 1 - 1e-4"};
  for (const auto& row : rows) {
    const double p = row.in[0];
    // Rows outside the range of the two round-trip budgets are passed over.
    if (p < 1e-300 || p > 1 - 1e-4) continue;
    const double x = DGAUSN(p);
    const double back = DFREQ(x);
    if (p >= 1e-4) {
      central.add(std::fabs(back - p), row.in, back, p);
    } else {
      // At p = 1e-300 an absolute error would be tiny for nearly any answer, so the tail is
      // measured relative to p.
      tail.add(std::fabs(back - p) / p, row.in, back, p);
    }
    // The direct error against the quantile is printed for the log and has no bound in this test.
    direct.add(std::fabs(x - row.value), row.in, x, row.value);
  }
  central.report();
  tail.report();
  direct.report();
  EXPECT_LT(central.error, budget::kDgausnRoundTripAbs) << central.describe();
  EXPECT_LT(tail.error, budget::kDgausnRoundTripRel) << tail.describe();
}

TEST(Dgausn, QuotedValues) {
  // The median must be exactly 0, not merely close. The values at 0.975 and 0.025 check that both
  // sides mirror each other.
  EXPECT_EQ(DGAUSN(0.5), 0.0);
  EXPECT_NEAR(DGAUSN(0.975), 1.959963984540054, budget::kDgausnQuoted);
  EXPECT_NEAR(DGAUSN(0.9), 1.281551565544600, budget::kDgausnQuoted);
  EXPECT_NEAR(DGAUSN(0.025), -1.959963984540054, budget::kDgausnQuoted);
}

TEST(Dgausn, OutOfRangeWritesMessageAndReturnsZero) {
  // A minus sign takes the place of the blank after the equals sign, and the D disappears when the
  // exponent has three digits. Both ends, 0 and 1, count as out of range.
  const struct {
    double p;
    const char* line;
  } cases[] = {
      {0.0, "ARGUMENT P = 0.00000000D+00 NOT IN RANGE"},
      {1.0, "ARGUMENT P = 1.00000000D+00 NOT IN RANGE"},
      {-3.0, "ARGUMENT P =-3.00000000D+00 NOT IN RANGE"},
      {-0.5, "ARGUMENT P =-5.00000000D-01 NOT IN RANGE"},
      {-1e-300, "ARGUMENT P =-1.00000000-300 NOT IN RANGE"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    const double x = DGAUSN(c.p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
    EXPECT_EQ(x, 0.0);
  }
}

// Boost.Math in long double as a second oracle, on a dense grid.
TEST(Dfreq, AgreesWithBoostOnADenseGrid) {
  WorstError near{"DFREQ rel vs Boost, -10 <= x <= 0"};
  WorstError tail{"DFREQ rel vs Boost, -37 <= x < -10"};
  WorstError upper{"DFREQ abs vs Boost, x > 0"};
  // The grid runs from -37 to 8.5, past the point where DFREQ has become 1.
  for (int k = -37 * 1024; k <= 17 * 512; ++k) {
    const double x = k / 1024.0;
    // The distribution is erfc(-x / sqrt(2)) / 2; x = -1 gives erfc(0.7071) / 2 = 0.1587. Using
    // erfc avoids a difference of nearly equal numbers in the lower tail, where the relative error
    // is measured.
    const long double v = -static_cast<long double>(x) / std::sqrt(2.0L);
    const auto want = static_cast<double>(0.5L * boost::math::erfc(v));
    const double got = DFREQ(x);
    if (x > 0) {
      upper.add(std::fabs(got - want), {x}, got, want);
    } else {
      (x >= -10 ? near : tail).add(std::fabs(got - want) / want, {x}, got, want);
    }
  }
  near.report();
  tail.report();
  upper.report();
  EXPECT_LT(near.error, budget::kDfreqRelNear) << near.describe();
  EXPECT_LT(tail.error, budget::kDfreqRelTail) << tail.describe();
  EXPECT_LT(upper.error, budget::kDfreqAbsUpper) << upper.describe();
}

}  // namespace
}  // namespace gaplimit
