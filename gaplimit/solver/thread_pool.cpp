/*
 * Runs a counted loop on the calling thread plus workers started on demand. parallel_for_slots
 * publishes a Job from its own stack through job_ and generation_ under mutex_, wakes workers and
 * then takes iterations itself; worker_loop seats the workers that arrive, and both sides draw
 * indices from one shared counter in work. The caller finally withdraws the job and waits for
 * active_ to reach zero before it rethrows an error. run_mutex_ admits one shared loop at a time,
 * and a loop that cannot get it runs in place.
 */
#include "gaplimit/solver/thread_pool.h"

#include <algorithm>
#include <system_error>

namespace gaplimit::solver {
namespace {
// Set while a thread runs a body, so that a nested loop runs in place.
thread_local bool inside_body = false;

struct InsideBody {
  // Initialised before the constructor body sets the flag, so the guard of a nested loop puts back
  // true, not false, when it ends inside an outer body.
  bool saved = inside_body;
  InsideBody() { inside_body = true; }
  ~InsideBody() { inside_body = saved; }
  InsideBody(const InsideBody&) = delete;
  InsideBody& operator=(const InsideBody&) = delete;
};
}  // namespace

unsigned hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

unsigned resolve_threads(unsigned requested) {
  return std::min(requested == 0 ? hardware_threads() : requested, kMaxThreads);
}

ThreadPool::ThreadPool(unsigned threads) : capacity_(resolve_threads(threads)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

unsigned ThreadPool::started() const {
  return started_.load(std::memory_order_relaxed);
}

void ThreadPool::start_workers(unsigned workers) {
  // Called with run_mutex_ held: no other thread changes workers_.
  while (!start_failed_ && workers_.size() < workers) {
    try {
      workers_.reserve(workers);
      workers_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error&) {
      start_failed_ = true;  // the workers there are do the work
    } catch (const std::bad_alloc&) {
      start_failed_ = true;
    }
    started_.store(static_cast<unsigned>(workers_.size()), std::memory_order_relaxed);
  }
}

void ThreadPool::work(Job& job, unsigned slot) {
  const InsideBody inside;
  for (;;) {
    if (job.failed.load(std::memory_order_relaxed)) break;
    const std::size_t k = job.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= job.count) break;
    try {
      (*job.body)(k, slot);
    } catch (...) {
      std::lock_guard lock(job.error_mutex);
      // Indices go out in ascending order, so each k below a failing one is already handed out and
      // still runs. If 5 throws first and 3 later, 3 replaces it.
      if (!job.error || k < job.error_index) {
        job.error = std::current_exception();
        job.error_index = k;
      }
      job.failed.store(true, std::memory_order_relaxed);
    }
  }
}

void ThreadPool::worker_loop() {
  std::size_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (job_ != nullptr && generation_ != seen); });
    if (stop_) return;
    seen = generation_;
    Job& job = *job_;
    // The seat is taken and active_ raised under one hold of mutex_, so the caller cannot withdraw
    // the job in between. With threads = 4 there are 3 seats: a fourth worker reads 0 and waits
    // for the next generation.
    if (job.seats.fetch_sub(1, std::memory_order_relaxed) <= 0) continue;  // enough hands
    ++active_;
    const unsigned slot = job.slots.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    work(job, slot);
    lock.lock();
    if (--active_ == 0) done_.notify_all();
  }
}

void ThreadPool::parallel_for(std::size_t count, const std::function<void(std::size_t)>& body,
                              unsigned max_threads) {
  parallel_for_slots(
      count, [&](std::size_t k, unsigned) { body(k); }, max_threads);
}

void ThreadPool::parallel_for_slots(std::size_t count,
                                    const std::function<void(std::size_t, unsigned)>& body,
                                    unsigned max_threads) {
  if (count == 0) return;
  unsigned threads = max_threads == 0 ? size() : std::min(max_threads, size());
  if (count < threads) threads = static_cast<unsigned>(count);
  std::unique_lock run(run_mutex_, std::defer_lock);
  // inside_body is tested before try_lock because a body on this thread may run under a run_mutex_
  // it already holds, and locking a std::mutex again from its owner is undefined.
  if (threads >= 2 && !inside_body && run.try_lock()) start_workers(threads - 1);
  threads = std::min(threads, started() + 1);
  if (threads < 2 || !run.owns_lock()) {
    const InsideBody inside;
    for (std::size_t k = 0; k < count; ++k) body(k, 0);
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
  if (threads == started() + 1) {
    wake_.notify_all();
  } else {
    for (unsigned k = 1; k < threads; ++k) wake_.notify_one();
  }
  work(job, 0);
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
