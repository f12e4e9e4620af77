/*
 * Runs parallel_for with bodies that count through atomics or collect thread ids under a mutex,
 * then reads the results once the call returns, which relies on it blocking until the loop is
 * done. Two tests make iterations wait for one another, so a pool with too few running threads
 * hangs them instead of failing an assertion.
 */
#include "gaplimit/solver/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gaplimit::solver {
namespace {

TEST(ThreadPool, SizeCountsTheCaller) {
  EXPECT_EQ(ThreadPool(1).size(), 1u);
  EXPECT_EQ(ThreadPool(3).size(), 3u);
  EXPECT_EQ(ThreadPool(0).size(), hardware_threads());
  EXPECT_EQ(resolve_threads(0), hardware_threads());
  EXPECT_EQ(resolve_threads(5), 5u);
  EXPECT_GE(hardware_threads(), 1u);
}

TEST(ThreadPool, EveryIndexRunsOnceOnEverySize) {
  for (const unsigned threads : {1u, 2u, 4u, 7u}) {
    ThreadPool pool(threads);
    // Includes an empty loop, whose body must not run, and counts below the pool size, such as 2
    // indices on 7 threads.
    for (const std::size_t count : {0u, 1u, 2u, 5u, 1000u}) {
      std::vector<std::atomic<int>> hits(count);
      pool.parallel_for(count, [&](std::size_t k) { hits[k].fetch_add(1); });
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_EQ(hits[k].load(), 1) << threads << " threads, index " << k << " of " << count;
      }
    }
  }
}

TEST(ThreadPool, WorkersShareTheLoop) {
  ThreadPool pool(4);
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::atomic<int> waiting{0};
  // Each of the first four iterations waits until all four have started, so
  // they must run on four threads at once.
  pool.parallel_for(4, [&](std::size_t) {
    {
      std::lock_guard lock(mutex);
      ids.insert(std::this_thread::get_id());
    }
    // Counted after the lock is released: spinning with the mutex held would keep the other
    // iterations from getting here.
    waiting.fetch_add(1);
    while (waiting.load() < 4) std::this_thread::yield();
  });
  EXPECT_EQ(ids.size(), 4u);
}

TEST(ThreadPool, FirstExceptionReachesTheCallerAndThePoolStaysUsable) {
  ThreadPool pool(3);
  EXPECT_THROW(pool.parallel_for(100,
                                 [](std::size_t k) {
                                   if (k == 17) throw std::runtime_error("seventeen");
                                 }),
               std::runtime_error);
  // Reuses the pool that has just thrown; 0 + 1 + ... + 9 = 45.
  std::atomic<int> sum{0};
  pool.parallel_for(10, [&](std::size_t k) { sum += static_cast<int>(k); });
  EXPECT_EQ(sum.load(), 45);
}

TEST(ThreadPool, NestedAndConcurrentLoopsRunInPlace) {
  ThreadPool pool(3);
  std::atomic<int> inner{0};
  // The inner call comes from inside an outer iteration on the same pool; 6 outer times 5 inner
  // iterations give 30.
  pool.parallel_for(6, [&](std::size_t) { pool.parallel_for(5, [&](std::size_t) { ++inner; }); });
  EXPECT_EQ(inner.load(), 30);
  // Two threads calling at once: both loops complete.
  std::atomic<int> a{0}, b{0};
  std::thread other([&] { pool.parallel_for(500, [&](std::size_t) { ++a; }); });
  pool.parallel_for(500, [&](std::size_t) { ++b; });
  other.join();
  EXPECT_EQ(a.load(), 500);
  EXPECT_EQ(b.load(), 500);
}

TEST(ThreadPool, AtMostMaxThreadsTakePart) {
  ThreadPool pool(6);
  for (const unsigned most : {1u, 2u, 3u}) {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::atomic<int> hits{0};
    pool.parallel_for(
        200,
        [&](std::size_t) {
          {
            std::lock_guard lock(mutex);
            ids.insert(std::this_thread::get_id());
          }
          ++hits;
          // Stretches the loop so that other threads have time to join and one beyond the limit
          // would show in ids.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        },
        most);
    EXPECT_EQ(hits.load(), 200);
    EXPECT_LE(ids.size(), most);
  }
  // The workers left out are there for the next loop.
  std::atomic<int> waiting{0};
  // No limit is passed, so all six threads, the caller included, must take part for the wait to
  // end.
  pool.parallel_for(6, [&](std::size_t) {
    waiting.fetch_add(1);
    while (waiting.load() < 6) std::this_thread::yield();
  });
  EXPECT_EQ(waiting.load(), 6);
}

}  // namespace
}  // namespace gaplimit::solver
