#include "gaplimit/tables/range_bounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "gaplimit/numerics/incomplete_gamma.h"
#include "gaplimit/tables/indexing.h"

namespace gaplimit::tables {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using E = Enclosure;

// At least one step of the double grid outward: a relative 2^-50 is four
// steps or more at every magnitude (the absolute term covers the subnormals).
double down(double v) {
  return v - (std::fabs(v) * 0x1p-50 + 1e-300);
}
double up(double v) {
  return v + (std::fabs(v) * 0x1p-50 + 1e-300);
}
// The neighbours of a split point, so that the parts on its two sides leave
// no double out.
double below(double v) {
  return std::nextafter(v, -kInf);
}
double above(double v) {
  return std::nextafter(v, kInf);
}

// A NaN anywhere encloses nothing: the whole line.
E checked(double lo, double hi) {
  if (std::isnan(lo) || std::isnan(hi)) return {-kInf, kInf};
  return {lo, hi};
}
E point(double v) {
  return {v, v};
}
// Each operation is rounded to nearest, so its computed value lies within one
// step of the double grid of the exact result of any operands in the
// enclosures: the ends move out by one step.
E add(E a, E b) {
  return checked(down(a.lo + b.lo), up(a.hi + b.hi));
}
E sub(E a, E b) {
  return checked(down(a.lo - b.hi), up(a.hi - b.lo));
}
E from_four(double p, double q, double r, double s) {
  if (std::isnan(p) || std::isnan(q) || std::isnan(r) || std::isnan(s)) return {-kInf, kInf};
  return {down(std::min({p, q, r, s})), up(std::max({p, q, r, s}))};
}
E mul(E a, E b) {
  return from_four(a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi);
}
// x0 + d t for t in an enclosure (x0 and d exact): both roundings are within
// (|x0| + 2 |d t|) 2^-53 of the exact value, the widening four times that.
E affine(double x0, double d, E t) {
  const double p = d * t.lo, q = d * t.hi;
  const double lo = x0 + std::min(p, q), hi = x0 + std::max(p, q);
  if (std::isnan(lo) || std::isnan(hi)) return {-kInf, kInf};
  const double wide = (std::fabs(x0) + 2 * std::max(std::fabs(p), std::fabs(q))) * 0x1p-51 + 1e-300;
  return {lo - wide, hi + wide};
}
E div(E a, E b) {
  if (!(b.lo > 0 || b.hi < 0)) return {-kInf, kInf};
  return from_four(a.lo / b.lo, a.lo / b.hi, a.hi / b.lo, a.hi / b.hi);
}
E square_root(E a) {
  if (!(a.lo >= 0)) return {-kInf, kInf};
  return checked(down(std::sqrt(a.lo)), up(std::sqrt(a.hi)));
}
// log(x), remembered for the last few arguments: the walk's ranges share
// their ends.
double log_of(double x) {
  thread_local std::array<std::pair<double, double>, 4> seen{};
  thread_local std::size_t next = 0;
  for (const auto& [at, value] : seen) {
    if (at == x) return value;
  }
  const double value = std::log(x);
  seen[next] = {x, value};
  next = (next + 1) % seen.size();
  return value;
}
// The C library's logarithm is within one step of the exact one, which rises.
E logarithm(E a) {
  if (!(a.lo > 0)) return {-kInf, kInf};
  return checked(down(down(log_of(a.lo))), up(up(log_of(a.hi))));
}
bool empty(E a) {
  return !(a.lo <= a.hi);
}

// The least value seen; a NaN makes it -infinity.
struct Least {
  double value = kInf;
  void take(double v) { value = std::isnan(v) ? -kInf : std::min(value, v); }
};

// Cell j (of truncate_index(v), clamped to first..last) holds the v of
// [j, j + 1], the first cell also those below, the last those above.
E cell_part(E v, std::int64_t j, std::int64_t first, std::int64_t last) {
  const double lo = j == first ? -kInf : static_cast<double>(j);
  const double hi = j == last ? kInf : static_cast<double>(j + 1);
  return {std::max(v.lo, lo), std::min(v.hi, hi)};
}
std::int64_t clamped_index(double v, std::int64_t first, std::int64_t last) {
  if (!(v > -1e15)) return first;
  if (!(v < 1e15)) return last;
  return std::clamp(truncate_index(v), first, last);
}

double magnitude(E a) {
  return std::max(std::fabs(a.lo), std::fabs(a.hi));
}

// The least value of a u + b u^2 over u in [lo, hi] (a and b exact), with
// room for the rounding of its evaluation here.
double quadratic_least(double a, double b, double lo, double hi) {
  if (!(lo <= hi)) return kInf;
  double least = kInf;
  const auto at = [&](double u) {
    const double v = a * u + b * u * u;
    least = std::min(least, v - 1e-14 * (std::fabs(a * u) + b * u * u) - 1e-300);
  };
  at(lo);
  at(hi);
  if (b > 0) {
    const double vertex = -a / (2 * b);
    if (vertex > lo && vertex < hi) at(vertex);
  }
  return std::isnan(least) ? -kInf : least;
}

// The least value of c0 + alpha u + beta u^2 over u in u (alpha, beta and
// c0 in enclosures): on u >= 0 the smallest alpha serves, on u < 0 the
// largest, and the smallest beta on both.
double polynomial_least(E c0, E alpha, E beta, E u) {
  const double positive = quadratic_least(alpha.lo, beta.lo, std::max(u.lo, 0.0), u.hi);
  const double negative = quadratic_least(alpha.hi, beta.lo, u.lo, std::min(u.hi, 0.0));
  return c0.lo + std::min(positive, negative);
}

// A value not above the parabola of interpolate_points through three points
// at x, as it computes it where it chooses this window (x0 <= x <= x2),
// given an enclosure of u = x - x0. With
// d1 = x1 - x0, d2 = x2 - x0, the
// parabola is c0 + u ((d1 - u) A + (u - d2) B) / (d1 - d2) with
// A = (c2 - c0) / d2 and B = (c1 - c0) / d1, that is c0 + alpha u + beta u^2
// with alpha = (A d1 - B d2) / (d1 - d2) and beta = (B - A) / (d1 - d2): a
// quadratic in u whose least value over a range is exact, where evaluating
// the form as written over enclosures would count x three times. The
// evaluation's own rounding, a few steps of the double grid of its largest
// term, is covered by 1e-12 of that term.
double parabola_least(E offset, E x0, E x1, E x2, E c0, E c1, E c2) {
  const E d1 = sub(x1, x0);
  const E d2 = sub(x2, x0);
  // The window is chosen only for x from x0 to x2.
  const E u{std::max(offset.lo, 0.0), std::min(offset.hi, d2.hi)};
  if (empty(u)) return kInf;
  const E d12 = sub(x1, x2);
  if (!(d12.hi < 0 || d12.lo > 0) || !(d1.lo > 0) || !(d2.lo > 0)) return -kInf;
  const E A = div(sub(c2, c0), d2);
  const E B = div(sub(c1, c0), d1);
  const E alpha = div(sub(mul(A, d1), mul(B, d2)), d12);
  const E beta = div(sub(B, A), d12);
  const double mig = std::min(std::fabs(d12.lo), std::fabs(d12.hi));
  const double size = 1 + magnitude(c0) +
                      magnitude(u) *
                          (magnitude(A) * (magnitude(d1) + magnitude(u)) +
                           magnitude(B) * (magnitude(u) + magnitude(d2))) /
                          mig;
  const double least = polynomial_least(c0, alpha, beta, u) - 1e-12 * size;
  return std::isnan(least) ? -kInf : least;
}

// The line of interpolate_points below its first point: c0 + u S with
// S = (c1 - c0) / d1.
double line_least(E offset, E x0, E x1, E c0, E c1) {
  const E d1 = sub(x1, x0);
  // The line is taken only below x0.
  const E u{offset.lo, std::min(offset.hi, 0.0)};
  if (empty(u)) return kInf;
  if (!(d1.lo > 0)) return -kInf;
  const E slope = div(sub(c1, c0), d1);
  const double size = 1 + magnitude(c0) + magnitude(u) * magnitude(slope);
  const double least = polynomial_least(c0, slope, point(0.0), u) - 1e-12 * size;
  return std::isnan(least) ? -kInf : least;
}

// GAMDIS(x, a), remembered for the last few arguments: a walk over ranges
// asks for each end twice.
double gamdis(double x, double a) {
  struct Entry {
    double x = -1, a = -1, value = 0;
  };
  thread_local std::array<Entry, 8> seen{};
  thread_local std::size_t next = 0;
  for (const Entry& e : seen) {
    if (e.x == x && e.a == a) return e.value;
  }
  const double value = GAMDIS(x, a);
  seen[next] = {x, a, value};
  next = (next + 1) % seen.size();
  return value;
}

// GAMDIS(mu, m + 1) over the range.
E poisson_tail(std::int64_t m, E mu) {
  const double a = static_cast<double>(m) + 1.0;
  const double g_lo = gamdis(mu.lo, a);
  const double g_hi = gamdis(mu.hi, a);
  const double e = 2 * gamdis_error(a);
  return checked(std::min(g_lo, g_hi) - e, std::max(g_lo, g_hi) + e);
}

// GAMDIS(mu, m + 1) over the range, found only where it is asked for. The
// clamp of the interpolation to plim needs only to know that a value lies
// below plim, which a lower bound of plim often shows: the value at mu.lo
// rounded down to a multiple of 1/8 (the tail rises with mu), shared by the
// nearby ranges of a walk.
class PoissonTail {
 public:
  PoissonTail(std::int64_t m, E mu) : m_(m), mu_(mu) {}
  const E& exact() {
    if (!exact_) exact_ = poisson_tail(m_, mu_);
    return *exact_;
  }
  // min(c, plim) at its least over the range.
  double clamp(double c) {
    if (!exact_ && !cheap_) {
      const double a = static_cast<double>(m_) + 1.0;
      const double g = std::floor(mu_.lo * 8) / 8;
      cheap_ = g > 0 ? gamdis(g, a) - 2 * gamdis_error(a) : -kInf;
    }
    if (!exact_ && c <= *cheap_) return c;
    return std::min(c, exact().lo);
  }

