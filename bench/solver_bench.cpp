// The maximum-gap kernel against the plain one-accumulator loop, and whole
// limits per second. The limits use the tables in data/ when all seven are
// there, otherwise the fixture tables of the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "gaplimit/solver/max_gaps.h"
#include "gaplimit/solver/solver_context.h"
#include "tests/solver/fixture_tables.h"

namespace {

using gaplimit::solver::max_gap_plain;
using gaplimit::solver::max_gaps;

std::vector<double> positions(std::int64_t n, double muB_seed = 1) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(n * 7919) + static_cast<std::uint64_t>(muB_seed));
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> p(static_cast<std::size_t>(n + 2));
  for (double& x : p) x = u(rng);
  std::sort(p.begin(), p.end());
  p.front() = 0;
  p.back() = 1;
  return p;
}

void plain_gaps(const std::vector<double>& p, std::vector<double>& f) {
  const auto n = static_cast<std::int64_t>(p.size()) - 2;
  for (std::int64_t m = 0; m <= n; ++m) f[static_cast<std::size_t>(m)] = max_gap_plain(p, m);
}

// The kernel must give the plain loop's gaps bit for bit.
void check_identical(std::int64_t n) {
  const std::vector<double> p = positions(n);
  std::vector<double> a(static_cast<std::size_t>(n + 1)), b(a.size());
  max_gaps(p, a);
  plain_gaps(p, b);
  if (a != b) {
    std::fprintf(stderr, "kernel and plain loop differ at N = %lld\n", static_cast<long long>(n));
    std::abort();
  }
}

void BM_MaxGapsKernel(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  check_identical(n);
  const std::vector<double> p = positions(n);
  std::vector<double> f(static_cast<std::size_t>(n + 1));
  for (auto _ : state) {
    max_gaps(p, f);
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["pairs/s"] =
      benchmark::Counter(static_cast<double>(n + 1) * static_cast<double>(n + 2) / 2,
                         benchmark::Counter::kIsIterationInvariantRate);
}

// The kernel of the baseline target (SSE2), which machines without AVX2 run.
void BM_MaxGapsBaseline(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<double> p = positions(n);
  std::vector<double> f(static_cast<std::size_t>(n + 1)), want(f.size());
  gaplimit::solver::detail::max_gaps_baseline(p, f);
  plain_gaps(p, want);
  if (f != want) {
    std::fprintf(stderr, "baseline kernel and plain loop differ at N = %lld\n",
                 static_cast<long long>(n));
    std::abort();
  }
  for (auto _ : state) {
    gaplimit::solver::detail::max_gaps_baseline(p, f);
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["pairs/s"] =
      benchmark::Counter(static_cast<double>(n + 1) * static_cast<double>(n + 2) / 2,
                         benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MaxGapsPlain(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<double> p = positions(n);
  std::vector<double> f(static_cast<std::size_t>(n + 1));
  for (auto _ : state) {
    plain_gaps(p, f);
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["pairs/s"] =
      benchmark::Counter(static_cast<double>(n + 1) * static_cast<double>(n + 2) / 2,
                         benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_MaxGapsKernel)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsPlain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsKernel)->Arg(149999)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsBaseline)->Arg(149999)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsPlain)->Arg(149999)->Iterations(1)->Unit(benchmark::kMillisecond);

// The tables for the limits, loaded once.
const gaplimit::solver::LoadedTables& tables() {
  static const gaplimit::solver::LoadedTables loaded = [] {
    namespace fs = std::filesystem;
    const fs::path data = fs::path(GAPLIMIT_SOURCE_DIR) / "data";
    bool complete = true;
    for (const char* name : {"CMaxf.txt", "CMaxfLow.txt", "CMaxflowNew.txt", "y_vs_CLf.txt",
                             "CLtable.txt", "CLtableNew.txt", "ymintable.txt"}) {
      complete = complete && fs::exists(data / name);
    }
    if (complete) {
      std::fprintf(stderr, "limits use the tables in %s\n", data.c_str());
      return gaplimit::solver::LoadedTables::load(data);
    }
    std::fprintf(stderr, "data/ is incomplete: limits use the fixture tables\n");
    static gaplimit::testing::TempDir dir;
    gaplimit::testing::write_fixture_tables(dir.path());
    return gaplimit::solver::LoadedTables::load(dir.path());
  }();
  return loaded;
}

// state.range(0) events, with a background of 3 expected events when
// state.range(1) is 1; 16 different cases in turn.
void BM_Limit(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool background = state.range(1) != 0;
  gaplimit::solver::PreloadedTables access(tables());
  gaplimit::solver::SolverContext ctx(access);
  std::vector<std::vector<double>> fc, fb;
  for (int k = 0; k < 16; ++k) {
    fc.push_back(positions(n, 2 * k + 1));
    fb.push_back(positions(n, 2 * k + 2));
  }
  std::size_t k = 0;
  for (auto _ : state) {
    std::int64_t iflag = 0;
    std::vector<double>& c = fc[k % 16];
    std::vector<double>& b = fb[k % 16];
    benchmark::DoNotOptimize(ctx.upper_limit(0.9, 1, n, c, background ? 3.0 : 0.0, b, iflag));
    ++k;
  }
  state.counters["limits/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Limit)->Args({25, 0})->Args({300, 0})->Args({300, 1})->Unit(benchmark::kMillisecond);

}  // namespace
