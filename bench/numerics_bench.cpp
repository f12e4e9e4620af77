// Speed of the numerical routines: RANLUX against the standard library's
// ranlux24 in the same run, and the cost per call of GAMDIS, DFREQ and DGAUSN.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "gaplimit/numerics/incomplete_gamma.h"
#include "gaplimit/numerics/normal_distribution.h"
#include "gaplimit/numerics/ranlux.h"

namespace {

constexpr std::int32_t kBatch = 1024;

void BM_Ranlux(benchmark::State& state) {
  // The callback drops any text the generator reports. Initialising with go comes before the loop,
  // so its cost is not timed and the sequence runs on from batch to batch.
  gaplimit::numerics::Ranlux gen([](std::string_view) {});
  gen.go(static_cast<std::int32_t>(state.range(0)), 12345, 0, 0);
  std::vector<float> v(kBatch);
  for (auto _ : state) {
    gen.generate(v.data(), kBatch);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Ranlux)->Arg(3)->Arg(4)->ArgName("level");

// std::ranlux24 is p = 223 with 23 of each block used; the 24-of-p variants match
// RANLUX's levels 3 and 4.
template <class Engine>
void BM_StdEngine(benchmark::State& state) {
  Engine engine;
  std::vector<float> v(kBatch);
  for (auto _ : state) {
    // The engines yield 24-bit integers and 16777216 is 2^24, so the factor maps them into [0, 1):
    // the largest, 16777215, becomes 1 - 2^-24, which a float still holds exactly. This conversion
    // is part of the timed work.
    for (auto& x : v) x = static_cast<float>(engine()) * (1.0f / 16777216.0f);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
using Base = std::subtract_with_carry_engine<std::uint_fast32_t, 24, 10, 24>;
BENCHMARK(BM_StdEngine<std::ranlux24>)->Name("BM_StdRanlux24");
// Keeping 24 of every 223 numbers costs about 9.3 base steps per number kept; 389 raises that to
// about 16.2.
BENCHMARK(BM_StdEngine<std::discard_block_engine<Base, 223, 24>>)->Name("BM_StdDiscard223_24");
BENCHMARK(BM_StdEngine<std::discard_block_engine<Base, 389, 24>>)->Name("BM_StdDiscard389_24");

// GAMDIS(mu, m + 1) at points the confidence-level tables use.
void BM_Gamdis(benchmark::State& state) {
  const double mu = static_cast<double>(state.range(0));
  // The shape m + 1 makes the result the chance that a Poisson count of mean mu exceeds m: mu = 2
  // and m = 0 give 1 - exp(-2), about 0.865.
  const double a = static_cast<double>(state.range(1)) + 1.0;
  for (auto _ : state) benchmark::DoNotOptimize(gaplimit::GAMDIS(mu, a));
}
BENCHMARK(BM_Gamdis)
    ->ArgNames({"mu", "m"})
    ->Args({2, 0})
    ->Args({2, 5})
    ->Args({5, 3})
    ->Args({12, 10})
    ->Args({20, 0})
    ->Args({30, 30})
    ->Args({55, 10})
    ->Args({55, 50});

// From the far lower tail to the upper one: at -37 the normal integral is about 6e-300, still
// above the smallest normal double.
constexpr std::array<double, 8> kXs = {-37.0, -8.0, -3.0, -0.6, 0.3, 1.5, 4.0, 7.0};
// Each p lies strictly between 0 and 1, because the normal quantile is infinite at both ends.
constexpr std::array<double, 8> kPs = {1e-300, 1e-20, 1e-4, 0.02, 0.3, 0.6, 0.9, 0.9999};

void BM_Dfreq(benchmark::State& state) {
  for (auto _ : state) {
    for (double x : kXs) benchmark::DoNotOptimize(gaplimit::DFREQ(x));
  }
  // One iteration makes eight calls, so the cost per call is read from the item rate, not from the
  // iteration time.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kXs.size()));
}
BENCHMARK(BM_Dfreq);

void BM_Dgausn(benchmark::State& state) {
  for (auto _ : state) {
    for (double p : kPs) benchmark::DoNotOptimize(gaplimit::DGAUSN(p));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPs.size()));
}
BENCHMARK(BM_Dgausn);

}  // namespace