 private:
  std::int64_t m_;
  E mu_;
  std::optional<E> exact_;
  std::optional<double> cheap_;
};

// interpolate_points over enclosures of its points and of x: every window
// the point's x may choose, then the clamp to 0..plim; offset(a) encloses
// x - xp[a] (a below the last point). The last point's level, plim, is
// written into cp only when a window reaches it.
template <class Offset>
double points_lower_bound(std::span<const E> xp, std::span<E> cp, E x, PoissonTail& plim,
                          const Offset& offset) {
  const std::size_t n = xp.size() - 1;
  Least least;
  std::size_t done = n;  // the window last bounded
  const auto window = [&](std::size_t a) {
    if (a == done) return;
    done = a;
    if (a + 2 == n) cp[n] = plim.exact();
    const double c =
        parabola_least(offset(a), xp[a], xp[a + 1], xp[a + 2], cp[a], cp[a + 1], cp[a + 2]);
    least.take(plim.clamp(std::max(c, 0.0)));
  };
  if (x.lo < xp[0].hi) {
    const double c = line_least(offset(0), xp[0], xp[1], cp[0], cp[1]);
    least.take(plim.clamp(std::max(c, 0.0)));
  }
  if (x.hi >= xp[0].lo && x.lo <= xp[1].hi) window(0);
  if (x.hi >= xp[n - 1].lo) window(n - 2);
  // Between: the first j from 2 with xp[j] >= x, and the window j - 2 or j - 1.
  if (x.hi > xp[1].lo && x.lo < xp[n - 1].hi) {
    for (std::size_t j = 2; j + 1 <= n; ++j) {
      if (x.hi > xp[j - 1].lo && x.lo <= xp[j].hi) {
        // j - 1 where x - xp[j - 2] > xp[j + 1] - x, else j - 2.
        const E left = sub(x, xp[j - 2]);
        const E right = sub(xp[j + 1], x);
        if (left.hi > right.lo) window(j - 1);
        if (!(left.lo > right.hi)) window(j - 2);
      }
    }
  }
  return least.value;
}

// ConfidenceLevelTable::evaluate over the range (mu inside the table's mu
// routing: one table answers all of it).
double table_lower_bound(const ConfidenceLevelTable& t, std::int64_t m, E f, E mu) {
  const ConfidenceLevelParams& p = t.params();
  const ConfidenceLevelData& d = t.data();
  Least least;
  // finish(): x = f mu is compared with 1.00001 mu and 0.99999 mu; a product
  // with f a little beyond the factor rounds to the same side of it.
  const auto beyond = [](double f_value, double factor) { return f_value > factor * (1 + 1e-15); };
  const auto at_most = [](double f_value, double factor) { return f_value <= factor; };
  if (!at_most(f.hi, 1.00001)) least.take(1.0);
  if (beyond(f.lo, 1.00001)) return least.value;
  if (!(f.lo > 1e-300)) least.take(0.0);
  if (!(f.hi > 0)) return least.value;
  PoissonTail plim(m, mu);
  const double last = d.mugrid[static_cast<std::size_t>(p.nm - 1)];
  if (mu.lo < 1.0 || mu.hi >= last || m > p.mt) least.take(plim.exact().lo);
  const E inner{std::max(mu.lo, 1.0), std::min(mu.hi, below(last))};
  if (m > p.mt || empty(inner)) return least.value;
  const E x = mul(f, inner);
  const E L_lo = logarithm(point(inner.lo));
  const E L_hi = logarithm(point(inner.hi));
  const E L{L_lo.lo, L_hi.hi};
  const E v = add(mul(point(p.s), L), point(1.0));
  const std::int64_t i_lo = clamped_index(v.lo, 1, p.nm - 1);
  const std::int64_t i_hi = clamped_index(v.hi, 1, p.nm - 1);
  for (std::int64_t i = i_lo; i <= i_hi; ++i) {
    const std::int64_t n = std::min(d.count(m, i), d.count(m, i + 1));
    if (n <= 1) {
      least.take(d.cllev[1]);
      continue;
    }
    if (!at_most(f.hi, 0.99999)) least.take(plim.exact().lo);
    if (beyond(f.lo, 0.99999)) continue;
    const E tt = div(sub(L, point(t.logmu(i))), point(t.logmu(i + 1) - t.logmu(i)));
    std::array<E, kMaxConfidencePoints> xp{};
    std::array<E, kMaxConfidencePoints> cp{};
    for (std::int64_t k = 1; k <= n; ++k) {
      const double x0 = d.x(m, k, i);
      xp[static_cast<std::size_t>(k - 1)] = affine(x0, d.x(m, k, i + 1) - x0, tt);
      cp[static_cast<std::size_t>(k - 1)] = point(d.cllev[static_cast<std::size_t>(k - 1)]);
    }
    const auto points = static_cast<std::size_t>(n + 1);
    xp[points - 1] = inner;
    // x - xp[a] = f mu - x0 - dx (ln mu - logmu(i)) / span, in mu: convex
    // where dx >= 0 (its least value at an end or where f = dx / (span mu)),
    // rising where dx < 0; in f: linear. So it lies between its values at
    // the ends of f and of mu and at that point, each enclosed as computed,
    // widened for the rounding between them.
    const double span = t.logmu(i + 1) - t.logmu(i);
    const auto t_of = [&](E log_mu) { return div(sub(log_mu, point(t.logmu(i))), point(span)); };
    const auto t_at = [&](double muv) { return t_of(logarithm(point(muv))); };
    const E t_lo = t_of(L_lo);
    const E t_hi = t_of(L_hi);
    const auto offset = [&](std::size_t a) {
      const auto k = static_cast<std::int64_t>(a) + 1;
      const double x0 = d.x(m, k, i);
      const double dx = d.x(m, k, i + 1) - x0;
      E hull{kInf, -kInf};
      double size = 0;
      const auto at = [&](double fv, double muv, E tv) {
        const E gap = sub(mul(point(fv), point(muv)), affine(x0, dx, tv));
        hull = {std::min(hull.lo, gap.lo), std::max(hull.hi, gap.hi)};
        size = std::max(size, std::fabs(fv * muv) + std::fabs(x0) + std::fabs(dx));
      };
      for (const double fv : {f.lo, f.hi}) {
        at(fv, inner.lo, t_lo);
        at(fv, inner.hi, t_hi);
        if (dx > 0 && fv > 0) {
          const double turn = dx / (span * fv);
          if (turn > inner.lo && turn < inner.hi) at(fv, turn, t_at(turn));
        }
        if (f.lo == f.hi) break;
      }
      const double wide = 1e-13 * (1 + size);
      return E{hull.lo - wide, hull.hi + wide};
    };
    least.take(points_lower_bound(std::span<const E>(xp).first(points),
                                  std::span<E>(cp).first(points), x, plim, offset));
  }
  return least.value;
}

// AsymptoticTable::interpolate over z and fe (fe >= 0.01): in each cell the
// form is bilinear in (wz, wf), so its least value lies at a corner.
double interpolation_lower_bound(const AsymptoticTable& t, E z, E fe) {
  const std::int64_t nf = t.nf();
  const std::int64_t nz = t.nz();
  const E u = mul(point(static_cast<double>(nf)), fe);
  const E v = div(sub(z, point(t.zlo())), point(t.dz()));
  Least least;
  for (std::int64_t i = clamped_index(u.lo, 1, nf - 1); i <= clamped_index(u.hi, 1, nf - 1); ++i) {
    const E wf = sub(cell_part(u, i, 1, nf - 1), point(static_cast<double>(i)));
    for (std::int64_t k = clamped_index(v.lo, 2, nz - 1); k <= clamped_index(v.hi, 2, nz - 1);
         ++k) {
      const E wz = sub(cell_part(v, k, 2, nz - 1), point(static_cast<double>(k)));
      const double a = t.value(k, i), b = t.value(k + 1, i);
      const double c = t.value(k, i + 1), e = t.value(k + 1, i + 1);
      const double size = 1 + std::max({std::fabs(a), std::fabs(b), std::fabs(c), std::fabs(e)}) *
                                  (1 + std::max(std::fabs(wz.lo), std::fabs(wz.hi))) *
                                  (1 + std::max(std::fabs(wf.lo), std::fabs(wf.hi)));
      for (const double r : {wf.lo, wf.hi}) {
        for (const double s : {wz.lo, wz.hi}) {
          least.take((1.0 - r) * (b * s + a * (1.0 - s)) + r * (e * s + c * (1.0 - s)) -
                     1e-13 * size);
        }
      }
    }
  }
  return least.value;
}

// Cinf at y over fe (one f branch), its range tests first.
double asymptotic_branch(const AsymptoticTable& t, E y, E fe, Least& least) {
  const E L = logarithm(fe);
  const E z = sub(mul(sub(point(1.0), mul(point(0.3), L)), y), mul(point(1.7), L));
  if (z.lo < t.zlo()) least.take(1.0);
  if (z.hi > t.zhi()) least.take(0.0);
  const E inside{std::max(z.lo, t.zlo()), std::min(z.hi, t.zhi())};
  if (empty(inside)) return kInf;
  return interpolation_lower_bound(t, inside, fe);
}

}  // namespace

