// Cost per call of the table evaluators (on synthetic tables of full size),
// and the load time of the real tables in data/ when they are there.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_level_table.h"
#include "gaplimit/tables/confidence_levels.h"
#include "gaplimit/tables/critical_value_tables.h"
#include "gaplimit/tables/interval_statistic_table.h"
#include "tests/tables/fixtures.h"

namespace gaplimit::tables {
namespace {

// The root comes from a macro fixed at build time, so the tables are found whatever directory the
// benchmark is started in.
const std::filesystem::path kData = std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data";

const CriticalValueTables& cmax() {
  // Built by the lambda on the first call and kept until the program ends; later calls return the
  // same object.
  static const CriticalValueTables t = [] {
    CriticalValueData d;
    d.ncl = 40;
    d.nfmin = 7;
    // The levels are numbered from 1 and the array from 0, hence k - 1; the same shift fills
    // mugrid and cllev3.
    for (std::int64_t k = 1; k <= 40; ++k)
      d.cllev[static_cast<std::size_t>(k - 1)] = CriticalValueData::level(k);
    d.nmu = 40;
    // A geometric grid with steps of 12%: it starts at 50 and ends at 50 * 1.12^39, about 4150.
    // The third row of mus in BM_CriticalValue (60 to 3000) lies inside it, and the fourth (from
    // 5e4) lies beyond its end.
    for (std::int64_t i = 1; i <= 40; ++i)
      d.mugrid[static_cast<std::size_t>(i - 1)] = 50.0 * std::pow(1.12, static_cast<double>(i - 1));
    // One constant everywhere is enough, since the benchmark times the lookup and does not look at
    // the value.
    for (double& v : d.table1) v = 0.95;
    for (double& v : d.table2) v = 0.95;
    for (double& v : d.table3) v = 0.95;
    for (std::int64_t k = 1; k <= 80; ++k)
      d.cllev3[static_cast<std::size_t>(k - 1)] = CriticalValueData::level3(k);
    d.ntable2 = 730;
    d.nmu3 = 840;
    d.a(1, 1) = 0.95;
    return CriticalValueTables(d, {});
  }();
  return t;
}

using testing::levels_data;

const ConfidenceLevelTable& coarse() {
  static const ConfidenceLevelTable t(levels_data(kCoarseParams));
  return t;
}
const ConfidenceLevelTable& fine() {
  static const ConfidenceLevelTable t(levels_data(kFineParams));
  return t;
}

void BM_CriticalValue(benchmark::State& state) {
  // range(0): 0 table 3, 1 table 2, 2 table 1, 3 asymptotic form
  static const double mus[4][4] = {{2.0, 5.3, 8.1, 11.7},
                                   {13.0, 25.5, 40.2, 54.1},
                                   {60.0, 300.0, 1500.0, 3000.0},
                                   {5e4, 1e5, 3e5, 1e6}};
  // range(0) is a row index, so the DenseRange below must stay within the rows of mus.
  const auto* mu = mus[state.range(0)];
  std::size_t n = 0;
  for (auto _ : state) {
    CriticalValueError err;
    // The mask cycles through the four columns (0, 1, 2, 3, 0, ...) without a division; it works
    // because the row length is a power of two.
    benchmark::DoNotOptimize(cmax().evaluate(0.9, 1, mu[n++ & 3], err));
  }
}
BENCHMARK(BM_CriticalValue)->DenseRange(0, 3);

void BM_IntervalStatistic(benchmark::State& state) {
  static const IntervalStatisticTable t({0, 0, 0, 100, 0, 0}, std::vector<double>(425 * 100, 1.5));
  // range(0): 0 the table at f >= 0.01, 1 moved to f0, 2 the normal approximation
  static const double fs[3] = {0.3, 0.005, 1e-6};
  const double f = fs[state.range(0)];
  double cl = 0.9;
  for (auto _ : state) {
    std::int64_t status;
    benchmark::DoNotOptimize(t.evaluate(cl, f, status));
    // Moves the level from 0.9 to about 0.99 in steps of 0.001 and starts again, so successive
    // calls do not repeat one input.
    cl = cl < 0.99 ? cl + 0.001 : 0.9;
  }
}
BENCHMARK(BM_IntervalStatistic)->DenseRange(0, 2);

void BM_ConfidenceLevel(benchmark::State& state) {
  // range(0): 0 coarse table, 1 fine table, 2 fine table with plim supplied
  const ConfidenceLevelTable& t = state.range(0) == 0 ? coarse() : fine();
  // Runs 1 and 2 use the same table, x and mu, so their difference is the cost of finding plim
  // inside the call.
  const bool supplied = state.range(0) == 2;
  const double mu = 7.3;
  double x = 0.5;
  for (auto _ : state) {
    std::int64_t status;
    benchmark::DoNotOptimize(supplied ? t.evaluate(3, x, mu, 0.9, status)
                                      : t.evaluate(3, x, mu, status));
    // Steps through 0.5, 0.87, ... up to 6.79 and then restarts, which keeps x below mu = 7.3
    // throughout.
    x = x < 6.5 ? x + 0.37 : 0.5;
  }
}
BENCHMARK(BM_ConfidenceLevel)->DenseRange(0, 2);

void BM_AsymptoticConfidence(benchmark::State& state) {
  static const AsymptoticTable t({-6.0, 8.0, 0, 100, 2000, 0},
                                 std::vector<double>(2000 * 100, 0.5));
  const double f = state.range(0) == 0 ? 0.37 : 0.004;  // 1: the power law below 0.01
  double y = -2.0;
  for (auto _ : state) {
    std::int64_t status;
    benchmark::DoNotOptimize(t.evaluate(y, f, status));
    // About 400 values of y between -2 and 2, visited in order and then repeated.
    y = y < 2.0 ? y + 0.01 : -2.0;
  }
}
BENCHMARK(BM_AsymptoticConfidence)->DenseRange(0, 1);

template <class Load>
void load_bench(benchmark::State& state, const std::vector<const char*>& files, Load load) {
  // All files are looked for before the timing loop starts, so a checkout without the tables
  // reports which one is absent instead of failing inside load().
  for (const char* f : files) {
    if (!std::filesystem::exists(kData / f)) {
      state.SkipWithError((std::string(f) + " is not in data/").c_str());
      return;
    }
  }
  // Each iteration is a complete load from disk; after the first one the operating system may
  // serve the file from its cache.
  for (auto _ : state) load();
}

void BM_LoadCriticalValueTables(benchmark::State& state) {
  // This loader takes the directory and not a file, so the names listed here serve only the
  // existence check.
  load_bench(state, {"CMaxf.txt", "CMaxfLow.txt", "CMaxflowNew.txt"},
             [] { benchmark::DoNotOptimize(CriticalValueTables::load(kData)); });
}
void BM_LoadYvsCLf(benchmark::State& state) {
  load_bench(state, {"y_vs_CLf.txt"},
             [] { benchmark::DoNotOptimize(IntervalStatisticTable::load(kData / kYvsCLfFile)); });
}
void BM_LoadCLtable(benchmark::State& state) {
  load_bench(state, {"CLtable.txt"}, [] {
    benchmark::DoNotOptimize(ConfidenceLevelTable::load_coarse(kData / kCLtableFile));
  });
}
void BM_LoadCLtableNew(benchmark::State& state) {
  load_bench(state, {"CLtableNew.txt"}, [] {
    benchmark::DoNotOptimize(ConfidenceLevelTable::load_fine(kData / kCLtableNewFile));
  });
}
void BM_LoadYmintable(benchmark::State& state) {
  load_bench(state, {"ymintable.txt"},
             [] { benchmark::DoNotOptimize(AsymptoticTable::load(kData / kYmintableFile)); });
}
// The loads are reported in milliseconds in place of the library's default nanoseconds.
BENCHMARK(BM_LoadCriticalValueTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadYvsCLf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCLtable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCLtableNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadYmintable)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gaplimit::tables
