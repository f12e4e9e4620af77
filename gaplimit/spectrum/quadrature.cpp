/*
 * Keeps the pieces of [a, b] in a heap ordered by error estimate and halves the worst until the
 * summed estimate is small enough. Each piece carries its own value, error and integral of |f|, so
 * a halving only swaps one piece's share of the running sums for the shares of its halves. Only
 * these sums steer the loop; the result is added up from the final pieces.
 */
#include "gaplimit/spectrum/quadrature.h"

#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>
#include <queue>
#include <vector>

namespace gaplimit::spectrum {
namespace {

struct Piece {
  double a, b, value, error, l1;
  // priority_queue keeps its greatest element on top, so ordering by error makes top() the next
  // piece to halve.
  bool operator<(const Piece& o) const { return error < o.error; }
};

// K15 and G7 on [a, b]. The Kronrod nodes are 0 and +-x[1..7]; the Gauss
// nodes among them are 0 and +-x[2], x[4], x[6].
Piece rule(const std::function<double(double)>& f, double a, double b) {
  using Kronrod = boost::math::quadrature::gauss_kronrod<double, 15>;
  using Gauss = boost::math::quadrature::gauss<double, 7>;
  const auto& x = Kronrod::abscissa();
  const auto& wk = Kronrod::weights();
  const auto& wg = Gauss::weights();
  const double c = a + (b - a) / 2;
  const double h = (b - a) / 2;
  const double f0 = f(c);
  double k = f0 * wk[0];
  double g = f0 * wg[0];
  double l1 = std::abs(f0) * wk[0];
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double fp = f(c + h * x[i]);
    const double fm = f(c - h * x[i]);
    k += (fp + fm) * wk[i];
    l1 += (std::abs(fp) + std::abs(fm)) * wk[i];
    // Even Kronrod indices are the Gauss nodes: i = 2, 4, 6 take wg[1], wg[2], wg[3].
    if (i % 2 == 0) g += (fp + fm) * wg[i / 2];
  }
  return {a, b, h * k, std::abs(h * (k - g)), h * l1};
}

}  // namespace

Quadrature integrate(const std::function<double(double)>& f, double a, double b, double tolerance,
                     int max_pieces) {
  Quadrature q;
  // An empty, reversed or NaN interval gives the all-zero result without calling f.
  if (!(b > a)) return q;
  std::priority_queue<Piece> pieces;
  pieces.push(rule(f, a, b));
  double error = pieces.top().error;
  double l1 = pieces.top().l1;
  std::vector<Piece> done;  // pieces that cannot be halved any more
  while (!pieces.empty() && error > tolerance * l1 &&
         static_cast<int>(pieces.size() + done.size()) < max_pieces) {
    const Piece p = pieces.top();
    pieces.pop();
    const double mid = p.a + (p.b - p.a) / 2;
    // Between neighbouring doubles the midpoint rounds onto an end; such a piece still counts
    // towards max_pieces and keeps its error in the sum.
    if (!(mid > p.a && mid < p.b)) {
      done.push_back(p);
      continue;
    }
    const Piece lo = rule(f, p.a, mid);
    const Piece hi = rule(f, mid, p.b);
    error += lo.error + hi.error - p.error;
    l1 += lo.l1 + hi.l1 - p.l1;
    pieces.push(lo);
    pieces.push(hi);
  }
  // Sum afresh, which drops the rounding of the running updates.
  q.pieces = static_cast<int>(pieces.size() + done.size());
  for (const Piece& p : done) pieces.push(p);
  while (!pieces.empty()) {
    q.value += pieces.top().value;
    q.error += pieces.top().error;
    q.l1 += pieces.top().l1;
    pieces.pop();
  }
  return q;
}

}  // namespace gaplimit::spectrum
