/*
 * Spreads a half-open range of indices over a thread pool, shifting the pool's zero-based k by
 * first and passing on its slot.
 */
#include "gaplimit/toys/runner.h"

#include <algorithm>

#include "gaplimit/solver/thread_pool.h"

namespace gaplimit::toys {

unsigned thread_count(unsigned requested, std::uint64_t count) {
  const unsigned t = solver::resolve_threads(requested);
  // At least one, even for no items; std::clamp needs t >= 1 here.
  return static_cast<unsigned>(std::clamp<std::uint64_t>(count, 1, t));
}

void run_experiments(std::uint64_t first, std::uint64_t last, unsigned threads,
                     const ExperimentBody& body, const ExperimentDone& progress) {
  // Also keeps last - first from wrapping below zero.
  if (last <= first) return;
  solver::ThreadPool pool(thread_count(threads, last - first));
  pool.parallel_for_slots(last - first, [&](std::size_t k, unsigned slot) {
    const std::uint64_t i = first + k;
    body(i, slot);
    if (progress) progress(i);
  });
}

}  // namespace gaplimit::toys
