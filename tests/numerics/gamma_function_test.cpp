/*
 * Checks GAMMA against stored reference values, against Boost.Math and at single points where the
 * exact double, the overflow or the printed message is known. The two wide comparisons feed their
 * relative errors to a WorstError, print the worst case and hold it to the same budget. The point
 * tests fix what a budget cannot show: rounding in the reduction, infinity, NaN and the zero
 * returned with a message.
 */
#include "gaplimit/numerics/gamma_function.h"

#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "accuracy_budget.h"

namespace gaplimit {
namespace {

using test::WorstError;

TEST(Gamma, AgreesWithReference) {
  const auto rows = test::read_reference("gamma.txt");
  // The reader returns no rows when the file cannot be opened, and a worst error over no rows is
  // 0. Without this check a missing file would pass.
  ASSERT_GT(rows.size(), 1000u);
  WorstError worst{"GAMMA rel, 0 < x <= 170"};
  for (const auto& row : rows) {
    const double got = GAMMA(row.in[0]);
    worst.add(std::fabs(got - row.value) / row.value, row.in, got, row.value);
  }
  worst.report();
  EXPECT_LT(worst.error, test::budget::kGamma) << worst.describe();
}

TEST(Gamma, ExactValuesOfTheReduction) {
  EXPECT_EQ(GAMMA(1.0), 1.0);
  EXPECT_EQ(GAMMA(2.0), 1.0);
  EXPECT_EQ(GAMMA(3.0), 2.0000000000000004);  // one ulp above 2, no reduction
  EXPECT_EQ(GAMMA(4.0), 6.000000000000002);   // two ulps above 6, u = 3 and f = 3
  EXPECT_EQ(GAMMA(1e-300), 1e300);            // 4 - x rounds to 4: four steps to u = 4
  EXPECT_NEAR(GAMMA(0.5), std::sqrt(std::numbers::pi), 2.5e-15 * 1.7724538509055159);
  // Just below 3 reduces once, to u just below 4: Gamma(3 - d) = Gamma(4 - d) / (3 - d).
  const double below3 = std::nextafter(3.0, 0.0);
  EXPECT_NEAR(GAMMA(below3), GAMMA(std::nextafter(4.0, 0.0)) / below3, 4e-15);
}

TEST(Gamma, OverflowAndHugeArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  // The overflow of the double range lies between these two arguments; from there on the result is
  // infinity, without a message being checked.
  EXPECT_TRUE(std::isfinite(GAMMA(171.6)));
  EXPECT_EQ(GAMMA(171.7), inf);
  EXPECT_EQ(GAMMA(1e9), inf);
  EXPECT_EQ(GAMMA(1e300), inf);
  EXPECT_EQ(GAMMA(inf), inf);
  EXPECT_TRUE(std::isnan(GAMMA(std::nan(""))));
}

TEST(Gamma, NonPositiveArgumentWritesMessageAndReturnsZero) {
  const struct {
    double x;
    const char* line;
  } cases[] = {
      {0.0, "ARGUMENT IS NEGATIVE =         0.0E+00"},
      {-1.0, "ARGUMENT IS NEGATIVE =        -1.0E+00"},
      {-2.0, "ARGUMENT IS NEGATIVE =        -2.0E+00"},
      {-3e-150, "ARGUMENT IS NEGATIVE =        -3.0-150"},
  };
  // The capture has to start before the call, since the message goes to stdout. For -3e-150 the
  // exponent has three digits and the letter E is dropped, as Fortran formats do.
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    const double g = GAMMA(c.x);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
    EXPECT_EQ(g, 0.0);
  }
}

// Boost.Math in long double as a second oracle, on a dense grid.
TEST(Gamma, AgreesWithBoostOnADenseGrid) {
  WorstError worst{"GAMMA rel vs Boost, x = k/512 on (0, 170]"};
  // k/512 is exact in binary, so both functions see the same argument. The 87040 points end at
  // 170, where the value still fits a double.
  for (int k = 1; k <= 170 * 512; ++k) {
    const double x = k / 512.0;
    const auto want = static_cast<double>(boost::math::tgamma(static_cast<long double>(x)));
    const double got = GAMMA(x);
    worst.add(std::fabs(got - want) / want, {x}, got, want);
  }
  worst.report();
  EXPECT_LT(worst.error, test::budget::kGamma) << worst.describe();
}

}  // namespace
}  // namespace gaplimit
