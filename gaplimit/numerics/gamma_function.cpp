#include "gaplimit/numerics/gamma_function.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "gaplimit/textio/fixed_format.h"

namespace gaplimit {
namespace {

// Chebyshev coefficients of Gamma(u) on [3, 4] in h = 2u - 7, c[0] at full weight.
constexpr double kC[16] = {
    3.6573877250833826,  1.9575434566612682,  0.3382971138261604, 0.04208951276557549,
    0.00428765048212909, 0.00036521216929462, 2.740064222642e-05, 1.81240233365e-06,
    1.0965775866e-07,    5.98718405e-09,      3.0769081e-10,      1.431793e-11,
    6.5109e-13,          2.596e-14,           1.11e-15,           4e-17};

}  // namespace

double GAMMA(double x) {
  double u = x;
  if (u <= 0.0) {
    textio::write_line("ARGUMENT IS NEGATIVE = " + textio::format_exp_scaled(x, 15, 1, 'E'));
    return 0.0;
  }
  if (std::isnan(u)) return u;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double f = 1.0;
  if (u < 3.0) {
    const auto n = static_cast<std::int32_t>(4.0 - u);
    for (std::int32_t i = 0; i < n; ++i) {
      f = f / u;
      u = u + 1.0;
    }
  } else {
    // Gamma overflows long before the count leaves 32 bits; once f is infinite the
    // rest of the reduction cannot bring it back.
    if (!(u - 3.0 < 2147483648.0)) return kInf;
    const auto n = static_cast<std::int32_t>(u - 3.0);
    for (std::int32_t i = 0; i < n; ++i) {
      u = u - 1.0;
      f = u * f;
      if (f == kInf) return kInf;
    }
  }
  const double h = u + u - 7.0;
  const double alpha = h + h;
  double b0 = 0.0;
  double b1 = 0.0;
  double b2 = 0.0;
  for (int k = 15; k >= 0; --k) {
    b0 = alpha * b1 + kC[k] - b2;
    b2 = b1;
    b1 = b0;
  }
  return (b0 - h * b2) * f;
}

}  // namespace gaplimit
