// The parallel-for: every index once for any thread count, per-thread
// slots, progress, the lowest failing index's exception, the stop flag, and
// the shared pools.
#include "gaplimit/parallel/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gaplimit::parallel {
namespace {

TEST(ThreadCount, IsTheRequestBoundedByTheItems) {
  EXPECT_EQ(thread_count(4, 100), 4u);
  EXPECT_EQ(thread_count(4, 3), 3u);
  EXPECT_EQ(thread_count(4, 0), 1u);
  EXPECT_EQ(thread_count(100000, 1u << 30), kMaxThreads);
  EXPECT_EQ(thread_count(0, 1u << 30), hardware_threads());
}

TEST(ForEach, RunsEveryIndexOnceWithItsSlotAndProgress) {
  for (const unsigned threads : {1u, 2u, 5u, 0u}) {
    const std::uint64_t first = 1000, last = 1700;
    std::vector<std::atomic<int>> hits(last - first), done(last - first);
    std::vector<std::atomic<int>> busy(thread_count(threads, last - first));
    for_each(
        first, last, threads,
        [&](std::uint64_t i, unsigned slot) {
          ASSERT_LT(slot, busy.size());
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
  for_each(5, 5, 4, [](std::uint64_t, unsigned) { FAIL(); });
}

TEST(ForEach, RethrowsTheLowestFailingIndex) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    try {
      for_each(10, 400, threads, [](std::uint64_t i, unsigned) {
        if (i == 399) throw std::runtime_error("399");
        if (i == 123) {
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

TEST(ForEach, AStopFlagEndsTheLoopBetweenItems) {
  for (const unsigned threads : {1u, 4u}) {
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    // Items after 10 wait for the flag, so that however the threads are
    // scheduled, only the items already begun when it was set may finish.
    EXPECT_THROW(for_each(
                     0, 100000, threads,
                     [&](std::uint64_t i, unsigned) {
                       if (i == 10) stop = true;
                       while (i > 10 && !stop) std::this_thread::yield();
                       ran.fetch_add(1);
                     },
                     {}, &stop),
                 Interrupted);
    if (threads == 1) {
      EXPECT_EQ(ran.load(), 11);
    }
    EXPECT_LE(ran.load(), 11 + static_cast<int>(threads) - 1) << threads << " threads";
    std::atomic<bool> never{false};
    ran = 0;
    for_each(
        0, 500, threads, [&](std::uint64_t, unsigned) { ran.fetch_add(1); }, {}, &never);
    EXPECT_EQ(ran.load(), 500);
  }
}

// A caller's stop flag reaches the loops of its work and their bodies on
// every thread, and nothing beyond its scope.
TEST(StopScope, ReachesTheLoopsAndStepsOfTheWorkOnEveryThread) {
  std::atomic<bool> stop{false};
  {
    const StopScope scope(&stop);
    EXPECT_EQ(current_stop(), &stop);
    EXPECT_NO_THROW(throw_if_stopped());
    std::atomic<int> seen{0};
    for_each(0, 64, 4, [&](std::uint64_t, unsigned) {
      if (current_stop() == &stop) seen.fetch_add(1);
      // A loop within a loop's body takes it too.
      for_each(0, 4, 2, [&](std::uint64_t, unsigned) {
        if (current_stop() == &stop) seen.fetch_add(1);
      });
    });
    EXPECT_EQ(seen.load(), 64 * 5);
    stop = true;
    EXPECT_THROW(throw_if_stopped(), Interrupted);
    EXPECT_THROW(for_each(0, 10, 2, [](std::uint64_t, unsigned) {}), Interrupted);
    // A flag of the loop's own wins over the scope's.
    std::atomic<bool> own{false};
    EXPECT_NO_THROW(for_each(
        0, 10, 2, [](std::uint64_t, unsigned) {}, {}, &own));
  }
  EXPECT_EQ(current_stop(), nullptr);
  EXPECT_NO_THROW(throw_if_stopped());
  EXPECT_NO_THROW(for_each(0, 10, 2, [](std::uint64_t, unsigned) {}));
}

TEST(ForEach, AFailureBelowTheStopIsTheOneRethrown) {
  std::atomic<bool> stop{false};
  try {
    for_each(
        0, 1000, 1,
        [&](std::uint64_t i, unsigned) {
          if (i == 5) {
            stop = true;
            throw std::runtime_error("5");
          }
        },
        {}, &stop);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "5");
  }
}

TEST(ForEach, LoopsOnSeveralThreadsAtOnceEachGetThreads) {
  // Two callers at once: both loops finish with every index once.
  std::vector<std::atomic<int>> a(300), b(300);
  std::thread other(
      [&] { for_each(0, 300, 3, [&](std::uint64_t i, unsigned) { a[i].fetch_add(1); }); });
  for_each(0, 300, 3, [&](std::uint64_t i, unsigned) { b[i].fetch_add(1); });
  other.join();
  for (std::size_t k = 0; k < 300; ++k) {
    EXPECT_EQ(a[k].load(), 1);
    EXPECT_EQ(b[k].load(), 1);
  }
}

TEST(SharedPool, OnePoolPerThreadCount) {
  EXPECT_EQ(&shared_pool(3), &shared_pool(3));
  EXPECT_EQ(shared_pool(3).size(), 3u);
  EXPECT_EQ(&shared_pool(0), &shared_pool(hardware_threads()));
}

}  // namespace
}  // namespace gaplimit::parallel
