/*
 * Measures ALGAMA, the logarithm of the gamma function, against reference rows and Boost.Math, and
 * checks that ALOGAM is a second entry with the same results and messages. Errors are relative
 * where the logarithm exceeds 1 in size and absolute elsewhere. The dense grid covers the branches
 * up to 20, and a geometric walk covers the far range under a tolerance of its own.
 */
#include "gaplimit/numerics/log_gamma.h"

#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <string>

#include "accuracy_budget.h"

namespace gaplimit {
namespace {

using test::WorstError;

TEST(Algama, AgreesWithReference) {
  const auto rows = test::read_reference("log_gamma.txt");
  ASSERT_GT(rows.size(), 1000u);
  WorstError relative{"ALGAMA rel, |lnGamma| > 1"};
  WorstError absolute{"ALGAMA abs, |lnGamma| <= 1"};
  for (const auto& row : rows) {
    const double x = row.in[0];
    const double got = ALGAMA(x);
    // ln Gamma passes through zero at 1 and 2, where a relative error would grow without bound
    // however good the result.
    if (std::fabs(row.value) > 1) {
      relative.add(std::fabs(got - row.value) / std::fabs(row.value), row.in, got, row.value);
    } else {
      absolute.add(std::fabs(got - row.value), row.in, got, row.value);
    }
    // Equality is exact, not within a tolerance, and ASSERT stops at the first argument where the
    // two entries part.
    ASSERT_EQ(ALOGAM(x), got) << "ALOGAM differs at " << x;
  }
  relative.report();
  absolute.report();
  EXPECT_LT(relative.error, test::budget::kAlgama) << relative.describe();
  EXPECT_LT(absolute.error, test::budget::kAlgama) << absolute.describe();
}

TEST(Algama, ExactZeros) {
  EXPECT_EQ(ALGAMA(1.0), 0.0);
  EXPECT_EQ(ALGAMA(2.0), 0.0);
}

TEST(Algama, NonPositiveArgumentWritesMessageAndReturnsZero) {
  // The sign of -0.0 has to survive into the message, and the three-digit exponent of -2e200 is
  // written without its E.
  const struct {
    double x;
    const char* line;
  } cases[] = {
      {0.0, "NON-POSITIVE ARGUMENT  X =    0.000000E+00"},
      {-0.0, "NON-POSITIVE ARGUMENT  X =   -0.000000E+00"},
      {-1.5, "NON-POSITIVE ARGUMENT  X =   -1.500000E+00"},
      {-2e200, "NON-POSITIVE ARGUMENT  X =   -2.000000+200"},
  };
  for (const auto& c : cases) {
    for (double (*entry)(double) : {&ALGAMA, &ALOGAM}) {
      testing::internal::CaptureStdout();
      const double y = entry(c.x);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
      EXPECT_EQ(y, 0.0);
    }
  }
}

// Boost.Math in long double as a second oracle, on a dense grid through the
// branch limits 0.5, 1.5, 4 and 12.
TEST(Algama, AgreesWithBoostOnADenseGrid) {
  WorstError worst{"ALGAMA vs Boost, x = k/4096 on (0, 20]"};
  // Multiples of 1/4096 are exact doubles, so the grid hits the branch limits themselves: k = 2048
  // is 0.5 and k = 6144 is 1.5.
  for (int k = 1; k <= 20 * 4096; ++k) {
    const double x = k / 4096.0;
    const auto want = static_cast<double>(boost::math::lgamma(static_cast<long double>(x)));
    const double got = ALGAMA(x);
    const double err =
        std::fabs(want) > 1 ? std::fabs(got - want) / std::fabs(want) : std::fabs(got - want);
    worst.add(err, {x}, got, want);
  }
  worst.report();
  EXPECT_LT(worst.error, test::budget::kAlgama) << worst.describe();
}

// Stirling's form far out, where the incomplete gamma's zero shapes rely on
// it: relative to ln Gamma within 1e-12 up to 2^31.
TEST(Algama, AgreesWithBoostFarOut) {
  WorstError worst{"ALGAMA rel vs Boost, x = 12..2^31"};
  // Steps of 0.3% cover the range in about 6300 points. ln Gamma is already 17.5 at x = 12, so
  // dividing by it is harmless throughout.
  for (double x = 12.0; x < 2147483648.0; x *= 1.003) {
    const auto want = static_cast<double>(boost::math::lgamma(static_cast<long double>(x)));
    const double got = ALGAMA(x);
    worst.add(std::fabs(got - want) / std::fabs(want), {x}, got, want);
  }
  worst.report();
  EXPECT_LT(worst.error, 1e-12) << worst.describe();
}

}  // namespace
}  // namespace gaplimit
