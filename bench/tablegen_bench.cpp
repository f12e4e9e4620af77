// Throughput of the table generator's inner work, per core: signal-only
// experiments for the interval tables, Brownian paths for ymintable.txt and
// the critical statistic of the three CMaxinf files (the tables from data/).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/gaps/padded_max_gaps.h"
#include "gaplimit/gaps/pruned_max_gaps.h"
#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_levels.h"
#include "tablegen/asymptotic_job.h"
#include "tablegen/brownian_windows.h"
#include "tablegen/critical_statistic.h"
#include "tablegen/critical_value_job.h"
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
BENCHMARK(BM_IntervalExperiments)
    ->Args({10, 5})
    ->Args({45, 5})
    ->Args({55, 50})
    ->Args({90, 50})
    ->Args({130, 50});

// One Brownian path on G steps, evaluated on G and G/2 as the ymintable job does.
void BM_BrownianPath(benchmark::State& state) {
  const auto g = static_cast<std::size_t>(state.range(0));
  const WindowGrid grid;
  WindowMinimumSums fine(grid, g);
  WindowMinimumSums coarse(grid, g / 2);
  std::vector<double> w(g + 1);
  std::uint64_t path = 0;
  for (auto _ : state) {
    draw_brownian_path(1, 3, 0, path++, w);
    fine.add_path(w, 1);
    coarse.add_path(w, 2);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BrownianPath)->Arg(4000)->Arg(20000);

// One experiment of a critical-value record at mu (drawn as the job draws it)
// and its statistic for the record's columns: one column at mu <= 12
// (CMaxflowNew.txt), seven above, Cinf above 54.5 (CMaxf.txt).
void BM_CriticalExperiments(benchmark::State& state) {
  const double mu = static_cast<double>(state.range(0)) / 10.0;
  const std::filesystem::path data = std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data";
  static const auto levels = tables::ConfidenceLevels::load(data);
  static const auto asymptotic = tables::AsymptoticTable::load(data / tables::kYmintableFile);
  MuLevels cached(&levels, &asymptotic, mu);
  const PoissonInverse count(mu);
  const std::vector<double> fmins =
      mu <= 12.0 ? std::vector<double>{solver_fmins()[0]} : solver_fmins();
  const StatisticForm form = mu > 54.5 ? StatisticForm::asymptotic : StatisticForm::as_fup;
  ExperimentStatistic statistic;
  std::vector<double> positions;
  std::vector<double> out(fmins.size());
  std::uint64_t e = 0;
  for (auto _ : state) {
    RandomStream stream(1, kCriticalValueStream, 0, e++);
    draw_uniform_experiment(stream, count, positions);
    if (positions.size() > 2) statistic.compute(cached, positions, fmins, form, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// mu = 3, 11.9 (CMaxflowNew.txt), 30, 54.5 (CMaxfLow.txt), 300, 1000, 2000, 3000, 10000
// (CMaxf.txt).
BENCHMARK(BM_CriticalExperiments)
    ->Arg(30)
    ->Arg(119)
    ->Arg(300)
    ->Arg(545)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(30000)
    ->Arg(100000);

// The generator's two forms of the maximum gap against the general kernels of
// gaplimit/gaps/ on one thread, over the sorted uniform positions P(0..n+1)
// of one experiment: whether the generator could do without its own.
std::vector<double> uniform_positions(std::size_t n) {
  std::mt19937_64 rng(n);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> p(n + 2);
  p[0] = 0.0;
  p[n + 1] = 1.0;
  for (std::size_t i = 1; i <= n; ++i) p[i] = u(rng);
  std::sort(p.begin() + 1, p.begin() + static_cast<std::ptrdiff_t>(n + 1));
  return p;
}

// The critical statistic's exact gaps: f(m) of every eighth m, ascending.
constexpr std::size_t kSparseM = 8;
void BM_SparseGapsPruned(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> p = uniform_positions(n);
  gaps::PrunedMaxGaps pruned;
  for (auto _ : state) {
    pruned.prepare(p);
    std::size_t hint = 0;
    double below = 0.0;
    for (std::size_t m = 0; m <= n; m += kSparseM) below = pruned.gap(m, below, hint);
    benchmark::DoNotOptimize(below);
  }
}
void BM_SparseGapsKernel(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> p = uniform_positions(n);
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t m = 0; m <= n; m += kSparseM) {
      sum += gaps::max_gap(p, static_cast<std::int64_t>(m));
    }
    benchmark::DoNotOptimize(sum);
  }
}
// Every m at once (pruned from gaps::kPruneMinEvents on), of which the
// statistic would keep every eighth.
void BM_SparseGapsAllM(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> p = uniform_positions(n);
  std::vector<double> f(n + 1);
  for (auto _ : state) {
    gaps::max_gaps(p, f);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(BM_SparseGapsPruned)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000);
BENCHMARK(BM_SparseGapsKernel)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000);
BENCHMARK(BM_SparseGapsAllM)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000);

// The interval tables' maxima: f(m) for m = 0..kept-1 of n events, by the
// generator's padded lanes over m or by the general kernel over every m.
void BM_WindowMaximaPadded(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto kept = std::min(n, static_cast<std::size_t>(state.range(1)));
  std::vector<double> cum = uniform_positions(n);
  cum.resize(n + 2 + gaps::kBoundaryPadding);
  gaps::pad_boundaries(cum, n);
  std::vector<double> f(kept);
  for (auto _ : state) {
    gaps::padded_max_gaps(cum, n, kept, f);
    benchmark::DoNotOptimize(f.data());
  }
}
void BM_WindowMaximaKernel(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> p = uniform_positions(n);
  std::vector<double> f(n + 1);
  for (auto _ : state) {
    gaps::max_gaps(p, f);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(BM_WindowMaximaPadded)
    ->Args({10, 6})
    ->Args({130, 51})
    ->Args({1000, 51})
    ->Args({5000, 51})
    ->Args({20000, 51});
BENCHMARK(BM_WindowMaximaKernel)
    ->Args({10, 6})
    ->Args({130, 51})
    ->Args({1000, 51})
    ->Args({5000, 51})
    ->Args({20000, 51});

}  // namespace
}  // namespace gaplimit::tablegen
