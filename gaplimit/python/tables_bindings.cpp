// gaplimit._core's tables: the seven tables loaded once, and where the
// installed package finds its own.
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <string>

#include "gaplimit/api/module_tables.h"
#include "gaplimit/gaplimit.h"
#include "gaplimit/python/conversions.h"

namespace gaplimit::python {

// Exposes the tables to Python as an object that can be loaded once and passed to many calls.
// Tables come either from a directory the caller names or from the standard search; the package
// registers its installed directory through _set_installed_tables at import, before that search
// can use it.
void register_tables(py::module_& m) {
  m.def("_set_installed_tables", &api::set_module_tables, py::arg("directory"),
        "For the package at import: the directory of its installed tables.");

  py::class_<Tables>(m, "Tables", "The seven tables, loaded once and shared read-only.")
      .def(py::init([](const std::filesystem::path& dir) { return Tables::load(dir); }),
           py::arg("directory"), "Reads the seven table files from a directory.")
      .def_static("standard", &Tables::standard,
                  "The tables of GAPLIMIT_DATA, else the installed ones, else the source tree's.")
      .def_property_readonly(
          "directory", [](const Tables& t) { return t.directory().string(); },
          "The directory the tables were read from.")
      .def("__repr__", [](const Tables& t) {
        // Python's own repr quotes the path and escapes it, backslashes included.
        return "gaplimit.Tables(" + py::repr(py::str(t.directory().string())).cast<std::string>() +
               ")";
      });
}

}  // namespace gaplimit::python
