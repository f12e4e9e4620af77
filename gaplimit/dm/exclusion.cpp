// The exclusion curve: at each mass the upper limit on the signal events from
// the events' fractions of the expected spectrum, divided by the expected
// events per unit cross section; with the expected bands from background-only
// pseudo-experiments.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "gaplimit/dm.h"
#include "gaplimit/dm/text.h"
#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/search/energy_search.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::dm {

using textio::number_text;

namespace {

// Turns a detector's events into upper limits on the cross section over a list of masses, and
// builds or parses such lists evenly in log. One parallel pass computes the observed limit at each
// mass and keeps its spectrum. When experiments are asked for, a second pass spreads blocks of
// them over the masses, and a serial loop turns their limits into expected bands. A mass without a
// spectrum passes through both stages with infinite limits and a reason instead of an error. The
// input checks must run first, as later steps dereference what they guarantee.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

void check_masses(std::span<const double> masses_GeV) {
  if (masses_GeV.empty()) throw InputError("masses", ": no mass given");
  for (double m : masses_GeV) {
    if (!std::isfinite(m) || !(m > 0)) {
      throw InputError("mass", " " + number_text(m) + ": must be a finite number of GeV above 0");
    }
  }
}

// An unknown background does not enter the observed limit, so an expectation above 0 without
// experiments would be ignored silently; it is refused instead.
void check_options(const ExclusionOptions& o, const Detector& d) {
  if (o.limit.background) {
    throw InputError("options.limit.background",
                     ": must be empty (a known background is the detector's background)");
  }
  if (!d.background.known && d.background.expected > 0 && o.experiments == 0) {
    throw InputError("background.expected",
                     " " + number_text(d.background.expected) +
                         ": used only by pseudo-experiments or as a known background; give "
                         "experiments above 0, or mark the background known");
  }
}

}  // namespace

// Returns one point per given mass, in the given order, duplicates included.
std::vector<ExclusionPoint> exclusion(const Detector& detector, std::span<const double> masses_GeV,
                                      const Halo& halo, const ExclusionOptions& options) {
  halo.check();
  // This also guarantees that a known background has a spectrum, which is dereferenced below
  // without a further test.
  detector.check();
  check_masses(masses_GeV);
  check_options(options, detector);
  const Range r = detector.range_keV;
  std::vector<double> events = detector.events_keV;
  // Background and signal fractions are both taken from this one sorted copy, so they match event
  // by event, and the interval's indices are turned into energies with it too.
  std::sort(events.begin(), events.end());
  const DetectorBackground& background = detector.background;
  const unsigned threads = options.limit.threads;
  // The threads go over the masses and then over blocks of experiments of
  // every mass at once, so each limit runs on one.
  Options single = options.limit;
  single.threads = 1;
  // Filled in before the copy below, so that observed limits and experiments use the same tables.
  if (!single.tables) single.tables = Tables::standard();
  // A known background is the same at every mass: its expectation and each
  // event's fraction of its spectrum.
  Options observed = single;
  if (background.known) {
    observed.background =
        search::known_background(background.expected, *background.spectrum, events);
  }

  const std::size_t n = masses_GeV.size();
  std::vector<ExclusionPoint> points(n);
  std::vector<std::optional<Spectrum>> spectra(n);
  // Each call writes only points[i] and spectra[i], both sized beforehand, so no lock is needed.
  parallel::for_each(0, n, threads, [&](std::uint64_t i, unsigned) {
    ExclusionPoint& p = points[i];
    p.mass_GeV = masses_GeV[i];
    ExpectedSpectrum expected = expected_spectrum(detector, p.mass_GeV, halo);
    if (!expected.spectrum) {
      p.sigma_limit_cm2 = kInfinity;
      p.mu_limit = kInfinity;
      p.reason = std::move(expected.reason);
      if (options.experiments > 0) p.expected_cm2.emplace().fill(kInfinity);
      return;
    }
    const Spectrum& signal = *expected.spectrum;
    const Result result = upper_limit(signal.fractions(events), observed);
    p.events_per_cm2 = signal.total();
    p.mu_limit = result.mu;
    // The limit in events over events per cm^2: 3 events at 1e45 per cm^2 give 3e-45 cm^2.
    p.sigma_limit_cm2 = result.mu / p.events_per_cm2;
    p.has_interval = result.has_interval;
    if (result.has_interval) {
      p.interval_lower_keV =
          search::interval_energy(events, r.lo, r.hi, result.interval.lower_index);
      p.interval_upper_keV =
          search::interval_energy(events, r.lo, r.hi, result.interval.upper_index);
      p.interval_events = result.interval.events;
    }
    p.status = result.status;
    p.root_path_differs = result.root_path_differs;
    p.root_path_mu = result.root_path_mu;
    p.several_roots = result.several_roots;
    // Moved last, because signal refers to this object until here. An entry left empty marks a
    // mass that the later loops skip.
    spectra[i] = std::move(expected.spectrum);
  });
  if (options.experiments == 0) return points;

  // The pseudo-experiments of mass i: the signal fraction at the
  // background's cumulative fraction u.
  std::vector<std::optional<PseudoExperiments>> models(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (spectra[i]) {
      models[i] = search::pseudo_experiments(background.expected, spectra[i], background.spectrum);
    }
  }
  // Shaped like the signal, the background's experiments have the same
  // signal fractions at every mass: their limits are computed once.
  if (!background.spectrum) {
    std::size_t first = 0;
    while (first < n && !models[first]) ++first;
    // With spectra at masses 1, 2 and 3 only model 1 stays; with none, first is n and the loop
    // does not run.
    for (std::size_t i = first + 1; i < n; ++i) models[i].reset();
  }
  SensitivityOptions so;
  so.experiments = options.experiments;
  so.seed = options.seed;
  so.limit = single;
  so.known_background = background.known;
  constexpr std::uint64_t kBlock = 50;
  // Rounded up: 120 experiments make 3 blocks, the last holding 20.
  const std::uint64_t blocks = (options.experiments + kBlock - 1) / kBlock;
  std::vector<std::vector<double>> limits(n);
  // Sized before the threads start, so that blocks copy into separate slices without reallocation.
  for (std::size_t i = 0; i < n; ++i) {
    if (models[i]) limits[i].resize(options.experiments);
  }
  std::uint64_t total = 0, done = 0;
  for (const auto& m : models) total += m ? options.experiments : 0;
  std::mutex progress_mutex;
  parallel::for_each(0, n * blocks, threads, [&](std::uint64_t j, unsigned) {
    // With 3 blocks per mass, j = 7 is mass 2, block 1: experiments 50 to 99.
    const std::size_t i = j / blocks;
    if (!models[i]) return;
    const std::uint64_t first = (j % blocks) * kBlock;
    const std::uint64_t last = std::min(first + kBlock, options.experiments);
    const std::vector<double> block = sensitivity_limits(*models[i], so, first, last);
    std::copy(block.begin(), block.end(), limits[i].begin() + static_cast<std::ptrdiff_t>(first));
    if (options.progress) {
      // The lock covers the callback as well, so calls come one at a time with a rising count; a
      // slow callback holds up the other threads.
      const std::lock_guard lock(progress_mutex);
      done += block.size();
      options.progress(done, total);
    }
  });
  // Without a background spectrum, the first mass that has a signal is the one that kept its
  // model, so shared is set before it is used.
  for (std::size_t i = 0, shared = n; i < n; ++i) {
    if (!spectra[i]) continue;
    if (models[i]) shared = i;
    const Sensitivity s = summarize_limits(limits[background.spectrum ? i : shared], false);
    std::array<double, 5> q{};
    // The limits are in events, so even shared ones give each mass its own band through its own
    // divisor.
    for (std::size_t k = 0; k < q.size(); ++k) q[k] = s.quantiles[k] / points[i].events_per_cm2;
    points[i].expected_cm2 = q;
  }
  return points;
}

