// gaplimit._core: the library's limits, spectra and sensitivity for Python.
// The pure-Python package gaplimit/ wraps it with keyword arguments; this file
// converts arrays, holds the GIL only while Python objects are touched, looks
// for Ctrl-C while long work runs, and turns the library's exceptions into
// ValueError and FileNotFoundError (a Python function's own exception passes
// through as itself).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gaplimit/api/module_tables.h"
#include "gaplimit/gaplimit.h"
#include "gaplimit/python/conversions.h"
#include "gaplimit/search/energy_search.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/spectrum.h"
#include "gaplimit/toys/runner.h"
#include "gaplimit/toys/stream.h"

namespace py = pybind11;

namespace gaplimit::python {

void register_dm(py::module_& m);       // dm_bindings.cpp
void register_combine(py::module_& m);  // combine_bindings.cpp

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using SpectrumPtr = std::shared_ptr<Spectrum>;  // immutable: shared by threads and results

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

namespace {

std::string number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

// Set when the work is to stop early; the work throws Stopped at its next check.
struct Stopped {};

// Runs work(stop) on a thread of its own, without the GIL, while the calling
// thread looks for signals every 50 ms: Python runs its handlers (Ctrl-C's
// KeyboardInterrupt among them) only on the main thread and only when asked.
// On a signal whose handler raises, `stop` is set, the work is waited for and
// the handler's exception is raised; the work checks `stop` between its items.
// Called with the GIL held.
template <class Work>
void run_interruptible(Work&& work) {
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  bool raised = false;
  {
    py::gil_scoped_release release;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
      try {
        work(stop);
      } catch (const Stopped&) {
      } catch (...) {
        error = std::current_exception();
      }
      done.set_value();
    });
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (raised) continue;
      py::gil_scoped_acquire gil;
      // The handler's exception stays pending on this thread until raised below.
      if (PyErr_CheckSignals() != 0) {
        raised = true;
        stop = true;
      }
    }
    worker.join();
  }
  if (raised) throw py::error_already_set();
  if (error) std::rethrow_exception(error);
}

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

