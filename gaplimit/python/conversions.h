#pragma once
// The module's conversions of Python arguments and numbers, shared by its
// source files (conversions.cpp defines them) so that every function checks
// its arrays and tables alike; and the functions by which each file adds its
// bindings to the module (module.cpp calls them, in this order).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gaplimit/spectrum.h"

namespace gaplimit::python {

namespace py = pybind11;

using SpectrumPtr = std::shared_ptr<Spectrum>;  // immutable: shared by threads and results

// Any 1-D array-like of real numbers (list, tuple, any float or int dtype,
// strided view) as doubles. Booleans, complex numbers and strings are refused
// rather than converted, and so is a masked array with masked values.
std::vector<double> to_vector(py::handle obj, const std::string& what);

py::array_t<double> to_array(const std::vector<double>& v);

// A curve from a function of energy (over `domain`), a pair of arrays
// (E, values), rows of (E, value) pairs or a file name.
Curve to_curve(py::handle obj, const std::optional<Range>& domain, const std::string& what);

// A number in a repr or a message: six significant digits ("%.6g").
std::string number(double x);

void register_tables(py::module_& m);       // tables_bindings.cpp
void register_spectra(py::module_& m);      // spectrum_bindings.cpp
void register_limits(py::module_& m);       // limit_bindings.cpp
void register_sensitivity(py::module_& m);  // sensitivity_bindings.cpp
void register_dm(py::module_& m);           // dm_bindings.cpp
void register_combine(py::module_& m);      // combine_bindings.cpp
void register_dm_combined(py::module_& m);  // dm_combined_bindings.cpp

}  // namespace gaplimit::python
