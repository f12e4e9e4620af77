// The exclusion curve of several detectors at once: at each mass the
// detectors' events on one axis (gaplimit/combine.h), each detector's share
// of it its share of the expected signal; each detector's own curve beside
// it; the expected bands from pseudo-experiments that draw every detector's
// background from a stream of its own.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "gaplimit/combine.h"
#include "gaplimit/dm.h"
#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/textio/number_text.h"
#include "gaplimit/toys/domains.h"
#include "gaplimit/toys/draws.h"
#include "gaplimit/toys/stream.h"

namespace gaplimit::dm {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// "detectors[1] (\"Ge\")", or "detectors[1]" for a detector without a name.
std::string label(std::span<const Detector> detectors, std::size_t d) {
  std::string s = "detectors[" + std::to_string(d) + "]";
  if (!detectors[d].name.empty()) s += " (\"" + detectors[d].name + "\")";
  return s;
}

// "detector 1 (\"Ge\")" in the notes of a point.
std::string named(std::span<const Detector> detectors, std::size_t d) {
  std::string s = "detector " + std::to_string(d);
  if (!detectors[d].name.empty()) s += " (\"" + detectors[d].name + "\")";
  return s;
}

// Each detector fit to take part, its refusal naming it; the backgrounds
// known in all or in none.
void check_detectors(std::span<const Detector> detectors, const ExclusionOptions& options) {
  if (detectors.empty()) throw InputError("detectors", ": none given");
  for (std::size_t d = 0; d < detectors.size(); ++d) {
    const Detector& det = detectors[d];
    try {
      det.check();
    } catch (const InputError& e) {
      throw InputError(label(detectors, d) + ": " + e.field(), e.detail());
    }
    if (!det.background.known && det.background.expected > 0 && options.experiments == 0) {
      throw InputError(label(detectors, d) + ": background.expected",
                       " " + textio::number_text(det.background.expected) +
                           ": an unknown background is used only by pseudo-experiments; give "
                           "experiments above 0, or mark the background known");
    }
    if (det.background.known != detectors[0].background.known) {
      const std::size_t k = det.background.known ? d : 0;
      const std::size_t u = det.background.known ? 0 : d;
      throw InputError(label(detectors, u) + ": background.known",
                       " false: " + label(detectors, k) +
                           " has a known background, and a combination needs the background "
                           "known in every detector (known, expected 0 for none) or in none");
    }
  }
}

// What a detector brings to the combination at one mass.
struct AtMass {
  std::optional<Spectrum> signal;  // none: no signal expected, the detector drops out
  std::string reason;
};

}  // namespace

