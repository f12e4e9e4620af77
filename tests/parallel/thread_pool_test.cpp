#include "gaplimit/parallel/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gaplimit::parallel {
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
  // The last pool is larger than the hardware: its threads sleep at once.
  for (const unsigned threads : {1u, 2u, 4u, 7u, hardware_threads() + 2}) {
    ThreadPool pool(threads);
    for (const std::size_t count : {0u, 1u, 2u, 5u, 1000u}) {
      std::vector<std::atomic<int>> hits(count);
      pool.parallel_for(count, [&](std::size_t k) { hits[k].fetch_add(1); });
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_EQ(hits[k].load(), 1) << threads << " threads, index " << k << " of " << count;
      }
    }
  }
}

// Loops one after the other, some at once (the workers still spinning), some
// after a pause longer than the spin (the workers asleep), on a pool that
// spins and on one larger than the hardware.
TEST(ThreadPool, LoopsInARowAndAfterAPause) {
  for (const unsigned threads : {4u, hardware_threads() + 2}) {
    ThreadPool pool(threads);
    for (int loop = 0; loop < 300; ++loop) {
      if (loop % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::atomic<int> sum{0};
      pool.parallel_for(40, [&](std::size_t k) { sum += static_cast<int>(k); });
      ASSERT_EQ(sum.load(), 780) << threads << " threads, loop " << loop;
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
  std::atomic<int> sum{0};
  pool.parallel_for(10, [&](std::size_t k) { sum += static_cast<int>(k); });
  EXPECT_EQ(sum.load(), 45);
}

TEST(ThreadPool, NestedAndConcurrentLoopsRunInPlace) {
  ThreadPool pool(3);
  std::atomic<int> inner{0};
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
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        },
        most);
    EXPECT_EQ(hits.load(), 200);
    EXPECT_LE(ids.size(), most);
  }
  // The workers left out are there for the next loop.
  std::atomic<int> waiting{0};
  pool.parallel_for(6, [&](std::size_t) {
    waiting.fetch_add(1);
    while (waiting.load() < 6) std::this_thread::yield();
  });
  EXPECT_EQ(waiting.load(), 6);
}

TEST(ThreadPool, LowestFailingIndexIsRethrown) {
  ThreadPool pool(4);
  for (int round = 0; round < 20; ++round) {
    try {
      pool.parallel_for(200, [&](std::size_t k) {
        if (k == 150) throw std::runtime_error("150");
        if (k == 37) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          throw std::runtime_error("37");
        }
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "37");
    }
  }
}

TEST(ThreadPool, StartsNoMoreThreadsThanTheWorkCanUse) {
  // An absurd request is bounded, and starts nothing until a loop needs it.
  ThreadPool huge(100000);
  EXPECT_EQ(huge.size(), kMaxThreads);
  EXPECT_EQ(huge.started(), 0u);
  EXPECT_EQ(resolve_threads(100000), kMaxThreads);
  // A kernel over a few events is held to one thread.
  ThreadPool pool(1000);
  std::atomic<int> hits{0};
  pool.parallel_for(
      64, [&](std::size_t) { ++hits; }, 1);
  EXPECT_EQ(pool.started(), 0u);
  // Three items use at most three threads.
  pool.parallel_for(3, [&](std::size_t) {
    ++hits;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(hits.load(), 67);
  EXPECT_LE(pool.started(), 2u);
}

TEST(ThreadPool, SlotsTellTheThreadsApart) {
  ThreadPool pool(4);
  std::mutex mutex;
  std::map<std::thread::id, std::set<unsigned>> slots_of;
  std::vector<std::atomic<int>> busy(4);
  pool.parallel_for_slots(400, [&](std::size_t, unsigned slot) {
    ASSERT_LT(slot, 4u);
    EXPECT_EQ(busy[slot].fetch_add(1), 0) << "slot " << slot << " on two threads at once";
    {
      std::lock_guard lock(mutex);
      slots_of[std::this_thread::get_id()].insert(slot);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    busy[slot].fetch_sub(1);
  });
  for (const auto& [id, slots] : slots_of) EXPECT_EQ(slots.size(), 1u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Threads that cannot start (here: the address space is too small for their
// stacks) leave the pool with fewer threads; the loop still runs every index.
TEST(ThreadPool, ThreadsThatCannotStartLeaveFewerThreadsNotAHang) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);  // a hang ends the child with SIGALRM
    const rlimit limit{1u << 30, 1u << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    int status = 0;
    {
      ThreadPool pool(1000);
      std::vector<std::atomic<int>> hits(1000);
      pool.parallel_for(1000, [&](std::size_t k) {
        hits[k].fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      });
      for (auto& h : hits)
        if (h.load() != 1) status = 4;
      if (pool.started() >= 999) status = 5;  // the limit did not bite: no test
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace gaplimit::parallel
