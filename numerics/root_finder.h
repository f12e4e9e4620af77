#pragma once
// RZERO: root of F in [A, B] by bisection and inverse parabolic steps, finished
// by a side step of one tolerance that brackets the root.
#include <cstdint>
#include <functional>

namespace gaplimit {

// F(x, callkind): callkind is 1 for the first evaluation of a search, 2 for
// further ones, 3 for the one evaluation at the accepted root.
using RootFunction = std::function<double(double x, std::int64_t callkind)>;

// On success errest is the absolute tolerance at the root (>= 0); on failure a
// line is written to standard output, xroot = 0 and errest < 0.
void RZERO(double A, double B, double& xroot, double& errest, double tol, std::int64_t maxcalls,
           const RootFunction& F);

}  // namespace gaplimit
