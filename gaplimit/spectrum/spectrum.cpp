// A spectrum over a range, times an efficiency: its total, cumulative fraction
// and quantile. Tables alone are integrated exactly (a quadratic between the
// points of both); a function by adaptive Gauss-Kronrod quadrature.
#include "gaplimit/spectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "gaplimit/spectrum/curve_impl.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/spectrum/quadrature.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit {

using textio::number_text;

namespace {

constexpr double kTolerance = 1e-12;     // relative, asked of each piece
constexpr double kAcceptedError = 1e-9;  // relative, beyond which a function is refused
constexpr int kMaxPieces = 2000;         // pieces the quadrature may cut one integral into
constexpr int kFunctionPieces = 64;      // equal steps added when a function is involved

std::string range_text(double lo, double hi) {
  return "[" + number_text(lo) + ", " + number_text(hi) + "]";
}

}  // namespace

struct Spectrum::Impl {
  Curve shape;
  std::optional<Curve> efficiency;
  double lo = 0;
  double hi = 0;
  bool exact = true;          // tables only
  std::vector<double> nodes;  // lo = nodes[0] < ... < nodes[K] = hi
  std::vector<double> cum;    // integral from lo to nodes[k]
  // Tables only: on piece k, with u = (E - nodes[k]) / h in [0, 1], the
  // density is a + b u + c u^2.
  struct Quadratic {
    double a, b, c;
  };
  std::vector<Quadratic> quadratic;
  double total = 0;

  Impl(Curve s, std::optional<Curve> eff) : shape(std::move(s)), efficiency(std::move(eff)) {}

  double density(double e) const {
    const double s = shape_impl().value(e);
    return efficiency ? s * efficiency_impl().value(e) : s;
  }
  const Curve::Impl& shape_impl() const;
  const Curve::Impl& efficiency_impl() const;

  std::string what() const {
    return efficiency ? shape.source() + " times " + efficiency->source() : shape.source();
  }

  // The integral of the density from nodes[k] to e in [nodes[k], nodes[k+1]].
  double partial(std::size_t k, double e) const {
    if (e <= nodes[k]) return 0;
    if (exact) {
      const double h = nodes[k + 1] - nodes[k];
      const double u = std::min(1.0, (e - nodes[k]) / h);
      const Quadratic& q = quadratic[k];
      return h * u * (q.a + u * (q.b / 2 + u * (q.c / 3)));
    }
    return quadrature(nodes[k], e);
  }

  double quadrature(double a, double b) const {
    const spectrum::Quadrature q =
        spectrum::integrate([this](double e) { return density(e); }, a, b, kTolerance, kMaxPieces);
    if (q.error > kAcceptedError * q.l1) {
      throw SpectrumError(what() + ": the quadrature over " + range_text(a, b) +
                          " reaches only a relative error of " + number_text(q.error / q.l1) +
                          "; a function must be integrable to " + number_text(kAcceptedError));
    }
    return q.value;
  }

  // The smallest e in [nodes[k], nodes[k+1]] with cum[k] + partial(k, e) >=
  // target, where cum[k] < target <= cum[k+1]: Newton steps kept inside a
  // shrinking bracket, bisection where they leave it.
  double solve(std::size_t k, double target) const {
    const double want = target - cum[k];
    double a = nodes[k];      // g(a) < 0
    double b = nodes[k + 1];  // g(b) >= 0
    const double ga = -want;
    const double gb = cum[k + 1] - target;
    double x = gb - ga > 0 ? a + (b - a) * (-ga / (gb - ga)) : a + (b - a) / 2;
    if (!(x > a && x < b)) x = a + (b - a) / 2;
    for (int it = 0; it < 400; ++it) {
      if (!(x > a && x < b)) break;  // the bracket holds no double between its ends
      const double gx = partial(k, x) - want;
      if (gx >= 0) {
        b = x;
      } else {
        a = x;
      }
      const double d = density(x);
      double next = a + (b - a) / 2;
      if (d > 0) {
        const double newton = x - gx / d;
        const double ulp = std::nextafter(std::abs(x), 2 * std::abs(x) + 1) - std::abs(x);
        if (std::abs(newton - x) <= 2 * ulp) {
          // Converged to the last bits: the first double at or above x that
          // reaches the target, within the bracket.
          double y = gx >= 0 ? x : std::nextafter(x, b);
          for (int n = 0; n < 4 && y < b && partial(k, y) - want < 0; ++n) {
            y = std::nextafter(y, b);
          }
          return std::min(y, b);
        }
        if (newton > a && newton < b) next = newton;
      }
      x = next;
    }
    return b;
  }
};

const Curve::Impl& Spectrum::Impl::shape_impl() const {
  return shape.impl();
}
const Curve::Impl& Spectrum::Impl::efficiency_impl() const {
  return efficiency->impl();
}