std::vector<double> log_masses(double lo_GeV, double hi_GeV, int n) {
  if (!std::isfinite(lo_GeV) || !std::isfinite(hi_GeV) || !(lo_GeV > 0) || !(hi_GeV >= lo_GeV) ||
      n < 1 || (n == 1 && hi_GeV != lo_GeV) || (n > 1 && hi_GeV == lo_GeV)) {
    throw InputError("masses", " " + number_text(lo_GeV) + ":" + number_text(hi_GeV) + ":" +
                                   std::to_string(n) +
                                   ": need 0 < LO < HI GeV, both finite, and N >= 2 masses (or "
                                   "LO = HI and N = 1)");
  }
  // The ratio in logs where hi / lo overflows.
  const double ratio = hi_GeV / lo_GeV;
  const double span = std::log(hi_GeV) - std::log(lo_GeV);
  std::vector<double> m(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // A single mass would otherwise divide 0 by 0. For 10 to 1000 GeV and n = 3, t is 0, 0.5 and
    // 1, giving 10, 100 and 1000.
    const double t = n == 1 ? 0 : static_cast<double>(i) / (n - 1);
    double v = std::isfinite(ratio) ? lo_GeV * std::pow(ratio, t) : lo_GeV * std::exp(span * t);
    // exp(span t) alone overflows before the lower end scales it back.
    if (!std::isfinite(v)) v = std::exp(std::log(lo_GeV) + span * t);
    m[static_cast<std::size_t>(i)] = v;
  }
  // Rounding in pow or exp could miss the upper end slightly, so it is set exactly.
  m.back() = hi_GeV;
  return m;
}

std::vector<double> parse_masses(std::string_view text) {
  const std::vector<std::string_view> parts = split(text, ':');
  std::optional<double> lo, hi, n;
  if (parts.size() == 3) {
    lo = parse_number(parts[0]);
    hi = parse_number(parts[1]);
    n = parse_number(parts[2]);
  }
  // A wrong number of parts leaves all three empty and ends here too. The bound on N keeps the
  // cast to int in range; the order of LO and HI is left to log_masses, which also refuses
  // 5:1000:1.
  if (!lo || !hi || !n || *n != std::floor(*n) || *n < 1 || *n > 100000) {
    throw InputError("masses", " '" + std::string(text) +
                                   "': give LO:HI:N, N masses evenly in log from LO to HI GeV "
                                   "(5:1000:40)");
  }
  return log_masses(*lo, *hi, static_cast<int>(*n));
}

}  // namespace gaplimit::dm
