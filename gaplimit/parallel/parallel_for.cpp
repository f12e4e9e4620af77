/*
 * Runs indexed loops on borrowed thread pools and carries a stop flag to the threads that run
 * them. for_each settles the flag and the thread count, wraps the body, leases a pool and hands it
 * the loop; the lease gives the pool back even when the loop throws. The flag travels as a
 * thread-local pointer that StopScope sets and restores, so nested loops find it. Workers drives
 * one such loop from its own thread and holds its exception until wait().
 */
#include "gaplimit/parallel/parallel_for.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace gaplimit::parallel {
namespace {

// The pools for_each lends, by size: taken while a loop runs, given back
// after it.
class PoolLender {
 public:
  std::unique_ptr<ThreadPool> take(unsigned threads) {
    {
      const std::lock_guard lock(mutex_);
      auto& idle = idle_[threads];
      if (!idle.empty()) {
        std::unique_ptr<ThreadPool> pool = std::move(idle.back());
        idle.pop_back();
        return pool;
      }
    }
    // Made outside the lock, so other loops can take or return pools meanwhile; it joins idle_
    // when it is first given back.
    return std::make_unique<ThreadPool>(threads);
  }
  void give_back(std::unique_ptr<ThreadPool> pool) {
    const std::lock_guard lock(mutex_);
    idle_[pool->size()].push_back(std::move(pool));
  }

 private:
  std::mutex mutex_;
  std::map<unsigned, std::vector<std::unique_ptr<ThreadPool>>> idle_;
};

PoolLender& lender() {
  static PoolLender l;
  return l;
}

class Lease {
 public:
  explicit Lease(unsigned threads) : pool_(lender().take(threads)) {}
  ~Lease() { lender().give_back(std::move(pool_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ThreadPool& pool() { return *pool_; }

 private:
  std::unique_ptr<ThreadPool> pool_;
};

thread_local const std::atomic<bool>* tls_stop = nullptr;

}  // namespace

StopScope::StopScope(const std::atomic<bool>* stop) noexcept : saved_(tls_stop) {
  tls_stop = stop;
}

StopScope::~StopScope() {
  tls_stop = saved_;
}

const std::atomic<bool>* current_stop() noexcept {
  return tls_stop;
}

void throw_if_stopped() {
  if (tls_stop != nullptr && tls_stop->load(std::memory_order_relaxed)) throw Interrupted();
}

unsigned thread_count(unsigned requested, std::uint64_t count) {
  const unsigned t = resolve_threads(requested);
  // resolve_threads gives at least 1, so the clamp's bounds are in order: with t = 8, 3 items give
  // 3 and 0 items give 1.
  return static_cast<unsigned>(std::clamp<std::uint64_t>(count, 1, t));
}

void for_each(std::uint64_t first, std::uint64_t last, unsigned threads, const Body& body,
              const Done& progress, const std::atomic<bool>* stop) {
  if (last <= first) return;
  if (stop == nullptr) stop = current_stop();
  const unsigned used = thread_count(threads, last - first);
  const auto one = [&](std::size_t k, unsigned slot) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw Interrupted();
    // The body's own loops and steps see the same flag, on whatever thread.
    const StopScope scope(stop);
    const std::uint64_t i = first + k;
    body(i, slot);
    if (progress) progress(i);
  };
  // Leased by the full request, not by used: with threads = 8, loops of 3 and of 100 items draw on
  // the same idle list, and used only caps how many threads join.
  Lease lease(resolve_threads(threads));
  lease.pool().parallel_for_slots(last - first, one, used);
}

Workers::Workers(unsigned threads, std::function<void(unsigned)> body) : body_(std::move(body)) {
  const unsigned n = resolve_threads(threads);
  thread_ = std::thread([this, n] {
    try {
      // The body gets the index, not the pool's slot, so the numbers stay distinct even when one
      // thread runs several bodies.
      for_each(0, n, n,
               [this](std::uint64_t slot, unsigned) { body_(static_cast<unsigned>(slot)); });
    } catch (...) {
      error_ = std::current_exception();
    }
  });
}

Workers::~Workers() {
  if (thread_.joinable()) thread_.join();
}

void Workers::wait() {
  if (thread_.joinable()) thread_.join();
  // The join above makes error_ final before it is read; the exchange clears it, so a second
  // wait() returns quietly.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

ThreadPool& shared_pool(unsigned threads) {
  static std::mutex mutex;
  static std::map<unsigned, std::unique_ptr<ThreadPool>> pools;
  const unsigned size = resolve_threads(threads);
  const std::lock_guard lock(mutex);
  auto& pool = pools[size];
  if (!pool) pool = std::make_unique<ThreadPool>(size);
  // Entries are not erased, so the reference stays valid after the lock is released.
  return *pool;
}

}  // namespace gaplimit::parallel
