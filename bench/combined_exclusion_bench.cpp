// The exclusion of three detectors at once (germanium, CaWO4, xenon, each
// with an unknown background): 40 masses and 1000 background-only
// pseudo-experiments per mass: the combined curve with its bands and each
// detector's own curve (the goal: under 3 s on 15 threads), and the same with
// each detector's own bands too (its pseudo-experiments alone besides).
// Tables from data/.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "gaplimit/dm.h"

namespace {

using gaplimit::Curve;
using gaplimit::Range;
using gaplimit::Spectrum;
using gaplimit::dm::Detector;

Detector detector(const char* name, const char* target, Range range, double exposure,
                  std::vector<double> events, double background) {
  Detector d;
  d.name = name;
  d.target = gaplimit::dm::Target::parse(target);
  d.range_keV = range;
  d.exposure_kg_day = exposure;
  d.events_keV = std::move(events);
  const std::vector<double> e = {range.lo, range.hi}, flat = {1, 1};
  d.background.spectrum = Spectrum(Curve::table(e, flat), range);
  d.background.expected = background;
  return d;
}

void BM_CombinedExclusion3Detectors40Masses1000Experiments(benchmark::State& state) {
  static const gaplimit::Tables tables =
      gaplimit::Tables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data");
  const std::vector<Detector> detectors = {
      detector("Ge", "Ge", {1, 30}, 100, {1.2, 1.4, 2.1, 3.3, 7.7, 12.0, 25.1, 28.4}, 8),
      detector("CaWO4", "CaWO4", {0.3, 20}, 30, {0.4, 0.9, 4.2, 16.5}, 4),
      detector("Xe", "Xe", {5, 40}, 1000, {6.1, 13.9, 22.4, 35.0, 38.7, 39.2}, 6)};
  const std::vector<double> masses = gaplimit::dm::log_masses(5, 1000, 40);
  gaplimit::dm::ExclusionOptions o;
  o.limit.tables = tables;
  o.limit.threads = static_cast<unsigned>(state.range(0));
  o.experiments = 1000;
  o.seed = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        gaplimit::dm::exclusion(detectors, masses, {}, o, state.range(1) != 0));
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CombinedExclusion3Detectors40Masses1000Experiments)
    ->ArgNames({"threads", "detector_bands"})
    ->Args({4, 0})
    ->Args({static_cast<int>(std::thread::hardware_concurrency()), 0})
    ->Args({static_cast<int>(std::thread::hardware_concurrency()), 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
