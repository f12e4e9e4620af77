/*
 * Finds a root inside a bracket with a loop that moves between bisecting, evaluating and
 * interpolating. Each evaluation tightens [xlo, xhi], and a parabola through the last three points
 * proposes the next x; whenever that proposal is unusable the loop falls back to bisection. It
 * ends when the bracket or the last move is within tolerance and, after a move, a nearby sign
 * change or bracket end confirms it.
 */
#include "gaplimit/numerics/root_finder.h"

#include <algorithm>
#include <cmath>

#include "gaplimit/textio/fixed_format.h"

namespace gaplimit {
namespace {

// A failure must read as one: the width formulas give -0 for an empty bracket
// (A = B) and NaN for a NaN bracket, so those become -1.
double failure_estimate(double estimate) {
  return estimate < 0.0 ? estimate : -1.0;
}

}  // namespace

void RZERO(double A, double B, double& xroot, double& errest, double tol, std::int64_t maxcalls,
           const RootFunction& F) {
  double xlo = std::min(A, B);
  double xhi = std::max(A, B);
  double flo = F(xlo, 1);
  double fhi = F(xhi, 2);
  // A zero at either end passes this test and the search goes on.
  if (flo * fhi > 0.0) {
    textio::write_line(" ***** Modified RZERO ... F(A) AND F(B) HAVE THE SAME SIGN");
    errest = failure_estimate(-2.0 * (xhi - xlo));
    xroot = 0.0;
    return;
  }
  std::int64_t ncount = 0;
  double x1 = 0.0, x2 = 0.0, x3 = 0.0;
  double f1 = 0.0, f2 = 0.0, f3 = 0.0;
  double fx = 0.0;
  double tolabs = 0.0;

  auto too_many_calls = [&] {
    textio::write_line(" ***** Modified RZERO ... TOO MANY FUNCTION CALLS");
    errest = failure_estimate(-0.5 * std::fabs(xhi - xlo));
    xroot = 0.0;
  };

  enum class Step { kBisect, kEvaluate, kInterpolate };
  Step step = Step::kBisect;
  for (;;) {
    if (step == Step::kBisect) {
      xroot = 0.5 * (xhi + xlo);
      errest = xroot - xlo;
      // The tolerance is nearly absolute close to 0 and relative for large x: tol = 1e-6 at x = 3
      // allows 4e-6.
      tolabs = (std::fabs(xroot) + 1.0) * tol;
      if (tolabs >= errest) break;
      f1 = flo;
      x1 = xlo;
      f2 = fhi;
      x2 = xhi;
      step = Step::kEvaluate;
    }
    if (step == Step::kEvaluate) {
      fx = F(xroot, 2);
      ++ncount;
      if (ncount > maxcalls) return too_many_calls();
      // xlo keeps the sign of the original low end; an exact zero moves xhi.
      if (fx * flo > 0.0) {
        xlo = xroot;
        flo = fx;
      } else {
        xhi = xroot;
        fhi = fx;
      }
    }
    // Interpolation by the parabola through (x1, f1), (x2, f2), (xroot, fx).
    if (x1 == x2 || x2 == xroot) {
      step = Step::kBisect;
      continue;
    }
    f3 = fx;
    x3 = xroot;
    const double s1 = (f1 - f2) / (x1 - x2);
    const double s2 = (f2 - fx) / (x2 - xroot);
    // The coefficients are those of the parabola times (x1 - xroot), which leaves its roots
    // unchanged and avoids a division. For x^2 - 2 at 1, 2 and 1.5 they are -0.5, 0 and 1, giving
    // 1.4142.
    const double qa = s1 - s2;
    const double qb = (x1 + x2) * s2 - (x2 + xroot) * s1;
    const double qc = (x1 - xroot) * f1 - x1 * (qa * x1 + qb);
    if (qa == 0.0) {
      if (qb == 0.0) {
        step = Step::kBisect;
        continue;
      }
      xroot = -qc / qb;
    } else {
      const double h = qb / (2.0 * qa);
      const double disc = h * h - qc / qa;
      if (disc < 0.0) {
        step = Step::kBisect;
        continue;
      }
      // The root on the same side of the vertex as x3.
      xroot = -h + std::copysign(std::sqrt(disc), x3 + h);
    }
    if (xroot < xlo || xroot > xhi) {
      step = Step::kBisect;
      continue;
    }
    errest = std::min(std::fabs(xroot - x3), std::fabs(xroot - x2));
    tolabs = (std::fabs(xroot) + 1.0) * tol;
    if (errest > tolabs) {
      // The oldest point is dropped, so the parabola follows the latest three.
      f1 = f2;
      x1 = x2;
      f2 = f3;
      x2 = x3;
      step = Step::kEvaluate;
      continue;
    }
    // Side step of one tolerance towards the root, to bracket it.
    fx = F(xroot, 2);
    if (fx == 0.0) break;
    double xs = 0.0;
    double fs = 0.0;
    // A sign opposite to the low end puts the root below xroot, so the side step goes down,
    // otherwise up.
    if (fx * flo < 0.0) {
      xs = xroot - tolabs;
      if (xs <= xlo) break;
      fs = F(xs, 2);
      fhi = fs;
      xhi = xs;
    } else {
      xs = xroot + tolabs;
      if (xs >= xhi) break;
      fs = F(xs, 2);
      flo = fs;
      xlo = xs;
    }
    // No sign change within one tolerance means the root is further on; xs is already evaluated,
    // so it becomes the newest point and the loop interpolates at once.
    if (!(fx * fs > 0.0)) break;
    ncount += 2;
    if (ncount > maxcalls) return too_many_calls();
    f1 = f3;
    x1 = x3;
    f2 = fx;
    x2 = xroot;
    xroot = xs;
    fx = fs;
    step = Step::kInterpolate;
  }
  errest = tolabs;
  // The returned value is ignored; this call only presents the accepted root to F.
  F(xroot, 3);
}

}  // namespace gaplimit
