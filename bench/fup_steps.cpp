// fup against the total for two germanium events (5.1 and 9.8 keV, 2 to 40
// keV, 100 kg day) at two WIMP masses on both sides of a step of the
// exclusion curve: the data's most significant interval (Cbest) less the
// critical value, as CSV for docs/exclusion.md's figure
// (examples/python/exclusion_steps.py draws it).
//   fup_steps > steps.csv                    (tables from data/)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "gaplimit/dm.h"
#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/solver/table_access.h"

namespace {

// Cbest at total mu: the largest ConfLevNew over the widest interval with m
// events, m = 0..N (ifmin 1: every interval counts).
double cbest(gaplimit::solver::PreloadedTables& tables, const std::vector<double>& f, double mu) {
  double best = 0;
  for (std::size_t m = 0; m < f.size(); ++m) {
    if (!(f[m] > 0)) continue;
    std::int64_t status = 0;
    const double c = tables.conf_lev_new(static_cast<std::int64_t>(m), f[m] * mu, mu, status);
    if (c > best) best = c;
    if (f[m] >= 1) break;
  }
  return best;
}

}  // namespace

int main() {
  namespace dm = gaplimit::dm;
  gaplimit::solver::PreloadedTables tables(
      gaplimit::solver::LoadedTables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data"));
  dm::Detector d;
  d.events_keV = {5.1, 9.8};
  d.target = dm::Target::parse("Ge");
  d.range_keV = {2, 40};
  d.exposure_kg_day = 100;
  const double cl = 0.9;
  const std::vector<double> masses = {10.2559, 11.2195};
  std::vector<std::vector<double>> gaps;
  for (double m : masses) {
    const gaplimit::Spectrum s = *dm::expected_spectrum(d, m, {}).spectrum;
    std::vector<double> fc = {0};
    for (double x : s.fractions(d.events_keV)) fc.push_back(x);
    fc.push_back(1);
    std::vector<double> f(d.events_keV.size() + 1);
    gaplimit::gaps::max_gaps(fc, f, nullptr);
    gaps.push_back(f);
  }
  std::printf("mu,critical,fup_%g_GeV,fup_%g_GeV\n", masses[0], masses[1]);
  for (double mu = 2.31; mu <= 8.0 + 1e-9; mu += 0.005) {
    const double critical = tables.critical_value(cl, 1, mu);
    std::printf("%.4f,%.6f,%.6f,%.6f\n", mu, critical, cbest(tables, gaps[0], mu) - critical,
                cbest(tables, gaps[1], mu) - critical);
  }
  return 0;
}
