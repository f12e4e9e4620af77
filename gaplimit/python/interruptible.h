#pragma once
// Long work run so that Ctrl-C reaches Python while it runs.
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <thread>

#include "gaplimit/parallel/parallel_for.h"

namespace gaplimit::python {

namespace py = pybind11;

// Runs work(stop) on a thread of its own, without the GIL, while the calling
// thread looks for signals every 50 ms: Python runs its handlers (Ctrl-C's
// KeyboardInterrupt among them) only on the main thread and only when asked.
// On a signal whose handler raises, `stop` is set, the work is waited for and
// the handler's exception is raised; the work checks `stop` between its items
// (parallel::for_each's stop flag) and ends with parallel::Interrupted.
// Called with the GIL held.
template <class Work>
void run_interruptible(Work&& work) {
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  bool raised = false;
  {
    py::gil_scoped_release release;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
      try {
        // The library's own loops and root searches look at it too.
        const parallel::StopScope scope(&stop);
        work(stop);
      } catch (const parallel::Interrupted&) {
      } catch (...) {
        error = std::current_exception();
      }
      done.set_value();
    });
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (raised) continue;
      py::gil_scoped_acquire gil;
      // The handler's exception stays pending on this thread until raised below.
      if (PyErr_CheckSignals() != 0) {
        raised = true;
        stop = true;
      }
    }
    worker.join();
  }
  if (raised) throw py::error_already_set();
  if (error) std::rethrow_exception(error);
}

}  // namespace gaplimit::python