std::optional<Range> to_range(py::handle r, const std::string& what) {
  if (r.is_none()) return std::nullopt;
  const std::vector<double> v = to_vector(r, what);
  if (v.size() != 2) throw py::value_error(what + ": need (lo, hi)");
  return Range{v[0], v[1]};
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

namespace {

SpectrumPtr make_spectrum(py::handle shape, py::handle range, py::handle efficiency) {
  const std::optional<Range> r = to_range(range, "range");
  Curve curve = to_curve(shape, r, "spectrum");
  std::optional<Curve> eff;
  if (!efficiency.is_none())
    eff = to_curve(efficiency, r.value_or(Range{curve.lo(), curve.hi()}), "efficiency");
  return std::make_shared<Spectrum>(std::move(curve), r, std::move(eff));
}

// The interval, with its ends in energy when the events were energies.
struct PyInterval {
  Interval interval;
  std::optional<double> lower_energy, upper_energy;
};

// The C++ result and what Python needs beside it to draw and explain it.
struct PyResult {
  Result result;
  double cl = 0.9;
  int ifmin = 1;
  double background_expected = 0;
  std::vector<double> positions;                // signal fractions of the events
  std::optional<std::vector<double>> energies;  // the events, when given as energies
  SpectrumPtr spectrum;                         // the signal spectrum, if any
  PyInterval interval() const {
    PyInterval iv{result.interval, {}, {}};
    if (energies && spectrum) {
      const auto at = [&](std::int64_t index) {
        return search::interval_energy(*energies, spectrum->emin(), spectrum->emax(), index);
      };
      iv.lower_energy = at(result.interval.lower_index);
      iv.upper_energy = at(result.interval.upper_index);
    }
    return iv;
  }
};

std::string interval_repr(const PyInterval& iv) {
  const Interval& i = iv.interval;
  std::string s = "[" + number(i.lower) + ", " + number(i.upper) + "] holding " +
                  std::to_string(i.events) + (i.events == 1 ? " event" : " events");
  if (iv.lower_energy && iv.upper_energy)
    s += ", energy [" + number(*iv.lower_energy) + ", " + number(*iv.upper_energy) + "]";
  return s;
}

std::string result_repr(const PyResult& p) {
  const Result& r = p.result;
  std::string s = "gaplimit.Result(mu=" + number(r.mu) + ", cl=" + number(p.cl) +
                  ", events=" + std::to_string(r.events);
  if (p.background_expected != 0) s += ", known background " + number(p.background_expected);
  s += r.has_interval ? ", interval " + interval_repr(p.interval()) : ", no interval";
  s += ", status=" + std::to_string(r.status);
  const std::string remarks = brief_report(r);
  if (remarks != "no remarks") {
    s += " (";
    s += remarks;
    s += ")";
  }
  if (!r.further_roots.empty()) {
    s += ", further roots";
    for (double x : r.further_roots) {
      s += ' ';
      s += number(x);
    }
  }
  return s + ")";
}

// One limit's input, prepared with the GIL held.
struct Case {
  std::vector<double> positions;
  std::optional<std::vector<double>> energies;
  SpectrumPtr spectrum;
  Options options;
};

// The background's expectation, its spectrum (or none) and its fractions (or
// none), as the Python layer hands them over.
struct BackgroundArgs {
  double expected = 0;
  SpectrumPtr spectrum;
  std::optional<std::vector<double>> fractions;
};

BackgroundArgs background_args(double expected, SpectrumPtr spectrum, py::object fractions) {
  BackgroundArgs b{expected, std::move(spectrum), std::nullopt};
  if (!fractions.is_none()) b.fractions = to_vector(fractions, "background fractions");
  return b;
}

Case make_case(py::handle events, SpectrumPtr signal, double cl, int ifmin,
               const BackgroundArgs& bg, const std::optional<Tables>& tables) {
  Case c;
  std::vector<double> values = to_vector(events, "events");
  c.spectrum = std::move(signal);
  if (c.spectrum) {
    // Said in energies: the library's own check would speak of fractions.
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!std::isfinite(values[i]))
        throw py::value_error("events[" + std::to_string(i) + "] = " + number(values[i]) +
                              " is not finite");
      if (i > 0 && values[i] < values[i - 1])
        throw py::value_error("events[" + std::to_string(i) + "] = " + number(values[i]) +
                              " is below events[" + std::to_string(i - 1) + "] = " +
                              number(values[i - 1]) + ": events must be ascending (numpy.sort)");
    }
    c.positions = c.spectrum->fractions(values);
    c.energies = std::move(values);
  } else {
    c.positions = std::move(values);
  }
  c.options.cl = cl;
  c.options.ifmin = ifmin;
  c.options.tables = tables;
  if (bg.fractions) {
    c.options.background = Background{bg.expected, *bg.fractions};
  } else if (bg.spectrum) {
    c.options.background =
        search::known_background(bg.expected, *bg.spectrum, c.energies ? *c.energies : c.positions);
  }
  return c;
}

PyResult finish(Case&& c, Result r) {
  PyResult p;
  p.result = std::move(r);
  p.cl = c.options.cl;
  p.ifmin = c.options.ifmin;
  p.background_expected = c.options.background ? c.options.background->expected : 0.0;
  p.positions = std::move(c.positions);
  p.energies = std::move(c.energies);
  p.spectrum = std::move(c.spectrum);
  return p;
}

PyResult py_upper_limit(py::handle events, double cl, int ifmin, SpectrumPtr signal,
                        double bg_expected, SpectrumPtr bg_spectrum, py::object bg_fractions,
                        std::optional<Tables> tables) {
  Case c = make_case(events, std::move(signal), cl, ifmin,
                     background_args(bg_expected, std::move(bg_spectrum), bg_fractions), tables);
  Result r;
  {
    py::gil_scoped_release release;
    r = upper_limit(c.positions, c.options);
  }
  return finish(std::move(c), std::move(r));
}

