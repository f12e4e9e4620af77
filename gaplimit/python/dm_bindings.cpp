// gaplimit._core's dark-matter functions, wrapped by gaplimit/dm.py: recoil
// rates, expected spectra and exclusion curves as numpy arrays. The curves
// are computed without the GIL; efficiencies, background shapes, quenching
// and speed tables are tables (a pair of arrays or a file), never Python
// functions, so that the threads of the pseudo-experiments need no
// interpreter (dm.py tabulates a speed distribution given as a function).
// The library's refusals name its inputs; they are raised as ValueError
// naming the arguments of gaplimit.dm instead.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gaplimit/dm.h"
#include "gaplimit/python/conversions.h"
#include "gaplimit/python/dm_conversions.h"
#include "gaplimit/python/interruptible.h"

namespace py = pybind11;

namespace gaplimit::python {
namespace {

// A table: a file name, a pair of arrays (E_keV, values) or rows of (E, value)
// pairs. Not a Python function: the curves' threads run without the
// interpreter.
std::optional<Curve> table_of(py::handle obj, const std::string& what) {
  // None gives an empty optional, so Detector::efficiency stays unset, and
  // detector_with_background leaves the background's spectrum as it was.
  if (obj.is_none()) return std::nullopt;
  // Tested before to_curve, because to_curve does take functions of energy, and a curve that came
  // from one must not enter a Detector.
  if (PyCallable_Check(obj.ptr())) {
    throw py::value_error(what + ": need a file name or a table (E_keV, values), not a function");
  }
  // No domain is passed, since to_curve needs one only to tabulate a function and functions have
  // been refused by now.
  return to_curve(obj, std::nullopt, what);
}

// The library's input names as gaplimit.dm's arguments.
std::string python_name(const std::string& field) {
  // Compared with the whole field name, so a field that is not listed comes back unchanged.
  // "events" is translated here but not in python_text, where replacing the ordinary word would
  // garble a message's prose.
  static const std::pair<const char*, const char*> kNames[] = {
      {"background.spectrum", "background_spectrum"},
      {"background.expected", "mu_background"},
      {"background.known", "known_background"},
      {"events", "energies"},
  };
  for (const auto& [f, name] : kNames) {
    if (field == f) return name;
  }
  return field;
}

// A message's text with the library's dotted field names (background.spectrum)
// given as Python's argument names (background_spectrum).
std::string python_text(std::string text) {
  for (const std::string f : {"background.spectrum", "background.expected", "background.known"}) {
    // The search resumes just after the name put in, not at the old position plus the old length,
    // because the two lengths differ. For instance "background.expected" (19 characters) found at
    // 0 becomes "mu_background" (13), and the next find starts at 13. None of the replacements
    // contains a dotted name, so a later pass cannot rewrite the result of an earlier one.
    for (std::size_t at = text.find(f); at != std::string::npos; at = text.find(f, at)) {
      const std::string name = python_name(f);
      text.replace(at, f.size(), name);
      at += name.size();
    }
  }
  return text;
}

// A quenching: None, "lindhard", {"Na": 0.3, "I": 0.09}, a file name, or a
// table (E_nr_keV, Y).
std::optional<dm::Quenching> quenching_of(py::handle obj, std::optional<double> k) {
  // A lindhard_k given alone is enough to select the Lindhard quenching with that k; without it,
  // None means no quenching is set.
  if (obj.is_none()) {
    if (k) return dm::Quenching::lindhard(k);
    return std::nullopt;
  }
  // Both "lindhard" and a file name are strings, and parse tells them apart. It gets k as well, so
  // this branch has to come before the refusal of k below.
  if (py::isinstance<py::str>(obj)) return dm::Quenching::parse(obj.cast<std::string>(), k);
  // What is left is a dict or a table, neither of which has a use for k. Refusing it tells the
  // caller, where ignoring it would give a curve for another quenching than the one asked for.
  if (k) throw py::value_error("lindhard_k: only with quenching=\"lindhard\"");
  if (py::isinstance<py::dict>(obj)) {
    std::vector<std::pair<std::string, double>> factors;
    for (const auto& [key, value] : obj.cast<py::dict>()) {
      if (!py::isinstance<py::str>(key))
        throw py::value_error("quenching: the keys are element symbols");
      // Strings, None and other values that are not numbers are refused here, so that the message
      // can name the element and show the value as Python writes it.
      if (py::isinstance<py::str>(value) || PyNumber_Check(value.ptr()) == 0) {
        throw py::value_error("quenching[" + key.cast<std::string>() + "] " +
                              py::repr(value).cast<std::string>() +
                              ": give the element's factor as a number in (0, 1]");
      }
      // Wrapping the single value in a one-item tuple sends it through to_vector, so a factor
      // meets the same rules as an array's items. True, for example, counts as a number for
      // PyNumber_Check above but is refused here as a boolean.
      const std::vector<double> v =
          to_vector(py::make_tuple(value), "quenching[" + key.cast<std::string>() + "]");
      factors.emplace_back(key.cast<std::string>(), v.at(0));
    }
    return dm::Quenching::constant(std::move(factors));
  }
  // Anything else is read as a curve of Y over the recoil energy. Its source goes along with the
  // numbers, so the quenching built from them is given the table's origin.
  const Curve c = to_curve(obj, std::nullopt, "quenching");
  return dm::Quenching::table(c.energies(), c.values(), c.source());
}

// Turns the velocity_distribution argument into a speed table. None gives an empty optional, a
// path is read by the library, and a tuple or list must be the pair (v_km_s, f). The order of the
// tests matters: a str is a sequence too, and has to be taken as a path before the pair is
// considered.
std::optional<dm::SpeedDistribution> speeds_of(py::handle obj) {
  if (obj.is_none()) return std::nullopt;
  // Path objects are accepted beside strings, and py::str turns either into its text:
  // pathlib.Path("f.txt") is read as "f.txt".
  if (py::isinstance<py::str>(obj) ||
      py::isinstance(obj, py::module_::import("os").attr("PathLike"))) {
    return dm::SpeedDistribution::file(py::str(obj).cast<std::string>());
  }
  // A function of v is tabulated by dm.py before the call, so one that gets this far is refused.
  // So is a single numpy array, even one with two rows, as it is neither a tuple nor a list.
  if (!py::isinstance<py::tuple>(obj) && !py::isinstance<py::list>(obj)) {
    throw py::value_error(
        "velocity_distribution: need a file name, (v_km_s, f) arrays or a function of v");
  }
  const py::sequence seq = obj.cast<py::sequence>();
  if (seq.size() != 2) throw py::value_error("velocity_distribution: need (v_km_s, f)");
  const std::vector<double> v = to_vector(seq[0], "velocity_distribution speeds");
  const std::vector<double> f = to_vector(seq[1], "velocity_distribution values");
  return dm::SpeedDistribution::table(v, f, "table");
}

}  // namespace

// Exported for the curves of several detectors (dm_conversions.h).
std::string python_field(const std::string& field) {
  return python_name(field);
}

// Makes python_text, which is local to this source file, available to the bindings of several
// detectors. It is meant for InputError::detail(), a message's prose, while python_field is meant
// for InputError::field(), a single name.
std::string python_detail(const std::string& detail) {
  return python_text(detail);
}

// Joins the halo's text and the separate speed table into one Halo. The speeds are assigned even
// when the argument is None, which leaves them empty, and check() comes last so that it sees the
// halo with its final speeds.
dm::Halo halo_of(const std::string& text, py::handle speeds) {
  dm::Halo h = dm::parse_halo(text);
  h.speeds = speeds_of(speeds);
  h.check();
  return h;
}

// Fills a Detector from Python's arguments but does not check it as a whole: the background is
// still to come. Callers must follow it with detector_with_background, which ends in check(), or
// call check() themselves as _dm_expected_spectrum does. It reads Python objects and so needs the
// GIL.
dm::Detector detector_of(py::handle energies, const std::string& target,
                         const std::pair<double, double>& range, double exposure_kg_day,
                         py::handle efficiency, std::optional<std::pair<double, double>> resolution,
                         const std::string& energy_scale, py::handle quenching,
                         std::optional<double> lindhard_k) {
  dm::Detector d;
  // None leaves the event list as a new Detector has it, which serves _dm_expected_spectrum, where
  // no data are involved.
  if (!energies.is_none()) d.events_keV = to_vector(energies, "energies");
  d.target = dm::Target::parse(target);
  d.range_keV = Range{range.first, range.second};
  d.exposure_kg_day = exposure_kg_day;
  d.efficiency = table_of(efficiency, "efficiency");
  if (resolution) d.resolution = dm::Resolution{resolution->first, resolution->second};
  d.energy_scale = dm::parse_energy_scale(energy_scale);
  d.quenching = quenching_of(quenching, lindhard_k);
  return d;
}

namespace {

// Computes one detector's curve in three stages: the arguments become C++ values with the GIL
// held, dm::exclusion runs on them without it, and the points become numpy arrays once it is held
// again. Anything that needs the interpreter belongs in the first or the last stage.
py::dict exclusion_of(py::handle energies, const std::string& target, py::handle masses,
                      const std::string& halo, py::handle velocity_distribution,
                      std::pair<double, double> range, double exposure_kg_day,
                      py::handle efficiency, std::optional<std::pair<double, double>> resolution,
                      const std::string& energy_scale, py::handle quenching,
                      std::optional<double> lindhard_k, double cl, int ifmin,
                      std::uint64_t experiments, std::uint64_t seed, double mu_background,
                      py::handle background, bool known_background, std::optional<Tables> tables,
                      unsigned threads) {
  const std::vector<double> m = to_vector(masses, "masses");
  const dm::Halo h = halo_of(halo, velocity_distribution);
  dm::Detector d = detector_of(energies, target, range, exposure_kg_day, efficiency, resolution,
                               energy_scale, quenching, lindhard_k);
  // Has to follow detector_of, because the background's spectrum is built over the range stored in
  // d.
  d = detector_with_background(std::move(d), mu_background, background, known_background);
  const dm::ExclusionOptions o =
      exclusion_options(cl, ifmin, experiments, seed, std::move(tables), threads);
  std::vector<dm::ExclusionPoint> points;
  // The lambda touches C++ objects only, since it runs on another thread without the GIL. It can
  // ignore its stop flag: run_interruptible also installs that flag through a StopScope, where the
  // library's own loops look for it.
  run_interruptible([&](const std::atomic<bool>&) { points = dm::exclusion(d, m, h, o); });
  // Bands exist only when pseudo-experiments were asked for; with experiments = 0 the "expected"
  // entry is None.
  py::dict out = points_of(points, m, experiments > 0);
  const std::optional<dm::Quenching> used = d.quenching_used();
  // Reports the quenching the detector says it used, rather than echoing the argument, and None if
  // it used none.
  out["quenching"] = used ? py::object(py::str(used->description())) : py::none();
  return out;
}

}  // namespace

// Shared by the curve of one detector and that of several, so that both read the same arguments
// alike. An empty `tables` is handed on empty; no default is filled in here.
dm::ExclusionOptions exclusion_options(double cl, int ifmin, std::uint64_t experiments,
                                       std::uint64_t seed, std::optional<Tables> tables,
                                       unsigned threads) {
  dm::ExclusionOptions o;
  o.limit.cl = cl;
  o.limit.ifmin = ifmin;
  o.limit.tables = std::move(tables);
  o.limit.threads = threads;
  o.experiments = experiments;
  o.seed = seed;
  return o;
}

dm::Detector detector_with_background(dm::Detector d, double mu_background, py::handle background,
                                      bool known_background) {
  d.background.expected = mu_background;
  d.background.known = known_background;
  // The spectrum is set only when a table or file is given. It is normalised to the detector's
  // range through Spectrum, so d.range_keV must already hold its final value.
  if (const std::optional<Curve> b = table_of(background, "background_spectrum")) {
    d.background.spectrum = Spectrum(*b, d.range_keV);
  }
  // Comes after the background is in place, so that the check covers the complete detector. An
  // InputError from it is raised as ValueError by the translator in register_dm, or gets the
  // detector's label first in detector_from.
  d.check();
  return d;
}

// Turns a list of points into columns, one entry per point in each. The masses are not read from
// the points but copied from `m`, so the caller must pass the very masses the curve was computed
// for, in the same order.
py::dict points_of(const std::vector<dm::ExclusionPoint>& points, const std::vector<double>& m,
                   bool bands) {
  const std::size_t n = points.size();
  std::vector<double> sigma(n), mu(n), total(n), lower(n), upper(n), root_mu(n);
  std::vector<std::int64_t> status(n), interval_events(n);
  std::vector<bool> differs(n), several(n);
  std::vector<std::string> reasons(n);
  py::array_t<double> expected({static_cast<py::ssize_t>(n), py::ssize_t{5}});
  // Unchecked access does no bounds test, so i has to stay below n and k below 5, the shape the
  // array was just given.
  auto q = expected.mutable_unchecked<2>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < n; ++i) {
    const dm::ExclusionPoint& p = points[i];
    sigma[i] = p.sigma_limit_cm2;
    mu[i] = p.mu_limit;
    total[i] = p.events_per_cm2;
    // A point without an interval gets NaN for its ends and -1 for its event count, integers
    // having no NaN. Since 0 is a valid count of events, it could not serve as the mark.
    lower[i] = p.has_interval ? p.interval_lower_keV : nan;
    upper[i] = p.has_interval ? p.interval_upper_keV : nan;
    interval_events[i] = p.has_interval ? p.interval_events : -1;
    status[i] = p.status;
    differs[i] = p.root_path_differs;
    root_mu[i] = p.root_path_mu;
    several[i] = p.several_roots;
    reasons[i] = p.reason;
    for (py::ssize_t k = 0; k < 5; ++k) {
      // A point without expected values fills its row of five with NaN, so no entry of the new
      // array is left uninitialised.
      q(static_cast<py::ssize_t>(i), k) =
          p.expected_cm2 ? (*p.expected_cm2)[static_cast<std::size_t>(k)] : nan;
    }
  }
  py::dict out;
  out["mass"] = to_array(m);
  out["sigma"] = to_array(sigma);
  out["mu"] = to_array(mu);
  out["events_per_cm2"] = to_array(total);
  out["interval_lower"] = to_array(lower);
  out["interval_upper"] = to_array(upper);
  // to_array takes doubles only. Integers and flags go through a Python list instead, from which
  // numpy picks an integer or a boolean type.
  out["interval_events"] = py::array(py::cast(interval_events));
  out["status"] = py::array(py::cast(status));
  out["root_path_differs"] = py::array(py::cast(differs));
  out["root_path_mu"] = to_array(root_mu);
  out["several_roots"] = py::array(py::cast(several));
  out["reason"] = reasons;
  out["expected"] = bands ? py::object(expected) : py::none();
  return out;
}

