#pragma once
// Gamma(x) for x > 0 by reduction to [3, 4] and a Chebyshev series.
namespace gaplimit {

// Accuracy on (0, 170], relative: largest error measured 1.9e-15 (at
// x = 154.5) against mpmath at 50 digits (3876 points,
// tests/numerics/reference/gamma.txt), 2.4e-15 against Boost.Math's tgamma on
// x = k/512; the tests hold it to 2.5e-15.
double GAMMA(double x);

}  // namespace gaplimit