std::vector<PyResult> py_upper_limits(const py::sequence& events,
                                      const std::vector<SpectrumPtr>& signals, double cl, int ifmin,
                                      const py::sequence& backgrounds, std::optional<Tables> tables,
                                      unsigned threads) {
  const std::size_t n = static_cast<std::size_t>(py::len(events));
  if (signals.size() != n || static_cast<std::size_t>(py::len(backgrounds)) != n)
    throw py::value_error("upper_limits: the cases, spectra and backgrounds differ in number");
  if (!tables) tables = Tables::standard();
  std::vector<Case> cases;
  cases.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 1024 == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    const py::tuple bg = backgrounds[i];
    const BackgroundArgs b = background_args(bg[0].cast<double>(), bg[1].cast<SpectrumPtr>(),
                                             py::reinterpret_borrow<py::object>(bg[2]));
    try {
      cases.push_back(make_case(events[i], signals[i], cl, ifmin, b, tables));
    } catch (py::error_already_set&) {
      throw;
    } catch (const std::exception& e) {
      throw py::value_error("cases[" + std::to_string(i) + "]: " + e.what());
    }
  }
  std::vector<Result> results(n);
  run_interruptible([&](const std::atomic<bool>& stop) {
    toys::run_experiments(0, n, threads, [&](std::uint64_t i, unsigned) {
      if (stop) throw Stopped{};
      Options o = cases[i].options;
      o.threads = 1;  // the cases share the threads
      try {
        results[i] = upper_limit(cases[i].positions, o);
      } catch (const InvalidArgument& e) {
        throw InvalidArgument("cases[" + std::to_string(i) + "]: " + e.what());
      }
    });
  });
  std::vector<PyResult> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(finish(std::move(cases[i]), std::move(results[i])));
  return out;
}

struct PySensitivity {
  Sensitivity s;
  std::uint64_t seed = 0;
  bool known = false;
  double expected_background = 0;
};

std::string sensitivity_repr(const PySensitivity& p) {
  const auto [a1, b1] = p.s.band(1);
  const auto [a2, b2] = p.s.band(2);
  return "gaplimit.Sensitivity(experiments=" + std::to_string(p.s.experiments) +
         ", median=" + number(p.s.median()) + ", 1 sigma [" + number(a1) + ", " + number(b1) +
         "], 2 sigma [" + number(a2) + ", " + number(b2) + "], " + (p.known ? "known" : "unknown") +
         " background " + number(p.expected_background) + ", seed " + std::to_string(p.seed) + ")";
}

PseudoExperiments make_model(const SpectrumPtr& signal, double expected,
                             const SpectrumPtr& background) {
  const auto held = [](const SpectrumPtr& s) {
    return s ? std::optional<Spectrum>(*s) : std::nullopt;
  };
  return search::pseudo_experiments(expected, held(signal), held(background));
}

// True when evaluating the spectrum calls a Python function.
bool calls_python(const SpectrumPtr& s) {
  return s && (!s->shape().tabulated() || (s->efficiency() && !s->efficiency()->tabulated()));
}

