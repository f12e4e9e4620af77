#pragma once
// The law of the largest intervals by conditioning on the number of events.
// Given n, the largest interval f_m does not depend on mu, so one sample per n
// serves every mu with exact Poisson weights:
//   C_m(mu t, mu) = sum_{n > m} P(n; mu) P(f_m < t | n).
// Each P(f_m < t | n) is a histogram of f_m on `bins` equal bins of [0, 1],
// taken as uniform within a bin (so every CDF is piecewise linear on the grid
// t_j = j / bins). With 16384 bins and n <= 130 a bin is below 1/100 of the
// spread of f_m, and the grid adds under 1e-5 to any probability.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tablegen/generator.h"

namespace gaplimit::tablegen {

struct IntervalLawShape {
  std::size_t n_max = 0;  // event counts 1..n_max are simulated (record r is n = r + 1)
  std::size_t m_max = 0;  // m = 0..min(n - 1, m_max) are kept
  std::size_t bins = 0;
};

// Simulates `experiments` experiments with n events (stream record n,
// experiment e) and returns their histograms: for m = 0..min(n - 1, m_max):
// lo, hi, then the counts of bins lo..hi (the bins outside are empty).
Payload simulate_interval_histograms(std::uint64_t seed, std::uint64_t stream, std::size_t n,
                                     std::uint64_t experiments, const IntervalLawShape& shape);
// The same for the experiments [first, last) only.
Payload simulate_interval_histograms(std::uint64_t seed, std::uint64_t stream, std::size_t n,
                                     std::uint64_t first, std::uint64_t last,
                                     const IntervalLawShape& shape);
// The histograms of all the parts' experiments together, in the same form
// (the counts add exactly, so any split gives the whole run's histograms).
Payload merge_interval_histograms(const std::vector<Payload>& parts, std::size_t n,
                                  const IntervalLawShape& shape);

// Cost of one experiment with n events, in arbitrary units.
double interval_histogram_cost(std::size_t n, const IntervalLawShape& shape);

class IntervalLaw {
 public:
  // records[r] from simulate_interval_histograms for n = r + 1.
  IntervalLaw(const std::vector<Payload>& records, const IntervalLawShape& shape);

  const IntervalLawShape& shape() const { return shape_; }
  // P(f_m < j / bins | n); 0 when n <= m (then f_m = 1).
  double conditional_cdf(std::size_t m, std::size_t n, std::size_t j) const;
  // sum_n weights[n] P(f_m < t | n) at t = j / bins (weights[n] for n = 0..n_max).
  double mixture_at(std::size_t m, std::size_t j, const std::vector<double>& weights) const;
  // The same at any t in [0, 1], linear within a bin.
  double mixture(std::size_t m, double t, const std::vector<double>& weights) const;
  // The t with mixture(m, t) = c; c must lie below mixture_at(m, bins).
  double quantile(std::size_t m, double c, const std::vector<double>& weights) const;

 private:
  struct Cdf {
    std::size_t lo = 0;       // cum(j) = 0 for j <= lo
    std::vector<double> cum;  // cum(j) for j = lo..lo + cum.size() - 1, then 1
  };
  const Cdf& cdf_of(std::size_t m, std::size_t n) const {
    return cdfs_[(n - 1) * (shape_.m_max + 1) + m];
  }

  IntervalLawShape shape_;
  std::vector<Cdf> cdfs_;  // (n - 1) * (m_max + 1) + m
};

}  // namespace gaplimit::tablegen
