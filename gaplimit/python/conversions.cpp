// The module's conversions: array-likes to vectors and back, Python
// functions and tables to curves, numbers to text.
#include "gaplimit/python/conversions.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gaplimit/textio/number_text.h"

namespace gaplimit::python {
namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// numpy.asarray(obj), or None when numpy makes no array of it (a ragged list).
py::object numpy_array(py::handle obj) {
  try {
    return py::module_::import("numpy").attr("asarray")(obj);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
  }
  return py::none();
}

}  // namespace

// Any 1-D array-like of real numbers (list, tuple, any float or int dtype,
// strided view) as doubles. Booleans, complex numbers and strings are refused
// rather than converted, and so is a masked array with masked values (its
// mask would be lost).
std::vector<double> to_vector(py::handle obj, const std::string& what) {
  const py::module_ np = py::module_::import("numpy");
  if (py::isinstance(obj, np.attr("ma").attr("MaskedArray")) &&
      np.attr("ma").attr("is_masked")(obj).cast<bool>())
    throw py::value_error(what +
                          ": a masked array with masked values; pass the values to use "
                          "(numpy.ma.compressed, or filled with a value)");
  if (!py::isinstance<py::str>(obj) && !py::isinstance<py::bytes>(obj)) {
    if (const py::object a = numpy_array(obj); !a.is_none()) {
      const std::string k = a.attr("dtype").attr("kind").cast<std::string>();
      if (k == "b") throw py::value_error(what + ": booleans, not numbers");
      if (k == "c") throw py::value_error(what + ": complex numbers; give real ones");
      if (k != "i" && k != "u" && k != "f" && k != "O")
        throw py::value_error(what + ": not an array of numbers");
    }
  }
  Array a = Array::ensure(obj);
  if (!a) throw py::value_error(what + ": not an array of numbers");
  if (a.ndim() != 1)
    throw py::value_error(what + ": need a 1-D array, got " + std::to_string(a.ndim()) +
                          " dimensions");
  return std::vector<double>(a.data(), a.data() + a.size());
}

py::array_t<double> to_array(const std::vector<double>& v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

std::string number(double x) {
  return textio::short_number(x);
}

namespace {

// A Python callable as a curve's function. It may be called from any thread:
// each call takes the GIL. An exception the function raises leaves as itself
// (KeyboardInterrupt and SystemExit too), with a note naming the energy; a
// value that is not a number becomes a SpectrumError.
Curve::Function python_function(py::function f, std::string source) {
  std::shared_ptr<py::function> held(new py::function(std::move(f)), [](py::function* p) {
    if (!Py_IsInitialized()) return;  // the interpreter is gone: leave it
    py::gil_scoped_acquire gil;
    delete p;
  });
  return [held, source = std::move(source)](double e) -> double {
    py::gil_scoped_acquire gil;
    py::object value;
    try {
      value = (*held)(e);
    } catch (py::error_already_set& err) {
      if (py::hasattr(err.value(), "add_note"))
        err.value().attr("add_note")(source + ": at E = " + number(e));
      throw;
    }
    try {
      return value.cast<double>();
    } catch (const py::cast_error&) {
      throw SpectrumError(source + ": at E = " + number(e) + ": the value is not a number");
    }
  };
}

}  // namespace

// A curve from a function of energy (over `domain`), a pair of arrays
// (E, values) or a file name.
Curve to_curve(py::handle obj, const std::optional<Range>& domain, const std::string& what) {
  if (py::isinstance<py::str>(obj) || py::hasattr(obj, "__fspath__")) {
    const std::string path = py::str(py::module_::import("os").attr("fspath")(obj));
    if (!std::filesystem::exists(path)) {
      PyErr_SetString(PyExc_FileNotFoundError, (what + " file " + path + ": no such file").c_str());
      throw py::error_already_set();
    }
    return Curve::file(path);
  }
  if (PyCallable_Check(obj.ptr())) {
    if (!domain) throw py::value_error(what + " function: needs a range=(lo, hi)");
    return Curve::function(
        python_function(py::reinterpret_borrow<py::function>(obj), what + " function"), domain->lo,
        domain->hi, what + " function");
  }
  const std::string kinds =
      ": need a function of energy, a pair of arrays (E, values), rows of (E, value) pairs "
      "(n >= 3 rows) or a file name";
  if (py::isinstance<py::sequence>(obj) || py::isinstance<py::array>(obj)) {
    const auto seq = py::reinterpret_borrow<py::sequence>(obj);
    if (py::len(seq) == 2)
      return Curve::table(to_vector(seq[0], what + " energies"),
                          to_vector(seq[1], what + " values"), what + " table");
    // Rows of (E, value), as numpy.loadtxt gives them.
    if (const py::object a = numpy_array(obj); !a.is_none()) {
      const auto rows = py::reinterpret_borrow<py::array>(a);
      if (rows.ndim() == 2 && rows.shape(1) == 2) {
        const py::object t = rows.attr("T");
        return Curve::table(to_vector(t[py::int_(0)], what + " energies"),
                            to_vector(t[py::int_(1)], what + " values"), what + " table");
      }
      throw py::value_error(what + kinds + "; got an array of shape " +
                            py::str(rows.attr("shape")).cast<std::string>());
    }
  }
  throw py::value_error(what + kinds);
}

}  // namespace gaplimit::python