void register_dm(py::module_& m) {
  // An InputError that escapes from a bound function becomes a ValueError here, with the field and
  // the message in Python's names. Other exceptions are not caught, so they leave the translator
  // and pybind11 offers them to the next one. The detail is appended directly, without a
  // separator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const dm::InputError& e) {
      PyErr_SetString(PyExc_ValueError, (python_name(e.field()) + python_text(e.detail())).c_str());
    }
  });
  m.def("_dm_known_elements", &dm::known_elements);
  m.def("_dm_recoil_rate",
        [](const std::string& target, double mass, py::handle energies, double sigma,
           const std::string& halo, py::handle speeds, const std::string& energy_scale,
           py::handle quenching, std::optional<double> lindhard_k) {
          const dm::Target t = dm::Target::parse(target);
          const dm::Halo h = halo_of(halo, speeds);
          const dm::EnergyScale scale = dm::parse_energy_scale(energy_scale);
          std::optional<dm::Quenching> q = quenching_of(quenching, lindhard_k);
          // Catches lindhard_k given alone as well, because quenching_of makes a quenching of it
          // even when the quenching argument is None.
          if (q && scale != dm::EnergyScale::ee) {
            throw py::value_error("quenching: applies only with energy_scale=\"ee\"");
          }
          if (q) q->check(t);
          std::vector<double> e = to_vector(energies, "energies");
          // Each energy is overwritten by the rate there, so entry i of the result belongs to
          // energy i of the input. A null pointer stands for no quenching.
          for (double& x : e) x = dm::observed_rate(t, mass, x, sigma, h, scale, q ? &*q : nullptr);
          return to_array(e);
        });
  m.def("_dm_max_recoil",
        [](const std::string& target, double mass, const std::string& halo, py::handle speeds) {
          return dm::Target::parse(target).max_recoil_keV(mass, halo_of(halo, speeds));
        });
  m.def("_dm_target", [](const std::string& target) {
    const dm::Target t = dm::Target::parse(target);
    py::list nuclides;
    for (const dm::Nuclide& n : t.nuclides()) {
      nuclides.append(py::make_tuple(n.element, n.atomic_number, n.mass_number, n.mass_fraction));
    }
    return nuclides;
  });
  // Returns the triple (energies, densities, total). If the library gives no spectrum, the first
  // two are None and the third is its reason as text, so a caller must look at the first item
  // before using the third.
  m.def("_dm_expected_spectrum",
        [](const std::string& target, double mass, const std::string& halo, py::handle speeds,
           std::pair<double, double> range, double exposure_kg_day, py::handle efficiency,
           std::optional<std::pair<double, double>> resolution, const std::string& energy_scale,
           py::handle quenching, std::optional<double> lindhard_k) {
          // Neither events nor a background enter an expected spectrum, so
          // detector_with_background is skipped and check() is called directly.
          dm::Detector d = detector_of(py::none(), target, range, exposure_kg_day, efficiency,
                                       resolution, energy_scale, quenching, lindhard_k);
          d.check();
          const dm::ExpectedSpectrum s = dm::expected_spectrum(d, mass, halo_of(halo, speeds));
          if (!s.spectrum) return py::make_tuple(py::none(), py::none(), s.reason);
          // The density the limits use, the efficiency included, at the
          // table's points and the efficiency's within the range.
          const Curve& c = s.spectrum->shape();
          std::vector<double> e(c.energies().begin(), c.energies().end());
          if (d.efficiency && d.efficiency->tabulated()) {
            // Adds the efficiency's own points, so that its steps and corners show between the
            // shape's points. Points on or outside the range's ends are left out: with a range of
            // 1 to 10, efficiency points at 0.5, 1, 3 and 10 add only 3.
            for (double x : d.efficiency->energies()) {
              if (x > d.range_keV.lo && x < d.range_keV.hi) e.push_back(x);
            }
            // std::unique drops equal neighbours only, so the merged points must be sorted first.
            // For example 1, 2, 5 joined by 2, 3 sorts to 1, 2, 2, 3, 5 and ends as 1, 2, 3, 5.
            std::sort(e.begin(), e.end());
            e.erase(std::unique(e.begin(), e.end()), e.end());
          }
          std::vector<double> v;
          // Evaluated anew at each point instead of taken from the shape's values, which neither
          // match the merged points nor are the density the limits use.
          for (double x : e) v.push_back(s.spectrum->density(x));
          return py::make_tuple(to_array(e), to_array(v), s.spectrum->total());
        });
  m.def("_dm_exposure", [](const std::string& text) { return dm::parse_exposure_kg_day(text); });
  m.def("_dm_log_masses",
        [](double lo, double hi, int n) { return to_array(dm::log_masses(lo, hi, n)); });
  m.def("_dm_parse_masses",
        [](const std::string& text) { return to_array(dm::parse_masses(text)); });
  // Bound without a call guard that releases the GIL: exclusion_of reads Python objects first, and
  // run_interruptible must be entered with the GIL held and releases it itself.
  m.def("_dm_exclusion", &exclusion_of);
}

}  // namespace gaplimit::python
