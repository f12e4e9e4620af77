/*
 * Evaluates the normal distribution function from erf or erfc of |x| / sqrt(2), and inverts it
 * with a closed-form guess followed by one correction. The correction calls DFREQ, so the quantile
 * is only as good as DFREQ's relative accuracy in the lower tail. Neither function keeps state.
 */
#include "gaplimit/numerics/normal_distribution.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "gaplimit/textio/fixed_format.h"

namespace gaplimit {
namespace {

// W. J. Cody, Rational Chebyshev approximations for the error function,
// Math. Comp. 23 (1969) 631-637. Index 0 is the constant term.
constexpr double kP1[4] = {242.66795523053176, 21.979261618294153, 6.996383488619135,
                           -0.035609843701815386};
constexpr double kQ1[4] = {215.0588758698612, 91.1649054045149, 15.082797630407788, 1.0};
constexpr double kP2[8] = {300.4592610201616, 451.9189537118729,     339.3208167343437,
                           152.9892850469404, 43.162227222056735,    7.2117582508830935,
                           0.564195517478974, -1.368648573827167e-07};
constexpr double kQ2[8] = {
    300.4592609569833,  790.9509253278981, 931.3540948506096,  638.9802644656312,
    277.58544474398764, 77.00015293522948, 12.782727319629423, 1.0};
constexpr double kP3[5] = {-0.002996107077035422, -0.04947309106232507, -0.22695659353968692,
                           -0.2786613086096478, -0.02231924597341847};
constexpr double kQ3[5] = {0.010620923052846792, 0.19130892610782985, 1.051675107067932,
                           1.9873320181713525, 1.0};

// 1 / sqrt(2) as double arithmetic gives it: one ulp below the nearest double.
constexpr double kInvSqrt2 = 0.7071067811865475;
constexpr double kInvSqrtPi = 0.5641895835477563;
constexpr double kSqrt2Pi = 2.5066282746310005;

template <std::size_t N>
double horner(const double (&coef)[N], double y) {
  // Starts from the last coefficient because these tables run upwards from the constant term.
  double sum = coef[N - 1];
  for (std::size_t k = N - 1; k-- > 0;) sum = y * sum + coef[k];
  return sum;
}

}  // namespace

double DFREQ(double x) {
  const double v = std::fabs(x) * kInvSqrt2;
  double h = 0.0;   // erf(v)
  double hc = 0.0;  // erfc(v)
  if (v < 0.5) {
    const double y = v * v;
    h = v * horner(kP1, y) / horner(kQ1, y);
    hc = 1.0 - h;
  } else if (v < 4.0) {
    // From 0.5 on erfc is computed directly, since 1 - erf would lose its digits as erf nears 1.
    hc = std::exp(-(v * v)) * horner(kP2, v) / horner(kQ2, v);
    h = 1.0 - hc;
  } else {
    const double y = 1.0 / (v * v);
    hc = std::exp(-(v * v)) * (y * horner(kP3, y) / horner(kQ3, y) + kInvSqrtPi) / v;
    h = 1.0 - hc;
  }
  // The lower tail uses erfc alone: at x = -10 it is about 7.6e-24, while 1 - h would round to 0.
  return x > 0.0 ? 0.5 * h + 0.5 : 0.5 * hc;
}

double DGAUSN(double p) {
  if (p <= 0.0 || p >= 1.0) {
    textio::write_line("ARGUMENT P =" + textio::format_exp_scaled(p, 15, 8, 'D') + " NOT IN RANGE");
    return 0.0;
  }
  if (p == 0.5) return 0.0;
  // The guess works on the smaller tail and its sign is restored afterwards. For p = 0.975, q =
  // 0.025 and t = 2.716, which gives x = 1.9603 against the true 1.95996.
  const double q = p > 0.5 ? 1.0 - p : p;
  const double t = std::sqrt(-2.0 * std::log(q));
  // Starting value, within 8.1e-4 of the quantile.
  double x =
      t - ((7.47395 * t + 494.877) * t + 1637.72) / (((t + 117.9407) * t + 908.401) * t + 659.935);
  if (p < 0.5) x = -x;
  // One fourth-order step of the inverse series in z = (p - Phi(x)) / phi(x).
  const double s = x * x;
  const double z = kSqrt2Pi * (p - DFREQ(x)) * std::exp(s / 2.0);
  // Multiplied out, a, b and c give x + z + x z^2 / 2 + (2x^2 + 1) z^3 / 6 + (6x^3 + 7x) z^4 / 24.
  const double a = (0.75 * s + 0.875) * z + x;
  const double b = 0.3333333333333333 * (x * a + 0.5);
  const double c = 0.5 * x + b * z;
  return (c * z + 1.0) * z + x;
}

}  // namespace gaplimit
