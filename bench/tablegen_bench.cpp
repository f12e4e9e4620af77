// Throughput of the table generator's inner work: signal-only experiments for
// the interval tables and Brownian paths for ymintable.txt, per core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tablegen/brownian_windows.h"
#include "tablegen/interval_law.h"
#include "tablegen/random_stream.h"
#include "tablegen/signal_experiment.h"

namespace gaplimit::tablegen {
namespace {

// Experiments with n events, f_m kept for m = 0..50 (CLtable.txt) or 0..5
// (CLtableNew.txt).
void BM_IntervalExperiments(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const IntervalLawShape shape{n, static_cast<std::size_t>(state.range(1)), 16384};
  constexpr std::uint64_t kBatch = 2000;  // experiments per iteration
  for (auto _ : state) {
    benchmark::DoNotOptimize(simulate_interval_histograms(1, 2, n, kBatch, shape));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch));
}
BENCHMARK(BM_IntervalExperiments)->Args({10, 5})->Args({45, 5})->Args({55, 50})->Args({130, 50});

// One Brownian path on G steps, evaluated on G and G/2 as the ymintable job does.
void BM_BrownianPath(benchmark::State& state) {
  const auto g = static_cast<std::size_t>(state.range(0));
  const WindowGrid grid;
  WindowMinimumSums fine(grid, g);
  WindowMinimumSums coarse(grid, g / 2);
  std::vector<double> w(g + 1);
  std::uint64_t path = 0;
  for (auto _ : state) {
    RandomStream rs(1, 3, 0, path++);
    w[0] = 0.0;
    for (std::size_t j = 1; j <= g; ++j)
      w[j] = w[j - 1] + rs.normal() / std::sqrt(static_cast<double>(g));
    fine.add_path(w, 1);
    coarse.add_path(w, 2);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BrownianPath)->Arg(4000)->Arg(20000);

}  // namespace
}  // namespace gaplimit::tablegen
