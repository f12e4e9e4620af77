// The maximum-gap kernels of every vector width against the plain
// one-accumulator loop, their speed-up on threads, the compute bound they run
// against, and whole limits per second (one case at a time and a batch over
// all threads). The limits use the tables in data/ when all seven are there,
// otherwise the fixture tables of the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/parallel/thread_pool.h"
#include "gaplimit/solver/solver_context.h"
#include "tests/solver/fixture_tables.h"

namespace {

using gaplimit::gaps::Isa;
using gaplimit::gaps::max_gap_plain;
using gaplimit::parallel::ThreadPool;

std::vector<double> positions(std::int64_t n, double seed = 1) {
  return gaplimit::testing::sorted_uniform(
      n, static_cast<std::uint64_t>(n * 7919) + static_cast<std::uint64_t>(seed));
}

void plain_gaps(const std::vector<double>& p, std::vector<double>& f) {
  const auto n = static_cast<std::int64_t>(p.size()) - 2;
  for (std::int64_t m = 0; m <= n; ++m) f[static_cast<std::size_t>(m)] = max_gap_plain(p, m);
}

double pairs(std::int64_t n) {
  return static_cast<double>(n + 1) * static_cast<double>(n + 2) / 2;
}

void set_pairs(benchmark::State& state, std::int64_t n) {
  state.counters["pairs/s"] =
      benchmark::Counter(pairs(n), benchmark::Counter::kIsIterationInvariantRate);
}

// One pool per thread count, kept for the whole run.
ThreadPool& pool(unsigned threads) {
  static std::vector<std::unique_ptr<ThreadPool>> pools(gaplimit::parallel::hardware_threads() + 1);
  auto& p = pools.at(threads);
  if (!p) p = std::make_unique<ThreadPool>(threads);
  return *p;
}

Isa isa_of(std::int64_t k) {
  return k == 2 ? Isa::avx512 : k == 1 ? Isa::avx2 : Isa::baseline;
}

// The width state.range(arg) names (0 baseline, 1 AVX2, 2 AVX-512), set as the
// label; none, and the benchmark skipped, when the processor lacks it.
std::optional<Isa> width(benchmark::State& state, std::size_t arg) {
  const Isa isa = isa_of(state.range(arg));
  if (!gaplimit::gaps::detail::runs(isa)) {
    state.SkipWithError("the processor lacks this width");
    return std::nullopt;
  }
  state.SetLabel(gaplimit::gaps::isa_name(isa));
  return isa;
}

// The size from which the kernels prune: as the library has it (from) when
// state.range(arg) is 1, never when it is 0.
std::int64_t pruned_from(benchmark::State& state, std::size_t arg, std::int64_t from) {
  const bool pruned = state.range(arg) != 0;
  state.counters["pruned"] = pruned;
  return pruned ? from : std::numeric_limits<std::int64_t>::max();
}

// The kernel of one width on one thread (range(1): 0 baseline, 1 AVX2, 2
// AVX-512; range(2) as pruned_from), checked against the plain loop first.
void BM_MaxGapsKernel(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::optional<Isa> chosen = width(state, 1);
  if (!chosen) return;
  const Isa isa = *chosen;
  const std::int64_t prune = pruned_from(state, 2, gaplimit::gaps::kPruneMinEvents);
  const std::vector<double> p = positions(n);
  std::vector<double> f(static_cast<std::size_t>(n + 1)), want(f.size());
  gaplimit::gaps::detail::max_gaps_isa(p, f, isa, nullptr, 0, prune);
  if (n <= 10000) {
    plain_gaps(p, want);
    if (f != want) {
      std::fprintf(stderr, "kernel and plain loop differ at N = %lld\n", static_cast<long long>(n));
      std::abort();
    }
  }
  for (auto _ : state) {
    gaplimit::gaps::detail::max_gaps_isa(p, f, isa, nullptr, 0, prune);
    benchmark::DoNotOptimize(f.data());
  }
  set_pairs(state, n);
}

void BM_MaxGapsPlain(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<double> p = positions(n);
  std::vector<double> f(static_cast<std::size_t>(n + 1));
  for (auto _ : state) {
    plain_gaps(p, f);
    benchmark::DoNotOptimize(f.data());
  }
  set_pairs(state, n);
}

// The widest kernel on range(1) threads (0: all), with the threshold set
// aside so that the small sizes show where threads start to pay; range(2) = 1
// puts the events into [0, 0.5], as BM_Limit's clustered case.
void BM_MaxGapsThreads(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const auto threads = static_cast<unsigned>(
      state.range(1) == 0 ? gaplimit::parallel::hardware_threads() : state.range(1));
  std::vector<double> p = positions(n);
  if (state.range(2) != 0) {
    for (std::size_t i = 1; i + 1 < p.size(); ++i) p[i] *= 0.5;
  }
  std::vector<double> f(static_cast<std::size_t>(n + 1)), one(f.size());
  gaplimit::gaps::max_gaps(p, one);
  ThreadPool& tp = pool(threads);
  gaplimit::gaps::detail::max_gaps_isa(p, f, gaplimit::gaps::best_isa(), &tp, 0);
  if (f != one) {
    std::fprintf(stderr, "threads change the gaps at N = %lld\n", static_cast<long long>(n));
    std::abort();
  }
  for (auto _ : state) {
    gaplimit::gaps::detail::max_gaps_isa(p, f, gaplimit::gaps::best_isa(), &tp, 0);
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["threads"] = threads;
  set_pairs(state, n);
}

// The weighted form for all m (range(1) threads, 0: all), against the
// one-m-at-a-time kernel that fup used per m.
void BM_WeightedGaps(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const auto threads = static_cast<unsigned>(
      state.range(1) == 0 ? gaplimit::parallel::hardware_threads() : state.range(1));
  const std::vector<double> fc = positions(n, 1), fb = positions(n, 2);
  std::vector<double> f(static_cast<std::size_t>(n + 1));
  ThreadPool& tp = pool(threads);
  for (auto _ : state) {
    gaplimit::gaps::max_gaps_weighted(fc, fb, 0.01, 0, n + 1, f, &tp);
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["threads"] = threads;
  set_pairs(state, n);
}

// The weighted form for all m on one thread at each width (range(1) and
// range(2) as for BM_MaxGapsKernel).
void BM_WeightedGapsIsa(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::optional<Isa> chosen = width(state, 1);
  if (!chosen) return;
  const Isa isa = *chosen;
  const std::int64_t prune = pruned_from(state, 2, gaplimit::gaps::kWeightedPruneMinEvents);
  const std::vector<double> fc = positions(n, 1), fb = positions(n, 2);
  std::vector<double> f(static_cast<std::size_t>(n + 1));
  for (auto _ : state) {
    gaplimit::gaps::detail::max_gaps_weighted_isa(fc, fb, 0.01, 0, n + 1, f, isa, nullptr, 0,
                                                  prune);
    benchmark::DoNotOptimize(f.data());
  }
  set_pairs(state, n);
}

void BM_WeightedGapsPerM(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<double> fc = positions(n, 1), fb = positions(n, 2);
  std::vector<double> f(static_cast<std::size_t>(n + 1));
  for (auto _ : state) {
    for (std::int64_t m = 0; m <= n; ++m) {
      f[static_cast<std::size_t>(m)] = gaplimit::gaps::max_gap_weighted(fc, fb, m, 0.01);
    }
    benchmark::DoNotOptimize(f.data());
  }
  set_pairs(state, n);
}

// The compute bound: one subtraction and one maximum per pair on values held
// in registers (no loads), C independent chains (as many as the registers
// hold), at each width. The chains subtract from themselves, so that nothing
// can be hoisted out of the loop.
template <class V, std::size_t C>
__attribute__((always_inline)) inline void bound_loop(double* out, std::int64_t iters) {
  V acc[C], x[C];
  for (std::size_t k = 0; k < C; ++k) {
    acc[k] = V{} * 0.0;
    x[k] = V{} * 0.0 + static_cast<double>(k);
  }
  const V step = V{} * 0.0 + 1e-300;
  for (std::int64_t it = 0; it < iters; ++it) {
#pragma GCC unroll 16
    for (std::size_t k = 0; k < C; ++k) {
      x[k] = x[k] - step;
      acc[k] = x[k] > acc[k] ? x[k] : acc[k];
    }
  }
  double r = 0;
  for (std::size_t k = 0; k < C; ++k) r += acc[k][0];
  *out = r;
}
using Vec2 = double __attribute__((vector_size(16)));
using Vec4 = double __attribute__((vector_size(32)));
using Vec8 = double __attribute__((vector_size(64)));
void bound_base(double* out, std::int64_t iters) {
  bound_loop<Vec2, 7>(out, iters);
}
__attribute__((target("avx2"))) void bound_avx2(double* out, std::int64_t iters) {
  bound_loop<Vec4, 7>(out, iters);
}
__attribute__((target("avx512f"))) void bound_avx512(double* out, std::int64_t iters) {
  bound_loop<Vec8, 15>(out, iters);
}

void BM_ComputeBound(benchmark::State& state) {
  const std::optional<Isa> chosen = width(state, 0);
  if (!chosen) return;
  const Isa isa = *chosen;
  const std::int64_t iters = 1 << 20;
  const double lanes = isa == Isa::avx512 ? 8 * 15 : isa == Isa::avx2 ? 4 * 7 : 2 * 7;
  double out = 0;
  for (auto _ : state) {
    if (isa == Isa::avx512) {
      bound_avx512(&out, iters);
    } else if (isa == Isa::avx2) {
      bound_avx2(&out, iters);
    } else {
      bound_base(&out, iters);
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(iters) * lanes,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ComputeBound)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsKernel)
    ->ArgsProduct({{1000, 10000}, {0, 1, 2}, {1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsKernel)
    ->ArgsProduct({{30000}, {1, 2}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsPlain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsKernel)
    ->ArgsProduct({{149999}, {0, 1, 2}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsPlain)->Arg(149999)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxGapsThreads)
    ->ArgsProduct({{500, 1000, 2000, 5000}, {1, 2, 4, 0}, {0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_MaxGapsThreads)
    ->ArgsProduct({{10000, 149999}, {1, 2, 4, 8, 0}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MaxGapsThreads)
    ->ArgsProduct({{128000}, {1, 8, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WeightedGapsPerM)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeightedGapsIsa)
    ->ArgsProduct({{10000}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeightedGapsIsa)
    ->ArgsProduct({{30000}, {1, 2}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeightedGaps)
    ->ArgsProduct({{10000}, {1, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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

// state.range(0) events on range(2) threads (0: all); 16 different cases in
// turn. range(1): 0 uniform events, 1 the same with a background of 3
// expected events, 2 all events in [0, 0.5] (the empty upper half makes the
// limit small, so that fup and its scan for further roots look at every m).
void BM_Limit(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool background = state.range(1) == 1;
  const bool clustered = state.range(1) == 2;
  const auto threads = static_cast<unsigned>(state.range(2));
  gaplimit::solver::PreloadedTables access(tables());
  gaplimit::solver::SolverOptions options;
  options.threads = threads;
  gaplimit::solver::SolverContext ctx(access, options);
  std::vector<std::vector<double>> fc, fb;
  for (int k = 0; k < 16; ++k) {
    fc.push_back(positions(n, 2 * k + 1));
    fb.push_back(positions(n, 2 * k + 2));
    if (clustered) {
      for (std::size_t i = 1; i + 1 < fc.back().size(); ++i) fc.back()[i] *= 0.5;
    }
  }
  // One limit first, untimed: the pool's threads start and the per-thread
  // blocks take their size at the first large case, once per context.
  {
    std::int64_t iflag = 0;
    std::vector<double> c = fc[15], b = fb[15];
    benchmark::DoNotOptimize(ctx.upper_limit(0.9, 1, n, c, background ? 3.0 : 0.0, b, iflag));
  }
  std::size_t k = 0;
  for (auto _ : state) {
    std::int64_t iflag = 0;
    std::vector<double>& c = fc[k % 16];
    std::vector<double>& b = fb[k % 16];
    benchmark::DoNotOptimize(ctx.upper_limit(0.9, 1, n, c, background ? 3.0 : 0.0, b, iflag));
    ++k;
  }
  state.counters["threads"] = gaplimit::parallel::resolve_threads(threads);
  state.counters["limits/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Limit)
    ->ArgsProduct({{25, 300}, {0, 1}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Limit)
    ->ArgsProduct({{10000}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Limit)
    ->ArgsProduct({{149999}, {0}, {1, 2, 4, 8, 0}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Clustered events against uniform ones at the same N.
BENCHMARK(BM_Limit)
    ->ArgsProduct({{128000}, {0, 2}, {1, 4, 8, 0}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One fup call at mu = range(1) / 100 for N = range(0) events all in
// [0, 0.5], on range(2) threads (0: the hardware's): below 54.5 most
// intervals lie beyond the Poisson bound's zero, above it Cinf rates them all.
void BM_FupClustered(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const double mu = static_cast<double>(state.range(1)) / 100;
  gaplimit::solver::PreloadedTables access(tables());
  gaplimit::solver::SolverOptions options;
  options.threads = static_cast<unsigned>(state.range(2));
  gaplimit::solver::SolverContext ctx(access, options);
  std::vector<double> fc = positions(n, 1);
  for (std::size_t i = 1; i + 1 < fc.size(); ++i) fc[i] *= 0.5;
  ctx.load_case(0.9, 1, n, fc, 0.0, {});
  gaplimit::gaps::max_gaps(fc, std::span<double>(ctx.fupcom().f).first(fc.size() - 1));
  for (auto _ : state) benchmark::DoNotOptimize(ctx.fup(mu, 2));
}
BENCHMARK(BM_FupClustered)
    ->ArgsProduct({{128000}, {955, 5450, 10000}, {1, 4, 8, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A batch of range(0) limits at N = 25 on all threads, one context per
// worker, as upper_limits runs them.
void BM_LimitBatch(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::int64_t n = 25;
  std::vector<std::vector<double>> cases;
  for (std::size_t k = 0; k < count; ++k) cases.push_back(positions(n, static_cast<double>(k)));
  ThreadPool& tp = pool(gaplimit::parallel::hardware_threads());
  std::vector<double> limits(count);
  for (auto _ : state) {
    const std::size_t chunk = 64;
    tp.parallel_for((count + chunk - 1) / chunk, [&](std::size_t t) {
      gaplimit::solver::PreloadedTables access(tables());
      gaplimit::solver::SolverContext ctx(access);
      for (std::size_t k = t * chunk; k < std::min(count, (t + 1) * chunk); ++k) {
        std::vector<double> c = cases[k], b;
        std::int64_t iflag = 0;
        limits[k] = ctx.upper_limit(0.9, 1, n, c, 0.0, b, iflag);
      }
    });
    benchmark::DoNotOptimize(limits.data());
  }
  state.counters["threads"] = tp.size();
  state.counters["limits/s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LimitBatch)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
