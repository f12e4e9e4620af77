// gaplimit._core's combination of data sets on one signal axis
// (<gaplimit/combine.h>), wrapped by gaplimit/combine.py: the combined
// positions, their known-background fractions and where each event came
// from, as numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "gaplimit/combine.h"
#include "gaplimit/python/conversions.h"

namespace py = pybind11;

namespace gaplimit::python {
namespace {

// The counterpart of to_array for indices: the values are copied into a new numpy array, which
// therefore does not depend on the lifetime of the Combination it came from.
py::array_t<std::size_t> to_index_array(const std::vector<std::size_t>& v) {
  py::array_t<std::size_t> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// positions: a list of arrays; weights: a list of numbers; backgrounds: None
// or a list of None or (expected, fractions); names: None or a list of str.
Combination combine_of(py::handle positions, py::handle weights, py::handle backgrounds,
                       py::handle names) {
  // A Python str is itself a sequence, so it has to be excluded by name, or its characters would
  // be taken for data sets. A 2-D numpy array passes and is read row by row.
  if (py::isinstance<py::str>(positions) || !py::isinstance<py::sequence>(positions)) {
    throw py::value_error("combine: positions must be a list of arrays, one per data set");
  }
  const auto p = py::reinterpret_borrow<py::sequence>(positions);
  const std::vector<double> w = to_vector(weights, "weights");
  const std::size_t n = p.size();
  // Each list's length is compared with n before the loop below, which indexes all of them with
  // the same d.
  if (w.size() != n) {
    throw py::value_error("combine: " + std::to_string(n) + " data sets of positions but " +
                          std::to_string(w.size()) + " weights");
  }
  std::vector<DataSet> sets(n);
  // An empty optional means the whole argument was None. That differs from a None inside the
  // backgrounds list, which concerns one data set only.
  std::optional<py::sequence> b, nm;
  if (!backgrounds.is_none()) {
    // The borrow takes a reference but checks no type, so the argument must already be a sequence
    // here.
    b = py::reinterpret_borrow<py::sequence>(backgrounds);
    if (b->size() != n) {
      throw py::value_error("combine: " + std::to_string(n) + " data sets but " +
                            std::to_string(b->size()) + " backgrounds");
    }
  }
  if (!names.is_none()) {
    nm = py::reinterpret_borrow<py::sequence>(names);
    if (nm->size() != n) {
      throw py::value_error("combine: " + std::to_string(n) + " data sets but " +
                            std::to_string(nm->size()) + " names");
    }
  }
  for (std::size_t d = 0; d < n; ++d) {
    // Prefix for conversion errors, counted from 0: a bad third entry reads "data set 2:
    // positions: not an array of numbers".
    const std::string where = "data set " + std::to_string(d);
    // py::str applies Python's str() to anything that is not a string already, so a name given as
    // the number 7 arrives as "7".
    if (nm) sets[d].name = py::str((*nm)[d]).cast<std::string>();
    sets[d].positions = to_vector(p[d], where + ": positions");
    sets[d].weight = w[d];
    // A None entry leaves this data set's background as DataSet's default; the decision what a
    // mixture of known and unknown means is left to combine().
    if (b && !(*b)[d].is_none()) {
      const auto pair = (*b)[d].cast<py::tuple>();
      sets[d].background =
          Background{pair[0].cast<double>(), to_vector(pair[1], where + ": background fractions")};
    }
  }
  return combine(sets);
}

}  // namespace

// No constructor is bound, so Python code gets a Combination only from a function that returns
// one, such as _combine. The array properties build a new array at each read: writing into one
// changes neither the object nor what the next read gives.
void register_combine(py::module_& m) {
  using C = Combination;
  py::class_<C>(m, "Combination", "Several data sets' events on one signal axis.")
      .def_property_readonly(
          "positions", [](const C& c) { return to_array(c.positions); },
          "The combined positions, ascending in [0, 1]: the events to give upper_limit.")
      .def_property_readonly(
          "background",
          [](const C& c) -> py::object {
            if (!c.background) return py::none();
            // The class belongs to the Python package, so it is looked up when the property is
            // read; importing the package during registration could meet it half loaded.
            return py::module_::import("gaplimit")
                .attr("Background")(c.background->expected,
                                    py::arg("fractions") = to_array(c.background->fractions));
          },
          "With known backgrounds: a gaplimit.Background of their total and each combined "
          "event's fraction of it; None when the background is unknown.")
      .def_property_readonly(
          "data_set", [](const C& c) { return to_index_array(c.data_set); },
          "For each combined event, the index of its data set.")
      .def_property_readonly(
          "event", [](const C& c) { return to_index_array(c.event); },
          "For each combined event, its index in its data set's positions as given.")
      .def_property_readonly(
          "offsets", [](const C& c) { return to_array(c.offsets); },
          "Each data set's start on the axis.")
      .def_property_readonly(
          "widths", [](const C& c) { return to_array(c.widths); },
          "Each data set's length on the axis: its weight over the total (0: dropped out).")
      .def_readonly("total_weight", &C::total_weight, "The sum of the weights.")
      .def_readonly("dropped", &C::dropped, "The data sets of weight 0, which take no part.")
      .def_readonly("notes", &C::notes, "One line for each data set that dropped out.")
      .def(
          "locate",
          [](const C& c, double position) {
            const C::Place p = c.locate(position);
            // Unpacked into a plain tuple, so that C::Place needs no Python binding of its own.
            return py::make_tuple(p.data_set, p.fraction);
          },
          py::arg("position"),
          "(data set, fraction of its signal) at a combined position; a border goes to the "
          "later data set.")
      .def("__repr__", [](const C& c) {
        // widths has an entry for each data set, the dropped ones included, so the difference
        // counts those in use: 3 widths with 1 dropped and 5 events print "5 events from 2 data
        // sets, 1 dropped out".
        std::string s = "gaplimit.Combination(" + std::to_string(c.positions.size()) +
                        " events from " + std::to_string(c.widths.size() - c.dropped.size()) +
                        " data sets";
        if (!c.dropped.empty()) s += ", " + std::to_string(c.dropped.size()) + " dropped out";
        if (c.background) s += ", known background";
        return s + ")";
      });
  // Registered after the class, so that the signature pybind11 writes into the docstring shows the
  // Python name of the return type. No argument has a default: the wrapper must pass None itself
  // for backgrounds or names it does not have.
  m.def("_combine", &combine_of, py::arg("positions"), py::arg("weights"), py::arg("backgrounds"),
        py::arg("names"), "gaplimit.combine on converted arguments.");
}

}  // namespace gaplimit::python
