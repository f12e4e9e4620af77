/*
 * Builds the distribution of the largest intervals from simulated experiments and inverts it. For
 * a fixed n, experiments are counted into one histogram per m and packed into a flat list of
 * numbers; lists from separate ranges of experiments can be merged into one of the same form. The
 * class turns one such list per n into cumulative curves, mixes them over n with the caller's
 * weights, and finds quantiles of the mixture by bisection. Packing, merging and the constructor
 * must agree on the layout, and n and the shape must be the same on both sides since the list does
 * not carry them.
 */
#include "tablegen/interval_law.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

#include "gaplimit/gaps/padded_max_gaps.h"
#include "tablegen/histogram_bins.h"
#include "tablegen/random_stream.h"
#include "tablegen/signal_experiment.h"

namespace gaplimit::tablegen {

double interval_histogram_cost(std::size_t n, const IntervalLawShape& shape) {
  const auto nd = static_cast<double>(n);
  const auto kept = static_cast<double>(std::min(n, shape.m_max + 1));
  return nd * (kept + 12.0);  // windows, plus the exponentials
}

namespace {

// lo, hi, then the counts of bins lo..hi, for each kept m.
template <typename Count>
Payload pack_histograms(const std::vector<Count>& counts, std::size_t kept, std::size_t bins) {
  // Counts 0, 0, 3, 0, 5, 0 become 2, 4, 3, 0, 5: the empty ends are cut, but empty bins between
  // lo and hi stay.
  Payload out;
  for (std::size_t m = 0; m < kept; ++m) {
    const Count* c = counts.data() + m * bins;
    std::size_t lo = 0;
    while (lo < bins && c[lo] == 0) ++lo;
    std::size_t hi = bins - 1;
    while (hi > lo && c[hi] == 0) --hi;
    // A row without counts cannot be packed, so an empty range of experiments ends here.
    if (lo == bins) throw std::runtime_error("no experiments in an interval histogram");
    out.push_back(static_cast<double>(lo));
    out.push_back(static_cast<double>(hi));
    for (std::size_t b = lo; b <= hi; ++b) out.push_back(static_cast<double>(c[b]));
  }
  return out;
}

}  // namespace

Payload simulate_interval_histograms(std::uint64_t seed, std::uint64_t stream, std::size_t n,
                                     std::uint64_t experiments, const IntervalLawShape& shape) {
  return simulate_interval_histograms(seed, stream, n, 0, experiments, shape);
}

Payload simulate_interval_histograms(std::uint64_t seed, std::uint64_t stream, std::size_t n,
                                     std::uint64_t first, std::uint64_t last,
                                     const IntervalLawShape& shape) {
  // With n events only m < n has an interval to measure, hence the smaller of the two.
  const std::size_t kept = std::min(n, shape.m_max + 1);
  const std::size_t bins = shape.bins;
  // An experiment adds one to a single bin of each m, so a range of fewer than 2^32 experiments
  // cannot overflow a count.
  std::vector<std::uint32_t> counts(kept * bins, 0);
  // The boundaries, padded for padded_max_gaps, whose maxima are those of
  // largest_intervals; histogram_bins divides them by cum[n+1] as
  // largest_intervals does and takes the bin of each f_m as a scalar would.
  std::vector<double> cum(n + 2 + gaps::kBoundaryPadding);
  // This vector has the name of the namespace, but a name before :: is looked up only among
  // namespaces and types, so the gaps:: calls below still reach the namespace.
  std::vector<double> gaps(kept);
  std::vector<std::uint32_t> bin(kept);
  if (bins > kMaxBins) throw std::invalid_argument("interval histograms: too many bins");
  const std::span<double> drawn(cum.data(), n + 2);
  for (std::uint64_t e = first; e < last; ++e) {
    // The stream is keyed by the experiment's own number, not by its place in the range, so
    // splitting a run does not change the draws.
    RandomStream rs(seed, stream, n, e);
    draw_boundaries(rs, n, drawn);
    // The padding depends on the boundaries just drawn, so it is set again for each experiment
    // before the maxima are taken.
    gaps::pad_boundaries(cum, n);
    gaps::padded_max_gaps(cum, n, kept, gaps);
    histogram_bins(gaps, cum[n + 1], bins, bin);
    for (std::size_t m = 0; m < kept; ++m) ++counts[m * bins + bin[m]];
  }
  return pack_histograms(counts, kept, bins);
}

Payload merge_interval_histograms(const std::vector<Payload>& parts, std::size_t n,
                                  const IntervalLawShape& shape) {
  const std::size_t kept = std::min(n, shape.m_max + 1);
  const std::size_t bins = shape.bins;
  // Whole numbers below 2^53 add exactly in doubles.
  std::vector<double> counts(kept * bins, 0.0);
  for (const Payload& p : parts) {
    std::size_t pos = 0;
    for (std::size_t m = 0; m < kept; ++m) {
      if (pos + 2 > p.size()) throw std::runtime_error("interval histograms: truncated part");
      const auto lo = static_cast<std::size_t>(p[pos]);
      const auto hi = static_cast<std::size_t>(p[pos + 1]);
      pos += 2;
      // hi < lo is tested first, since hi - lo + 1 would wrap otherwise.
      if (hi < lo || hi >= bins || pos + (hi - lo + 1) > p.size()) {
        throw std::runtime_error("interval histograms: malformed part");
      }
      // Parts 2, 3, 4, 1 and 3, 5, 2, 0, 7 give bins 2 to 5 with 4, 3, 0, 7, so the merged range
      // can be wider than either part.
      for (std::size_t b = lo; b <= hi; ++b) counts[m * bins + b] += p[pos + b - lo];
      pos += hi - lo + 1;
    }
  }
  return pack_histograms(counts, kept, bins);
}

// The slots with m >= n stay empty; conditional_cdf returns before it would look at them.
IntervalLaw::IntervalLaw(const std::vector<Payload>& records, const IntervalLawShape& shape)
    : shape_(shape), cdfs_(shape.n_max * (shape.m_max + 1)) {
  if (records.size() != shape.n_max) throw std::runtime_error("interval law: wrong record count");
  for (std::size_t n = 1; n <= shape.n_max; ++n) {
    const Payload& p = records[n - 1];
    std::size_t pos = 0;
    const std::size_t kept = std::min(n, shape.m_max + 1);
    for (std::size_t m = 0; m < kept; ++m) {
      if (pos + 2 > p.size()) throw std::runtime_error("interval law: truncated record");
      const auto lo = static_cast<std::size_t>(p[pos]);
      const auto hi = static_cast<std::size_t>(p[pos + 1]);
      pos += 2;
      if (hi < lo || hi >= shape.bins || pos + (hi - lo + 1) > p.size()) {
        throw std::runtime_error("interval law: malformed record");
      }
      double total = 0.0;
      for (std::size_t b = lo; b <= hi; ++b) total += p[pos + b - lo];
      Cdf& cdf = cdfs_[(n - 1) * (shape.m_max + 1) + m];
      cdf.lo = lo;
      // One entry more than there are bins, since the values belong to bin edges: lo = 2 with
      // counts 3, 0, 5 gives 0, 0.375, 0.375, 1 at edges 2 to 5.
      cdf.cum.resize(hi - lo + 2);
      double run = 0.0;
      cdf.cum[0] = 0.0;
      for (std::size_t b = lo; b <= hi; ++b) {
        run += p[pos + b - lo];
        cdf.cum[b - lo + 1] = run / total;
      }
      cdf.cum.back() = 1.0;
      pos += hi - lo + 1;
    }
    // Left-over numbers mean that the record was made for another shape, for example a larger
    // m_max.
    if (pos != p.size()) throw std::runtime_error("interval law: record too long");
  }
}

double IntervalLaw::conditional_cdf(std::size_t m, std::size_t n, std::size_t j) const {
  // Must come first: it also catches n = 0, for which the index n - 1 would wrap.
  if (n <= m) return 0.0;
  if (m > shape_.m_max || n > shape_.n_max) throw std::out_of_range("interval law: m or n");
  const Cdf& c = cdf_of(m, n);
  if (j <= c.lo) return 0.0;
  const std::size_t k = j - c.lo;
  return k < c.cum.size() ? c.cum[k] : 1.0;
}

double IntervalLaw::mixture_at(std::size_t m, std::size_t j,
                               const std::vector<double>& weights) const {
  double sum = 0.0;
  for (std::size_t n = m + 1; n <= shape_.n_max; ++n) sum += weights[n] * conditional_cdf(m, n, j);
  return sum;
}

double IntervalLaw::mixture(std::size_t m, double t, const std::vector<double>& weights) const {
  const auto bins = static_cast<double>(shape_.bins);
  const double u = std::clamp(t, 0.0, 1.0) * bins;
  // Held to the last bin so that j + 1 is still an edge: t = 1 gives j = bins - 1 and w = 1. With
  // 4 bins, t = 0.6 gives u = 2.4, so edges 2 and 3 weigh 0.6 and 0.4.
  const auto j = std::min(static_cast<std::size_t>(u), shape_.bins - 1);
  const double w = u - static_cast<double>(j);
  return (1.0 - w) * mixture_at(m, j, weights) + w * mixture_at(m, j + 1, weights);
}

// Bisection keeps mixture_at(lo) < c <= mixture_at(hi), which relies on weights that are not
// negative. It starts true because the mixture is 0 at edge 0 and c is checked to be positive and
// below the top value; the negated tests reject a NaN too.
double IntervalLaw::quantile(std::size_t m, double c, const std::vector<double>& weights) const {
  std::size_t lo = 0;  // mixture_at(lo) < c
  std::size_t hi = shape_.bins;
  double chi = mixture_at(m, hi, weights);
  if (!(c > 0.0) || !(c < chi)) throw std::domain_error("interval law: level out of range");
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    const double cm = mixture_at(m, mid, weights);
    if (cm < c) {
      lo = mid;
    } else {
      hi = mid;
      chi = cm;
    }
  }
  const double clo = mixture_at(m, lo, weights);
  // The two ends differ, since chi >= c > clo, so the division is defined. With 0.2 and 0.8 at
  // edges 2 and 3 of 4 bins, c = 0.5 gives w = 0.5 and t = 0.625.
  const double w = (c - clo) / (chi - clo);
  return (static_cast<double>(lo) + w) / static_cast<double>(shape_.bins);
}

}  // namespace gaplimit::tablegen
