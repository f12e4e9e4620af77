// The public API against a fresh solver::SolverContext per limit: what the
// per-thread solver blocks save (a fresh context zero-fills 3.6 MB), and the
// pool of upper_limits. Tables from data/.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/solver/covering_limit.h"
#include "gaplimit/solver/solver_context.h"

namespace {

const gaplimit::Tables& tables() {
  static const gaplimit::Tables t =
      gaplimit::Tables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data");
  return t;
}

std::vector<double> events(std::int64_t n, std::uint64_t seed = 1) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(n) * 7919 + seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> p(static_cast<std::size_t>(n));
  for (double& x : p) x = u(rng);
  std::sort(p.begin(), p.end());
  return p;
}

void BM_UpperLimit(benchmark::State& state) {
  const auto p = events(state.range(0));
  gaplimit::Options o;
  o.tables = tables();
  for (auto _ : state) benchmark::DoNotOptimize(gaplimit::upper_limit(p, o).mu);
}

const gaplimit::solver::LoadedTables& solver_tables() {
  static const auto t =
      gaplimit::solver::LoadedTables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data");
  return t;
}
BENCHMARK(BM_UpperLimit)->Arg(3)->Arg(25)->Arg(100)->Arg(1000);

void BM_FreshContextPerLimit(benchmark::State& state) {
  const auto p = events(state.range(0));
  const auto n = state.range(0);
  for (auto _ : state) {
    gaplimit::solver::PreloadedTables access(solver_tables());
    gaplimit::solver::SolverContext context(access);
    std::vector<double> fc(p.size() + 2, 0.0);
    std::copy(p.begin(), p.end(), fc.begin() + 1);
    std::int64_t iflag = 0;
    benchmark::DoNotOptimize(context.upper_limit(0.9, 1, n, fc, 0, {}, iflag));
  }
}
BENCHMARK(BM_FreshContextPerLimit)->Arg(3)->Arg(25)->Arg(100)->Arg(1000);