double gamdis_error(double a) {
  return a <= 150 ? 1e-5 : 1e-4;
}

double confidence_lower_bound(const ConfidenceLevels& levels, std::int64_t m, Enclosure f,
                              Enclosure mu) {
  if (!(mu.lo > 0) || empty(mu) || !(f.lo >= 0) || empty(f) || m < 0) return -kInf;
  const ConfidenceLevelTable* fine = levels.fine();
  Least least;
  // The fine table answers up to mu = 12 (for m <= 5), the coarse one above.
  const double top = ConfidenceLevels::kFineMaxMu;
  if (fine != nullptr && m <= ConfidenceLevels::kFineMaxM && mu.lo <= top) {
    least.take(table_lower_bound(*fine, m, f, {mu.lo, std::min(mu.hi, top)}));
    if (mu.hi > top) least.take(table_lower_bound(levels.coarse(), m, f, {above(top), mu.hi}));
    return least.value;
  }
  return table_lower_bound(levels.coarse(), m, f, mu);
}

double cinf_lower_bound(const AsymptoticTable& table, std::int64_t m, Enclosure f, Enclosure mu) {
  if (!(mu.lo > 0) || empty(mu) || !(f.lo > 0) || empty(f) || m < 0) return -kInf;
  Least least;
  if (f.hi > 1.0) least.take(1.0);
  if (f.lo < 1e-10) least.take(1.0);
  const E fr{std::max(f.lo, 1e-10), std::min(f.hi, 1.0)};
  if (empty(fr)) return least.value;
  const E x = mul(fr, mu);
  const E y = div(sub(point(static_cast<double>(m)), x), square_root(x));
  constexpr double kF0 = AsymptoticTable::kF0;
  if (fr.lo < kF0) {
    // The value at 0.01 to the power (1/f - 0.94)/(1/0.01 - 0.94), at least 1.
    Least at_edge;
    at_edge.take(asymptotic_branch(table, y, point(kF0), at_edge));
    const E small{fr.lo, std::min(fr.hi, below(kF0))};
    const E power = div(sub(div(point(1.0), small), point(0.94)), point(1.0 / kF0 - 0.94));
    const double c = at_edge.value;
    if (!(c >= 0) || empty(power)) {
      least.take(-kInf);
    } else if (c > 0) {
      least.take(std::min(std::pow(c, power.lo), std::pow(c, power.hi)) * (1 - 1e-13));
    } else {
      least.take(0.0);
    }
  }
  if (fr.hi >= kF0) {
    least.take(asymptotic_branch(table, y, {std::max(fr.lo, kF0), fr.hi}, least));
  }
  return least.value;
}

