#pragma once
// Globally adaptive Gauss-Kronrod quadrature (the 15-point Kronrod rule with
// its embedded 7-point Gauss rule, Boost.Math's nodes and weights): the piece
// with the largest error estimate |K15 - G7| is halved until the summed
// estimate is at most tolerance times the integral of |f|, or no piece can be
// halved further, or max_pieces is reached. Jumps and kinks converge, as the
// piece holding them shrinks.
#include <functional>

namespace gaplimit::spectrum {

struct Quadrature {
  double value = 0;
  double error = 0;  // the summed estimate |K15 - G7| of the pieces
  double l1 = 0;     // the integral of |f|, by the same rule
  int pieces = 0;
};

Quadrature integrate(const std::function<double(double)>& f, double a, double b, double tolerance,
                     int max_pieces = 2000);

}  // namespace gaplimit::spectrum