// 512 cases of 25 events over 1, 2 and 4 threads (each run starts its pool).
void BM_UpperLimits(benchmark::State& state) {
  std::vector<std::vector<double>> cases;
  for (std::uint64_t i = 0; i < 512; ++i) cases.push_back(events(25, i));
  gaplimit::Options o;
  o.tables = tables();
  o.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(gaplimit::upper_limits(cases, o).size());
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_UpperLimits)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// The batch of 10,000 limits at N = 25, on one thread and on all (0).
void BM_UpperLimitsBatch(benchmark::State& state) {
  std::vector<std::vector<double>> cases;
  for (std::uint64_t i = 0; i < 10000; ++i) cases.push_back(events(25, i));
  gaplimit::Options o;
  o.tables = tables();
  o.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(gaplimit::upper_limits(cases, o).size());
  state.counters["limits/s"] =
      benchmark::Counter(10000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpperLimitsBatch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One large limit, without background and with 3 expected background events
// (range(1) = 1), on range(2) threads (0: all).
void BM_UpperLimitLarge(benchmark::State& state) {
  const auto p = events(state.range(0));
  gaplimit::Options o;
  o.tables = tables();
  o.threads = static_cast<unsigned>(state.range(2));
  if (state.range(1) != 0) o.background = gaplimit::Background{3.0, events(state.range(0), 99)};
  for (auto _ : state) benchmark::DoNotOptimize(gaplimit::upper_limit(p, o).mu);
}
BENCHMARK(BM_UpperLimitLarge)
    ->ArgsProduct({{10000}, {0, 1}, {1, 2, 4, 8, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UpperLimitLarge)
    ->ArgsProduct({{149999}, {0}, {1, 0}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The limit at N = 25, 300, 10^4 and 149,999 events, unknown background
// (range(1) = 0) or a known one of a tenth of the events (1), on one thread:
// the cost of the whole search, for comparison from version to version.
void BM_LimitSearch(benchmark::State& state) {
  const auto n = state.range(0);
  const auto p = events(n, 5);
  gaplimit::Options o;
  o.tables = tables();
  o.threads = 1;
  if (state.range(1) != 0) {
    o.background = gaplimit::Background{0.1 * static_cast<double>(n), events(n, 77)};
  }
  for (auto _ : state) benchmark::DoNotOptimize(gaplimit::upper_limit(p, o).mu);
}
BENCHMARK(BM_LimitSearch)->ArgsProduct({{25, 300}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LimitSearch)
    ->ArgsProduct({{10000, 149999}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The case of BM_LimitSearch at the solver's level (slots 0..N+1), with its
// tables, a context and a cache reused from limit to limit.
struct SolverCase {
  SolverCase(std::int64_t count, bool background)
      : n(count), fc(slot_positions(events(n, 5))), fb(fc.size(), 0.0) {
    if (background) {
      fb = slot_positions(events(n, 77));
      mub = 0.1 * static_cast<double>(n);
    }
  }
  static std::vector<double> slot_positions(const std::vector<double>& p) {
    std::vector<double> slots(p.size() + 2, 0.0);
    std::copy(p.begin(), p.end(), slots.begin() + 1);
    slots.back() = 1;
    return slots;
  }
  double root_path() {
    std::int64_t iflag = 0;
    return context.upper_limit(0.9, 1, n, fc, mub, fb, iflag);
  }
  double search() {
    return gaplimit::solver::supremum_limit(context, 0.9, 1, n, fc, mub, fb, &cache).limit;
  }

  std::int64_t n;
  std::vector<double> fc, fb;
  double mub = 0;
  gaplimit::solver::PreloadedTables access{solver_tables()};
  gaplimit::solver::SolverContext context{access};
  gaplimit::solver::CoveringStartCache cache;
};

// The same cases at the solver's level, one context reused: UpperLim's root
// path (or iteration) alone (range(2) = 0) against the whole limit search
// that starts from it (1), so that their ratio is read off one run.
void BM_RootPathAgainstSearch(benchmark::State& state) {
  SolverCase c(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(state.range(2) == 0 ? c.root_path() : c.search());
  }
}
BENCHMARK(BM_RootPathAgainstSearch)
    ->ArgsProduct({{25, 300}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RootPathAgainstSearch)
    ->ArgsProduct({{10000}, {0, 1}, {0, 1}})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

// The thread's CPU time, in microseconds: a limit that another process's job
// shares a core with takes longer on the clock but not on this one.
double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// The ratio of the whole search to UpperLim's root path alone, both run in
// every iteration on the same case and context (root path first, then the
// search), each timed by the thread's CPU clock: load that comes and goes
// between two benchmarks, or shares the core, falls on both alike. Counters:
// root_path_us and search_us per limit, and ratio = search / root path.
void BM_SearchOverRootPath(benchmark::State& state) {
  SolverCase c(state.range(0), state.range(1) != 0);
  double root_path = 0;
  double search = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    benchmark::DoNotOptimize(c.root_path());
    const double t1 = thread_cpu_us();
    benchmark::DoNotOptimize(c.search());
    const double t2 = thread_cpu_us();
    root_path += t1 - t0;
    search += t2 - t1;
  }
  const auto per = static_cast<double>(state.iterations());
  state.counters["root_path_us"] = root_path / per;
  state.counters["search_us"] = search / per;
  state.counters["ratio"] = search / root_path;
}
BENCHMARK(BM_SearchOverRootPath)->ArgsProduct({{25, 300}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOverRootPath)
    ->ArgsProduct({{10000, 149999}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Inputs whose events sit at the ends, tie or crowd one end, against a
// uniform set of the same size (range(0) events, range(1): 0 uniform, 1 one
// event at 0 and one at 1, 2 positions rounded to 1e-3 (ties), 3 skewed
// (u^5.6: about 2.4% of them below 1e-9), range(2) = 1 with a known
// background of a tenth of the events, range(3) threads (0: all). Each
// should cost at most twice the uniform set.
std::vector<double> awkward_events(std::int64_t n, std::int64_t kind) {
  std::vector<double> p = events(n, 5);
  if (kind == 1) {
    p.front() = 0;
    p.back() = 1;
  } else if (kind == 2) {
    for (double& x : p) x = std::round(x * 1000) / 1000;
  } else if (kind == 3) {
    for (double& x : p) x = std::pow(x, 5.6);
  }
  std::sort(p.begin(), p.end());
  return p;
}

void BM_AwkwardInputs(benchmark::State& state) {
  const auto n = state.range(0);
  const auto p = awkward_events(n, state.range(1));
  gaplimit::Options o;
  o.tables = tables();
  o.threads = static_cast<unsigned>(state.range(3));
  if (state.range(2) != 0) {
    o.background = gaplimit::Background{0.1 * static_cast<double>(n), awkward_events(n, 0)};
  }
  for (auto _ : state) benchmark::DoNotOptimize(gaplimit::upper_limit(p, o).mu);
}
BENCHMARK(BM_AwkwardInputs)
    ->ArgsProduct({{300}, {0, 1, 2, 3}, {0, 1}, {1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AwkwardInputs)
    ->ArgsProduct({{10000, 149999}, {0, 1, 2, 3}, {0, 1}, {1, 0}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