namespace {

// A piece of tables 2 and 3: at x = scale mu + shift the value is linear in
// r = x - c between the records c = trunc(x) and c + 1, node(c, r) (records
// below x = 1 give 0), so in each cell the range reaches it lies below the
// larger of its values at the range's ends in that cell.
double records_upper_bound(E mu, double scale, double shift, std::int64_t records,
                           const auto& node) {
  const E x = add(mul(point(scale), mu), point(shift));
  double top = -kInf;
  if (x.lo < 1.0) top = 0.0;
  if (x.hi < 1.0) return top;
  const std::int64_t c_lo = clamped_index(std::max(x.lo, 1.0), 1, records - 1);
  const std::int64_t c_hi = clamped_index(x.hi, 1, records - 1);
  for (std::int64_t c = c_lo; c <= c_hi; ++c) {
    const auto cell = static_cast<double>(c);
    const E r = sub(cell_part(x, c, 0, records - 1), point(cell));
    for (const double at : {r.lo, r.hi}) {
      const double v = node(c, at);
      if (std::isnan(v)) return kInf;
      top = std::max(top, v + 1e-12 * (1 + std::fabs(v)));
    }
  }
  return top;
}

}  // namespace

double critical_upper_bound(const CriticalValueTables& tables, double cl, std::int64_t ifmin,
                            Enclosure mu) {
  const CriticalValueData& d = tables.data();
  const CriticalValueOptions& o = tables.options();
  if (!(mu.lo > 0) || empty(mu) || ifmin < 1 || ifmin > d.nfmin) return kInf;
  double top = -kInf;
  E rest = mu;
  if (o.use_table3 && mu.lo <= CriticalValueTables::kMuCut3) {
    std::int64_t k = truncate_index(400.0 * (cl - 0.7975));
    if (k == 0) k = 1;
    if (k < 1 || k > 79) return kInf;
    const double lk = d.cllev3[static_cast<std::size_t>(k - 1)];
    const double w = (cl - lk) / (d.cllev3[static_cast<std::size_t>(k)] - lk);
    const E part{mu.lo, std::min(mu.hi, CriticalValueTables::kMuCut3)};
    top = std::max(top, records_upper_bound(
                            part, 80.0, -127.0, CriticalValueData::kTable3Records,
                            [&](std::int64_t c, double r) {
                              return (1.0 - w) * ((1.0 - r) * d.t3(k, c) + r * d.t3(k, c + 1)) +
                                     w * ((1.0 - r) * d.t3(k + 1, c) + r * d.t3(k + 1, c + 1));
                            }));
    rest.lo = above(CriticalValueTables::kMuCut3);
  }
  if (!empty(rest) && o.use_table2 && rest.lo <= CriticalValueTables::kMuCut) {
    std::int64_t k = truncate_index(200.0 * (cl - 0.795));
    if (k == 0) k = 1;
    if (k < 1 || k >= d.ncl || d.nmu < 1) return kInf;
    // Beyond table 1's grid the asymptotic form would answer first.
    if (std::min(rest.hi, CriticalValueTables::kMuCut) >
        d.mugrid[static_cast<std::size_t>(d.nmu - 1)]) {
      return kInf;
    }
    const double lk = d.cllev[static_cast<std::size_t>(k - 1)];
    const double w = (cl - lk) / (d.cllev[static_cast<std::size_t>(k)] - lk);
    const auto node = [&](std::int64_t c, double r) {
      return (1.0 - w) * ((1.0 - r) * d.t2(k, ifmin, c) + r * d.t2(k, ifmin, c + 1)) +
             w * ((1.0 - r) * d.t2(k + 1, ifmin, c) + r * d.t2(k + 1, ifmin, c + 1));
    };
    const std::int64_t records = std::min(d.ntable2, CriticalValueData::kTable2Records);
    // x = 40 mu - 63 below 6, 20 mu + 57 below 12, 10 mu + 177 up to 54.5.
    const std::array<std::array<double, 4>, 3> pieces = {{{-kInf, below(6.0), 40.0, -63.0},
                                                          {6.0, below(12.0), 20.0, 57.0},
                                                          {12.0, 54.5, 10.0, 177.0}}};
    for (const auto& [lo, hi, scale, shift] : pieces) {
      const E part{std::max(rest.lo, lo), std::min(rest.hi, hi)};
      if (!empty(part)) top = std::max(top, records_upper_bound(part, scale, shift, records, node));
    }
    rest.lo = above(CriticalValueTables::kMuCut);
  }
  if (!empty(rest)) {
    const double v = tables.upper_bound(cl, ifmin, rest.lo, rest.hi);
    if (std::isnan(v)) return kInf;
    top = std::max(top, v);
  }
  if (top == kInf) return kInf;
  return std::max(top, cl);
}

}  // namespace gaplimit::tables
