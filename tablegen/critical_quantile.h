#pragma once
// The critical value at level CL from a sample of experiments at expectation
// mu: the smallest c with P(exclusion) <= 1 - CL on the empirical
// distribution, an experiment excluding mu when its statistic exceeds c. An
// experiment without events excludes mu exactly when mu > ln(1/(1 - CL)), the
// limit the program gives it, whatever c is.
//
// With the statistics sorted in descending order s[0] >= s[1] >= ..., and A
// the exclusions left to the experiments with events, c = s[A]: no more than
// A values lie strictly above it, and any smaller c admits s[A] and its ties.
// The law has atoms (a Poisson bound at f = 1 for every count), so c often
// sits on an atom; it is never smoothed across one.
#include <cstddef>
#include <span>
#include <utility>

namespace gaplimit::tablegen {

struct CriticalSample {
  std::span<const double> descending;  // statistics of the experiments with events
  std::size_t empty = 0;               // experiments without events
  // Optional, aligned with descending: experiment i fails to cover mu whatever
  // c is when below[i] > below_threshold (it excludes an expectation under a
  // switch of the statistic, see critical_value_job.h).
  std::span<const double> below = {};
  double below_threshold = 0.0;

  std::size_t total() const { return descending.size() + empty; }
  bool fails_anyway(std::size_t i) const { return !below.empty() && below[i] > below_threshold; }
};

// Exclusions allowed among `total` experiments: floor((1 - cl) total), with a
// margin for the rounding of the decimal level (0.1 * 200000 is 20000).
std::size_t allowed_exclusions(double cl, std::size_t total);

// True when an experiment without events excludes mu at level cl.
bool empty_excludes(double mu, double cl);

// The critical value: the statistic of the (A + 1)-th largest experiment
// among those that can still cover, A being the budget less the experiments
// that fail anyway. 1 (above every confidence value) when those alone use up
// the budget; 0 when no experiment needs to be kept from excluding (the
// routine raises it to CL). Without below, only descending[0..A] is read:
// the values after the largest budget need not be in order.
double critical_value(const CriticalSample& sample, double mu, double cl);

// Without below: the one position of descending that critical_value reads
// (descending.size() when it reads none). It depends on the counts alone.
std::size_t critical_position(const CriticalSample& sample, double mu, double cl);

// Puts at each of the positions (ascending, each below values.size()) the
// value a descending sort would put there: critical_value then reads what it
// would read from the sorted sample, at the cost of a few selections instead
// of a sort.
void select_descending(std::span<double> values, std::span<const std::size_t> positions);

// With below: (statistic, below) pairs whose leading `count` get the order of
// a descending sort and the rest follow in any order. critical_value reads
// no further than its budget, so count = budget + 1 at the lowest level
// gives it what the sorted pairs give.
void order_leading(std::span<std::pair<double, double>> pairs, std::size_t count);

}  // namespace gaplimit::tablegen
