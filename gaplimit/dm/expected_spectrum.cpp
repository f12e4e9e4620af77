// The detector: its checks, the exposure's text form, and the expected
// spectrum per unit cross section as a table over the range.
#include <algorithm>
#include <boost/math/quadrature/gauss.hpp>
#include <cmath>
#include <numbers>
#include <string>

#include "gaplimit/dm.h"
#include "gaplimit/dm/physics.h"
#include "gaplimit/dm/text.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::dm {

using textio::number_text;

void Detector::check() const {
  const Range r = range_keV;
  if (!std::isfinite(r.lo) || !std::isfinite(r.hi) || !(r.lo >= 0) || !(r.lo < r.hi)) {
    throw InvalidArgument("--range " + number_text(r.lo) + "," + number_text(r.hi) +
                          ": need 0 <= lo < hi keV, both finite");
  }
  if (!std::isfinite(exposure_kg_day) || !(exposure_kg_day > 0)) {
    throw InvalidArgument("--exposure " + number_text(exposure_kg_day) +
                          ": must be a finite number of kg day above 0");
  }
  if (efficiency) {
    const Curve& e = *efficiency;
    if (e.lo() > r.lo || e.hi() < r.hi) {
      throw InvalidArgument("--efficiency " + e.source() + ": it covers [" + number_text(e.lo()) +
                            ", " + number_text(e.hi()) + "] keV, not the whole range [" +
                            number_text(r.lo) + ", " + number_text(r.hi) + "]");
    }
    for (std::size_t i = 0; i < e.values().size(); ++i) {
      const double v = e.values()[i];
      if (!(v >= 0 && v <= 1)) {
        throw InvalidArgument("--efficiency " + e.source() + ", point " + std::to_string(i + 1) +
                              " (E = " + number_text(e.energies()[i]) + " keV): the efficiency " +
                              number_text(v) + " lies outside [0, 1]");
      }
    }
  }
  if (resolution) {
    const Resolution& s = *resolution;
    if (!std::isfinite(s.a_sqrt_keV) || !std::isfinite(s.b) || s.a_sqrt_keV < 0 || s.b < 0 ||
        (s.a_sqrt_keV == 0 && s.b == 0)) {
      throw InvalidArgument("--resolution " + number_text(s.a_sqrt_keV) + "," + number_text(s.b) +
                            ": need finite A, B >= 0, not both 0 (sigma_E = A sqrt(E) + B E)");
    }
  }
  if (grid_points < 16 || grid_points > 1000000) {
    throw InvalidArgument("grid_points " + std::to_string(grid_points) +
                          ": must lie in 16..1000000");
  }
}

namespace {

// kg in a unit of mass, days in a unit of time; 0 for an unknown word.
double kg_in(std::string_view w) {
  if (w == "kg") return 1;
  if (w == "t" || w == "tonne" || w == "tonnes") return 1000;
  return 0;
}
double days_in(std::string_view w) {
  if (w == "d" || w == "day" || w == "days") return 1;
  if (w == "y" || w == "yr" || w == "yrs" || w == "year" || w == "years") {
    return physics::kTonneYear_kg_day / 1000;
  }
  return 0;
}

bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// kg day in one unit of exposure: "" (kg day), or a unit of mass and one of
// time, between them blanks, '*', '-', '.', '_' or a middle dot, or nothing
// ("kgd", "tyr"). 0 when the text is none of these.
double exposure_unit_kg_day(std::string_view unit) {
  if (unit.empty()) return 1;
  std::size_t i = 0;
  while (i < unit.size() && letter(unit[i])) ++i;
  const std::string_view first = unit.substr(0, i);
  std::size_t j = i;
  for (;;) {
    if (j < unit.size() && (unit[j] == ' ' || unit[j] == '\t' || unit[j] == '*' ||
                            unit[j] == '-' || unit[j] == '.' || unit[j] == '_')) {
      ++j;
    } else if (unit.substr(j, 2) == "\xc2\xb7") {  // the middle dot
      j += 2;
    } else {
      break;
    }
  }
  const std::string_view second = unit.substr(j);
  for (char c : second) {
    if (!letter(c)) return 0;
  }
  if (!second.empty()) {
    return j > i ? kg_in(first) * days_in(second) : 0;
  }
  // One word: a mass followed by a time.
  for (std::size_t k = 1; k < first.size(); ++k) {
    const double v = kg_in(first.substr(0, k)) * days_in(first.substr(k));
    if (v > 0) return v;
  }
  return 0;
}

}  // namespace

