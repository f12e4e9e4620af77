// gaplimit._core's limits: one limit or many (on the threads, without the
// GIL, watching for Ctrl-C), their results and intervals, in fractions or
// in energy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/python/conversions.h"
#include "gaplimit/python/interruptible.h"
#include "gaplimit/search/energy_search.h"
#include "gaplimit/spectrum.h"

namespace gaplimit::python {
namespace {

// The interval, with its ends in energy when the events were energies.
struct PyInterval {
  Interval interval;
  // Either both are set or both are empty; PyResult::interval() fills them together.
  std::optional<double> lower_energy, upper_energy;
};

// The C++ result and what Python needs beside it to draw and explain it.
struct PyResult {
  // The library's result speaks of signal fractions only. The members below keep the input it came
  // from, moved out of the Case by finish(), so that energies can be worked out later on request.
  Result result;
  double cl = 0.9;
  int ifmin = 1;
  double background_expected = 0;
  std::vector<double> positions;                // signal fractions of the events
  std::optional<std::vector<double>> energies;  // the events, when given as energies
  SpectrumPtr spectrum;                         // the signal spectrum, if any
  PyInterval interval() const {
    // Built anew on each call from the result and the stored events. The energies at the ends need
    // both the events as energies and the signal spectrum, whose range supplies the ends that are
    // not events. The indices count the events in ascending order, so `energies` has to be sorted,
    // as make_case leaves it.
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

// Gives, for example, "[0.1, 0.5] holding 1 event", with the energies added when both are known.
// Shared by the repr of an Interval and that of a Result.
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
  // Zero stands for an unknown background, which the text leaves out.
  if (p.background_expected != 0) s += ", known background " + number(p.background_expected);
  s += r.has_interval ? ", interval " + interval_repr(p.interval()) : ", no interval";
  s += ", status=" + std::to_string(r.status);
  const std::string remarks = brief_report(r);
  // brief_report returns this exact phrase when it has nothing to say. The comparison depends on
  // its wording, so a change there has to be made here too.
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
  // Holds all that upper_limit needs as plain C++ data, so that worker threads can read it without
  // the interpreter. `energies` is set just when there is a signal spectrum; otherwise the events
  // were fractions and are in `positions` themselves.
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

// Converts the fractions while the GIL is held. None leaves them empty, which lets make_case fall
// back on the background's spectrum.
BackgroundArgs background_args(double expected, SpectrumPtr spectrum, py::object fractions) {
  BackgroundArgs b{expected, std::move(spectrum), std::nullopt};
  if (!fractions.is_none()) b.fractions = to_vector(fractions, "background fractions");
  return b;
}

// Checks and sorts the events, turns them into signal fractions if there is a spectrum, and works
// out the background at each event. The steps depend on their order: NaN is refused before
// sorting, the sorting comes before the fractions, and the background is evaluated on the sorted
// events.
Case make_case(py::handle events, SpectrumPtr signal, double cl, int ifmin,
               const BackgroundArgs& bg, const std::optional<Tables>& tables) {
  Case c;
  std::vector<double> values = to_vector(events, "events");
  std::vector<double> bg_fractions = bg.fractions ? *bg.fractions : std::vector<double>();
  // In any order, as the command line and dm.exclusion take them: their
  // order carries no meaning for a limit. A known background's fractions,
  // one per event, follow their events.
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Said in energies (or fractions): the library's own check would speak
    // of fractions, and no order holds a NaN.
    if (std::isnan(values[i]) || (signal && !std::isfinite(values[i]))) {
      // The index is that of the caller's own order, since nothing has been sorted yet. An
      // infinite value is refused here only beside a signal spectrum; as a fraction it goes on to
      // the library.
      throw py::value_error("events[" + std::to_string(i) + "] = " + number(values[i]) +
                            " is not finite");
    }
  }
  if (!std::is_sorted(values.begin(), values.end())) {
    // Sorts indices instead of the values, so that the same order can be applied to the
    // background's fractions. Events 5, 2, 9 give the order 1, 0, 2, and fractions 0.5, 0.1, 0.9
    // then become 0.1, 0.5, 0.9. The sort is stable, so events of equal value keep their fractions
    // in the order given.
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&values](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    const auto permuted = [&order](const std::vector<double>& v) {
      std::vector<double> out(v.size());
      for (std::size_t i = 0; i < order.size(); ++i) out[i] = v[order[i]];
      return out;
    };
    values = permuted(values);
    // Rearranged only if there is one fraction per event, as `permuted` indexes its argument by
    // the events' positions. Fractions of another number stay as they are and go to the library
    // with the options.
    if (bg_fractions.size() == order.size()) bg_fractions = permuted(bg_fractions);
  }
  c.spectrum = std::move(signal);
  if (c.spectrum) {
    // Has to come before the move on the next line, which empties `values`.
    c.positions = c.spectrum->fractions(values);
    c.energies = std::move(values);
  } else {
    c.positions = std::move(values);
  }
  c.options.cl = cl;
  c.options.ifmin = ifmin;
  c.options.tables = tables;
  // Fractions given directly take precedence over a background spectrum. With neither, the options
  // keep no background and bg.expected is not used.
  if (bg.fractions) {
    c.options.background = Background{bg.expected, std::move(bg_fractions)};
  } else if (bg.spectrum) {
    // Evaluated at the events already sorted, so the fractions come out in the right order without
    // being permuted. Without a signal spectrum the events' fractions stand in for energies, and
    // the background's spectrum is then read on that scale.
    c.options.background =
        search::known_background(bg.expected, *bg.spectrum, c.energies ? *c.energies : c.positions);
  }
  return c;
}

// Moves the case's data into the result instead of copying it, so it may be called only after the
// limit is computed, and the case is spent afterwards.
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

// One limit: the arguments are converted with the GIL held, the search runs without it, and the
// result is put together after it is held again.
PyResult py_upper_limit(py::handle events, double cl, int ifmin, SpectrumPtr signal,
                        double bg_expected, SpectrumPtr bg_spectrum, py::object bg_fractions,
                        std::optional<Tables> tables) {
  Case c = make_case(events, std::move(signal), cl, ifmin,
                     background_args(bg_expected, std::move(bg_spectrum), bg_fractions), tables);
  Result r;
  // Capturing c and r by reference is sound because run_interruptible joins its worker thread
  // before it returns or throws.
  run_interruptible([&](const std::atomic<bool>&) { r = upper_limit(c.positions, c.options); });
  return finish(std::move(c), std::move(r));
}

// Prepares all the cases one after another with the GIL held, computes them in parallel without
// it, then wraps the results in the order of the input. The first case that fails ends the whole
// call with an error carrying its index; no partial list is returned.
std::vector<PyResult> py_upper_limits(const py::sequence& events,
                                      const std::vector<SpectrumPtr>& signals, double cl, int ifmin,
                                      const py::sequence& backgrounds, std::optional<Tables> tables,
                                      unsigned threads) {
  const std::size_t n = static_cast<std::size_t>(py::len(events));
  if (signals.size() != n || static_cast<std::size_t>(py::len(backgrounds)) != n)
    throw py::value_error("upper_limits: the cases, spectra and backgrounds differ in number");
  // Chosen once, before the loop, so that every case is given the same tables instead of an empty
  // option.
  if (!tables) tables = Tables::standard();
  std::vector<Case> cases;
  cases.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Ctrl-C is looked for here because run_interruptible is not yet running during the
    // preparation, which may be long for many cases. Once every 1024 cases, starting with the
    // first, keeps the cost of asking small.
    if (i % 1024 == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    // Each item is the tuple (expected events, spectrum or None, fractions or None); None for the
    // spectrum becomes a null pointer.
    const py::tuple bg = backgrounds[i];
    const BackgroundArgs b = background_args(bg[0].cast<double>(), bg[1].cast<SpectrumPtr>(),
                                             py::reinterpret_borrow<py::object>(bg[2]));
    try {
      cases.push_back(make_case(events[i], signals[i], cl, ifmin, b, tables));
    } catch (py::error_already_set&) {
      // Must stand before the handler of std::exception, from which error_already_set derives.
      // Otherwise a Python exception raised while reading the events would lose its type and
      // become a ValueError.
      throw;
    } catch (const std::exception& e) {
      throw py::value_error("cases[" + std::to_string(i) + "]: " + e.what());
    }
  }
  // Sized in advance, so each thread writes only to the slot of its own case. No lock is needed,
  // and the order of the results does not depend on which case finishes first.
  std::vector<Result> results(n);
  run_interruptible([&](const std::atomic<bool>& stop) {
    parallel::for_each(
        0, n, threads,
        [&](std::uint64_t i, unsigned) {
          // A copy, so that changing the number of threads leaves the case's own options as they
          // were prepared.
          Options o = cases[i].options;
          o.threads = 1;  // the cases share the threads
          try {
            results[i] = upper_limit(cases[i].positions, o);
          } catch (const InvalidArgument& e) {
            // Thrown again as the same type with the case's index in front. It is thrown on a
            // thread without the GIL, so it has to remain a C++ exception; run_interruptible
            // carries it to the calling thread, where it can become a Python one.
            throw InvalidArgument("cases[" + std::to_string(i) + "]: " + e.what());
          }
        },
        {}, &stop);
  });
  std::vector<PyResult> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(finish(std::move(cases[i]), std::move(results[i])));
  return out;
}

// Decides between one limit and many from the outer form and the first item alone. [1.0, 2.0] is
// one set and [[1.0], [2.0]] is many; a 1-D numpy array is one set even when empty, and a 2-D one
// is many, a set per row.
bool is_one_event_set(py::handle events) {
  // One set: a 1-D array of numbers. Many: a sequence whose items are arrays.
  if (py::isinstance<py::array>(events))
    return py::array(py::reinterpret_borrow<py::object>(events)).ndim() == 1;
  // A string or an object that is no sequence counts as one set, so that it goes to the conversion
  // of a single set instead of being taken apart item by item.
  if (!py::isinstance<py::sequence>(events) || py::isinstance<py::str>(events)) return true;
  const auto seq = py::reinterpret_borrow<py::sequence>(events);
  // An empty list is read as no cases, not as one set without events; an empty 1-D array, handled
  // above, means the latter.
  if (py::len(seq) == 0) return false;
  const py::object first = seq[0];
  return !(py::isinstance<py::sequence>(first) || py::isinstance<py::array>(first));
}

}  // namespace

// Adds the two result classes and the functions that return them. Signatures here mention
// Spectrum, which register_spectra binds, so that call has to come earlier for pybind11 to show
// the type by its Python name.
void register_limits(py::module_& m) {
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
            // Without this test Python would get an interval that did not set any limit. Otherwise
            // every access builds a new Interval object, energies included, so two reads are equal
            // in content but not the same object.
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
            // In ascending order, as make_case sorted them, which may differ from the order the
            // caller gave; `positions` follows the same order.
            if (!p.energies) return py::none();
            return to_array(*p.energies);
          },
          "The events' energies, or None when the events were fractions.")
      .def_readonly("spectrum", &PyResult::spectrum,
                    "The signal gaplimit.Spectrum, or None when the events were fractions.")
      .def("__repr__", &result_repr);

  // Neither function has a call guard that releases the GIL, because both convert Python objects
  // first and leave the release to run_interruptible.
  m.def("upper_limit", &py_upper_limit, "gaplimit.upper_limit on converted arguments.");
  m.def("upper_limits", &py_upper_limits, "gaplimit.upper_limits on converted arguments.");
  m.def("is_one_event_set", &is_one_event_set,
        "Whether events is one array of numbers (not a list of event arrays).");
}

}  // namespace gaplimit::python
