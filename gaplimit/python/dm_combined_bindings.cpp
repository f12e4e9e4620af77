// gaplimit._core's curve of several detectors (gaplimit.dm.exclusion with
// detectors=[...]): each detector from gaplimit.dm.Detector's fields, the
// combined curve and each detector's own as gaplimit.dm.Exclusion's fields.
// Computed without the GIL; a refusal names the detector and the argument
// as gaplimit.dm.Detector calls it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "gaplimit/dm.h"
#include "gaplimit/python/conversions.h"
#include "gaplimit/python/dm_conversions.h"
#include "gaplimit/python/interruptible.h"

namespace py = pybind11;

namespace gaplimit::python {
namespace {

// Names a detector in a message by its position, counted from 0, and by its name if it has one:
// detectors[1] ("Ge"), or just detectors[0] for an empty name.
std::string label(std::size_t i, const std::string& name) {
  return "detectors[" + std::to_string(i) + "]" + (name.empty() ? "" : " (\"" + name + "\")");
}

// One gaplimit.dm.Detector, given as the dict of its fields.
dm::Detector detector_from(std::size_t i, const py::dict& f) {
  // Read before the try block, because the handlers below need the name for their label.
  const std::string name = f["name"].is_none() ? "" : f["name"].cast<std::string>();
  try {
    // Reads an optional pair of numbers. None gives an empty optional, and anything else must
    // convert to exactly two values, so a list, a tuple or an array serve alike.
    const auto pair = [&](const char* key) -> std::optional<std::pair<double, double>> {
      if (f[key].is_none()) return std::nullopt;
      const std::vector<double> v = to_vector(f[key], key);
      if (v.size() != 2) throw py::value_error(std::string(key) + ": need two numbers");
      return std::make_pair(v[0], v[1]);
    };
    const std::optional<std::pair<double, double>> range = pair("range");
    // The range is required, whereas the resolution, read by the same helper, may be None.
    if (!range) throw py::value_error("range: need (lo, hi) keV");
    const std::optional<double> k =
        f["lindhard_k"].is_none() ? std::nullopt : std::optional(f["lindhard_k"].cast<double>());
    dm::Detector d = detector_of(f["energies"], f["target"].cast<std::string>(), *range,
                                 f["exposure"].cast<double>(), f["efficiency"], pair("resolution"),
                                 f["energy_scale"].cast<std::string>(), f["quenching"], k);
    // detector_of takes no name, so it is set here, ahead of the check in
    // detector_with_background. The list of dropped detectors is later written with these names.
    d.name = name;
    return detector_with_background(std::move(d), f["mu_background"].cast<double>(),
                                    f["background_spectrum"], f["known_background"].cast<bool>());
  } catch (const dm::InputError& e) {
    throw py::value_error(label(i, name) + ": " + python_field(e.field()) +
                          python_detail(e.detail()));
  } catch (const py::builtin_exception& e) {
    // Covers the value errors thrown above and in the shared conversions, and also pybind11's
    // failed casts, so a field of the wrong type becomes a ValueError that names the detector. A
    // Python exception already raised (py::error_already_set) is no builtin_exception and passes
    // through unchanged.
    throw py::value_error(label(i, name) + ": " + e.what());
  } catch (const SpectrumError& e) {
    throw py::value_error(label(i, name) + ": " + e.what());
  }
}

// Converts every detector with the GIL held, computes the joint curve and each detector's own in
// one library call without it, and returns a dict with the two under "combined" and "detectors".
// The position in `fields` identifies a detector throughout: in messages, in the interval's
// detector numbers and in the list of own curves.
py::dict combined_exclusion_of(const py::list& fields, py::handle masses, const std::string& halo,
                               py::handle velocity_distribution, double cl, int ifmin,
                               std::uint64_t experiments, std::uint64_t seed,
                               std::optional<Tables> tables, unsigned threads,
                               bool detector_bands) {
  std::vector<dm::Detector> detectors;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    detectors.push_back(detector_from(i, fields[i].cast<py::dict>()));
  }
  const std::vector<double> m = to_vector(masses, "masses");
  const dm::Halo h = halo_of(halo, velocity_distribution);
  const dm::ExclusionOptions o =
      exclusion_options(cl, ifmin, experiments, seed, std::move(tables), threads);
  dm::CombinedExclusion c;
  try {
    run_interruptible(
        [&](const std::atomic<bool>&) { c = dm::exclusion(detectors, m, h, o, detector_bands); });
  } catch (const dm::InputError& e) {
    // "detectors[1] (\"Ge\"): background.expected": the detector's argument.
    const std::string& field = e.field();
    // Splits the library's field after the last "): ", so that the label before it is kept and
    // only the input's name is translated. The three characters skipped are the separator itself:
    // detectors[1] ("Ge"): background.expected comes out as detectors[1] ("Ge"): mu_background.
    const std::size_t colon = field.rfind("): ");
    if (field.rfind("detectors[", 0) == 0 && colon != std::string::npos) {
      throw py::value_error(field.substr(0, colon + 3) + python_field(field.substr(colon + 3)) +
                            e.detail());
    }
    // An error that concerns no single detector, such as one about the masses or the halo, goes on
    // to the exception translator that register_dm installed.
    throw;
  }
  // Keeps the part of each point that a single detector's curve has too, so that points_of can
  // serve both. The fields peculiar to a combined curve are read from c.points below.
  std::vector<dm::ExclusionPoint> points(c.points.begin(), c.points.end());
  py::dict combined = points_of(points, m, experiments > 0);
  std::vector<std::int64_t> lower, upper;
  std::vector<std::vector<std::string>> dropped, notes;
  for (const dm::CombinedExclusionPoint& p : c.points) {
    // The two ends of the interval may lie at different detectors, so each has its own index,
    // counted from 0. Without an interval both are -1, the mark points_of uses for the event
    // count.
    lower.push_back(p.has_interval ? static_cast<std::int64_t>(p.interval_lower_detector) : -1);
    upper.push_back(p.has_interval ? static_cast<std::int64_t>(p.interval_upper_detector) : -1);
    std::vector<std::string> names;
    // The library gives dropped detectors as indices into `detectors`; Python gets their names, an
    // empty string for one without a name.
    for (std::size_t d : p.dropped) names.push_back(detectors[d].name);
    dropped.push_back(std::move(names));
    notes.push_back(p.notes);
  }
  combined["interval_lower_detector"] = py::array(py::cast(lower));
  combined["interval_upper_detector"] = py::array(py::cast(upper));
  combined["dropped"] = dropped;
  combined["notes"] = notes;
  py::list own;
  for (std::size_t d = 0; d < detectors.size(); ++d) {
    // A detector's own curve has bands only when they were requested with detector_bands and
    // pseudo-experiments were run; the combined curve needs just the latter.
    py::dict f = points_of(c.detectors[d], m, experiments > 0 && detector_bands);
    const std::optional<dm::Quenching> used = detectors[d].quenching_used();
    f["quenching"] = used ? py::object(py::str(used->description())) : py::none();
    own.append(f);
  }
  py::dict out;
  out["combined"] = combined;
  out["detectors"] = own;
  return out;
}

}  // namespace

void register_dm_combined(py::module_& m) {
  m.def("_dm_combined_exclusion", &combined_exclusion_of);
}

}  // namespace gaplimit::python