double parse_exposure_kg_day(std::string_view text) {
  const auto n = leading_number(text);
  const double scale = n ? exposure_unit_kg_day(trim(n->second)) : 0;
  if (!n || scale == 0) {
    throw InvalidArgument("--exposure '" + std::string(text) +
                          "': give a number of kg day (1000, 1000 kg day) or of tonne years "
                          "(2 t yr), or a mass (kg, t) times a time (d, day, days, yr, year, "
                          "years), as 500 kg days");
  }
  const double v = n->first * scale;
  if (!std::isfinite(v) || !(v > 0)) {
    throw InvalidArgument("--exposure '" + std::string(text) + "': must be above 0");
  }
  return v;
}

namespace {

// Nodes of a table over [lo, hi]: half evenly spaced, half evenly in log E
// (the spectra fall steeply at low energy; from a millionth of hi when lo is
// 0), and, with `edges`, each nuclide's kinematic edges, where eta has a kink
// (vmin = vesc - vE) and reaches 0 (vesc + vE).
std::vector<double> grid_of(const Target& target, double mass_GeV, const Halo& halo, double lo,
                            double hi, int points, bool edges) {
  const int half = points / 2;
  std::vector<double> nodes;
  for (int i = 0; i < half; ++i) nodes.push_back(lo + (hi - lo) * i / (half - 1));
  const double log_lo = lo > 0 ? lo : 1e-6 * hi;
  const double step = std::log(hi / log_lo) / (points - half - 1);
  for (int i = lo > 0 ? 1 : 0; i < points - half - 1; ++i) {
    nodes.push_back(log_lo * std::exp(step * i));
  }
  if (edges) {
    for (const Nuclide& n : target.nuclides()) {
      const double m_n = physics::nucleus_mass_GeV(n.mass_number);
      const double mu = physics::reduced_mass_GeV(mass_GeV, m_n);
      for (double v : {halo.vesc_km_s - halo.vE_km_s, halo.vesc_km_s + halo.vE_km_s}) {
        const double e = physics::recoil_energy_keV(m_n, mu, v);
        if (e > lo && e < hi) nodes.push_back(e);
      }
    }
  }
  nodes.front() = lo;
  nodes[static_cast<std::size_t>(half - 1)] = hi;
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

// The true recoil spectrum as a table over [0, e_max], and the spectrum seen
// at observed energy e: the table folded with a Gaussian of width
// sigma_E(E) = a sqrt(E) + b E about each true energy E. The true energies
// within 9 widths of e are integrated piece by piece, each piece half the
// width where it starts.
class Smearing {
 public:
  Smearing(const Target& target, double mass_GeV, const Halo& halo, const Resolution& res,
           double e_max, int points)
      : res_(res),
        e_max_(e_max),
        t_(grid_of(target, mass_GeV, halo, 0, e_max, points, true)),
        r_(t_.size()) {
    for (std::size_t i = 0; i < t_.size(); ++i) {
      r_[i] = recoil_rate(target, mass_GeV, t_[i], 1.0, halo);
    }
  }

  double operator()(double e) const {
    double hi = e + 9 * width(e);
    if (9 * res_.b < 1) {
      for (int k = 0; k < 8; ++k) hi = e + 9 * width(hi);
    } else {
      hi = e_max_;
    }
    hi = std::min(hi, e_max_);
    const double lo = std::max(0.0, e - 9 * width(e));
    if (!(lo < hi)) return 0;
    const auto integrand = [&](double t) {
      const double s = width(t);
      if (!(s > 1e-100)) return 0.0;  // true energies this small hold nothing
      const double z = (e - t) / s;
      return rate(t) * std::exp(-z * z / 2) / (s * std::sqrt(2 * std::numbers::pi));
    };
    // Pieces of half the local width from the peak outwards (narrower below
    // it, where the width shrinks with E), each by an 8-point Gauss-Legendre
    // rule; at most 256 of them, none below a thousandth of the peak's width.
    const double w = width(e);
    double sum = 0;
    int pieces = 0;
    for (double t = std::clamp(e, lo, hi); t < hi && pieces < 256; ++pieces) {
      const double next = std::min(hi, t + std::max(0.5 * width(t), 1e-3 * w));
      sum += boost::math::quadrature::gauss<double, 8>::integrate(integrand, t, next);
      t = next;
    }
    for (double t = std::clamp(e, lo, hi); t > lo && pieces < 512; ++pieces) {
      const double next = std::max(lo, t - std::max(0.5 * width(t), 1e-3 * w));
      sum += boost::math::quadrature::gauss<double, 8>::integrate(integrand, next, t);
      t = next;
    }
    return sum;
  }

 private:
  double width(double t) const { return res_.a_sqrt_keV * std::sqrt(t) + res_.b * t; }
  // The table, linear between its points.
  double rate(double t) const {
    const auto it = std::upper_bound(t_.begin(), t_.end(), t);
    if (it == t_.begin() || it == t_.end()) return t == t_.back() ? r_.back() : 0;
    const std::size_t i = static_cast<std::size_t>(it - t_.begin()) - 1;
    return r_[i] + (r_[i + 1] - r_[i]) * (t - t_[i]) / (t_[i + 1] - t_[i]);
  }

  Resolution res_;
  double e_max_;
  std::vector<double> t_, r_;
};

// Whether shape times efficiency is 0 all over the range: both are linear
// between the points of either (or the efficiency a function), so it is 0 if
// it is 0 at every point and halfway between.
bool vanishes(const Curve& shape, const Curve& efficiency, Range r) {
  std::vector<double> x(shape.energies().begin(), shape.energies().end());
  for (double e : efficiency.energies()) {
    if (e > r.lo && e < r.hi) x.push_back(e);
  }
  std::sort(x.begin(), x.end());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (shape(x[i]) * efficiency(x[i]) > 0) return false;
    if (i + 1 < x.size()) {
      const double m = (x[i] + x[i + 1]) / 2;
      if (shape(m) * efficiency(m) > 0) return false;
    }
  }
  return true;
}

}  // namespace

