#include "tablegen/confidence_ceiling.h"

#include <algorithm>
#include <cmath>

namespace gaplimit::tablegen {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The largest value the evaluation can compute on the window of the points
// a, a + 1, a + 2 (x0 < x1 < x2), for x in [x0, x2].
//
// The exact parabola p through the three points is, on [x0, x1], the chord of
// the first two plus s012 (x - x0)(x - x1), and on [x1, x2] the chord of the
// last two plus s012 (x - x1)(x - x2), with s012 its second divided
// difference; the chords stay below max(c0, c1, c2) and the products within
// W^2 / 4 (W = x2 - x0). So p <= max(c) + |s012| W^2 / 4.
//
// The evaluation forms c0 + (x - x0) (A + B) / (x1 - x2) with
// A = (x1 - x) (c2 - c0) / (x2 - x0) and B = (x - x2) (c1 - c0) / (x1 - x0),
// every step rounded to nearest (no contraction: the build uses no -march).
// A and B each carry at most 6 roundings, |A| <= W |s02|, |B| <= W |s01|;
// their sum adds one, the product and quotient by (x - x0) and (x1 - x2) four
// more, each at most u = 2^-53 relative. The increment thus errs by at most
// 16 u W (|s01| + |s02|) W / (x2 - x1), the final sum by u |c|, and
// |c| <= max|c| + W (|s01| + |s12|). E below takes 512 u for each, so that the
// few roundings of the slopes and of the bound itself (some u each, relative)
// stay well inside it; the sum is then raised by 2^-40 relative and absolute.
double window_ceiling(const double* x, const double* c) {
  const double x0 = x[0], x1 = x[1], x2 = x[2];
  const double c0 = c[0], c1 = c[1], c2 = c[2];
  const double w = x2 - x0;
  const double s01 = (c1 - c0) / (x1 - x0);
  const double s12 = (c2 - c1) / (x2 - x1);
  const double s02 = (c2 - c0) / w;
  const double s012 = (s12 - s01) / w;
  const double slopes = std::abs(s01) + std::abs(s12) + std::abs(s02);
  const double error = 0x1p-44 * (1.0 + std::abs(c0) + std::abs(c1) + std::abs(c2) +
                                  w * slopes * (1.0 + w / (x2 - x1)));
  const double top = std::max({c0, c1, c2}) + std::abs(s012) * w * w / 4.0 + error;
  const double raised = top * (1.0 + 0x1p-40) + 0x1p-40;
  return std::isfinite(raised) ? raised : kInfinity;
}

}  // namespace

// The evaluation's branches: status 2 for the invalid kind; 1 above
// 1.00001 mu, 0 at x <= 0; the bound kind gives plim, the fallback kind its
// value; the point kind plim above 0.99999 mu and below it the clamp to
// [0, plim] of the value on the point list. upper() repeats those tests on the
// same doubles, so only the last needs a bound: the bins.
//
// The point list at x: below xp[0] the line through the first two points,
// whose value is c0 plus a product of a difference x - x0 <= 0 and a slope >= 0
// (when c1 >= c0 and x1 > x0), so at most c0 (rounding keeps the signs and
// the order). Otherwise the window of three points: the first one when
// x <= xp[1], the last one (n - 2) when x >= xp[n - 1], else j - 2 or j - 1
// for the j >= 2 with xp[j - 1] < x <= xp[j]. With the list strictly
// ascending, x lies in [xp[a], xp[a + 2]] of its window a in every case
// (x <= 0.99999 mu < xp[n] = mu for the last one), where window_ceiling
// bounds it.
//
// A bin b holds the bound of every x whose computed index x * (kBins / mu) is
// b: that product errs by at most 2^-46 relative below kBins = 64, so its
// floor is within one of the exact floor(x kBins / mu), and x lies in
// [(b - 1) mu / kBins, (b + 2) mu / kBins] (mu 2^-40 wider, for the rounding
// of those ends). The bin takes every window reaching into that stretch, and
// the line when the stretch reaches below xp[0]; the clamp then keeps the
// value in [0, plim].
ConfidenceCeiling::ConfidenceCeiling(const tables::PreparedConfidence& p)
    : kind_(p.stage.kind),
      mu_(p.mu),
      flat_(p.stage.kind == tables::ConfidenceStage::Kind::fallback ? p.fallback : p.plim),
      per_x_(static_cast<double>(kBins) / p.mu) {
  if (kind_ != tables::ConfidenceStage::Kind::points) return;
  const std::size_t last = p.points - 1;  // xp[last] = mu
  bool ascending = p.points >= 3;
  for (std::size_t k = 0; k + 1 <= last && ascending; ++k) ascending = p.xp[k] < p.xp[k + 1];
  if (!ascending || !(mu_ > 0.0)) {
    bins_.fill(kInfinity);
    return;
  }
  const double line = p.cp[1] >= p.cp[0] ? std::max(p.cp[0], 0.0) : kInfinity;
  std::array<double, tables::kMaxConfidencePoints> windows{};
  for (std::size_t a = 0; a + 2 <= last; ++a) windows[a] = window_ceiling(&p.xp[a], &p.cp[a]);
  const double margin = mu_ * 0x1p-40;
  for (std::size_t b = 0; b < kBins; ++b) {
    const double lo = (static_cast<double>(b) - 1.0) * mu_ / static_cast<double>(kBins) - margin;
    const double hi = (static_cast<double>(b) + 2.0) * mu_ / static_cast<double>(kBins) + margin;
    double top = 0.0;
    if (lo < p.xp[0]) top = std::max(top, line);
    for (std::size_t a = 0; a + 2 <= last; ++a) {
      if (p.xp[a] <= hi && p.xp[a + 2] >= lo) top = std::max(top, windows[a]);
    }
    // The clamp: no value above plim (a NaN plim clamps nothing).
    if (p.plim < top) top = p.plim;
    bins_[b] = top;
  }
}

}  // namespace gaplimit::tablegen
