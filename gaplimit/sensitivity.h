#pragma once
/// @file
/// Expected sensitivity: the distribution of the upper limit over
/// background-only pseudo-experiments.
///
/// @code
///   gaplimit::PseudoExperiments model(20.0);        // 20 background events expected
///   gaplimit::SensitivityOptions opt;               // 1000 experiments, seed 0
///   gaplimit::Sensitivity s = gaplimit::expected_sensitivity(model, opt);
///   s.median();  s.band(1);  s.band(2);            // median, 1 and 2 sigma bands
/// @endcode
///
/// Experiment i has a Poisson number of background events, each uniform in the
/// background's cumulative fraction u; its signal fraction is the model's map of
/// u (the signal's cumulative fraction at the background's u-quantile). Its
/// draws come from the random stream (seed, i) alone, so any experiment can be
/// recomputed by itself, on any thread, in any shard of the index range.
///
/// Quantiles: type 7 of Hyndman and Fan (numpy's default), defined in
/// gaplimit/sensitivity/quantiles.h; the bands are at the normal one- and
/// two-sigma probabilities.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "gaplimit/gaplimit.h"

namespace gaplimit {

/// The largest expected background of the pseudo-experiments.
inline constexpr double kMaxExpectedBackground = 100000.0;

/// One background-only pseudo-experiment.
struct PseudoExperiment {
  std::vector<double> positions;             ///< signal fractions, ascending
  std::vector<double> background_fractions;  ///< background fractions, ascending, same length
};

/// The model of the background-only pseudo-experiments: the background's
/// expectation and where its events fall in the signal fraction.
class PseudoExperiments {
 public:
  /// The signal fraction at the background's cumulative fraction u in [0, 1];
  /// it must not decrease.
  using FractionMap = std::function<double(double)>;

  /// expected_background events on average (finite, 0..100000); signal_fraction
  /// empty: the background is shaped like the signal (the map is u itself).
  explicit PseudoExperiments(double expected_background, FractionMap signal_fraction = {});

  /// The background events expected in each experiment.
  double expected_background() const { return expected_; }

  /// Experiment `index` of stream `seed`: the events are the arrivals of a
  /// unit-rate Poisson process on [0, expected_background], t_k the sum of k
  /// exponentials -log(u_k), each at background fraction t_k / expected.
  PseudoExperiment draw(std::uint64_t seed, std::uint64_t index) const;

 private:
  double expected_;
  FractionMap signal_fraction_;
};

/// What expected_sensitivity and sensitivity_limits run.
struct SensitivityOptions {
  std::uint64_t experiments = 1000;  ///< experiments 0..experiments-1, at least 1
  std::uint64_t seed = 0;            ///< the random stream's key
  /// false (default): each limit treats the background as unknown (its events
  /// are data like any other); true: the limit is told the background's
  /// expectation and each event's background fraction.
  bool known_background = false;
  bool keep_limits = false;  ///< keep every limit in Sensitivity::limits
  /// cl, ifmin, tables and threads (the experiments' threads, 0 for the
  /// hardware's) of each limit; `background` must be empty.
  Options limit;
};

/// The normal probabilities of -2, -1, 0, 1 and 2 sigma.
inline constexpr std::array<double, 5> kBandProbabilities = {
    0.022750131948179209, 0.15865525393145705, 0.5, 0.84134474606854293, 0.97724986805182079};

/// The summary of the limits of the pseudo-experiments.
struct Sensitivity {
  std::uint64_t experiments = 0;                             ///< the number of experiments
  std::array<double, 5> probabilities = kBandProbabilities;  ///< those of the quantiles
  std::array<double, 5> quantiles{};                         ///< of the limits, at `probabilities`
  double mean = 0;                                           ///< mean limit
  std::vector<double> limits;                                ///< by experiment index, when kept

  /// The median limit.
  double median() const { return quantiles[2]; }
  /// The central band of `sigmas` (1 or 2) normal sigmas: its lower and upper limit.
  std::pair<double, double> band(int sigmas) const;
};

/// The limits of experiments first..last-1, in index order; computed on
/// options.limit.threads threads, the same bits for any thread count.
std::vector<double> sensitivity_limits(const PseudoExperiments& model,
                                       const SensitivityOptions& options, std::uint64_t first,
                                       std::uint64_t last);

/// The limits of experiments drawn beforehand, in their order, on
/// options.limit.threads threads: for a model that cannot be evaluated on many
/// threads at once (one that calls into an interpreter, say). The same bits as
/// sensitivity_limits for the same experiments.
std::vector<double> limits_of_experiments(std::vector<PseudoExperiment> drawn,
                                          double expected_background,
                                          const SensitivityOptions& options);

/// The quantiles and mean of limits from one run or from merged shards (any
/// order: the result depends only on the values). `keep` stores the limits as
/// given.
Sensitivity summarize_limits(std::vector<double> limits, bool keep);

/// Every experiment of options, summarized.
Sensitivity expected_sensitivity(const PseudoExperiments& model, const SensitivityOptions& options);

}  // namespace gaplimit
