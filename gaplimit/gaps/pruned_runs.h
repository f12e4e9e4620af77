#pragma once
// The shape of the pruned gap kernels (max_gaps.cpp, seeded_weighted_gaps.cpp):
// tiles of kTile m, handed out to the pool by over_m, each m's lower ends in
// runs of `stride` lines with one bound each, the runs whose bound is above
// the largest value so far looked at in short runs with their own bounds.
// Which runs are cut off never changes a result, only its cost.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps::pruning {

// m per pruned tile: a multiple of every width, and as many accumulators as
// the widest holds in a few registers.
inline constexpr std::size_t kTile = 16;
// Runs whose bound is above the largest value so far are looked at in short
// runs of this many lines, each with its own bound: next to the largest line
// the lines differ little, so that only short runs are cut off there.
inline constexpr std::size_t kShortRun = 32;
// The lines of a run: the first pass costs one line per run for every m of
// the tile, and a longer run is cut off less often (its bound lies about its
// length in typical gaps above its lines). Both lengths measured best among
// 32..512 and 4..32 at N = 10^4 to 149,999.
inline constexpr std::size_t kRun = 128;
// The weighted form below kWeightedLongRunEvents events: runs of 32 lines,
// short runs of 8. Measured at N = 4000 to 70,000 (w = 0.1): a third less
// time at 10^4, the same at about 50,000, slower above.
inline constexpr std::size_t kWeightedRun = 32;
inline constexpr std::size_t kWeightedShortRun = 8;

// The run length of the pruned tile at m0 over n events; zero when the tile
// has too few lines to gain from pruning.
inline std::size_t stride(std::int64_t n, std::int64_t m0, std::size_t run = kRun,
                          std::size_t short_run = kShortRun) {
  const std::int64_t common = n - (m0 + static_cast<std::int64_t>(kTile) - 1) + 1;
  if (common < 256) return 0;
  return std::min<std::size_t>(run, static_cast<std::size_t>(common / 8) / short_run * short_run);
}

// The same for the weighted kernel, whose runs are shorter below
// min_long_runs events. The kernel takes short runs of kShortRun for a stride
// above kWeightedRun, of kWeightedShortRun otherwise (each divides its stride).
inline std::size_t weighted_stride(std::int64_t n, std::int64_t m0, std::int64_t min_long_runs) {
  if (n < min_long_runs) return stride(n, m0, kWeightedRun, kWeightedShortRun);
  return stride(n, m0);
}

// For m = m_begin..m_end-1: whole blocks of `block` m (m0 = m_begin,
// m_begin + block, ...) go to pass(m0), the m after the last whole block to
// one(m). Blocks are handed out from the smallest m on, the longest first,
// which keeps the threads evenly loaded. Templates, not std::function: a
// call on a few events must not allocate.
template <class Pass, class One>
void over_m(std::int64_t n, std::int64_t m_begin, std::int64_t m_end, std::size_t block,
            ThreadPool* pool, std::int64_t min_parallel, const Pass& pass, const One& one) {
  const auto b = static_cast<std::int64_t>(block);
  const std::int64_t whole = (m_end - m_begin) / b;
  const std::int64_t first_single = m_begin + whole * b;
  const auto tasks = static_cast<std::size_t>(whole + (first_single < m_end ? 1 : 0));
  const auto task = [&](std::size_t k) {
    const auto kk = static_cast<std::int64_t>(k);
    if (kk < whole) {
      pass(m_begin + kk * b);
    } else {
      for (std::int64_t m = first_single; m < m_end; ++m) one(m);
    }
  };
  if (pool != nullptr && pool->size() > 1 && n >= min_parallel) {
    pool->parallel_for(tasks, task, min_parallel == 0 ? 0 : threads_for_events(n));
  } else {
    for (std::size_t k = 0; k < tasks; ++k) task(k);
  }
}

}  // namespace gaplimit::gaps::pruning
