// Cost per call of a spectrum's cdf and quantile: a table of 50 points times a
// tabulated efficiency (exact), and a function times the same efficiency
// (quadrature). The quantile is what drawing events from a spectrum costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gaplimit/spectrum.h"

namespace {

gaplimit::Curve efficiency() {
  return gaplimit::Curve::table(std::vector{1.0, 2.0, 3.0, 5.0, 10.0, 20.0, 50.0},
                                std::vector{0.10, 0.35, 0.60, 0.80, 0.90, 0.92, 0.92});
}

gaplimit::Spectrum spectrum(bool tabulated) {
  if (tabulated) {
    std::vector<double> e, v;
    for (int i = 1; i <= 50; ++i) {
      e.push_back(i);
      v.push_back(std::exp(-i / 10.0));
    }
    return gaplimit::Spectrum(gaplimit::Curve::table(e, v), std::nullopt, efficiency());
  }
  return gaplimit::Spectrum(
      gaplimit::Curve::function([](double e) { return std::exp(-e / 10); }, 1, 50), std::nullopt,
      efficiency());
}

void BM_Cdf(benchmark::State& state) {
  const gaplimit::Spectrum s = spectrum(state.range(0) == 1);
  double e = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.cdf(e));
    e = e > 49 ? 1.3 : e + 0.737;
  }
}
BENCHMARK(BM_Cdf)->Arg(1)->Arg(0)->ArgName("tabulated");

void BM_Quantile(benchmark::State& state) {
  const gaplimit::Spectrum s = spectrum(state.range(0) == 1);
  double f = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.quantile(f));
    f += 0.0137;
    if (f > 1) f -= 1;
  }
}
BENCHMARK(BM_Quantile)->Arg(1)->Arg(0)->ArgName("tabulated");

}  // namespace
