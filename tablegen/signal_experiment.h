#pragma once
// The signal-only experiment: n events at independent uniform positions on
// [0, 1], the ends counting as boundaries. For m = 0..n, f_m is the largest
// fraction of [0, 1] in an interval holding exactly m events (f_n = 1), and
// C_m(x, mu) = P(mu f_m < x) when n ~ Poisson(mu).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tablegen/random_stream.h"

namespace gaplimit::tablegen {

// Unnormalised boundaries of one experiment with n events: cum[0] = 0 and
// cum[k] = E_0 + ... + E_{k-1} for k = 1..n+1, with E independent
// exponentials, so that cum[k] / cum[n+1] are the ordered uniform positions
// (cum has n + 2 entries).
void draw_boundaries(RandomStream& stream, std::size_t n, std::span<double> cum);

// f_m for m = 0..f.size()-1 from the boundaries of draw_boundaries (n =
// cum.size() - 2); f_m = 1 for m >= n.
void largest_intervals(std::span<const double> cum, std::span<double> f);

// P(n = k) for n ~ Poisson(mu), k = 0..kmax.
std::vector<double> poisson_weights(double mu, std::size_t kmax);

// P(n > m) for n ~ Poisson(mu): the Poisson bound plim, summed over the tail.
double poisson_tail(double mu, std::int64_t m);

// The exact law of the largest gap (m = 0):
//   C_0(x, mu) = sum_{k=0}^{floor(mu/x)} (k x - mu)^k e^{-k x} / k! (1 + k/(mu - k x)),
// a term with k x = mu counting 0; 0 for x <= 0 and 1 - e^{-mu} just below mu.
// The alternating sum is taken in long double; for mu <= 60 and x >= 0.05 it
// agrees with 40-digit mpmath to 1e-13.
double largest_gap_cdf(double x, double mu);

// The x in (0, mu) with C_0(x, mu) = c, for 0 < c < 1 - e^{-mu}, by bisection
// to a relative width of 1e-14.
double largest_gap_quantile(double c, double mu);

}  // namespace gaplimit::tablegen
