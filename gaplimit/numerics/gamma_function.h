#pragma once
// Gamma(x) for x > 0 by reduction to [3, 4] and a Chebyshev series.
namespace gaplimit {

double GAMMA(double x);

}  // namespace gaplimit
