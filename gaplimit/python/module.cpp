// gaplimit._core: the library's limits, spectra and sensitivity for Python.
// The pure-Python package gaplimit/ wraps it with keyword arguments; the
// bindings convert arrays (conversions.cpp), hold the GIL only while Python
// objects are touched, look for Ctrl-C while long work runs
// (interruptible.h), and this file turns the library's exceptions into
// ValueError and FileNotFoundError (a Python function's own exception passes
// through as itself). Each area binds in a file of its own: tables, spectra,
// limits, sensitivity, dark matter.
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "gaplimit/gaplimit.h"
#include "gaplimit/python/conversions.h"

namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
  using namespace gaplimit;
  using namespace gaplimit::python;
  m.doc() = "The compiled core of gaplimit; use the package gaplimit.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const TableError& e) {
      // The reader's message for a file that is not there, or the search's
      // when no tables were found anywhere.
      const std::string what = e.what();
      const bool missing = what.find("cannot open") != std::string::npos ||
                           what.find("no tables found") != std::string::npos;
      PyErr_SetString(missing ? PyExc_FileNotFoundError : PyExc_ValueError, e.what());
    }
  });

  m.def("version", &version, "The library's version, \"major.minor.patch\".");
  register_tables(m);
  register_spectra(m);
  register_limits(m);
  register_sensitivity(m);
  register_dm(m);
  register_combine(m);
  register_dm_combined(m);
}
