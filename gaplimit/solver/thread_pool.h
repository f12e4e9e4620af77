#pragma once
// A small pool of worker threads for loops whose iterations are independent:
// the gap kernels over blocks of m, the envelope over m, and many limits at
// once. The thread that calls parallel_for works too, so a pool of one thread
// starts no thread at all and runs the loop in place.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gaplimit::solver {

// The thread count that a request of 0 stands for: the hardware's (at least 1).
unsigned hardware_threads();
// requested, or the hardware's when requested is 0.
unsigned resolve_threads(unsigned requested);

class ThreadPool {
 public:
  // threads in all, the caller of parallel_for included; 0 means the
  // hardware's.
  explicit ThreadPool(unsigned threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // body(k) for k = 0..count-1, each once, handed out in ascending order to
  // whichever thread is free; returns when all have finished. The first
  // exception thrown by a body is rethrown here (the iterations not yet
  // started are skipped). A call from inside a body, or while another thread's
  // loop runs, runs its loop on the calling thread alone. At most max_threads
  // threads (the caller included) take part.
  void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body,
                    unsigned max_threads = 0);

 private:
  struct Job {
    const std::function<void(std::size_t)>* body = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<int> seats{0};  // workers that may still join
    std::exception_ptr error;
    std::mutex error_mutex;
  };
  void work(Job& job);
  void worker_loop();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job* job_ = nullptr;
  std::size_t generation_ = 0;  // counts jobs, so a worker joins each one once
  unsigned active_ = 0;         // workers inside the current job
  bool stop_ = false;
  std::mutex run_mutex_;  // one loop at a time
};

}  // namespace gaplimit::solver
