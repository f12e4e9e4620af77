#pragma once
// Regularised lower incomplete gamma ratio P(a, x); GAMDIS(mu, m + 1) is the
// probability that a Poisson count of mean mu exceeds m.
namespace gaplimit {

// Accuracy, absolute (its series stop at a term of 1e-5 relative, so the
// error grows like 1.2e-6 sqrt(a) near a = x): largest error measured 6.2e-6
// on the Poisson tails a = m + 1, m 0..50, mu 0.25..60, 6.6e-6 elsewhere for
// a <= 300, 8.6e-5 for a > 1000 (at a = 5000, x = 5000.26), against mpmath at 50 digits
// (14130 points, tests/numerics/reference/incomplete_gamma.txt) and Boost.Math's
// gamma_p; the tests hold it to 1e-5 up to a of about 150 and 1e-4 beyond.
double GAMDIS(double x, double a);

// The largest shape for which gamdis_zero_shape makes a promise.
inline constexpr double kGamdisZeroShapeMax = 1073741824.0;  // 2^30

// A whole number a0 such that GAMDIS(x, a) returns exactly +0, and writes
// nothing, for every a from a0 to kGamdisZeroShapeMax; infinity when x is
// not in (0, 2^20]. a0 is at least 2x + 1 and otherwise a few tens above the
// first such shape (x = 9.55: 316, where GAMDIS is 0 from 300 on), so a
// caller may skip those evaluations. The proof is at the definition.
double gamdis_zero_shape(double x);

}  // namespace gaplimit
