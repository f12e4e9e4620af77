#include "tablegen/cinf_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gaplimit/tables/indexing.h"

namespace gaplimit::tablegen {

using tables::AsymptoticTable;

CinfBound::CinfBound(const AsymptoticTable& table)
    : nf_(table.nf()),
      nz_(table.nz()),
      zlo_(table.zlo()),
      zhi_(table.zhi()),
      dz_(table.dz()),
      inverse_dz_(1.0 / dz_),
      tail_(static_cast<std::size_t>(nf_ * nz_)) {
  bool in_unit = true;
  for (std::int64_t i = 1; i <= nf_; ++i) {
    double top = -std::numeric_limits<double>::infinity();
    for (std::int64_t k = nz_; k >= 1; --k) {
      const double c = table.value(k, i);
      in_unit = in_unit && c >= 0.0 && c <= 1.0;
      top = std::max(top, c);
      tail_[static_cast<std::size_t>((k - 1) * nf_ + i - 1)] = top;
    }
  }
  // With nf f >= 1 at f = 0.01 (the smallest size the table reads) the
  // column weight never extrapolates.
  usable_ = in_unit && static_cast<double>(nf_) * AsymptoticTable::kF0 >= 1.0;
}

// Why the bound holds. For f in (0, 1], L = ln(max(f, 0.01)) <= 0 and
// y(f) = (m - f mu) / sqrt(mu f), the exact z(f) = (1 - 0.3 L) y - 1.7 L
// falls as f grows: y' = -(m + mu f) / (2 f sqrt(mu f)) < 0, so below 0.01
// (L fixed) z' = (1 - 0.3 L) y' < 0, and above it
//   f z' = -(1 - 0.3 L)(m + mu f) / (2 sqrt(mu f)) - 0.3 y - 1.7
//       <= (-(m + mu f) / 2 + 0.3 (mu f - m)) / sqrt(mu f) - 1.7 < 0.
// Every operation that forms z rounds with a relative error below 2^-53 and
// glibc's log errs by under an ulp (the bound forms y with a reciprocal, one
// rounding more), so the computed z differs from z by less than 20 ulps of S = 1 + |y(hi)| + m /
// sqrt(mu lo) + 2 sqrt(mu hi), which bounds |y|, the numerator's terms over sqrt(mu f) and (with
// |L| <= 4.61) the other terms for every f in [lo, hi]. With delta = 1e-12 S, zmin = z(hi) - delta
// lies below the computed z of every f in [lo, hi]; division by dz > 0 and truncation are monotone,
// so the row evaluate uses is at least the row k of zmin (its coordinate taken 1e-9 low, for the
// product by 1/dz) (k >= 4, so neither the value 1 below zlo nor the extrapolation below row 3 is
// reached; above zhi the value is 0). Likewise the column i is between those of lo and hi, since nf
// fe and truncation are monotone too. The weights lie in [0, 1] (wz exceeds 1 by rounding only at
// the top row, by under 1e-12), so the value is a convex combination of entries of rows
// >= k and those columns, each in [0, 1], up to 1e-12: it is at most the
// largest entry of those rows and columns plus 1e-12. Below f = 0.01 the
// value is raised to p = (1/f - 0.94) / (1/0.01 - 0.94), which is >= 1 as
// computed (the numerator's operands are no smaller than the denominator's),
// so a value below 1 does not grow beyond rounding. The margin 1e-9 covers
// all of this many times over.
CinfBound::Range CinfBound::range(double mu, double lo, double hi) const {
  constexpr double kF0 = AsymptoticTable::kF0;
  Range r;
  r.table_ = this;
  // evaluate answers 1 below f = 1e-10 and above f = 1.
  r.usable_ = usable_ && lo >= 1e-9 && hi <= 1.0 && lo <= hi && mu > 0.0;
  if (!r.usable_) return r;
  const double fe_hi = hi < kF0 ? kF0 : hi;
  const double L = std::log(fe_hi);
  r.mu_ = mu;
  r.hi_mu_ = hi * mu;
  r.root_hi_ = std::sqrt(mu * hi);
  r.inverse_root_hi_ = 1.0 / r.root_hi_;
  r.inverse_root_lo_ = 1.0 / std::sqrt(mu * lo);
  r.slope_ = 1.0 - 0.3 * L;
  r.offset_ = -1.7 * L;
  r.raised_ = lo < kF0;
  const double fnf = static_cast<double>(nf_);
  const double fe_lo = lo < kF0 ? kF0 : lo;
  r.i_lo_ = std::clamp<std::int64_t>(tables::truncate_index(fnf * fe_lo), 1, nf_ - 1);
  r.i_hi_ = std::clamp<std::int64_t>(tables::truncate_index(fnf * fe_hi), 1, nf_ - 1);
  return r;
}

void CinfBound::Range::upper(std::size_t from, std::size_t to, double* out) const {
  for (std::size_t m = from; m < to; ++m) out[m - from] = upper(static_cast<double>(m));
}

double CinfBound::Range::upper(double m) const {
  constexpr double kUnknown = std::numeric_limits<double>::infinity();
  if (!usable_) return kUnknown;
  const CinfBound& t = *table_;
  const double y = (m - hi_mu_) * inverse_root_hi_;
  const double z = slope_ * y + offset_;
  const double scale = 1.0 + std::abs(y) + m * inverse_root_lo_ + 2.0 * root_hi_;
  const double zmin = z - 1e-12 * scale;
  if (!std::isfinite(zmin)) return kUnknown;
  if (zmin > t.zhi_) return 0.0;
  // Below the row coordinate of zmin that evaluate's division would give
  // (products differ from quotients by a few ulps of v <= nz).
  const double v = (zmin - t.zlo_) * t.inverse_dz_ - 1e-9;
  if (!(v >= 4.0)) return kUnknown;
  const std::int64_t k = std::min(tables::truncate_index(v), t.nz_ - 1);
  double top = 0.0;
  for (std::int64_t i = i_lo_; i <= i_hi_ + 1; ++i) {
    top = std::max(top, t.tail_[static_cast<std::size_t>((k - 1) * t.nf_ + i - 1)]);
  }
  const double bound = top + 1e-9;
  // Raised to a power >= 1 only a value below 1 is sure not to grow.
  if (raised_ && !(bound < 1.0)) return kUnknown;
  return bound;
}

}  // namespace gaplimit::tablegen