ExpectedSpectrum expected_spectrum(const Target& target, double mass_GeV, const Halo& halo,
                                   const Detector& detector) {
  halo.check();
  detector.check();
  if (!std::isfinite(mass_GeV) || !(mass_GeV > 0)) {
    throw InvalidArgument("--mass " + number_text(mass_GeV) + ": must be a finite number above 0");
  }
  const Range r = detector.range_keV;
  const double e_max = target.max_recoil_keV(mass_GeV, halo);
  ExpectedSpectrum out;
  if (!detector.resolution && e_max <= r.lo) {
    out.reason = "no recoil reaches the range: the largest recoil energy at " +
                 number_text(mass_GeV) + " GeV is " + number_text(e_max) +
                 " keV, at or below the range's lower end " + number_text(r.lo) + " keV";
    return out;
  }
  // Where the spectrum ends: the endpoint, or with a resolution 10 widths
  // above it.
  double top = e_max;
  if (detector.resolution) {
    const Resolution& res = *detector.resolution;
    top += 10 * (res.a_sqrt_keV * std::sqrt(e_max) + res.b * e_max);
  }
  top = std::min(top, r.hi);
  if (!(top > r.lo)) top = r.hi;
  std::vector<double> nodes =
      grid_of(target, mass_GeV, halo, r.lo, top, detector.grid_points, !detector.resolution);
  if (top < r.hi) nodes.push_back(r.hi);
  std::vector<double> values(nodes.size());
  if (detector.resolution) {
    const Smearing smeared(target, mass_GeV, halo, *detector.resolution, e_max,
                           detector.grid_points);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      values[i] = smeared(nodes[i]) * detector.exposure_kg_day;
    }
  } else {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      values[i] = recoil_rate(target, mass_GeV, nodes[i], 1.0, halo) * detector.exposure_kg_day;
    }
  }
  if (std::all_of(values.begin(), values.end(), [](double v) { return v == 0; })) {
    out.reason = "the smeared recoil spectrum at " + number_text(mass_GeV) +
                 " GeV is 0 throughout the range (its largest recoil energy is " +
                 number_text(e_max) + " keV)";
    return out;
  }
  Curve shape =
      Curve::table(nodes, values,
                   "recoil spectrum of " + target.name() + " at " + number_text(mass_GeV) + " GeV");
  // An efficiency function is held to [0, 1] at every energy it is asked for.
  std::optional<Curve> efficiency = detector.efficiency;
  if (efficiency && !efficiency->tabulated()) {
    efficiency = Curve::function(
        [f = *efficiency](double e) {
          const double v = f(e);
          if (!(v >= 0 && v <= 1)) {
            throw InvalidArgument("--efficiency " + f.source() + ": the efficiency " +
                                  number_text(v) + " at E = " + number_text(e) +
                                  " keV lies outside [0, 1]");
          }
          return v;
        },
        efficiency->lo(), efficiency->hi(), efficiency->source());
  }
  try {
    out.spectrum.emplace(shape, r, efficiency);
  } catch (const SpectrumError&) {
    if (!efficiency || !vanishes(shape, *efficiency, r)) throw;
    out.reason = "the efficiency is 0 wherever the recoil spectrum at " + number_text(mass_GeV) +
                 " GeV is not (its largest recoil energy is " + number_text(e_max) + " keV)";
  }
  return out;
}

}  // namespace gaplimit::dm
