#include "gaplimit/parallel/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace gaplimit::parallel {
namespace {
// Set while a thread runs a body, so that a nested loop runs in place.
thread_local bool inside_body = false;

// How long a thread waits for the next step before it sleeps: longer than
// the serial work between two loops of a limit, short against a second.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Waits on a spinning core until done() (true) or kSpin has passed (false):
// a pause per check at first, then the core is yielded at every check, so
// that a thread waiting for it (other pools, other processes, more threads
// than cores) runs at once.
template <class Done>
bool spin_until(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    if (i <= 64) {
      cpu_relax();
    } else {
      std::this_thread::yield();
    }
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

struct InsideBody {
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

ThreadPool::ThreadPool(unsigned threads)
    : capacity_(resolve_threads(threads)), spins_(capacity_ <= hardware_threads()) {}

ThreadPool::~ThreadPool() {
  stop_.store(true);
  generation_.fetch_add(1);
  generation_.notify_all();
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
      if (!job.error || k < job.error_index) {
        job.error = std::current_exception();
        job.error_index = k;
      }
      job.failed.store(true, std::memory_order_relaxed);
    }
  }
}

void ThreadPool::worker_loop() {
  std::uint32_t seen = 0;  // the last generation this worker looked at
  for (;;) {
    std::uint32_t g = generation_.load(std::memory_order_acquire);
    if (g == seen && !(spins_ && spin_until([&] {
                         return generation_.load(std::memory_order_acquire) != seen ||
                                stop_.load(std::memory_order_relaxed);
                       }))) {
      // Asleep: a caller that publishes a job after this count went up sees
      // it and wakes the sleepers; one that published before is seen here.
      sleepers_.fetch_add(1);
      while ((g = generation_.load()) == seen) generation_.wait(seen);
      sleepers_.fetch_sub(1);
    }
    if (stop_.load()) return;
    seen = g;
    holders_.fetch_add(1);
    if (Job* job = job_.load(); job != nullptr) {
      // The job may be newer than g; it is joined once all the same.
      seen = job->generation;
      if (job->seats.fetch_sub(1, std::memory_order_relaxed) > 0) {
        work(*job, job->slots.fetch_add(1, std::memory_order_relaxed));
      }
    }
    if (holders_.fetch_sub(1) == 1) holders_.notify_all();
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
  // Only the holder of run_mutex_ publishes, so the generation is its own.
  job.generation = generation_.load(std::memory_order_relaxed) + 1;
  job_.store(&job);
  generation_.store(job.generation);
  if (sleepers_.load() > 0) generation_.notify_all();
  work(job, 0);
  // No worker may still hold the job when it goes out of scope. A worker
  // counts itself in holders_ before it reads job_: once job_ is withdrawn,
  // a worker not counted yet finds nullptr, and one counted is waited for.
  job_.store(nullptr);
  if (!spins_ || !spin_until([this] { return holders_.load() == 0; })) {
    for (unsigned h = holders_.load(); h != 0; h = holders_.load()) holders_.wait(h);
  }
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace gaplimit::parallel
