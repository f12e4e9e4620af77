// Throughput of the table generator's inner work, per core: signal-only
// experiments for the interval tables, Brownian paths for ymintable.txt and
// the critical statistic of the three CMaxinf files (the tables from data/).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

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

}  // namespace
}  // namespace gaplimit::tablegen
