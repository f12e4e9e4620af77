#pragma once
// The module's conversions of Python arguments, shared by its source files
// (module.cpp defines them) so that every function checks its arrays and
// tables alike.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "gaplimit/spectrum.h"

namespace gaplimit::python {

namespace py = pybind11;

// Any 1-D array-like of real numbers (list, tuple, any float or int dtype,
// strided view) as doubles. Booleans, complex numbers and strings are refused
// rather than converted, and so is a masked array with masked values.
std::vector<double> to_vector(py::handle obj, const std::string& what);

py::array_t<double> to_array(const std::vector<double>& v);

// A curve from a function of energy (over `domain`), a pair of arrays
// (E, values), rows of (E, value) pairs or a file name.
Curve to_curve(py::handle obj, const std::optional<Range>& domain, const std::string& what);

}  // namespace gaplimit::python
