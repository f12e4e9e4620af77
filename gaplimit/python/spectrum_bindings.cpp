// gaplimit._core's spectra: a Spectrum from a function of energy, a table
// or a file, with its efficiency.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gaplimit/python/conversions.h"
#include "gaplimit/spectrum.h"

namespace gaplimit::python {
namespace {

// Builds a Spectrum from Python objects and exposes its queries. The class constructor and the
// module function both go through make_spectrum, which reads the range with to_range, converts the
// shape and then the optional efficiency to curves, and moves them into one shared Spectrum. None
// for the range or the efficiency means not given.
std::optional<Range> to_range(py::handle r, const std::string& what) {
  if (r.is_none()) return std::nullopt;
  const std::vector<double> v = to_vector(r, what);
  if (v.size() != 2) throw py::value_error(what + ": need (lo, hi)");
  return Range{v[0], v[1]};
}

SpectrumPtr make_spectrum(py::handle shape, py::handle range, py::handle efficiency) {
  const std::optional<Range> r = to_range(range, "range");
  Curve curve = to_curve(shape, r, "spectrum");
  std::optional<Curve> eff;
  // An efficiency without an explicit range takes the shape's own ends: a table running from 1 to
  // 50 gives Range{1, 50}. The ends are read here because the return below moves the curve away.
  if (!efficiency.is_none())
    eff = to_curve(efficiency, r.value_or(Range{curve.lo(), curve.hi()}), "efficiency");
  // Passes r as the caller gave it, still empty when there was no range.
  return std::make_shared<Spectrum>(std::move(curve), r, std::move(eff));
}

}  // namespace

void register_spectra(py::module_& m) {
  // SpectrumPtr as the holder lets Python and the C++ callers share one object, and lets None
  // reach a SpectrumPtr argument as a null pointer.
  py::class_<Spectrum, SpectrumPtr>(m, "Spectrum",
                                    "A signal or background spectrum over [emin, emax].")
      .def(py::init(&make_spectrum), py::arg("shape"), py::arg("range") = py::none(),
           py::arg("efficiency") = py::none(),
           "From a function of energy (with range), a pair of arrays (E, dN/dE) or a file.")
      .def("total", &Spectrum::total, "The integral over the range (times the efficiency).")
      .def("emin", &Spectrum::emin, "The lower end of the range.")
      .def("emax", &Spectrum::emax, "The upper end of the range.")
      .def("density", &Spectrum::density, py::arg("energy"),
           "The spectrum times the efficiency at energy, in [emin, emax].")
      .def("cdf", &Spectrum::cdf, py::arg("energy"), "The fraction of the spectrum below energy.")
      .def("quantile", &Spectrum::quantile, py::arg("fraction"),
           "The smallest energy whose cdf reaches fraction, for fraction in [0, 1].")
      .def(
          "fractions",
          [](const Spectrum& s, py::handle e) {
            return to_array(s.fractions(to_vector(e, "energies")));
          },
          py::arg("energies"), "cdf of each energy, as an array.")
      .def("__repr__", [](const Spectrum& s) {
        return "gaplimit.Spectrum([" + number(s.emin()) + ", " + number(s.emax()) + "], total " +
               number(s.total()) + ")";
      });
  // Unlike the constructor it has no defaults, so range and efficiency must be passed, as None
  // when absent.
  m.def("make_spectrum", &make_spectrum, py::arg("shape"), py::arg("range"), py::arg("efficiency"),
        "The Spectrum of gaplimit.spectrum.");
}

}  // namespace gaplimit::python
