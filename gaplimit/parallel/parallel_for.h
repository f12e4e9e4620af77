#pragma once
// The deterministic parallel-for: body(i, slot) for every index i in
// [first, last), each exactly once, on a pool of threads. Each index writes
// only its own output (and draws from its own stream), so the results do not
// depend on the thread count. When bodies throw, no new indices start and the
// exception of the lowest failing index is rethrown, whatever the threads;
// progress(i) is told of every finished index (from the thread that ran it,
// so it must be safe on many threads). With a stop flag, each index first
// looks at it: once it is set no index starts and the loop throws Interrupted
// (unless a lower index failed), so a caller that watches for Ctrl-C gets
// control back within one item's time.
//
// Used by the pseudo-experiments of the sensitivity study, the exclusion
// curves, the Python module's many limits, the coverage tool and the table
// generator; the API's kernels run on shared_pool.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>

#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::parallel {

// The threads that `count` items use: `requested`, or the hardware's when 0;
// never more than the items, nor than kMaxThreads.
unsigned thread_count(unsigned requested, std::uint64_t count);

// slot < thread_count(threads, last - first) tells the threads apart, for
// per-thread scratch (a solver context, buffers); the calling thread is 0.
using Body = std::function<void(std::uint64_t index, unsigned slot)>;
using Done = std::function<void(std::uint64_t index)>;

// What for_each throws when its stop flag ended it early.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// The stop flag of the work running on this thread (nullptr: none). A
// caller that may interrupt library work (the Python module, on Ctrl-C) sets
// it for the scope of the call; for_each takes it to the threads of its loops
// as their stop flag when given none, and long work that is not a loop (the
// root search of one limit) looks at it between its steps with
// throw_if_stopped.
class StopScope {
 public:
  explicit StopScope(const std::atomic<bool>* stop) noexcept;
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  const std::atomic<bool>* saved_;
};
const std::atomic<bool>* current_stop() noexcept;
// Throws Interrupted once this thread's stop flag is set.
void throw_if_stopped();

// The loop runs on a pool of the process's kept for `threads` (made at its
// first use, lent to one loop at a time: loops at once on several threads
// each get their own, and none starts its threads again). Without a stop
// flag, the one of this thread's StopScope is taken.
void for_each(std::uint64_t first, std::uint64_t last, unsigned threads, const Body& body,
              const Done& progress = {}, const std::atomic<bool>* stop = nullptr);

// body(slot) for slot = 0..threads-1, all at once, on a lent pool driven from
// a thread of its own while the caller goes on (the table generator's
// workers, which take their tasks from its queue while the calling thread
// prepares and finishes its tables). wait() returns when every body has
// returned and rethrows the exception of the lowest slot that threw; a body
// that throws does not stop the others (they must watch for the end
// themselves). A pool that could not start all its threads runs the bodies
// one after another, so a body must return once its work is done.
class Workers {
 public:
  Workers(unsigned threads, std::function<void(unsigned slot)> body);
  ~Workers();  // waits; an exception not taken by wait() is dropped
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  void wait();

 private:
  std::function<void(unsigned)> body_;
  std::exception_ptr error_;
  std::thread thread_;
};

// The pool of `threads` (resolved as resolve_threads does) that every caller
// shares, made at its first use and kept until the process ends: the API's
// gap kernels and its many limits. A loop that finds it busy runs on the
// calling thread alone, with the same results.
ThreadPool& shared_pool(unsigned threads);

}  // namespace gaplimit::parallel
