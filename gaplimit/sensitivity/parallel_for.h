#pragma once
// Runs body(i) for every i in [first, last) on a few threads. Each index is
// run exactly once and writes only its own output, so the results do not
// depend on the thread count. When a body throws, no new indices start and
// the exception of the lowest failing index is rethrown.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace gaplimit::sensitivity {

// Threads to use for `count` items: `requested`, or the hardware's when 0,
// never more than the items.
inline unsigned thread_count(unsigned requested, std::uint64_t count) {
  unsigned t = requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
  if (count < t) t = static_cast<unsigned>(std::max<std::uint64_t>(count, 1));
  return t;
}

template <class Body>
void parallel_for(std::uint64_t first, std::uint64_t last, unsigned threads, Body&& body) {
  if (last <= first) return;
  const unsigned t = thread_count(threads, last - first);
  std::atomic<std::uint64_t> next{first};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::uint64_t error_index = last;
  auto work = [&] {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= last) return;
      try {
        body(i);
      } catch (...) {
        const std::lock_guard lock(error_mutex);
        if (i < error_index) {
          error_index = i;
          error = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  if (t == 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(t - 1);
    for (unsigned k = 1; k < t; ++k) pool.emplace_back(work);
    work();
  }  // the jthreads join here
  if (error) std::rethrow_exception(error);
}

}  // namespace gaplimit::sensitivity
