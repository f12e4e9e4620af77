// The detector: its checks, the exposure's text form, and the expected
// spectrum per unit cross section as a table over the range.
#include <algorithm>
#include <boost/math/quadrature/gauss.hpp>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "gaplimit/dm.h"
#include "gaplimit/dm/nuclide_rate.h"
#include "gaplimit/dm/physics.h"
#include "gaplimit/dm/text.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::dm {

using textio::number_text;

void Detector::check() const {
  if (target.nuclides().empty()) {
    throw InputError("target",
                     ": none given; give an element, an isotope or a formula (Xe, Ge-76, NaI)");
  }
  const Range r = range_keV;
  if (!std::isfinite(r.lo) || !std::isfinite(r.hi) || !(r.lo >= 0) || !(r.lo < r.hi)) {
    throw InputError("range", " " + number_text(r.lo) + "," + number_text(r.hi) +
                                  ": need 0 <= lo < hi keV, both finite");
  }
  if (!std::isfinite(exposure_kg_day) || !(exposure_kg_day > 0)) {
    throw InputError("exposure", " " + number_text(exposure_kg_day) +
                                     ": must be a finite number of kg day above 0");
  }
  if (efficiency) {
    const Curve& e = *efficiency;
    if (e.lo() > r.lo || e.hi() < r.hi) {
      throw InputError("efficiency", " " + e.source() + ": it covers [" + number_text(e.lo()) +
                                         ", " + number_text(e.hi()) +
                                         "] keV, not the whole range [" + number_text(r.lo) + ", " +
                                         number_text(r.hi) + "]");
    }
    for (std::size_t i = 0; i < e.values().size(); ++i) {
      const double v = e.values()[i];
      if (!(v >= 0 && v <= 1)) {
        throw InputError("efficiency",
                         " " + e.source() + ", point " + std::to_string(i + 1) +
                             " (E = " + number_text(e.energies()[i]) + " keV): the efficiency " +
                             number_text(v) + " lies outside [0, 1]" +
                             (v > 1 && v <= 100 ? " (a percentage? give fractions)" : ""));
      }
    }
  }
  if (resolution) {
    const Resolution& s = *resolution;
    if (!std::isfinite(s.a_sqrt_keV) || !std::isfinite(s.b) || s.a_sqrt_keV < 0 || s.b < 0 ||
        (s.a_sqrt_keV == 0 && s.b == 0)) {
      throw InputError("resolution",
                       " " + number_text(s.a_sqrt_keV) + "," + number_text(s.b) +
                           ": need finite A, B >= 0, not both 0 (sigma_E = A sqrt(E) + B E)");
    }
  }
  if (quenching) {
    if (energy_scale != EnergyScale::ee) {
      throw InputError("quenching",
                       " " + quenching->description() +
                           ": applies only to electron-equivalent energies (energy_scale ee)");
    }
    quenching->check(target);
  }
  if (grid_points < 16 || grid_points > 1000000) {
    throw InputError("grid_points",
                     " " + std::to_string(grid_points) + ": must lie in 16..1000000");
  }
  for (std::size_t i = 0; i < events_keV.size(); ++i) {
    const double e = events_keV[i];
    if (!(e >= r.lo && e <= r.hi)) {
      throw InputError("events", "[" + std::to_string(i) + "] = " + number_text(e) +
                                     " lies outside the range [" + number_text(r.lo) + ", " +
                                     number_text(r.hi) + "] keV");
    }
  }
  const DetectorBackground& b = background;
  if (!std::isfinite(b.expected) || b.expected < 0 || b.expected > 100000) {
    throw InputError("background.expected", " " + number_text(b.expected) +
                                                ": must be a number of events from 0 to 100000");
  }
  if (b.spectrum && (b.spectrum->emin() != r.lo || b.spectrum->emax() != r.hi)) {
    throw InputError("background.spectrum", ": it is over [" + number_text(b.spectrum->emin()) +
                                                ", " + number_text(b.spectrum->emax()) +
                                                "] keV, not the range [" + number_text(r.lo) +
                                                ", " + number_text(r.hi) + "]");
  }
  if (b.known && !b.spectrum) {
    throw InputError("background.known",
                     ": a known background needs its spectrum (background.spectrum)");
  }
}

std::optional<Quenching> Detector::quenching_used() const {
  if (energy_scale != EnergyScale::ee) return std::nullopt;
  return quenching ? quenching : Quenching::lindhard();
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
    if (j < unit.size() && (unit[j] == ' ' || unit[j] == '\t' || unit[j] == '*' || unit[j] == '-' ||
                            unit[j] == '.' || unit[j] == '_')) {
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
    throw InputError("exposure", " '" + std::string(text) +
                                     "': give a number of kg day (1000, 1000 kg day) or of tonne "
                                     "years (2 t yr), or a mass (kg, t) times a time (d, day, "
                                     "days, yr, year, years), as 500 kg days");
  }
  const double v = n->first * scale;
  if (!std::isfinite(v) || !(v > 0)) {
    throw InputError("exposure", " '" + std::string(text) + "': must be a finite number above 0");
  }
  return v;
}

