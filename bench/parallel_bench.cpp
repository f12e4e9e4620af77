// The parallel-for's cost per loop: a loop on a lent pool (parallel::for_each)
// against a pool made for the loop and joined after it, as the experiments'
// runner once did. Items of about 1 us each; range(0) items, range(1) threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/parallel/thread_pool.h"

namespace {

using gaplimit::parallel::for_each;
using gaplimit::parallel::thread_count;
using gaplimit::parallel::ThreadPool;

double work(std::uint64_t i) {
  double x = static_cast<double>(i);
  for (int k = 0; k < 300; ++k) x = x * 0.999 + 1.0;
  return x;
}

void BM_ForEachLentPool(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  std::vector<double> out(n);
  for (auto _ : state) {
    for_each(0, n, threads, [&](std::uint64_t i, unsigned) { out[i] = work(i); });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ForEachLentPool)->Args({64, 4})->Args({1024, 4})->Args({64, 8})->UseRealTime();

void BM_ForEachFreshPool(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  std::vector<double> out(n);
  for (auto _ : state) {
    ThreadPool pool(thread_count(threads, n));
    pool.parallel_for_slots(n, [&](std::size_t i, unsigned) { out[i] = work(i); });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ForEachFreshPool)->Args({64, 4})->Args({1024, 4})->Args({64, 8})->UseRealTime();

}  // namespace
