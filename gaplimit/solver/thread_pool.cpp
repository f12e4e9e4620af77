#include "gaplimit/solver/thread_pool.h"

#include <algorithm>

namespace gaplimit::solver {
namespace {
// Set while a thread runs a body, so that a nested loop runs in place.
thread_local bool inside_body = false;
}  // namespace

unsigned hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

unsigned resolve_threads(unsigned requested) {
  return requested == 0 ? hardware_threads() : requested;
}

ThreadPool::ThreadPool(unsigned threads) {
  const unsigned n = resolve_threads(threads);
  workers_.reserve(n - 1);
  for (unsigned k = 1; k < n; ++k) workers_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::work(Job& job) {
  const bool was_inside = inside_body;
  inside_body = true;
  for (;;) {
    if (job.failed.load(std::memory_order_relaxed)) break;
    const std::size_t k = job.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= job.count) break;
    try {
      (*job.body)(k);
    } catch (...) {
      std::lock_guard lock(job.error_mutex);
      if (!job.error) job.error = std::current_exception();
      job.failed.store(true, std::memory_order_relaxed);
    }
  }
  inside_body = was_inside;
}

void ThreadPool::worker_loop() {
  std::size_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (job_ != nullptr && generation_ != seen); });
    if (stop_) return;
    seen = generation_;
    Job& job = *job_;
    if (job.seats.fetch_sub(1, std::memory_order_relaxed) <= 0) continue;  // enough hands
    ++active_;
    lock.unlock();
    work(job);
    lock.lock();
    if (--active_ == 0) done_.notify_all();
  }
}

void ThreadPool::parallel_for(std::size_t count, const std::function<void(std::size_t)>& body,
                              unsigned max_threads) {
  if (count == 0) return;
  const unsigned threads = max_threads == 0 ? size() : std::min(max_threads, size());
  std::unique_lock run(run_mutex_, std::defer_lock);
  if (threads < 2 || count == 1 || inside_body || !run.try_lock()) {
    const bool was_inside = inside_body;
    inside_body = true;
    struct Restore {
      bool value;
      ~Restore() { inside_body = value; }
    } restore{was_inside};
    for (std::size_t k = 0; k < count; ++k) body(k);
    return;
  }
  Job job;
  job.body = &body;
  job.count = count;
  job.seats.store(static_cast<int>(threads) - 1, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    ++generation_;
  }
  if (threads == size()) {
    wake_.notify_all();
  } else {
    for (unsigned k = 1; k < threads; ++k) wake_.notify_one();
  }
  work(job);
  {
    // No worker may still hold the job when it goes out of scope; workers that
    // had not woken yet find it withdrawn.
    std::unique_lock lock(mutex_);
    job_ = nullptr;
    done_.wait(lock, [&] { return active_ == 0; });
  }
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace gaplimit::solver
