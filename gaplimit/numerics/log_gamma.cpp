/*
 * Computes ln Gamma for positive x by choosing a form from the interval x lies in: ratios of
 * polynomials up to 12, an asymptotic expression beyond. The lower ratios are multiplied by x - 1
 * or x - 2, so the result keeps its relative accuracy close to the zeros at 1 and 2. There is no
 * state, so calls are independent.
 */
#include "gaplimit/numerics/log_gamma.h"

#include <cmath>
#include <cstddef>

#include "gaplimit/textio/fixed_format.h"

namespace gaplimit {
namespace {

// Rational approximations of degree 6/6 (index 0 is the leading coefficient):
// (x - 1) R1(x) on (0, 1.5], (x - 2) R2(x) on (1.5, 4], R3(x) on (4, 12].
constexpr double kP1[7] = {3.842873656745991, 52.70689375300983,  55.58404572351531,
                           -215.135135737257, -245.8726172229242, -57.50089360304123,
                           -2.335909894951284};
constexpr double kQ1[7] = {1.0,
                           33.73304790707074,
                           193.8778403437713,
                           308.8295497342428,
                           150.0683906489095,
                           20.10685134433395,
                           0.4571742028250299};
constexpr double kP2[7] = {4.874020139683863,  248.84525168574075,  2179.7366058895914,
                           3797.5124011525118, -1977.8070769841645, -3692.9834005591283,
                           -560.1777353780387};
constexpr double kQ2[7] = {1.0,
                           95.09991741820893,
                           1561.2045277928635,
                           7234.008792894807,
                           10459.576594058959,
                           4169.941515320023,
                           276.785836238041};
constexpr double kP3[7] = {-6880.624009459425, -430699.6981957098, -4750459.465343956,
                           -2942344.593032234, 36321804.93154257,  -3356778.281454576,
                           -24804369.48828593};
constexpr double kQ3[7] = {1.0,
                           -1421.682983965146,
                           -155528.9028085353,
                           -3415251.710801107,
                           -20969623.25580444,
                           -34544175.09334395,
                           -9160558.286371317};
// Stirling's form above 12; c[3] is ln(2 pi) / 2 to 14 digits, as held.
constexpr double kC[5] = {0.11224921356561, 0.079591692961204, -0.001708779461102, 0.91893853320467,
                          1.3469905627879};

// Both polynomials share one Horner loop, leading coefficient first.
double rational(const double (&p)[7], const double (&q)[7], double y) {
  double num = p[0];
  double den = q[0];
  for (std::size_t i = 1; i < 7; ++i) {
    num = y * num + p[i];
    den = y * den + q[i];
  }
  return num / den;
}

}  // namespace

double ALGAMA(double x) {
  if (x <= 0.0) {
    textio::write_line("NON-POSITIVE ARGUMENT  X = " + textio::format_exp_scaled(x, 15, 6, 'E'));
    return 0.0;
  }
  // Without this, x = 1 would reach zero times a negative ratio below and return -0.
  if (x == 1.0 || x == 2.0) return 0.0;
  // Uses ln Gamma(x) = ln Gamma(x + 1) - ln x; the factor (x + 1) - 1 is written as x to avoid a
  // rounding. For x = 0.5 the ratio is taken at 1.5, giving about -0.1208 + 0.6931 = 0.5724.
  if (x <= 0.5) return x * rational(kP1, kQ1, x + 1.0) - std::log(x);
  if (x <= 1.5) return (x - 1.0) * rational(kP1, kQ1, x);
  if (x <= 4.0) return (x - 2.0) * rational(kP2, kQ2, x);
  if (x <= 12.0) return rational(kP3, kQ3, x);
  // The first summand is the correction to Stirling's leading terms, close to 1 / (12 x), since
  // kC[0] / kC[4] is about 0.08333.
  const double y = 1.0 / (x * x);
  return ((kC[2] * y + kC[1]) * y + kC[0]) / (x * (kC[4] + y)) +
         (kC[3] + ((x - 0.5) * std::log(x) - x));
}

double ALOGAM(double x) {
  return ALGAMA(x);
}

}  // namespace gaplimit
