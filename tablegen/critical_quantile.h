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

namespace gaplimit::tablegen {

struct CriticalSample {
  std::span<const double> descending;  // statistics of the experiments with events
  std::size_t empty = 0;               // experiments without events
  std::size_t total() const { return descending.size() + empty; }
};

// Exclusions allowed among `total` experiments: floor((1 - cl) total), with a
// margin for the rounding of the decimal level (0.1 * 200000 is 20000).
std::size_t allowed_exclusions(double cl, std::size_t total);

// True when an experiment without events excludes mu at level cl.
bool empty_excludes(double mu, double cl);

// The critical value. 1 (above every confidence value) when the empty
// experiments alone use up the budget; 0 when no experiment with events
// needs to be kept from excluding (the routine raises it to CL).
double critical_value(const CriticalSample& sample, double mu, double cl);

}  // namespace gaplimit::tablegen
