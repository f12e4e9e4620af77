// Exclusion curves: a 40-mass xenon curve with 1000 background-only
// pseudo-experiments per mass on every hardware thread (the goal: under 2 s
// on 15 threads); the same for a germanium ionisation detector in keVee with
// the Lindhard quenching and a resolution; and the expected spectrum of one
// mass with and without a resolution and quenching. Tables from data/.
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

const std::vector<double> kEvents = {3.6, 7.9, 15.2, 22.4, 31.0, 38.8};

gaplimit::dm::Detector detector() {
  gaplimit::dm::Detector d;
  d.events_keV = kEvents;
  d.target = gaplimit::dm::Target::parse("Xe");
  d.range_keV = {3, 40};
  d.exposure_kg_day = 365250;
  return d;
}

void BM_ExclusionCurve40Masses1000Experiments(benchmark::State& state) {
  const std::vector<double> masses = gaplimit::dm::log_masses(5, 1000, 40);
  const std::vector<double> e = {3, 40}, flat = {1, 1};
  gaplimit::dm::ExclusionOptions o;
  o.limit.tables = tables();
  o.limit.threads = static_cast<unsigned>(state.range(0));
  o.experiments = 1000;
  o.seed = 1;
  gaplimit::dm::Detector d = detector();
  d.background.expected = 6;
  d.background.spectrum =
      gaplimit::Spectrum(gaplimit::Curve::table(e, flat), gaplimit::Range{3, 40});
  for (auto _ : state) {
    benchmark::DoNotOptimize(gaplimit::dm::exclusion(d, masses, {}, o));
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ExclusionCurve40Masses1000Experiments)
    ->Arg(4)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Germanium in electron-equivalent energy: 0.5 to 10 keVee, the Lindhard
// quenching of each isotope, sigma_E = 0.05 sqrt(E) + 0.01 E, 100 kg yr, a
// flat background of 6 events.
gaplimit::dm::Detector germanium_ee() {
  gaplimit::dm::Detector d;
  d.events_keV = {0.61, 0.93, 1.7, 2.45, 4.1, 7.8};
  d.target = gaplimit::dm::Target::parse("Ge");
  d.range_keV = {0.5, 10};
  d.exposure_kg_day = 36525;
  d.energy_scale = gaplimit::dm::EnergyScale::ee;
  d.quenching = gaplimit::dm::Quenching::lindhard();
  d.resolution = gaplimit::dm::Resolution{0.05, 0.01};
  const std::vector<double> e = {0.5, 10}, flat = {1, 1};
  d.background.expected = 6;
  d.background.spectrum =
      gaplimit::Spectrum(gaplimit::Curve::table(e, flat), gaplimit::Range{0.5, 10});
  return d;
}

void BM_ExclusionCurveQuenchedSmeared(benchmark::State& state) {
  const std::vector<double> masses = gaplimit::dm::log_masses(3, 1000, 40);
  gaplimit::dm::ExclusionOptions o;
  o.limit.tables = tables();
  o.limit.threads = static_cast<unsigned>(state.range(0));
  o.experiments = 1000;
  o.seed = 1;
  const gaplimit::dm::Detector d = germanium_ee();
  for (auto _ : state) {
    benchmark::DoNotOptimize(gaplimit::dm::exclusion(d, masses, {}, o));
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ExclusionCurveQuenchedSmeared)
    ->Arg(4)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ExpectedSpectrumQuenchedSmeared(benchmark::State& state) {
  const gaplimit::dm::Detector d = germanium_ee();
  for (auto _ : state) {
    benchmark::DoNotOptimize(gaplimit::dm::expected_spectrum(d, 50, {}));
  }
}
BENCHMARK(BM_ExpectedSpectrumQuenchedSmeared)->Unit(benchmark::kMillisecond);

void BM_ExpectedSpectrum(benchmark::State& state) {
  gaplimit::dm::Detector d = detector();
  if (state.range(0) != 0) d.resolution = gaplimit::dm::Resolution{0.3, 0.02};
  for (auto _ : state) {
    benchmark::DoNotOptimize(gaplimit::dm::expected_spectrum(d, 50, {}));
  }
}
BENCHMARK(BM_ExpectedSpectrum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
