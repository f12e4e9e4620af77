#pragma once
// A small pool of worker threads for loops whose iterations are independent:
// the gap kernels over blocks of m, the envelope over m, many limits at once,
// and the pseudo-experiments of the sensitivity study, the coverage tool and
// the table generator (gaplimit/parallel/parallel_for.h). The thread that calls
// parallel_for works too, so a pool of one thread starts no thread at all
// and runs the loop in place.
//
// Workers start when a loop first needs them, never more than the loop can
// use: a pool of 1000 threads that only ever runs a kernel limited to one
// thread starts none. A thread that cannot be started (the system's limit on
// threads or address space) leaves the pool with the workers it has: the loops
// still run, on fewer threads, with the same results.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gaplimit::parallel {

// The most threads a pool holds, the caller included; a larger request gets
// this many.
inline constexpr unsigned kMaxThreads = 1024;

// The thread count that a request of 0 stands for: the hardware's (at least 1).
unsigned hardware_threads();
// requested, or the hardware's when requested is 0; at most kMaxThreads.
unsigned resolve_threads(unsigned requested);

class ThreadPool {
 public:
  // threads in all, the caller of parallel_for included; 0 means the
  // hardware's; at most kMaxThreads. Starts no thread yet.
  explicit ThreadPool(unsigned threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The threads the pool may use, the caller included.
  unsigned size() const { return capacity_; }
  // The worker threads started so far (at most size() - 1).
  unsigned started() const;

  // body(k) for k = 0..count-1, each once, handed out in ascending order to
  // whichever thread is free; returns when all have finished. When bodies
  // throw, the iterations not yet started are skipped and the exception of
  // the lowest failing k is rethrown here. A call from inside a body, or while
  // another thread's loop runs, runs its loop on the calling thread alone. At
  // most max_threads threads (the caller included; 0: size()) take part, and
  // never more than count.
  void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body,
                    unsigned max_threads = 0);
  // The same, with body(k, slot): slot < the threads taking part is the same
  // for every k one thread runs and differs between threads that run at
  // once, for per-thread scratch; the caller is slot 0.
  void parallel_for_slots(std::size_t count, const std::function<void(std::size_t, unsigned)>& body,
                          unsigned max_threads = 0);

 private:
  struct Job {
    const std::function<void(std::size_t, unsigned)>* body = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<int> seats{0};  // workers that may still join
    std::atomic<unsigned> slots{1};
    std::uint32_t generation = 0;  // the generation it was published with
    std::exception_ptr error;
    std::size_t error_index = 0;
    std::mutex error_mutex;
  };
  void work(Job& job, unsigned slot);
  void worker_loop();
  // Starts workers until there are `workers`, or until one fails to start.
  void start_workers(unsigned workers);

  unsigned capacity_;
  // Threads spin before they sleep only where the pool fits the hardware's
  // threads: in a larger one, spinning threads would hold cores that threads
  // with work are waiting for.
  bool spins_;
  std::vector<std::thread> workers_;
  std::atomic<unsigned> started_{0};
  bool start_failed_ = false;
  // A loop is published as job_ with a new generation_; workers spin on the
  // generation for a short while after each job and then sleep on it
  // (std::atomic wait), so that loops in quick succession (a limit makes
  // dozens) find them awake, and a wake-up does not pass one mutex from
  // worker to worker.
  std::atomic<Job*> job_{nullptr};
  std::atomic<std::uint32_t> generation_{0};  // counts jobs, so a worker joins each one once
  // Workers between reading job_ and leaving the job: the caller withdraws
  // job_, then waits for none to be left.
  std::atomic<unsigned> holders_{0};
  std::atomic<unsigned> sleepers_{0};  // workers asleep on generation_
  std::atomic<bool> stop_{false};
  std::mutex run_mutex_;  // one loop at a time
};

}  // namespace gaplimit::parallel
