#pragma once
// The weighted gaps of sorted positions at one w, started from the lines that
// held the largest values at an earlier w of the same case.
//
// The pruned kernel of max_gaps_weighted finds, for each m, a first floor
// from a sample of the lines (every stride-th), and then evaluates only the
// runs of lines whose bound rises above the floor. Between the calls of a
// root search only w moves, and mostly by little, so that the line that was
// the largest at the w before is at or next to the top again: its value alone
// is a floor as high as the sample's, for one line instead of N / stride.
// Here each m starts from the value of its line of the call before (and, when
// asked, of the kernel's sample), runs the kernel's bound pass from there
// (first over outer runs of two runs, which a floor near the top mostly
// leaves out whole), and writes for the next call the line that gave the
// largest value.
//
// Exact whatever the seeds. With positions finite and ascending and 0 <= w,
// 1 - w, every rounded step of the form (a difference, a product by w or
// 1 - w, the sum) is monotone in the upper end and antitone in the lower
// one, so that the value of the line from the lowest lower end of a run of
// lines to the highest upper end, its bound, is at least the rounded value
// of each of its lines; this holds for runs of any length, the outer ones as
// well. Every floor is the value of a line of the same m at the same w, with
// the kernel's formula, or 0, and only rises; a run is left out only when
// its bound does not exceed the floor at that time, so all of its lines are
// at most the final floor. The result, the largest of 0 and of the values
// evaluated, is therefore the largest of 0 and of all the values:
// max_gap_weighted(fc, fb, m, w) bit for bit. A seed that is no line of m
// (above N - m, or kNoLine) is ignored.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps {

using parallel::ThreadPool;

// No line known for this m.
inline constexpr std::uint32_t kNoLine = 0xffffffffu;
// The sample of the kernel's own run length, for lines from a w far off.
inline constexpr std::size_t kKernelSample = ~std::size_t{0};

// For fc, fb (N + 2 each) and w where prunes_weighted holds (the caller has
// checked): gaps[m] = max_gap_weighted(fc, fb, m, w) for m = m_begin ..
// m_end - 1. lines (size at least m_end) holds on entry, for each m, a lower
// index i of a line to start from (or kNoLine); on return, for the m of the
// pruned tiles, one whose value is gaps[m] (kNoLine when no line beats 0),
// and what it held for the others. sample adds every sample-th line to the
// start (kKernelSample: the kernel's own sample); with 0, a tile whose lines
// are not all known takes the kernel's own sample. Over the pool as max_gaps_weighted;
// min_parallel and min_long_runs move the sizes from which it uses the pool
// and the long runs, as they do for detail::max_gaps_weighted_isa.
void seeded_gaps_weighted(std::span<const double> fc, std::span<const double> fb, double w,
                          std::int64_t m_begin, std::int64_t m_end, std::span<double> gaps,
                          std::span<std::uint32_t> lines, ThreadPool* pool = nullptr,
                          std::size_t sample = 0, Isa isa = best_isa(),
                          std::int64_t min_parallel = kParallelMinEvents,
                          std::int64_t min_long_runs = kWeightedLongRunEvents);

// The same one tile at a time, for the envelope (weighted_gap_envelope.h):
// the kSeededTile m from m0 (a multiple of it), where tile_prunes holds.
inline constexpr std::int64_t kSeededTile = 16;
bool tile_prunes(std::int64_t n, std::int64_t m0,
                 std::int64_t min_long_runs = kWeightedLongRunEvents);
// extra, when not null, holds a second line per m to start from.
void seeded_tile_gaps(std::span<const double> fc, std::span<const double> fb, double w,
                      std::int64_t m0, double* gaps, std::uint32_t* lines,
                      const std::uint32_t* extra = nullptr, std::size_t sample = 0,
                      Isa isa = best_isa(), std::int64_t min_long_runs = kWeightedLongRunEvents);

// For the tile at m0 and wa, wb in [0, 1]: the lower indices i of the lines of
// m0 + t whose value reaches floor_a[t] at wa or floor_b[t] at wb, ascending,
// into kept[t] (the first room[t] of them), found[t] their count (all of
// them); the very set that the test line by line keeps. A run of lines whose bounds at wa and at
// wb (each at least every rounded value of the run there, as above) are both
// below their floors holds none of them, and is left out.
void band_tile(std::span<const double> fc, std::span<const double> fb, std::int64_t m0, double wa,
               double wb, const double* floor_a, const double* floor_b, std::uint32_t* const* kept,
               const std::size_t* room, std::size_t* found, Isa isa = best_isa(),
               std::int64_t min_long_runs = kWeightedLongRunEvents);

}  // namespace gaplimit::gaps
