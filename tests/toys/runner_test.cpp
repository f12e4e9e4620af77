// The runner: every index once for any thread count, per-thread slots,
// progress, and the lowest failing index's exception.
#include "gaplimit/toys/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gaplimit/solver/thread_pool.h"
#include "gaplimit/toys/shards.h"

namespace gaplimit::toys {
namespace {

TEST(ThreadCount, IsTheRequestBoundedByTheItems) {
  EXPECT_EQ(thread_count(4, 100), 4u);
  EXPECT_EQ(thread_count(4, 3), 3u);
  // With no items the result is still one, so an array sized by it has at least one slot.
  EXPECT_EQ(thread_count(4, 0), 1u);
  // The item count is far above the request here, so only the thread cap can lower the result.
  EXPECT_EQ(thread_count(100000, 1u << 30), solver::kMaxThreads);
  // A request of 0 selects the hardware thread count.
  EXPECT_EQ(thread_count(0, 1u << 30), solver::hardware_threads());
}

TEST(RunExperiments, RunsEveryIndexOnceWithItsSlotAndProgress) {
  for (const unsigned threads : {1u, 2u, 5u, 0u}) {
    const std::uint64_t first = 1000, last = 1700;
    std::vector<std::atomic<int>> hits(last - first), done(last - first);
    // One counter per slot, holding how many calls are inside that slot at the moment.
    std::vector<std::atomic<int>> busy(thread_count(threads, last - first));
    run_experiments(
        first, last, threads,
        [&](std::uint64_t i, unsigned slot) {
          // A fatal assertion returns from the lambda, so an out-of-range slot never indexes the
          // vector.
          ASSERT_LT(slot, busy.size());
          // fetch_add returns the old value; anything but 0 means two calls shared a slot at the
          // same time.
          EXPECT_EQ(busy[slot].fetch_add(1), 0);
          hits[i - first].fetch_add(1);
          busy[slot].fetch_sub(1);
        },
        [&](std::uint64_t i) { done[i - first].fetch_add(1); });
    for (std::size_t k = 0; k < hits.size(); ++k) {
      EXPECT_EQ(hits[k].load(), 1) << k;
      EXPECT_EQ(done[k].load(), 1) << k;
    }
  }
  // An empty range must not call the body at all.
  run_experiments(5, 5, 4, [](std::uint64_t, unsigned) { FAIL(); });
}

TEST(RunExperiments, RethrowsTheLowestFailingIndex) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    try {
      run_experiments(10, 400, threads, [](std::uint64_t i, unsigned) {
        if (i == 399) throw std::runtime_error("399");
        if (i == 123) {
          // The delay lets 399 fail first when threads overlap, so the choice must go by index,
          // not by time.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          throw std::runtime_error("123");
        }
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "123") << threads << " threads";
    }
  }
}

TEST(ExperimentBlock, SplitsTheExperimentsInOrderWithoutGaps) {
  for (const std::uint64_t experiments : {0ull, 1ull, 7ull, 1000ull, 1001ull}) {
    for (const std::size_t count : {1u, 2u, 3u, 7u, 10u}) {
      std::uint64_t next = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const ExperimentBlock b = experiment_block(Shard{i, count}, experiments);
        EXPECT_EQ(b.first, next);
        // Blocks may be empty, as when 1 experiment is split over 10 shards.
        EXPECT_GE(b.last, b.first);
        EXPECT_LE(b.last - b.first, experiments / count + 1);
        next = b.last;
      }
      EXPECT_EQ(next, experiments);
    }
  }
  // Shard indices start at 0: shard 0 takes 0 to 3, so shard 1 covers 4 to 6 and last is
  // exclusive.
  const ExperimentBlock b = experiment_block(Shard{1, 3}, 10);  // 4, 3, 3
  EXPECT_EQ(b.first, 4u);
  EXPECT_EQ(b.last, 7u);
}

}  // namespace
}  // namespace gaplimit::toys