PySensitivity py_sensitivity(SpectrumPtr signal, double expected, SpectrumPtr background,
                             std::int64_t experiments, std::int64_t seed, bool known, double cl,
                             int ifmin, std::optional<Tables> tables, unsigned threads, bool keep) {
  if (experiments < 1)
    throw py::value_error("sensitivity: experiments must be at least 1, got " +
                          std::to_string(experiments));
  if (seed < 0)
    throw py::value_error("sensitivity: seed must be >= 0, got " + std::to_string(seed));
  const SpectrumPtr signal_ptr = signal, background_ptr = background;
  const PseudoExperiments model = make_model(std::move(signal), expected, std::move(background));
  SensitivityOptions o;
  o.experiments = static_cast<std::uint64_t>(experiments);
  o.seed = static_cast<std::uint64_t>(seed);
  o.known_background = known;
  o.keep_limits = keep;
  o.limit.cl = cl;
  o.limit.ifmin = ifmin;
  o.limit.tables = std::move(tables);
  o.limit.threads = threads;
  PySensitivity p;
  if (!calls_python(signal_ptr) && !calls_python(background_ptr)) {
    // In blocks, so that Ctrl-C is seen between them; the limits are those
    // of one run over every experiment, whatever the blocks.
    constexpr std::uint64_t kBlock = 1024;
    std::vector<double> limits;
    run_interruptible([&](const std::atomic<bool>& stop) {
      limits.reserve(o.experiments);
      for (std::uint64_t first = 0; first < o.experiments; first += kBlock) {
        if (stop) throw Stopped{};
        const auto block =
            sensitivity_limits(model, o, first, std::min(o.experiments, first + kBlock));
        limits.insert(limits.end(), block.begin(), block.end());
      }
    });
    p.s = summarize_limits(std::move(limits), keep);
  } else {
    // A Python function cannot be called from many threads at once (each
    // call would wait for the GIL): draw the experiments here, a block at a
    // time, and compute their limits on the threads without the GIL.
    constexpr std::uint64_t kBlock = 256;
    std::vector<double> limits;
    limits.reserve(o.experiments);
    for (std::uint64_t first = 0; first < o.experiments; first += kBlock) {
      const std::uint64_t last = std::min(o.experiments, first + kBlock);
      std::vector<PseudoExperiment> drawn;
      drawn.reserve(last - first);
      for (std::uint64_t i = first; i < last; ++i) drawn.push_back(model.draw(o.seed, i));
      {
        py::gil_scoped_release release;
        const auto block = limits_of_experiments(std::move(drawn), expected, o);
        limits.insert(limits.end(), block.begin(), block.end());
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    p.s = summarize_limits(std::move(limits), keep);
  }
  p.seed = o.seed;
  p.known = known;
  p.expected_background = expected;
  return p;
}

bool is_one_event_set(py::handle events) {
  // One set: a 1-D array of numbers. Many: a sequence whose items are arrays.
  if (py::isinstance<py::array>(events))
    return py::array(py::reinterpret_borrow<py::object>(events)).ndim() == 1;
  if (!py::isinstance<py::sequence>(events) || py::isinstance<py::str>(events)) return true;
  const auto seq = py::reinterpret_borrow<py::sequence>(events);
  if (py::len(seq) == 0) return false;
  const py::object first = seq[0];
  return !(py::isinstance<py::sequence>(first) || py::isinstance<py::array>(first));
}

}  // namespace
}  // namespace gaplimit::python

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
        return "gaplimit.Tables(" + py::repr(py::str(t.directory().string())).cast<std::string>() +
               ")";
      });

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
  m.def("make_spectrum", &make_spectrum, py::arg("shape"), py::arg("range"), py::arg("efficiency"),
        "The Spectrum of gaplimit.spectrum.");

  py::class_<PyInterval>(m, "Interval", "The interval between events that set the limit.")
      .def_property_readonly(
          "lower_index", [](const PyInterval& i) { return i.interval.lower_index; },
          "The event at the interval's lower end, counted from 1; 0 is the range's lower end.")
      .def_property_readonly(
          "upper_index", [](const PyInterval& i) { return i.interval.upper_index; },
          "The event at the interval's upper end, counted from 1; events + 1 is the range's "
          "upper end.")
      .def_property_readonly(
          "lower", [](const PyInterval& i) { return i.interval.lower; },
          "The signal fraction at the lower end.")
      .def_property_readonly(
          "upper", [](const PyInterval& i) { return i.interval.upper; },
          "The signal fraction at the upper end.")
      .def_property_readonly(
          "events", [](const PyInterval& i) { return i.interval.events; },
          "The number of events strictly inside the interval.")
      .def_readonly("lower_energy", &PyInterval::lower_energy,
                    "The energy at the lower end (None when the events were fractions).")
      .def_readonly("upper_energy", &PyInterval::upper_energy,
                    "The energy at the upper end (None when the events were fractions).")
      .def("__repr__",
           [](const PyInterval& i) { return "gaplimit.Interval(" + interval_repr(i) + ")"; });

  py::class_<PyResult>(m, "Result", "The upper limit and how it was found.")
      .def_property_readonly(
          "mu", [](const PyResult& p) { return p.result.mu; },
          "The upper limit on the expected number of signal events.")
      .def_property_readonly(
          "events", [](const PyResult& p) { return p.result.events; }, "The number of events.")
      .def_property_readonly(
          "interval",
          [](const PyResult& p) -> py::object {
            if (!p.result.has_interval) return py::none();
            return py::cast(p.interval());
          },
          "The gaplimit.Interval that set the limit, or None (the background alone is "
          "excluded).")
      .def_property_readonly(
          "has_interval", [](const PyResult& p) { return p.result.has_interval; },
          "True when an interval set the limit.")
      .def_property_readonly(
          "messages", [](const PyResult& p) { return p.result.messages; },
          "The solver's warnings, as text (usually none).")
      .def_property_readonly(
          "further_roots", [](const PyResult& p) { return to_array(p.result.further_roots); },
          "The crossings the root path found besides the limit, less the background, as an "
          "array: its further roots (several_roots), then its own limit when root_path_differs.")
      .def_property_readonly(
          "status", [](const PyResult& p) { return p.result.status; },
          "The status word: the sum of the bits below (0: nothing to report).")
      .def_property_readonly(
          "iteration_not_converged",
          [](const PyResult& p) { return p.result.iteration_not_converged; },
          "Bit 1: the iteration of large expectations did not converge; the root search gave "
          "the limit.")
      .def_property_readonly(
          "iteration_statuses", [](const PyResult& p) { return p.result.iteration_statuses; },
          "Bits 4, 8 as 0..3: in the iteration some interval's statistic came from beyond the "
          "table (1: a power law below 1% of the signal, 2: the normal approximation).")
      .def_property_readonly(
          "chosen_interval_status",
          [](const PyResult& p) { return p.result.chosen_interval_status; },
          "Bits 16, 32 as 0..3: the same for the interval that set the limit.")
      .def_property_readonly(
          "root_search_failed", [](const PyResult& p) { return p.result.root_search_failed; },
          "Bit 64: the root finder that gave the limit failed, or met a confidence value it "
          "could not use.")
      .def_property_readonly(
          "background_excluded", [](const PyResult& p) { return p.result.background_excluded; },
          "With a known background, the background alone is excluded; set whether or not a "
          "larger total is allowed and a limit found.")
      .def_property_readonly(
          "all_totals_excluded", [](const PyResult& p) { return p.result.all_totals_excluded; },
          "Bits 192: every total from the background up is excluded; the limit is 0.")
      .def_property_readonly(
          "several_roots", [](const PyResult& p) { return p.result.several_roots; },
          "Bit 256: the root path's scan found two or more further roots (further_roots).")
      .def_property_readonly(
          "root_path_mu", [](const PyResult& p) { return p.result.root_path_mu; },
          "What the batch program's root path (or iteration) gives for the case.")
      .def_property_readonly(
          "root_path_differs", [](const PyResult& p) { return p.result.root_path_differs; },
          "The root path would have given another limit (root_path_mu): it stopped at a "
          "crossing below a total that the data do not exclude.")
      .def_readonly("cl", &PyResult::cl, "The confidence level of the limit.")
      .def_readonly("ifmin", &PyResult::ifmin,
                    "The smallest interval admitted, 1..7 for 0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5 "
                    "of the signal.")
      .def_readonly("background_expected", &PyResult::background_expected,
                    "The known background's expected events (0: the background is unknown).")
      .def_property_readonly(
          "positions", [](const PyResult& p) { return to_array(p.positions); },
          "Each event's signal fraction (the fraction of the expected signal below it).")
      .def_property_readonly(
          "energies",
          [](const PyResult& p) -> py::object {
            if (!p.energies) return py::none();
            return to_array(*p.energies);
          },
          "The events' energies, or None when the events were fractions.")
      .def_readonly("spectrum", &PyResult::spectrum,
                    "The signal gaplimit.Spectrum, or None when the events were fractions.")
      .def("__repr__", &result_repr);

  py::class_<PySensitivity>(m, "Sensitivity",
                            "Limits of background-only pseudo-experiments, summarized.")
      .def_property_readonly(
          "experiments", [](const PySensitivity& p) { return p.s.experiments; },
          "The number of pseudo-experiments.")
      .def_property_readonly(
          "probabilities",
          [](const PySensitivity& p) {
            return to_array(
                std::vector<double>(p.s.probabilities.begin(), p.s.probabilities.end()));
          },
          "The normal probabilities of -2, -1, 0, 1 and 2 sigma, where the quantiles are.")
      .def_property_readonly(
          "quantiles",
          [](const PySensitivity& p) {
            return to_array(std::vector<double>(p.s.quantiles.begin(), p.s.quantiles.end()));
          },
          "The limits' quantiles (type 7, numpy's default) at the probabilities.")
      .def_property_readonly(
          "median", [](const PySensitivity& p) { return p.s.median(); }, "The median limit.")
      .def_property_readonly(
          "mean", [](const PySensitivity& p) { return p.s.mean; }, "The mean limit.")
      .def(
          "band", [](const PySensitivity& p, int sigmas) { return p.s.band(sigmas); },
          py::arg("sigmas"), "The (lower, upper) limits of the central 1 or 2 sigma band.")
      .def_property_readonly(
          "limits",
          [](const PySensitivity& p) -> py::object {
            if (p.s.limits.empty()) return py::none();
            return to_array(p.s.limits);
          },
          "Every experiment's limit by index (with limits=True), else None.")
      .def_readonly("seed", &PySensitivity::seed, "The random streams' seed.")
      .def_readonly("known", &PySensitivity::known, "True when each limit was told the background.")
      .def_readonly("expected_background", &PySensitivity::expected_background,
                    "The background events expected in each experiment.")
      .def("__repr__", &sensitivity_repr);

  m.def("upper_limit", &py_upper_limit, "gaplimit.upper_limit on converted arguments.");
  m.def("upper_limits", &py_upper_limits, "gaplimit.upper_limits on converted arguments.");
  m.def("sensitivity", &py_sensitivity, "gaplimit.sensitivity on converted arguments.");
  m.def("is_one_event_set", &is_one_event_set,
        "Whether events is one array of numbers (not a list of event arrays).");
  m.def("_random_bits", [](std::uint64_t seed, std::uint64_t experiment, std::size_t count) {
    toys::Stream s(seed, toys::kSensitivityStream, 0, experiment);
    py::array_t<std::uint64_t> a(static_cast<py::ssize_t>(count));
    for (std::size_t k = 0; k < count; ++k) a.mutable_data()[k] = s.bits();
    return a;
  });
  m.def("_pseudo_experiment", [](SpectrumPtr signal, double expected, SpectrumPtr background,
                                 std::uint64_t seed, std::uint64_t index) {
    const auto e = make_model(std::move(signal), expected, std::move(background)).draw(seed, index);
    return py::make_tuple(to_array(e.positions), to_array(e.background_fractions));
  });
  register_dm(m);
  register_combine(m);
}
