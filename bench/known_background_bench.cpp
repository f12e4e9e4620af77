// Cost of one limit with a known background: UpperLim's root path against the
// covering limit that the public API uses, at N = 40, 300 and 10^4 on one
// thread, with the start cache shared from limit to limit (as the API keeps
// it) and without.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "gaplimit/solver/covering_limit.h"
#include "gaplimit/solver/solver_context.h"

namespace {

using gaplimit::solver::CoveringCase;
using gaplimit::solver::CoveringStartCache;
using gaplimit::solver::LoadedTables;
using gaplimit::solver::PreloadedTables;
using gaplimit::solver::SolverContext;

const LoadedTables& tables() {
  static const LoadedTables loaded =
      LoadedTables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data");
  return loaded;
}

struct Case {
  std::vector<double> fc;  // slots 0..N+1
  std::vector<double> fb;
};

// n events: a tenth from a falling background (density exp(-x/0.1), FB its
// fraction below x), the rest uniform signal; 16 cases per size.
std::vector<Case> cases(std::int64_t n, double* mu_b) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(n) * 104729u);
  std::uniform_real_distribution<double> u(0, 1);
  const auto nb = static_cast<std::int64_t>(std::lround(0.1 * static_cast<double>(n)));
  *mu_b = static_cast<double>(nb);
  const auto cdf = [](double x) { return std::expm1(-x / 0.1) / std::expm1(-1 / 0.1); };
  std::vector<Case> out;
  for (int k = 0; k < 16; ++k) {
    std::vector<double> x;
    for (std::int64_t i = 0; i < n - nb; ++i) x.push_back(u(rng));
    for (std::int64_t i = 0; i < nb; ++i) {
      x.push_back(-0.1 * std::log1p(-u(rng) * (1 - std::exp(-10.0))));
    }
    std::sort(x.begin(), x.end());
    Case c;
    c.fc.push_back(0);
    c.fb.push_back(0);
    for (const double v : x) {
      c.fc.push_back(v);
      c.fb.push_back(cdf(v));
    }
    c.fc.push_back(1);
    c.fb.push_back(1);
    out.push_back(std::move(c));
  }
  return out;
}

void BM_UpperLimRootPath(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  double mu_b = 0;
  std::vector<Case> input = cases(n, &mu_b);
  PreloadedTables access(tables());
  SolverContext ctx(access);
  std::size_t k = 0;
  for (auto _ : state) {
    Case& c = input[k++ % input.size()];
    std::int64_t iflag = 0;
    benchmark::DoNotOptimize(ctx.upper_limit(0.9, 1, n, c.fc, mu_b, c.fb, iflag));
  }
  state.counters["limits/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// range(1): 1 keeps one start cache across the limits, 0 starts each afresh.
void BM_CoveringLimit(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool shared_cache = state.range(1) != 0;
  double mu_b = 0;
  const std::vector<Case> input = cases(n, &mu_b);
  PreloadedTables access(tables());
  SolverContext ctx(access);
  CoveringStartCache cache;
  std::size_t k = 0;
  double evaluations = 0;
  for (auto _ : state) {
    const Case& c = input[k++ % input.size()];
    CoveringStartCache fresh;
    const CoveringCase cc{0.9, 1, n, c.fc, mu_b, c.fb};
    const auto r = gaplimit::solver::covering_limit(ctx, cc, shared_cache ? &cache : &fresh);
    evaluations += static_cast<double>(r.evaluations);
    benchmark::DoNotOptimize(r.limit);
  }
  state.counters["limits/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["fup/limit"] = benchmark::Counter(evaluations, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_UpperLimRootPath)->Arg(40)->Arg(300)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoveringLimit)
    ->Args({40, 1})
    ->Args({300, 1})
    ->Args({300, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
