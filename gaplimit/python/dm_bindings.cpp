// gaplimit._core's dark-matter functions, wrapped by gaplimit/dm.py: recoil
// rates, expected spectra and exclusion curves as numpy arrays. The curves
// are computed without the GIL; efficiencies and background shapes are
// tables (a pair of arrays or a file), never Python functions, so that the
// threads of the pseudo-experiments need no interpreter.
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
#include "gaplimit/python/interruptible.h"

namespace py = pybind11;

namespace gaplimit::python {
namespace {

// A table: a file name, a pair of arrays (E_keV, values) or rows of (E, value)
// pairs. Not a Python function: the curves' threads run without the
// interpreter.
std::optional<Curve> table_of(py::handle obj, const std::string& what) {
  if (obj.is_none()) return std::nullopt;
  if (PyCallable_Check(obj.ptr())) {
    throw py::value_error(what + ": need a file name or a table (E_keV, values), not a function");
  }
  return to_curve(obj, std::nullopt, what);
}

dm::Detector detector_of(const std::pair<double, double>& range, double exposure_kg_day,
                         py::handle efficiency,
                         std::optional<std::pair<double, double>> resolution) {
  dm::Detector d;
  d.range_keV = Range{range.first, range.second};
  d.exposure_kg_day = exposure_kg_day;
  d.efficiency = table_of(efficiency, "efficiency");
  if (resolution) d.resolution = dm::Resolution{resolution->first, resolution->second};
  d.check();
  return d;
}

py::dict exclusion_of(py::handle energies, const std::string& target, py::handle masses,
                      const std::string& halo, std::pair<double, double> range,
                      double exposure_kg_day, py::handle efficiency,
                      std::optional<std::pair<double, double>> resolution, double cl, int ifmin,
                      std::uint64_t experiments, std::uint64_t seed, double mu_background,
                      py::handle background, std::optional<Tables> tables, unsigned threads) {
  const std::vector<double> e = to_vector(energies, "energies");
  const std::vector<double> m = to_vector(masses, "masses");
  const dm::Target t = dm::Target::parse(target);
  const dm::Halo h = dm::parse_halo(halo);
  const dm::Detector d = detector_of(range, exposure_kg_day, efficiency, resolution);
  dm::ExclusionOptions o;
  o.limit.cl = cl;
  o.limit.ifmin = ifmin;
  o.limit.tables = std::move(tables);
  o.limit.threads = threads;
  o.experiments = experiments;
  o.seed = seed;
  o.mu_background = mu_background;
  if (const std::optional<Curve> b = table_of(background, "background_spectrum")) {
    o.background = Spectrum(*b, d.range_keV);
  }
  std::vector<dm::ExclusionPoint> points;
  run_interruptible(
      [&](const std::atomic<bool>&) { points = dm::exclusion(e, t, m, h, d, o); });
  const std::size_t n = points.size();
  std::vector<double> sigma(n), mu(n), total(n), lower(n), upper(n);
  std::vector<std::string> reasons(n);
  py::array_t<double> expected({static_cast<py::ssize_t>(n), py::ssize_t{5}});
  auto q = expected.mutable_unchecked<2>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < n; ++i) {
    const dm::ExclusionPoint& p = points[i];
    sigma[i] = p.sigma_limit_cm2;
    mu[i] = p.mu_limit;
    total[i] = p.events_per_cm2;
    lower[i] = p.has_interval ? p.interval_lower_keV : nan;
    upper[i] = p.has_interval ? p.interval_upper_keV : nan;
    reasons[i] = p.reason;
    for (py::ssize_t k = 0; k < 5; ++k) {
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
  out["reason"] = reasons;
  out["expected"] = experiments > 0 ? py::object(expected) : py::none();
  return out;
}

}  // namespace

void register_dm(py::module_& m) {
  m.def("_dm_known_elements", &dm::known_elements);
  m.def("_dm_recoil_rate", [](const std::string& target, double mass, py::handle energies,
                              double sigma, const std::string& halo) {
    const dm::Target t = dm::Target::parse(target);
    const dm::Halo h = dm::parse_halo(halo);
    std::vector<double> e = to_vector(energies, "energies");
    for (double& x : e) x = dm::recoil_rate(t, mass, x, sigma, h);
    return to_array(e);
  });
  m.def("_dm_max_recoil", [](const std::string& target, double mass, const std::string& halo) {
    return dm::Target::parse(target).max_recoil_keV(mass, dm::parse_halo(halo));
  });
  m.def("_dm_expected_spectrum",
        [](const std::string& target, double mass, const std::string& halo,
           std::pair<double, double> range, double exposure_kg_day, py::handle efficiency,
           std::optional<std::pair<double, double>> resolution) {
          const dm::Detector d = detector_of(range, exposure_kg_day, efficiency, resolution);
          const dm::ExpectedSpectrum s =
              dm::expected_spectrum(dm::Target::parse(target), mass, dm::parse_halo(halo), d);
          if (!s.spectrum) return py::make_tuple(py::none(), py::none(), s.reason);
          const Curve& c = s.spectrum->shape();
          std::vector<double> e(c.energies().begin(), c.energies().end());
          std::vector<double> v(c.values().begin(), c.values().end());
          return py::make_tuple(to_array(e), to_array(v), s.spectrum->total());
        });
  m.def("_dm_exposure", [](const std::string& text) { return dm::parse_exposure_kg_day(text); });
  m.def("_dm_log_masses",
        [](double lo, double hi, int n) { return to_array(dm::log_masses(lo, hi, n)); });
  m.def("_dm_parse_masses", [](const std::string& text) { return to_array(dm::parse_masses(text)); });
  m.def("_dm_exclusion", &exclusion_of);
}

}  // namespace gaplimit::python
