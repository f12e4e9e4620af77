#pragma once
// Refits the x values of a per-interval confidence table to the routine that
// reads it. ConfLev and ConfLevNew interpolate each level's x linearly in
// ln mu between two grid points, keep only the levels present at both (so
// every level between plim(mu_i) and plim(mu) is dropped), and pass a parabola
// through the points and (mu, plim). With the exact quantiles the routine is
// exact on the grid but, for m >= 10 near mu ~ m, wrong by up to 0.01 between
// grid points. The refit moves each grid point's x values so that the
// routine's output matches the law by least squares over the two grid
// intervals that use them (Levenberg-Marquardt, a few sweeps), keeping them
// increasing and below mu.
#include <functional>
#include <string>

#include "tablegen/interval_table.h"

namespace gaplimit::tablegen {

// quantile(m, c, mu) is the x with C_m(x, mu) = c. Returns a report line.
std::string refit_interval_table(
    IntervalTableContent& table, double steps, bool single_precision, unsigned threads,
    const std::function<double(std::size_t, double, double)>& quantile);

// The routine's interpolation (steps E5 to E11) on a table in memory, for
// 1 <= mu < mugrid(last); used by the fit.
double interpolate_interval_table(const IntervalTableContent& table, double steps, std::size_t m,
                                  double x, double mu, double plim);

}  // namespace gaplimit::tablegen
