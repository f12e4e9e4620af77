#include "gaplimit/numerics/incomplete_gamma.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "gaplimit/numerics/log_gamma.h"
#include "gaplimit/textio/fixed_format.h"

namespace gaplimit {
namespace {

// W. Gautschi, A computational procedure for incomplete gamma functions,
// ACM TOMS 5 (1979) 466-481: the plane is split at alpha(x).
//
// 1/Gamma(1 + z) = 1 + z * sum c[k] z^k (Abramowitz and Stegun 6.1.34), the
// seven-decimal coefficients held in single precision.
constexpr double kC[14] = {0.5772156715393066,     -0.6558781266212463,    -0.0420025996863842,
                           0.16653859615325928,    -0.04219770058989525,   -0.0096220001578331,
                           0.007218900136649609,   -0.001165200024843216,  -0.00021519999427255243,
                           0.0001281000004382804,  -2.010000025620684e-05, -1.3000000080864993e-06,
                           1.0999999631167157e-06, -2.0000000233721948e-07};
constexpr double kLnHalf = -0.6931471824645996;  // single precision
constexpr double kEps = 9.999999747378752e-06;   // 1e-5 in single precision
constexpr double kEps2 = 4.999999987376214e-07;  // 5e-7 in single precision
constexpr int kMaxTerms = 300;

std::string arguments(double x, double a) {
  return textio::format_exp(x, 15, 8, 'E') + "  A = " + textio::format_exp(a, 15, 8, 'E');
}

double convergence_failure(double x, double a) {
  textio::write_line("PROBLEMS WITH CONVERGENCE, X = " + arguments(x, a));
  return 0.0;
}

}  // namespace

double GAMDIS(double x, double a) {
  if (x == 0.0) return 0.0;
  if (x < 0.0 || a <= 0.0) {
    textio::write_line("ILLEGAL ARGUMENT(S) X = " + arguments(x, a));
    return 0.0;
  }
  const double log_x = std::log(x);
  const double alpha = x < 0.25 ? kLnHalf / log_x : x + 0.25;

  if (a > alpha) {
    // Power series for P.
    double term = 1.0;
    double sum = 1.0;
    for (int i = 1; i <= kMaxTerms; ++i) {
      term = x * term / (i + a);
      sum = sum + term;
      if (std::fabs(term) <= kEps * sum) return std::exp(a * log_x - x - ALOGAM(a + 1.0)) * sum;
    }
    return convergence_failure(x, a);
  }

  if (x > 1.5) {
    // Continued fraction for 1 - P, summed as a series.
    double p = 0.0;
    double s = 1.0 - a;
    double q = (x - 1.0 - a) * (x + s);
    double r = 4.0 * (x + s);
    double term = 1.0;
    double sum = 1.0;
    double rho = 0.0;
    for (int i = 2; i <= kMaxTerms; ++i) {
      p = p + s;
      q = q + r;
      r = r + 8.0;
      s = s + 2.0;
      const double t = (rho + 1.0) * p;
      rho = t / (q - t);
      term = rho * term;
      sum = sum + term;
      if (std::fabs(term) <= kEps * sum) {
        return 1.0 - std::exp(a * log_x - x - ALOGAM(a + 1.0)) * (a * sum / ((1.0 + x) - a));
      }
    }
    return convergence_failure(x, a);
  }

  // Small x: v = (Gamma(1 + a) - x^a) / a, then the series for the rest of Gamma(a, x).
  double v = 0.0;
  if (a < 0.5) {
    double series = kC[13];
    for (int k = 12; k >= 0; --k) series = a * series + kC[k];
    const double u = -series / (a * series + 1.0);  // (Gamma(1 + a) - 1) / a
    const double y = a * log_x;
    if (std::fabs(y) >= 1.0) {
      v = u - (std::exp(y) - 1.0) / a;
    } else {
      // (e^y - 1) / y by its series.
      double s = 1.0;
      double term = 1.0;
      bool converged = false;
      for (int i = 2; i <= kMaxTerms; ++i) {
        term = y * term / i;
        s = s + term;
        if (std::fabs(term) <= kEps2 * s) {
          v = u - s * log_x;
          converged = true;
          break;
        }
      }
      if (!converged) return convergence_failure(x, a);
    }
  } else {
    v = std::tgamma(a) - std::exp(a * log_x) / a;
  }
  double p = a * x;
  double q = a + 1.0;
  double r = a + 3.0;
  double term = 1.0;
  double sum = 1.0;
  for (int i = 2; i <= kMaxTerms; ++i) {
    p = x + p;
    q = q + r;
    r = r + 2.0;
    term = -(p * term / q);
    sum = sum + term;
    if (std::fabs(term) <= kEps2 * sum) {
      return 1.0 - a * (std::exp((1.0 + a) * log_x) * sum / (1.0 + a) + v) / std::tgamma(1.0 + a);
    }
  }
  return convergence_failure(x, a);
}

// Why GAMDIS(x, a) is exactly +0 for a0 <= a <= 2^30, a whole number,
// 0 < x <= 2^20, when a0 >= 2x + 1 and the bound B(a0) below is at most -800:
// 1. a > alpha(x): for x >= 1/4, alpha = x + 1/4 < 2x + 1; below, alpha =
//    ln(1/2) / ln x < 1/2 < a. So the power series runs.
// 2. Each step multiplies the term by x / (i + a) < x / (2x + 2) < 1/2, so
//    term i is below 2^-i (roundings add a factor 1 + 2^-52 a step) and the
//    sum lies in [1, 2.0001]: the test |term| <= EPS sum holds by i = 17,
//    long before the 300th term, and GAMDIS returns e^E sum, writing nothing,
//    where E = a ln x - x - ALOGAM(a + 1) as computed.
// 3. ln Gamma(a + 1) = ln a! > (a + 1/2) ln a - a + ln(2 pi) / 2 (Stirling
//    with its positive remainder, Abramowitz and Stegun 6.1.38), so the exact
//    exponent is below U(a) = a ln x - x - (a + 1/2) ln a + a - ln(2 pi) / 2,
//    and dU/da = ln(x / a) - 1 / (2a) <= -ln 2 for a >= 2x + 1: U falls.
// 4. The computed E departs from the exact exponent by a few roundings of
//    numbers below a |ln x| + x + (a + 1) ln(a + 1) (relative 2^-52 each, the
//    logarithm within one ulp) and by ALOGAM's error, below 1e-12 of
//    ln Gamma(a + 1) plus 1e-13 (tested against Boost.Math up to 2^31). The
//    slack 1e-9 (a |ln x| + x + (a + 1) ln(a + 1)) + 1 covers both, and the
//    rounding of B itself; B = U + slack falls too (the slack's slope is
//    below 1e-9 (|ln x| + ln(a + 1) + 2), far less than ln 2).
// 5. So for every a from a0 on, E < B(a) <= B(a0) <= -800, far below
//    ln 2^-1075 = -745.13: e^E is below half the smallest subnormal by a
//    factor 10^23, the math library's exp returns +0, and so does GAMDIS.
double gamdis_zero_shape(double x) {
  if (!(x > 0.0) || x > 1048576.0) return std::numeric_limits<double>::infinity();
  const double log_x = std::log(x);
  const double half_log_2pi = 0.5 * std::log(2.0 * std::numbers::pi);
  const auto bound = [&](double a) {
    const double log_a1 = std::log(a + 1.0);
    const double exponent = a * log_x - x - (a + 0.5) * std::log(a) + a - half_log_2pi;
    return exponent + 1e-9 * (a * std::fabs(log_x) + x + (a + 1.0) * log_a1) + 1.0;
  };
  constexpr double kZeroExponent = -800.0;
  double lo = std::ceil(2.0 * x + 1.0);
  double hi = kGamdisZeroShapeMax;
  if (!(bound(hi) <= kZeroExponent)) return std::numeric_limits<double>::infinity();
  // B falls on [lo, hi]: the smallest whole a with B(a) <= -800.
  while (lo < hi) {
    const double mid = std::floor((lo + hi) / 2.0);
    if (bound(mid) <= kZeroExponent) {
      hi = mid;
    } else {
      lo = mid + 1.0;
    }
  }
  return lo;
}

}  // namespace gaplimit
