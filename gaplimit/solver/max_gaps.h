#pragma once
// The maximum gaps: for positions P(0..N+1) (P(0) = 0, P(N+1) = 1 in use) and
// m = 0..N, f(m) is the largest P(i+m+1) - P(i) over i = 0..N-m, starting from
// 0, so that a negative or not-a-number difference never becomes a gap. f(m)
// is the largest fraction of the expectation in one interval that holds
// exactly m events; f(N) = 1.
//
// The maximum of a set is exact and does not depend on the order of the
// comparisons, so the fast kernel (vectors of differences, independent
// accumulators, eight m per pass over the positions; four-wide AVX2 where the
// processor has it, two-wide SSE2 otherwise) gives bit for bit what the plain
// loop gives.
#include <cstdint>
#include <span>

namespace gaplimit::solver {

// f(m) for one m; positions holds P(0..N+1) (size N + 2), 0 <= m <= N.
double max_gap(std::span<const double> positions, std::int64_t m);

// f(0..N) into gaps (size at least N + 1).
void max_gaps(std::span<const double> positions, std::span<double> gaps);

// The form with a background: the largest, over i = 0..N-m and starting from
// 0, of (FB(i+m+1) - FB(i)) w + (1 - w) (FC(i+m+1) - FC(i)), the fraction of
// the total expectation (signal and background, w = muB / mu) in the interval.
double max_gap_weighted(std::span<const double> fc, std::span<const double> fb, std::int64_t m,
                        double w);

// The plain one-accumulator loop, kept as the reference for the kernel.
double max_gap_plain(std::span<const double> positions, std::int64_t m);

namespace detail {
// max_gaps with the baseline kernel whatever the processor, so that tests and
// benchmarks reach it on machines with AVX2.
void max_gaps_baseline(std::span<const double> positions, std::span<double> gaps);
double max_gap_weighted_baseline(std::span<const double> fc, std::span<const double> fb,
                                 std::int64_t m, double w);
}  // namespace detail

}  // namespace gaplimit::solver
