#pragma once
// Standard normal distribution function and its inverse.
namespace gaplimit {

// Phi(x), through Cody's rational approximations of erf and erfc.
// Accuracy: largest error measured 1.5e-14 relative on [-10, 0], 2.5e-13
// relative on [-37, -10) (at x = -36.6), 6.7e-16 absolute for x > 0, against
// mpmath at 50 digits (3043 points, tests/numerics/reference/normal_cdf.txt) and
// Boost.Math's cdf; the tests hold it to 2e-14, 3e-13 and 1e-15.
double DFREQ(double x);

// Phi^-1(p) for 0 < p < 1; outside, a message on standard output and 0.
// Accuracy: largest error measured 5.5e-14 absolute for 1e-300 <= p <= 1 - 1e-4
// against mpmath's quantile at 50 digits (4980 points,
// tests/numerics/reference/normal_quantile.txt); the round trip
// |DFREQ(DGAUSN(p)) - p| measured 2.2e-16 absolute on [1e-4, 1 - 1e-4] and
// 4.0e-13 relative below 1e-4. The tests hold the round trip to 1e-15 and
// 4e-13.
double DGAUSN(double p);

}  // namespace gaplimit
