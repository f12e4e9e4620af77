#pragma once
// RZERO: root of F in [A, B] by bisection and steps to the root of the parabola
// through the last three points, finished by a side step of one tolerance that
// brackets the root.
#include <cstdint>
#include <functional>

namespace gaplimit {

// F(x, callkind): callkind is 1 for the first evaluation of a search, 2 for
// further ones, 3 for the one evaluation at the accepted root.
using RootFunction = std::function<double(double x, std::int64_t callkind)>;

// On success errest is the absolute tolerance at the root (>= 0); on failure a
// line is written to standard output, xroot = 0 and errest < 0: -2 (xhi - xlo)
// when the ends have the same sign, -|xhi - xlo| / 2 of the bracket reached when
// the calls run out, and -1 where that width is 0 or not a number.
void RZERO(double A, double B, double& xroot, double& errest, double tol, std::int64_t maxcalls,
           const RootFunction& F);

}  // namespace gaplimit