CombinedExclusion exclusion(std::span<const Detector> detectors, std::span<const double> masses_GeV,
                            const Halo& halo, const ExclusionOptions& options,
                            bool detector_bands) {
  check_detectors(detectors, options);
  const std::size_t nd = detectors.size();
  const std::size_t n = masses_GeV.size();
  const std::uint64_t experiments = options.experiments;

  // Progress over the pseudo-experiments of every curve: each detector's
  // own (with detector_bands), then the combined one, each a like share.
  const std::size_t phases = detector_bands ? nd + 1 : 1;
  const std::uint64_t share = std::max<std::uint64_t>(experiments * n, 1);
  const std::uint64_t whole = share * phases;
  std::mutex progress_mutex;
  const auto report = [&](std::size_t phase, std::uint64_t done, std::uint64_t total) {
    if (options.progress && total > 0) {
      options.progress(phase * share + done * share / total, whole);
    }
  };

  // Each detector's own curve is that of the detector alone; it checks the
  // halo, the masses and the options too. Without its bands an unknown
  // background plays no part in it.
  CombinedExclusion out;
  for (std::size_t d = 0; d < nd; ++d) {
    ExclusionOptions own = options;
    own.progress = [&, d](std::uint64_t done, std::uint64_t total) { report(d, done, total); };
    if (detector_bands) {
      out.detectors.push_back(exclusion(detectors[d], masses_GeV, halo, own));
      continue;
    }
    own.experiments = 0;
    Detector alone = detectors[d];
    if (!alone.background.known) alone.background = {};
    out.detectors.push_back(exclusion(alone, masses_GeV, halo, own));
  }

  Options single = options.limit;
  single.threads = 1;
  if (!single.tables) single.tables = Tables::standard();
  const bool known = detectors[0].background.known;
  std::vector<std::vector<double>> events(nd), background_fractions(nd);
  for (std::size_t d = 0; d < nd; ++d) {
    events[d] = detectors[d].events_keV;
    std::sort(events[d].begin(), events[d].end());
    if (known) {
      for (double e : events[d])
        background_fractions[d].push_back(detectors[d].background.spectrum->cdf(e));
    }
  }

  out.points.resize(n);
  std::vector<std::vector<AtMass>> at(n, std::vector<AtMass>(nd));
  std::vector<double> total_weight(n, 0.0);
  parallel::for_each(0, n, options.limit.threads, [&](std::uint64_t i, unsigned) {
    CombinedExclusionPoint& p = out.points[i];
    p.mass_GeV = masses_GeV[i];
    std::vector<DataSet> sets(nd);
    for (std::size_t d = 0; d < nd; ++d) {
      ExpectedSpectrum expected = expected_spectrum(detectors[d], p.mass_GeV, halo);
      DataSet& s = sets[d];
      s.name = detectors[d].name;
      if (expected.spectrum) {
        s.weight = expected.spectrum->total();
        s.positions = expected.spectrum->fractions(events[d]);
      } else {
        s.positions.assign(events[d].size(), 0.0);  // left out; counted in the note
      }
      if (known)
        s.background = Background{detectors[d].background.expected, background_fractions[d]};
      at[i][d] = {std::move(expected.spectrum), std::move(expected.reason)};
    }
    for (std::size_t d = 0; d < nd; ++d) {
      if (at[i][d].signal) continue;
      p.dropped.push_back(d);
      const std::size_t count = events[d].size();
      p.notes.push_back(named(detectors, d) + ": no signal expected (" + at[i][d].reason +
                        "), it takes no part (" + std::to_string(count) +
                        (count == 1 ? " event" : " events") + " left out)");
    }
    if (p.dropped.size() == nd) {
      p.sigma_limit_cm2 = kInfinity;
      p.mu_limit = kInfinity;
      p.reason = "no detector expects a signal at this mass";
      if (experiments > 0) p.expected_cm2.emplace().fill(kInfinity);
      return;
    }
    const CombinedLimit c = combined_limit(sets, single);
    const Result& r = c.limit;
    total_weight[i] = c.combination.total_weight;
    p.events_per_cm2 = c.combination.total_weight;
    p.mu_limit = r.mu;
    p.sigma_limit_cm2 = r.mu / p.events_per_cm2;
    p.status = r.status;
    p.root_path_differs = r.root_path_differs;
    p.root_path_mu = r.root_path_mu;
    p.several_roots = r.several_roots;
    p.has_interval = r.has_interval;
    if (r.has_interval) {
      // An end is an event (index 1..N on the axis) or an end of the axis:
      // the lower end of the first detector that takes part, the upper end
      // of the last.
      const Combination& comb = c.combination;
      const auto first = static_cast<std::size_t>(
          std::find_if(sets.begin(), sets.end(), [](const DataSet& s) { return s.weight > 0; }) -
          sets.begin());
      const auto last =
          nd - 1 -
          static_cast<std::size_t>(std::find_if(sets.rbegin(), sets.rend(),
                                                [](const DataSet& s) { return s.weight > 0; }) -
                                   sets.rbegin());
      const auto end = [&](std::int64_t index, std::size_t& detector, double& keV) {
        if (index <= 0) {
          detector = first;
          keV = detectors[first].range_keV.lo;
        } else if (static_cast<std::size_t>(index) > comb.positions.size()) {
          detector = last;
          keV = detectors[last].range_keV.hi;
        } else {
          const auto k = static_cast<std::size_t>(index - 1);
          detector = comb.data_set[k];
          keV = events[detector][comb.event[k]];
        }
      };
      end(r.interval.lower_index, p.interval_lower_detector, p.interval_lower_keV);
      end(r.interval.upper_index, p.interval_upper_detector, p.interval_upper_keV);
      p.interval_events = r.interval.events;
    }
  });
  if (experiments == 0) return out;

  // Experiment k draws detector d's background events from the stream
  // (seed, k, d): uniform in the background's fraction u, at the signal
  // fraction of the background's u-quantile (the signal's u itself when the
  // background is shaped like the signal), as exclusion does for one
  // detector (its stream is d = 0).
  constexpr std::uint64_t kBlock = 50;
  const std::uint64_t blocks = (experiments + kBlock - 1) / kBlock;
  std::vector<std::vector<double>> limits(n);
  std::uint64_t total = 0, done = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (total_weight[i] > 0) {
      limits[i].resize(experiments);
      total += experiments;
    }
  }
  parallel::for_each(0, n * blocks, options.limit.threads, [&](std::uint64_t j, unsigned) {
    const std::size_t i = j / blocks;
    if (total_weight[i] == 0) return;
    const std::uint64_t first = (j % blocks) * kBlock;
    const std::uint64_t last = std::min(first + kBlock, experiments);
    std::vector<DataSet> sets(nd);
    for (std::uint64_t k = first; k < last; ++k) {
      for (std::size_t d = 0; d < nd; ++d) {
        const Detector& det = detectors[d];
        const std::optional<Spectrum>& signal = at[i][d].signal;
        DataSet& s = sets[d];
        s.weight = signal ? signal->total() : 0.0;
        std::vector<double> u;
        if (det.background.expected > 0) {
          toys::Stream stream =
              toys::ExperimentKey{options.seed, toys::kSensitivityStream, d}.stream(k);
          toys::draw_arrivals(stream, det.background.expected, u);
        }
        s.positions.resize(u.size());
        for (std::size_t m = 0; m < u.size(); ++m) {
          const Spectrum* b = det.background.spectrum ? &*det.background.spectrum : nullptr;
          s.positions[m] = !signal ? 0.0 : b ? signal->cdf(b->quantile(u[m])) : u[m];
        }
        std::sort(s.positions.begin(), s.positions.end());
        if (known) s.background = Background{det.background.expected, std::move(u)};
      }
      limits[i][k] = combined_limit(sets, single).limit.mu;
    }
    if (options.progress) {
      const std::lock_guard lock(progress_mutex);
      done += last - first;
      report(phases - 1, done, total);
    }
  });
  for (std::size_t i = 0; i < n; ++i) {
    if (total_weight[i] == 0) continue;
    const Sensitivity s = summarize_limits(std::move(limits[i]), false);
    std::array<double, 5> q{};
    for (std::size_t k = 0; k < q.size(); ++k) q[k] = s.quantiles[k] / total_weight[i];
    out.points[i].expected_cm2 = q;
  }
  return out;
}

}  // namespace gaplimit::dm
