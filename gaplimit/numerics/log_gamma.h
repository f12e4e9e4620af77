#pragma once
// ln Gamma(x): the table routines' own (ALGAMA, ALOGAM), and the C library's
// on any thread (log_gamma) for the pseudo-experiments and the generator,
// whose draws and weights are defined by its bits; with the Poisson
// probability written once over it.
#include <math.h>

#include <cmath>

namespace gaplimit {

// Accuracy on x > 0: largest error measured 2.0e-14 relative where
// |ln Gamma(x)| > 1 (at x = 9.27) and 6.9e-15 absolute where it is smaller,
// against mpmath at 50 digits (4375 points, tests/numerics/reference/
// log_gamma.txt) and Boost.Math's lgamma on x = k/4096 up to 20; the tests
// hold it to 2e-14 (relative and absolute resp.).
double ALGAMA(double x);
double ALOGAM(double x);

namespace numerics {

// ln |Gamma(x)|, the same bits as std::lgamma, without writing the
// process-wide signgam that std::lgamma sets (a data race between threads).
inline double log_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}
inline long double log_gamma(long double x) {
  int sign = 0;
  return ::lgammal_r(x, &sign);
}

// P(n = k) for n ~ Poisson(mu), given log_mu = ln mu: exp(k ln mu - mu -
// ln k!), in log space so that it holds where exp(-mu) underflows.
inline double poisson_pmf(double k, double mu, double log_mu) {
  return std::exp(k * log_mu - mu - log_gamma(k + 1.0));
}

}  // namespace numerics
}  // namespace gaplimit
