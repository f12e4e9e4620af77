#pragma once
// The deterministic runner of pseudo-experiments: body(i, slot) for every
// index i in [first, last), each exactly once, on a pool of threads. Each
// index writes only its own output and draws from its own stream, so the
// results do not depend on the thread count. When bodies throw, no new
// indices start and the exception of the lowest failing index is rethrown,
// whatever the threads; progress(i) is told of every finished index (from the
// thread that ran it, so it must be safe on many threads).
#include <cstdint>
#include <functional>

namespace gaplimit::toys {

// The threads that `count` items use: `requested`, or the hardware's when 0;
// never more than the items, nor than solver::kMaxThreads.
unsigned thread_count(unsigned requested, std::uint64_t count);

// slot < thread_count(threads, last - first) tells the threads apart, for
// per-thread scratch (a solver context, buffers); the calling thread is 0.
using ExperimentBody = std::function<void(std::uint64_t index, unsigned slot)>;
using ExperimentDone = std::function<void(std::uint64_t index)>;

void run_experiments(std::uint64_t first, std::uint64_t last, unsigned threads,
                     const ExperimentBody& body, const ExperimentDone& progress = {});

}  // namespace gaplimit::toys
