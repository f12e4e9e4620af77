// gaplimit._core's sensitivity: limits of background-only pseudo-experiments
// (on the threads without the GIL, or drawn here when a spectrum calls
// Python), summarized; and the streams and draws, for the package's tests.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/python/conversions.h"
#include "gaplimit/python/interruptible.h"
#include "gaplimit/search/energy_search.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/spectrum.h"
#include "gaplimit/toys/stream.h"

namespace gaplimit::python {
namespace {

// Runs pseudo-experiments for Python and hands back their summary. py_sensitivity checks its
// arguments, builds a model with make_model and lets calls_python choose between two
// block-by-block loops: one draws inside the library's threads, the other draws here with the GIL
// held. Both append limits in index order to one vector, which summarize_limits then reduces. The
// struct keeps that summary beside the seed, background flag and expectation of the run, which
// Sensitivity itself does not hold, for the repr and the properties.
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

// Shared by py_sensitivity and _pseudo_experiment, so the tests draw from a model built the same
// way as the one whose limits are computed.
PseudoExperiments make_model(const SpectrumPtr& signal, double expected,
                             const SpectrumPtr& background) {
  // Turns a null pointer, meaning no spectrum was given, into nullopt; otherwise the optional
  // holds its own copy of the Spectrum. With no background the experiments are shaped like the
  // signal.
  const auto held = [](const SpectrumPtr& s) {
    return s ? std::optional<Spectrum>(*s) : std::nullopt;
  };
  return search::pseudo_experiments(expected, held(signal), held(background));
}

// True when evaluating the spectrum calls a Python function.
bool calls_python(const SpectrumPtr& s) {
  // A null spectrum counts as not calling Python. The efficiency is tested as well as the shape,
  // because a tabulated shape with a function as its efficiency still calls Python at each
  // evaluation.
  return s && (!s->shape().tabulated() || (s->efficiency() && !s->efficiency()->tabulated()));
}

PySensitivity py_sensitivity(SpectrumPtr signal, double expected, SpectrumPtr background,
                             std::int64_t experiments, std::int64_t seed, bool known, double cl,
                             int ifmin, std::optional<Tables> tables, unsigned threads, bool keep) {
  // Both counts arrive signed so that a negative one can be refused here; after the casts to
  // uint64 below, -1 would read as 18446744073709551615.
  if (experiments < 1)
    throw py::value_error("sensitivity: experiments must be at least 1, got " +
                          std::to_string(experiments));
  if (seed < 0)
    throw py::value_error("sensitivity: seed must be >= 0, got " + std::to_string(seed));
  // Kept before the next line moves the arguments away. The moved-from pointers would be null,
  // calls_python would answer false for them, and a spectrum with a Python function would take the
  // threaded path.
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
  // Either spectrum is enough to force the second path, since drawing from the model may evaluate
  // both.
  if (!calls_python(signal_ptr) && !calls_python(background_ptr)) {
    // In blocks, so that Ctrl-C is seen between them; the limits are those
    // of one run over every experiment, whatever the blocks.
    constexpr std::uint64_t kBlock = 1024;
    std::vector<double> limits;
    run_interruptible([&](const std::atomic<bool>& stop) {
      limits.reserve(o.experiments);
      for (std::uint64_t first = 0; first < o.experiments; first += kBlock) {
        // Throwing leaves the loop before summarize_limits, so an interrupted run gives no partial
        // summary.
        if (stop) throw parallel::Interrupted();
        // The min cuts the last block short: 2500 experiments run as 0..1023, 1024..2047 and
        // 2048..2499.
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
      // Runs with the GIL held, as the model may call the Python function. Each draw depends only
      // on the seed and index i, so the block size does not affect the events.
      for (std::uint64_t i = first; i < last; ++i) drawn.push_back(model.draw(o.seed, i));
      {
        // The GIL is given up only for this block, which touches no Python objects: the events are
        // already plain vectors. The closing brace takes it back, also when an exception leaves
        // the block, before the signal check and the next draws need it.
        py::gil_scoped_release release;
        const auto block = limits_of_experiments(std::move(drawn), expected, o);
        limits.insert(limits.end(), block.begin(), block.end());
      }
      // A nonzero result means a signal handler has raised a Python exception, such as
      // KeyboardInterrupt; error_already_set picks it up and carries it to the caller. The check
      // comes once per block, so at most 256 experiments pass between checks.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    p.s = summarize_limits(std::move(limits), keep);
  }
  p.seed = o.seed;
  p.known = known;
  p.expected_background = expected;
  return p;
}

}  // namespace

void register_sensitivity(py::module_& m) {
  // No constructor is bound, so Python gets these objects only from the sensitivity function, and
  // every property is read-only.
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
            // At least one experiment has run, so an empty vector can only mean that the limits
            // were not kept.
            if (p.s.limits.empty()) return py::none();
            return to_array(p.s.limits);
          },
          "Every experiment's limit by index (with limits=True), else None.")
      .def_readonly("seed", &PySensitivity::seed, "The random streams' seed.")
      .def_readonly("known", &PySensitivity::known, "True when each limit was told the background.")
      .def_readonly("expected_background", &PySensitivity::expected_background,
                    "The background events expected in each experiment.")
      .def("__repr__", &sensitivity_repr);

  // Bound without argument names, so the caller must pass all eleven arguments by position, in the
  // order of py_sensitivity.
  m.def("sensitivity", &py_sensitivity, "gaplimit.sensitivity on converted arguments.");
  // Takes successive words from the single stream of one experiment, so a smaller count gives the
  // beginning of what a larger one gives.
  m.def("_random_bits", [](std::uint64_t seed, std::uint64_t experiment, std::size_t count) {
    toys::Stream s(seed, toys::kSensitivityStream, 0, experiment);
    py::array_t<std::uint64_t> a(static_cast<py::ssize_t>(count));
    for (std::size_t k = 0; k < count; ++k) a.mutable_data()[k] = s.bits();
    return a;
  });
  // Recomputes one experiment by its index without drawing those before it. Seed and index are
  // unsigned here, so pybind11 itself refuses a negative one with a TypeError, not the ValueError
  // of py_sensitivity.
  m.def("_pseudo_experiment", [](SpectrumPtr signal, double expected, SpectrumPtr background,
                                 std::uint64_t seed, std::uint64_t index) {
    const auto e = make_model(std::move(signal), expected, std::move(background)).draw(seed, index);
    return py::make_tuple(to_array(e.positions), to_array(e.background_fractions));
  });
}

}  // namespace gaplimit::python
