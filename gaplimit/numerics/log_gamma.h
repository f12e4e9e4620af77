#pragma once
// ln Gamma(x) for x > 0; ALOGAM is the same routine under its second name.
namespace gaplimit {

// Accuracy on x > 0: largest error measured 2.0e-14 relative where
// |ln Gamma(x)| > 1 (at x = 9.27) and 6.9e-15 absolute where it is smaller,
// against mpmath at 50 digits (4375 points, tests/numerics/reference/
// log_gamma.txt) and Boost.Math's lgamma on x = k/4096 up to 20; the tests
// hold it to 2e-14 (relative and absolute resp.).
double ALGAMA(double x);
double ALOGAM(double x);

}  // namespace gaplimit