Spectrum::Spectrum(Curve shape, std::optional<Range> range, std::optional<Curve> efficiency) {
  auto impl = std::make_shared<Impl>(std::move(shape), std::move(efficiency));
  const Curve& s = impl->shape;
  const Range r = range.value_or(Range{s.lo(), s.hi()});
  if (!std::isfinite(r.lo) || !std::isfinite(r.hi) || !(r.lo < r.hi)) {
    throw SpectrumError("range " + range_text(r.lo, r.hi) +
                        ": must be finite with its lower end below its upper end");
  }
  const auto covers = [&r](const Curve& c, const char* role) {
    if (r.lo < c.lo() || r.hi > c.hi()) {
      throw SpectrumError("range " + range_text(r.lo, r.hi) + ": reaches beyond the " + role + " " +
                          c.source() + ", which covers " + range_text(c.lo(), c.hi()));
    }
  };
  covers(s, "spectrum");
  if (impl->efficiency) covers(*impl->efficiency, "efficiency");
  impl->lo = r.lo;
  impl->hi = r.hi;
  impl->exact = s.tabulated() && (!impl->efficiency || impl->efficiency->tabulated());

  // Pieces: the range's ends, every table point inside it and, with a
  // function, equal steps.
  std::vector<double>& nodes = impl->nodes;
  nodes = {r.lo, r.hi};
  const auto add_points = [&](const Curve& c) {
    for (double e : c.energies()) {
      if (e > r.lo && e < r.hi) nodes.push_back(e);
    }
  };
  add_points(s);
  if (impl->efficiency) add_points(*impl->efficiency);
  if (!impl->exact) {
    for (int j = 1; j < kFunctionPieces; ++j) {
      nodes.push_back(r.lo + (r.hi - r.lo) * j / kFunctionPieces);
    }
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  nodes.erase(
      std::remove_if(nodes.begin(), nodes.end(), [&r](double e) { return e < r.lo || e > r.hi; }),
      nodes.end());

  const std::size_t pieces = nodes.size() - 1;
  impl->cum.assign(nodes.size(), 0.0);
  if (impl->exact) {
    impl->quadratic.resize(pieces);
    for (std::size_t k = 0; k < pieces; ++k) {
      // Both curves are linear on the piece: evaluate them at its ends.
      const double s0 = impl->shape_impl().value(nodes[k]);
      const double s1 = impl->shape_impl().value(nodes[k + 1]);
      double e0 = 1, e1 = 1;
      if (impl->efficiency) {
        e0 = impl->efficiency_impl().value(nodes[k]);
        e1 = impl->efficiency_impl().value(nodes[k + 1]);
      }
      impl->quadratic[k] = {s0 * e0, s0 * (e1 - e0) + (s1 - s0) * e0, (s1 - s0) * (e1 - e0)};
    }
  }
  for (std::size_t k = 0; k < pieces; ++k) {
    impl->cum[k + 1] = impl->cum[k] + impl->partial(k, nodes[k + 1]);
  }
  impl->total = impl->cum.back();
  if (!std::isfinite(impl->total)) {
    throw SpectrumError(impl->what() + ": the total over " + range_text(r.lo, r.hi) + " is " +
                        number_text(impl->total) + "; it must be finite");
  }
  if (!(impl->total > 0)) {
    throw SpectrumError(impl->what() + ": the total over " + range_text(r.lo, r.hi) +
                        " is 0; it must be positive");
  }
  impl_ = std::move(impl);
}

double Spectrum::emin() const {
  return impl_->lo;
}
double Spectrum::emax() const {
  return impl_->hi;
}
double Spectrum::total() const {
  return impl_->total;
}
const Curve& Spectrum::shape() const {
  return impl_->shape;
}
const std::optional<Curve>& Spectrum::efficiency() const {
  return impl_->efficiency;
}

double Spectrum::density(double e) const {
  if (!(e >= impl_->lo && e <= impl_->hi)) {
    throw SpectrumError(impl_->what() + ": E = " + number_text(e) + " lies outside the range " +
                        range_text(impl_->lo, impl_->hi));
  }
  return impl_->density(e);
}

double Spectrum::cdf(double e) const {
  const Impl& s = *impl_;
  if (std::isnan(e)) throw SpectrumError(s.what() + ": cdf of E = nan");
  if (e <= s.lo) return 0;
  if (e >= s.hi) return 1;
  const auto it = std::upper_bound(s.nodes.begin(), s.nodes.end(), e);
  const auto k = static_cast<std::size_t>(it - s.nodes.begin()) - 1;
  const double v = (s.cum[k] + s.partial(k, e)) / s.total;
  return std::clamp(v, 0.0, 1.0);
}

double Spectrum::quantile(double f) const {
  const Impl& s = *impl_;
  if (!(f >= 0 && f <= 1)) {
    throw SpectrumError(s.what() + ": quantile of " + number_text(f) +
                        ": the fraction must lie in [0, 1]");
  }
  if (f == 0) return s.lo;
  const double target = f * s.total;
  // The first piece whose upper end reaches the target.
  const auto it = std::lower_bound(s.cum.begin() + 1, s.cum.end(), target);
  if (it == s.cum.end()) return s.hi;  // rounding: f = 1 above the sum
  const auto k = static_cast<std::size_t>(it - s.cum.begin()) - 1;
  return s.solve(k, target);
}

std::vector<double> Spectrum::fractions(std::span<const double> energies) const {
  std::vector<double> out;
  out.reserve(energies.size());
  for (std::size_t i = 0; i < energies.size(); ++i) {
    const double e = energies[i];
    if (!(e >= impl_->lo && e <= impl_->hi)) {
      throw SpectrumError("energies[" + std::to_string(i) + "] = " + number_text(e) +
                          " lies outside the range " + range_text(impl_->lo, impl_->hi) + " of " +
                          impl_->what());
    }
    out.push_back(cdf(e));
  }
  return out;
}

}  // namespace gaplimit
