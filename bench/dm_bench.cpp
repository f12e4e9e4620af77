// Exclusion curves: a 40-mass xenon curve with 1000 background-only
// pseudo-experiments per mass on every hardware thread (the goal: under 2 s
// on 15 threads), and the expected spectrum of one mass with and without a
// resolution. Tables from data/.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "gaplimit/dm.h"

namespace {

// The first call reads the tables from disk and later calls return the same object, so the load
// stays outside the timed loop.
const gaplimit::Tables& tables() {
  static const gaplimit::Tables t =
      gaplimit::Tables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data");
  return t;
}

gaplimit::dm::Detector detector() {
  gaplimit::dm::Detector d;
  d.range_keV = {3, 40};
  d.exposure_kg_day = 365250;
  return d;
}

const std::vector<double> kEvents = {3.6, 7.9, 15.2, 22.4, 31.0, 38.8};

void BM_ExclusionCurve40Masses1000Experiments(benchmark::State& state) {
  const gaplimit::dm::Target xe = gaplimit::dm::Target::parse("Xe");
  const std::vector<double> masses = gaplimit::dm::log_masses(5, 1000, 40);
  // Two equal densities at the ends of the range make the background flat over 3 to 40; these ends
  // repeat the range in detector() and have to change with it.
  const std::vector<double> e = {3, 40}, flat = {1, 1};
  gaplimit::dm::ExclusionOptions o;
  o.limit.tables = tables();
  o.limit.threads = static_cast<unsigned>(state.range(0));
  o.experiments = 1000;
  o.seed = 1;
  o.mu_background = 6;
  o.background = gaplimit::Spectrum(gaplimit::Curve::table(e, flat), gaplimit::Range{3, 40});
  // One iteration is the whole curve: 40 masses times 1000, or 40,000 pseudo-experiments.
  for (auto _ : state) {
    benchmark::DoNotOptimize(gaplimit::dm::exclusion(kEvents, xe, masses, {}, detector(), o));
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}
// Timed by the wall clock, since the calling thread's CPU time would miss work done on other
// threads.
BENCHMARK(BM_ExclusionCurve40Masses1000Experiments)
    ->Arg(4)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ExpectedSpectrum(benchmark::State& state) {
  const gaplimit::dm::Target xe = gaplimit::dm::Target::parse("Xe");
  gaplimit::dm::Detector d = detector();
  // With argument 0 the resolution stays unset, so the difference between the two runs is the cost
  // of applying it.
  if (state.range(0) != 0) d.resolution = gaplimit::dm::Resolution{0.3, 0.02};
  for (auto _ : state) {
    benchmark::DoNotOptimize(gaplimit::dm::expected_spectrum(xe, 50, {}, d));
  }
}
BENCHMARK(BM_ExpectedSpectrum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
