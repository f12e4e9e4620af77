#pragma once
// The maximum gaps: for positions P(0..N+1) (P(0) = 0, P(N+1) = 1 in use) and
// m = 0..N, f(m) is the largest P(i+m+1) - P(i) over i = 0..N-m, starting from
// 0, so that a negative or not-a-number difference never becomes a gap. f(m)
// is the largest fraction of the expectation in one interval that holds
// exactly m events; f(N) = 1.
//
// The maximum of a set is exact and does not depend on the order of the
// comparisons, so the fast kernels (vectors of differences, one accumulator
// per m of a block of m that share their loads; two-wide SSE2, four-wide AVX2
// or eight-wide AVX-512, chosen at run time by what the processor has) give
// bit for bit what the plain loop gives, on any number of threads: each f(m)
// is computed whole by one thread. The form with a background rounds every
// product and sum as written (no fused multiply-add), as the plain loop does.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "gaplimit/gaps/isa.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps {

using parallel::ThreadPool;

// Below this many events the kernels use one thread: the loop is then over in
// a few tens of microseconds, about what handing it to the workers costs.
inline constexpr std::int64_t kParallelMinEvents = 2000;
// Above it, one thread per this many events at most (all of them from
// 1000 times the pool size on), so that waking threads never costs more
// than they bring.
inline constexpr std::int64_t kEventsPerThread = 1000;
// The threads a kernel over n events may use.
inline unsigned threads_for_events(std::int64_t n) {
  return n < 2 * kEventsPerThread
             ? 1u
             : static_cast<unsigned>(std::min<std::int64_t>(n / kEventsPerThread, 1 << 16));
}

// From this many events on, the kernels prune, where the positions are finite
// and ascending (and, for the form with a background, 0 <= w <= 1): the lines
// of a run whose bound shows that none of them can be the largest are not
// evaluated. The maximum is that of the same values, so the result does not
// change; below this size the plain blocks are as fast. The form with a
// background costs more per line, so that pruning pays from fewer events.
inline constexpr std::int64_t kPruneMinEvents = 20000;
inline constexpr std::int64_t kWeightedPruneMinEvents = 4000;
// From this many events on the weighted pruned kernel takes the plain one's
// run lengths; below, shorter ones.
inline constexpr std::int64_t kWeightedLongRunEvents = 50000;

// f(m) for one m; positions holds P(0..N+1) (size N + 2), 0 <= m <= N.
double max_gap(std::span<const double> positions, std::int64_t m);

// f(0..N) into gaps (size at least N + 1); over the pool's threads when pool
// is given and N is at least kParallelMinEvents.
void max_gaps(std::span<const double> positions, std::span<double> gaps,
              ThreadPool* pool = nullptr);

// The form with a background: the largest, over i = 0..N-m and starting from
// 0, of (FB(i+m+1) - FB(i)) w + (1 - w) (FC(i+m+1) - FC(i)), the fraction of
// the total expectation (signal and background, w = muB / mu) in the interval.
double max_gap_weighted(std::span<const double> fc, std::span<const double> fb, std::int64_t m,
                        double w);

// The weighted gaps of m = m_begin..m_end-1 into gaps[m] (size at least
// m_end, m_end <= N + 1), blocked over m and, as max_gaps, over the pool.
void max_gaps_weighted(std::span<const double> fc, std::span<const double> fb, double w,
                       std::int64_t m_begin, std::int64_t m_end, std::span<double> gaps,
                       ThreadPool* pool = nullptr);

// Whether max_gaps_weighted prunes for these positions and this w.
bool prunes_weighted(std::span<const double> fc, std::span<const double> fb, double w,
                     std::int64_t min_pruned = kWeightedPruneMinEvents);

// Whether fc and fb are both finite and ascending, as pruning needs: a caller
// with many calls over the same positions finds it once and passes it to the
// two forms below, which are the ones above without that look at every event.
bool ascending_positions(std::span<const double> fc, std::span<const double> fb);
bool prunes_weighted(std::int64_t n, double w, bool ascending,
                     std::int64_t min_pruned = kWeightedPruneMinEvents);
void max_gaps_weighted(std::span<const double> fc, std::span<const double> fb, double w,
                       std::int64_t m_begin, std::int64_t m_end, std::span<double> gaps,
                       ThreadPool* pool, bool ascending);

// The plain one-accumulator loop, kept as the reference for the kernel.
double max_gap_plain(std::span<const double> positions, std::int64_t m);

namespace detail {
// The kernels of one width whatever the processor (isa must be one it runs),
// so that tests and benchmarks reach every width.
// min_pruned moves the size from which they prune.
void max_gaps_isa(std::span<const double> positions, std::span<double> gaps, Isa isa,
                  ThreadPool* pool = nullptr, std::int64_t min_parallel = kParallelMinEvents,
                  std::int64_t min_pruned = kPruneMinEvents);
void max_gaps_weighted_isa(std::span<const double> fc, std::span<const double> fb, double w,
                           std::int64_t m_begin, std::int64_t m_end, std::span<double> gaps,
                           Isa isa, ThreadPool* pool = nullptr,
                           std::int64_t min_parallel = kParallelMinEvents,
                           std::int64_t min_pruned = kWeightedPruneMinEvents,
                           std::optional<bool> ascending = std::nullopt,
                           std::int64_t min_long_runs = kWeightedLongRunEvents);
double max_gap_weighted_isa(std::span<const double> fc, std::span<const double> fb, std::int64_t m,
                            double w, Isa isa);
void max_gaps_baseline(std::span<const double> positions, std::span<double> gaps);
double max_gap_weighted_baseline(std::span<const double> fc, std::span<const double> fb,
                                 std::int64_t m, double w);
}  // namespace detail

}  // namespace gaplimit::gaps
