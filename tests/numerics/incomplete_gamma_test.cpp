/*
 * Tests GAMDIS, the regularized lower incomplete gamma function of x and shape a, and
 * gamdis_zero_shape, which gives a shape from which GAMDIS is zero. Accuracy is measured as an
 * absolute error against reference rows, closed forms and Boost.Math, with a wider budget for
 * large shapes. Other tests fix the messages of failing calls, which return 0, and walk through
 * the zeros above the zero shape.
 */
#include "gaplimit/numerics/incomplete_gamma.h"

#include <gtest/gtest.h>

#include <bit>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "accuracy_budget.h"

namespace gaplimit {
namespace {

using test::WorstError;
namespace budget = test::budget;

TEST(Gamdis, AgreesWithReference) {
  const auto rows = test::read_reference("incomplete_gamma.txt");
  ASSERT_GT(rows.size(), 1000u);
  WorstError poisson{"GAMDIS abs, Poisson tails a = m + 1 (m 0..50), mu 0.25..60"};
  WorstError other{"GAMDIS abs, other (x, a), a <= 300"};
  WorstError large{"GAMDIS abs, a > 1000"};
  for (const auto& row : rows) {
    // A reference row holds the shape first and x second, the reverse of the order GAMDIS takes.
    const double a = row.in[0];
    const double x = row.in[1];
    const double got = GAMDIS(x, a);
    const bool is_poisson = a == std::floor(a) && a <= 51 && x <= 60;
    // Large shapes are sorted out first because they have their own budget. So a = 51 with x = 60
    // counts as a Poisson tail, a = 51.5 as other, and a = 5000.26 as large.
    WorstError& worst = a > 1000 ? large : is_poisson ? poisson : other;
    worst.add(std::fabs(got - row.value), {x, a}, got, row.value);
  }
  poisson.report();
  other.report();
  large.report();
  EXPECT_LT(poisson.error, budget::kGamdis) << poisson.describe();
  EXPECT_LT(other.error, budget::kGamdis) << other.describe();
  EXPECT_LT(large.error, budget::kGamdisLarge) << large.describe();
}

// Closed forms: 1 - exp(-x) at a = 1, and the Poisson sum for integer a.
TEST(Gamdis, ClosedForms) {
  for (int k = 1; k <= 400; ++k) {
    const double x = k / 8.0;
    // expm1 keeps the small difference 1 - exp(-x) accurate at small x, where a plain subtraction
    // would lose digits.
    EXPECT_NEAR(GAMDIS(x, 1.0), -std::expm1(-x), budget::kGamdisExponential) << x;
  }
  EXPECT_NEAR(GAMDIS(2.0, 3.0), 1.0 - 5.0 * std::exp(-2.0), budget::kGamdis);
  for (int m = 0; m <= 20; ++m) {
    for (double mu : {0.3, 1.7, 4.0, 9.5, 22.0}) {
      // Each term follows from the one before by a factor mu / k, and the sum is the chance of at
      // most m events. For mu = 4 and m = 2 it is 13 exp(-4) = 0.2381, so GAMDIS(4, 3) must be
      // near 0.7619.
      long double term = std::exp(-static_cast<long double>(mu));
      long double sum = term;
      for (int k = 1; k <= m; ++k) {
        term *= mu / k;
        sum += term;
      }
      EXPECT_NEAR(GAMDIS(mu, m + 1.0), static_cast<double>(1.0L - sum), budget::kGamdis)
          << "mu " << mu << " m " << m;
    }
  }
}

TEST(Gamdis, ZeroLimitIsZeroForEveryShape) {
  // x = 0 is answered before the shape is judged: shapes 0 and -1 give 0 without a message here,
  // while shape 0 with x = 1 is reported in the next test.
  for (double a : {2.0, 0.5, 0.0, -1.0}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(GAMDIS(0.0, a), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(Gamdis, FailuresWriteMessageAndReturnZero) {
  // The lines are compared character by character. -1e-300 is written with a mantissa of 0.1 and
  // so exponent -299, whose three digits push out the letter E.
  const struct {
    double x, a;
    const char* line;
  } cases[] = {
      {-1.0, 2.0, "ILLEGAL ARGUMENT(S) X = -0.10000000E+01  A =  0.20000000E+01"},
      {1.0, 0.0, "ILLEGAL ARGUMENT(S) X =  0.10000000E+01  A =  0.00000000E+00"},
      {1.0, -1e-300, "ILLEGAL ARGUMENT(S) X =  0.10000000E+01  A = -0.10000000-299"},
      {10000.0, 10000.26, "PROBLEMS WITH CONVERGENCE, X =  0.10000000E+05  A =  0.10000260E+05"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    const double p = GAMDIS(c.x, c.a);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
    EXPECT_EQ(p, 0.0);
  }
}

TEST(Gamdis, LargeArgumentsStillConvergeAt5000) {
  // mpmath: gammainc(5000.26, 0, 5000, regularized=True) = 0.500414; the series'
  // stopping rule leaves 0.50033.
  const auto rows = test::read_reference("incomplete_gamma.txt");
  for (const auto& row : rows) {
    // Exact comparison works because the file's text and the literal are converted to the same
    // double.
    if (row.in[0] != 5000.26) continue;
    testing::internal::CaptureStdout();
    const double p = GAMDIS(5000.0, 5000.26);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NEAR(p, row.value, budget::kGamdisLarge);
    // The first check is against the true value, the second pins the value the stopping rule
    // yields. They differ by about 8.4e-5, inside the large budget, so a changed stopping rule
    // shows only in the second.
    EXPECT_NEAR(p, 0.50033, 5e-6);
    return;
  }
  // Reached only when no row matched, since the loop returns at the match.
  FAIL() << "reference row (5000.26, 5000) missing";
}

// Boost.Math as a second oracle, densely over the Poisson tails the tables use.
TEST(Gamdis, AgreesWithBoostOnPoissonTails) {
  WorstError worst{"GAMDIS abs vs Boost, mu 0.05..60, m 0..50"};
  for (int m = 0; m <= 50; ++m) {
    for (int k = 1; k <= 1200; ++k) {
      const double mu = k / 20.0;
      const double want = boost::math::gamma_p(m + 1.0, mu);
      const double got = GAMDIS(mu, m + 1.0);
      worst.add(std::fabs(got - want), {mu, m + 1.0}, got, want);
    }
  }
  worst.report();
  EXPECT_LT(worst.error, budget::kGamdis) << worst.describe();
}

// From the zero shape on GAMDIS is +0; the exact exponent there, from
// Boost.Math's log-gamma, is far below the underflow, and the zero shape is
// not far above the first shape at which GAMDIS vanishes.
TEST(Gamdis, ZeroShapeStartsARunOfZeros) {
  for (const double x : {1e-6, 0.1, 0.25, 1.0, 2.5, 9.55, 12.0, 30.0, 54.5, 300.0, 6000.0}) {
    SCOPED_TRACE("x = " + std::to_string(x));
    const double a0 = gamdis_zero_shape(x);
    ASSERT_TRUE(std::isfinite(a0));
    EXPECT_EQ(a0, std::floor(a0));
    // The logarithm of x^a exp(-x) / Gamma(a + 1), the leading factor of the series. exp gives
    // zero in double below about -745, so a bound of -790 leaves room for rounding.
    const auto exact = [x](double a) {
      const long double ax = a;
      return static_cast<double>(ax * std::log(static_cast<long double>(x)) - x -
                                 boost::math::lgamma(ax + 1));
    };
    EXPECT_LT(exact(a0), -790.0);
    for (double a = a0; a < a0 + 3000; ++a) {
      // Comparing the bits tells +0 from -0, which == would accept as equal.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(GAMDIS(x, a)), 0u) << "a = " << a;
    }
    // After 3000 consecutive shapes the steps grow by 37% each, which reaches the largest shape in
    // few calls.
    for (double a = a0 + 3000; a <= kGamdisZeroShapeMax; a = std::floor(a * 1.37)) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(GAMDIS(x, a)), 0u) << "a = " << a;
    }
    double first_zero = a0;
    while (first_zero > 1 && GAMDIS(x, first_zero - 1) == 0.0) --first_zero;
    // The distance is tested only if the zero shape lies above ceil(2x + 1), which is 12001 for x
    // = 6000.
    if (a0 > std::ceil(2 * x + 1)) {
      EXPECT_LT(a0 - first_zero, 50) << "first zero at " << first_zero;
    }
    std::printf("x = %g: zero shape %g, first zero %g\n", x, a0, first_zero);
  }
  // For zero, negative or NaN x, and for 2^21, no finite shape is given.
  for (const double x : {0.0, -1.0, std::nan(""), 2097152.0}) {
    EXPECT_TRUE(std::isinf(gamdis_zero_shape(x))) << x;
  }
}

}  // namespace
}  // namespace gaplimit