double observed_rate(const Target& target, double mass_GeV, double energy_keV, double sigma_n_cm2,
                     const Halo& halo, EnergyScale scale, const Quenching* quenching) {
  if (scale == EnergyScale::nr) return recoil_rate(target, mass_GeV, energy_keV, sigma_n_cm2, halo);
  check_rate_inputs(mass_GeV, energy_keV, sigma_n_cm2);
  const Quenching lindhard = Quenching::lindhard();
  const Quenching& q = quenching != nullptr ? *quenching : lindhard;
  double rate = 0;
  for (const Nuclide& n : target.nuclides()) {
    const double e_nr = q.recoil_keV(n, energy_keV);
    const double r = nuclide_rate(target, n, mass_GeV, e_nr, sigma_n_cm2, halo);
    if (r == 0) continue;
    const double j = q.jacobian(n, e_nr);
    if (!(j > 0)) return std::numeric_limits<double>::infinity();  // Lindhard at 0
    rate += r / j;
  }
  if (!std::isfinite(rate)) {
    throw InputError("sigma", " " + number_text(sigma_n_cm2) + ": the observed rate of " +
                                  target.name() + " at E = " + number_text(energy_keV) +
                                  " keVee is beyond what a double holds");
  }
  return rate;
}

namespace {

// What turns recoils into observed energies for one detector and mass: the
// observed spectrum before resolution, its end and its kinks.
class ObservedSpectrum {
 public:
  ObservedSpectrum(const Detector& d, double mass_GeV, const Halo& halo)
      : target_(d.target),
        mass_(mass_GeV),
        halo_(halo),
        scale_(d.energy_scale),
        quenching_(d.quenching_used()) {
    for (const Nuclide& n : target_.nuclides()) {
      const double m_n = physics::nucleus_mass_GeV(n.mass_number);
      const double mu = physics::reduced_mass_GeV(mass_GeV, m_n);
      const double top = physics::recoil_energy_keV(m_n, mu, halo.max_speed_km_s());
      end_ = std::max(end_, observed(n, top));
      edges_.push_back(observed(n, top));
      for (double v : halo.kink_speeds_km_s()) {
        edges_.push_back(observed(n, physics::recoil_energy_keV(m_n, mu, v)));
      }
    }
  }

  // dR/dE per unit cross section at observed energy e, events / (keV kg day).
  double operator()(double e) const {
    return observed_rate(target_, mass_, e, 1.0, halo_, scale_,
                         quenching_ ? &*quenching_ : nullptr);
  }
  // The largest observed energy of a recoil, and the kinks below it.
  double end() const { return end_; }
  const std::vector<double>& edges() const { return edges_; }
  bool divergent_at_zero() const {
    return quenching_ && quenching_->kind() == Quenching::Kind::lindhard;
  }

 private:
  double observed(const Nuclide& n, double e_nr) const {
    return quenching_ ? quenching_->observed_keV(n, e_nr) : e_nr;
  }

