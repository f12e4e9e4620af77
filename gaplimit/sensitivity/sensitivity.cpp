/*
 * Draws pseudo-experiments from a background model, computes an upper limit for each, and reduces
 * the limits to quantiles and a mean. expected_sensitivity chains these steps, while
 * limits_of_experiments enters with experiments already drawn. Both limit loops run in parallel
 * and store each result in the slot of its own index, so the order in which experiments finish
 * does not show in the output.
 */
#include "gaplimit/sensitivity.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/sensitivity/quantiles.h"
#include "gaplimit/toys/draws.h"

namespace gaplimit {

namespace {

// Above this a single experiment would come near the limit's event capacity.

std::string number(double x) {
  char buf[32];
  // 17 significant digits identify a double exactly; the longest result, with sign, point and
  // exponent, takes 24 characters.
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

}  // namespace

PseudoExperiments::PseudoExperiments(double expected_background, FractionMap signal_fraction)
    : expected_(expected_background), signal_fraction_(std::move(signal_fraction)) {
  // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
  if (!(expected_ >= 0.0 && expected_ <= kMaxExpectedBackground))
    throw InvalidArgument("expected background " + number(expected_) +
                          " is not a finite number in [0, 100000]");
}

// Called concurrently on one shared model by sensitivity_limits, so the signal fraction map must
// tolerate simultaneous calls.
PseudoExperiment PseudoExperiments::draw(std::uint64_t seed, std::uint64_t index) const {
  PseudoExperiment e;
  if (expected_ == 0.0) return e;
  toys::Stream stream = toys::ExperimentKey{seed, toys::kSensitivityStream, 0}.stream(index);
  toys::draw_arrivals(stream, expected_, e.background_fractions);
  e.positions.reserve(e.background_fractions.size());
  for (const double u : e.background_fractions) {
    // Without a map, the background fraction itself is the position.
    const double x = signal_fraction_ ? signal_fraction_(u) : u;
    if (!(x >= 0.0 && x <= 1.0))
      throw InvalidArgument("signal fraction " + number(x) + " at background fraction " +
                            number(u) + " is outside [0, 1]");
    e.positions.push_back(x);
  }
  // A map that is flat, or rounds unevenly, may leave neighbours out of order
  // by an ulp; the limit needs them ascending.
  std::sort(e.positions.begin(), e.positions.end());
  return e;
}

// The five quantiles are in ascending order: the inner pair bounds one sigma, the outer pair two,
// and index 2 belongs to neither.
std::pair<double, double> Sensitivity::band(int sigmas) const {
  if (sigmas == 1) return {quantiles[1], quantiles[3]};
  if (sigmas == 2) return {quantiles[0], quantiles[4]};
  throw InvalidArgument("band of " + std::to_string(sigmas) + " sigmas: only 1 and 2 are kept");
}

namespace {

// The options of each limit: the experiments' threads are spread over the
// experiments, so each limit runs on one.
Options per_limit_options(const SensitivityOptions& options) {
  if (options.limit.background)
    throw InvalidArgument(
        "sensitivity options: the limit's background must be empty (the model draws it)");
  Options o = options.limit;
  o.threads = 1;
  if (!o.tables) o.tables = Tables::standard();
  return o;
}

double limit_of(std::uint64_t index, PseudoExperiment e, double expected_background,
                const Options& per_limit, bool known_background) {
  try {
    Options o = per_limit;
    // Only the fractions are moved out, so the positions stay valid for the call below. Otherwise
    // the background stays empty, as per_limit_options requires.
    if (known_background)
      o.background = Background{expected_background, std::move(e.background_fractions)};
    return upper_limit(e.positions, o).mu;
  } catch (const InvalidArgument& err) {
    throw InvalidArgument("experiment " + std::to_string(index) + ": " + err.what());
  }
}

}  // namespace

std::vector<double> sensitivity_limits(const PseudoExperiments& model,
                                       const SensitivityOptions& options, std::uint64_t first,
                                       std::uint64_t last) {
  const Options per_limit = per_limit_options(options);
  // Checked before the unsigned subtraction below, where 3 - 5 would wrap to 2^64 - 2. Equal ends
  // are valid and give an empty result.
  if (last < first)
    throw InvalidArgument("experiment range " + std::to_string(first) + ".." +
                          std::to_string(last) + " ends before it starts");
  std::vector<double> limits(last - first);
  parallel::for_each(first, last, options.limit.threads, [&](std::uint64_t i, unsigned) {
    PseudoExperiment e;
    // Covers the draw alone: limit_of adds the experiment number to its own errors, and a wider
    // try would add it twice.
    try {
      e = model.draw(options.seed, i);
    } catch (const InvalidArgument& err) {
      throw InvalidArgument("experiment " + std::to_string(i) + ": " + err.what());
    }
    // For the range 100..103, experiments 100, 101 and 102 fill slots 0, 1 and 2.
    limits[i - first] =
        limit_of(i, std::move(e), model.expected_background(), per_limit, options.known_background);
  });
  return limits;
}

// Error messages number experiments by their position in drawn, from 0. Each element is moved
// from, once.
std::vector<double> limits_of_experiments(std::vector<PseudoExperiment> drawn,
                                          double expected_background,
                                          const SensitivityOptions& options) {
  const Options per_limit = per_limit_options(options);
  std::vector<double> limits(drawn.size());
  parallel::for_each(0, drawn.size(), options.limit.threads, [&](std::uint64_t k, unsigned) {
    limits[k] =
        limit_of(k, std::move(drawn[k]), expected_background, per_limit, options.known_background);
  });
  return limits;
}

Sensitivity summarize_limits(std::vector<double> limits, bool keep) {
  if (limits.empty()) throw InvalidArgument("sensitivity of no experiments");
  Sensitivity s;
  s.experiments = limits.size();
  // Sorting a copy leaves the limits in experiment order for the caller who keeps them.
  std::vector<double> sorted = limits;
  std::sort(sorted.begin(), sorted.end());
  const auto q = sensitivity::sorted_quantiles(sorted, s.probabilities);
  std::copy(q.begin(), q.end(), s.quantiles.begin());
  // Summed in sorted order, so that the mean too depends only on the values.
  double sum = 0;
  for (const double x : sorted) sum += x;
  s.mean = sum / static_cast<double>(sorted.size());
  if (keep) s.limits = std::move(limits);
  return s;
}

Sensitivity expected_sensitivity(const PseudoExperiments& model,
                                 const SensitivityOptions& options) {
  if (options.experiments == 0)
    throw InvalidArgument("sensitivity: experiments must be at least 1");
  return summarize_limits(sensitivity_limits(model, options, 0, options.experiments),
                          options.keep_limits);
}

}  // namespace gaplimit