  const Target& target_;
  double mass_;
  const Halo& halo_;
  EnergyScale scale_;
  std::optional<Quenching> quenching_;
  double end_ = 0;
  std::vector<double> edges_;
};

// Nodes of a table over [lo, hi]: half evenly spaced, half evenly in log E
// (the spectra fall steeply at low energy; from a millionth of hi when lo is
// 0), and the given edges inside it (where the spectrum has a kink or ends).
// With `root_at_zero` and lo 0, further nodes from a millionth of hi down to
// 1e-12 of it in steps of 10%: a resolution A sqrt(E) makes the smeared
// spectrum fall as sqrt(E) from 0, which a line through 0 and the millionth
// would miss by 1e-3.
std::vector<double> grid_of(double lo, double hi, int points, const std::vector<double>& edges,
                            bool root_at_zero = false) {
  const int half = points / 2;
  std::vector<double> nodes;
  for (int i = 0; i < half; ++i) nodes.push_back(lo + (hi - lo) * i / (half - 1));
  const double log_lo = lo > 0 ? lo : 1e-6 * hi;
  // hi / lo overflows for a lo near the smallest double: then in logs.
  const bool wide = !(hi / log_lo < 1e300);
  const double step =
      (wide ? std::log(hi) - std::log(log_lo) : std::log(hi / log_lo)) / (points - half - 1);
  for (int i = lo > 0 ? 1 : 0; i < points - half - 1; ++i) {
    nodes.push_back(wide ? std::exp(std::log(log_lo) + step * i) : log_lo * std::exp(step * i));
  }
  for (double e : edges) {
    if (e > lo && e < hi) nodes.push_back(e);
  }
  if (root_at_zero && lo == 0) {
    for (double e = 1e-6 * hi / 1.1; e > 1e-12 * hi; e /= 1.1) nodes.push_back(e);
  }
  nodes.front() = lo;
  nodes[static_cast<std::size_t>(half - 1)] = hi;
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

// The observed spectrum's value at each node; where it diverges at 0 (the
// Lindhard yield makes it fall as E^-0.15 there), the value of the next node.
std::vector<double> values_at(const ObservedSpectrum& rate, const std::vector<double>& nodes) {
  std::vector<double> v(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    v[i] = nodes[i] == 0 && rate.divergent_at_zero() && nodes.size() > 1 ? rate(nodes[1])
                                                                         : rate(nodes[i]);
  }
  return v;
}

// The spectrum before resolution as a table over [0, end], and the spectrum
// seen at observed energy e: the table folded with a Gaussian of width
// sigma_E(E) = a sqrt(E) + b E about each energy E. The energies within 9
// widths of e are integrated piece by piece, each piece half the width where
// it starts; with a > 0 in s = sqrt(E), where the width's square root at 0
// leaves the integrand smooth and the pieces about (a + b s) / 4 long.
class Smearing {
 public:
  Smearing(const ObservedSpectrum& rate, const Resolution& res, int points)
      : res_(res),
        e_max_(rate.end()),
        t_(grid_of(0, rate.end(), points, rate.edges())),
        r_(values_at(rate, t_)) {}

  double operator()(double e) const {
    const double a = res_.a_sqrt_keV, b = res_.b;
    // The width vanishes at 0 without a: the value there is the limit from
    // above, taken at a billionth of the end.
    if (e == 0 && a == 0) e = 1e-9 * e_max_;
    // The top of the window: the E with E - e = 9 sigma_E(E).
    double hi = e_max_;
    if (9 * b < 1) {
      const double root = (9 * a + std::sqrt(81 * a * a + 4 * (1 - 9 * b) * e)) / (2 * (1 - 9 * b));
      hi = std::min(e_max_, root * root);
    }
    const double lo = std::max(0.0, e - 9 * width(e));
    if (!(lo < hi)) return 0;
    return a > 0 ? in_root(e, lo, hi) : in_energy(e, lo, hi);
  }

 private:
  using Rule = boost::math::quadrature::gauss<double, 8>;

  double in_root(double e, double lo, double hi) const {
    const double a = res_.a_sqrt_keV, b = res_.b;
    const auto integrand = [&](double s) {
      const double t = s * s;
      const double w = a * s + b * t;
      const double z = w > 0 ? (e - t) / w : 0;
      return rate(t) * std::exp(-z * z / 2) * 2 / ((a + b * s) * std::sqrt(2 * std::numbers::pi));
    };
    // Below E = a^2 the Gaussian is wider than E itself: the integrand
    // changes over s itself and, where s is below e / a, over e / a.
    const auto step = [&](double s) { return std::min((a + b * s) / 4, std::max(s, e / a) / 4); };
    const double s_lo = std::sqrt(lo), s_hi = std::sqrt(hi);
    const double s_e = std::clamp(std::sqrt(e), s_lo, s_hi);
    double sum = 0;
    int pieces = 0;
    for (double s = s_e; s < s_hi && pieces < 256; ++pieces) {
      const double next = std::min(s_hi, s + (s > 0 ? step(s) : a / 4));
      sum += Rule::integrate(integrand, s, next);
      s = next;
    }
    for (double s = s_e; s > s_lo && pieces < 512; ++pieces) {
      const double next = std::max(s_lo, s - step(s));
      sum += Rule::integrate(integrand, next, s);
      s = next;
    }
    return sum;
  }

  double in_energy(double e, double lo, double hi) const {
    const auto integrand = [&](double t) {
      const double s = width(t);
      if (!(s > 0)) return 0.0;
      const double z = (e - t) / s;
      return rate(t) * std::exp(-z * z / 2) / (s * std::sqrt(2 * std::numbers::pi));
    };
    // Pieces of half the local width from the peak outwards (narrower below
    // it, where the width shrinks with E), each by an 8-point Gauss-Legendre
    // rule; at most 256 of them each way, none below a thousandth of the
    // peak's width.
    const double w = width(e);
    double sum = 0;
    int pieces = 0;
    for (double t = std::clamp(e, lo, hi); t < hi && pieces < 256; ++pieces) {
      const double next = std::min(hi, t + std::max(0.5 * width(t), 1e-3 * w));
      sum += Rule::integrate(integrand, t, next);
      t = next;
    }
    for (double t = std::clamp(e, lo, hi); t > lo && pieces < 512; ++pieces) {
      const double next = std::max(lo, t - std::max(0.5 * width(t), 1e-3 * w));
      sum += Rule::integrate(integrand, next, t);
      t = next;
    }
    return sum;
  }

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

// A resolution whose width stays below a billionth of the energies it acts
// on cannot be integrated in doubles (the window spans a few units in the
// last place) and changes no spectrum by more than that: it is none.
std::optional<Resolution> resolution_used(const Detector& d, double end) {
  if (!d.resolution) return std::nullopt;
  const double top = std::max(end, d.range_keV.hi);
  const double widest = d.resolution->a_sqrt_keV * std::sqrt(top) + d.resolution->b * top;
  if (widest < 1e-9 * top) return std::nullopt;
  return d.resolution;
}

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

ExpectedSpectrum expected_spectrum(const Detector& detector, double mass_GeV, const Halo& halo) {
  halo.check();
  detector.check();
  if (!std::isfinite(mass_GeV) || !(mass_GeV > 0)) {
    throw InputError("mass",
                     " " + number_text(mass_GeV) + ": must be a finite number of GeV above 0");
  }
  const Range r = detector.range_keV;
  const ObservedSpectrum rate(detector, mass_GeV, halo);
  const double e_max = rate.end();
  const std::optional<Resolution> resolution = resolution_used(detector, e_max);
  const std::string unit = detector.energy_scale == EnergyScale::ee ? " keVee" : " keV";
  ExpectedSpectrum out;
  if (!resolution && e_max <= r.lo) {
    out.reason = "no recoil reaches the range: the largest " +
                 std::string(detector.energy_scale == EnergyScale::ee ? "observed" : "recoil") +
                 " energy at " + number_text(mass_GeV) + " GeV is " + number_text(e_max) + unit +
                 ", at or below the range's lower end " + number_text(r.lo) + unit;
    return out;
  }
  // Where the spectrum ends: the endpoint, or with a resolution 10 widths
  // above it.
  double top = e_max;
  if (resolution) top += 10 * (resolution->a_sqrt_keV * std::sqrt(e_max) + resolution->b * e_max);
  top = std::min(top, r.hi);
  if (!(top > r.lo)) top = r.hi;
  std::vector<double> nodes =
      grid_of(r.lo, top, detector.grid_points, resolution ? std::vector<double>{} : rate.edges(),
              resolution && resolution->a_sqrt_keV > 0);
  if (top < r.hi) nodes.push_back(r.hi);
  std::vector<double> values;
  if (resolution) {
    const Smearing smeared(rate, *resolution, detector.grid_points);
    for (double e : nodes) values.push_back(smeared(e) * detector.exposure_kg_day);
  } else {
    values = values_at(rate, nodes);
    for (double& v : values) v *= detector.exposure_kg_day;
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!std::isfinite(values[i])) {
      throw InputError("exposure", " " + number_text(detector.exposure_kg_day) +
                                       " kg day: the expected events per cm^2 at " +
                                       number_text(mass_GeV) +
                                       " GeV and E = " + number_text(nodes[i]) + unit + " on " +
                                       detector.target.name() +
                                       " are beyond what a double holds; give a smaller exposure "
                                       "or mass");
    }
  }
  if (std::all_of(values.begin(), values.end(), [](double v) { return v == 0; })) {
    out.reason = std::string(resolution ? "the smeared spectrum" : "the spectrum") + " at " +
                 number_text(mass_GeV) + " GeV is 0 throughout the range (its largest energy is " +
                 number_text(e_max) + unit + ")";
    return out;
  }
  Curve shape = Curve::table(
      nodes, values,
      "recoil spectrum of " + detector.target.name() + " at " + number_text(mass_GeV) + " GeV");
  // An efficiency function is held to [0, 1] at every energy it is asked for.
  std::optional<Curve> efficiency = detector.efficiency;
  if (efficiency && !efficiency->tabulated()) {
    efficiency = Curve::function(
        [f = *efficiency](double e) {
          const double v = f(e);
          if (!(v >= 0 && v <= 1)) {
            throw InputError("efficiency", " " + f.source() + ": the efficiency " + number_text(v) +
                                               " at E = " + number_text(e) +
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
    out.reason = "the efficiency is 0 wherever the spectrum at " + number_text(mass_GeV) +
                 " GeV is not (its largest energy is " + number_text(e_max) + unit + ")";
  }
  if (out.spectrum && !std::isfinite(out.spectrum->total())) {
    throw InputError("exposure", " " + number_text(detector.exposure_kg_day) +
                                     " kg day: the expected events per cm^2 at " +
                                     number_text(mass_GeV) + " GeV are beyond what a double holds");
  }
  return out;
}

}  // namespace gaplimit::dm
