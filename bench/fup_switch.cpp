// The jump of fup at mu = 54.5, where the interval confidence changes from
// ConfLevNew (CLtable.txt) to Cinf (ymintable.txt) and the critical value
// from CMaxfLow.txt to CMaxf.txt: its distribution over pseudo-experiments
// (Poisson(mu) uniform events, mu given), split into the part of the
// critical value (the same for every data set) and the part of the most
// significant interval, and, per m, the mean difference Cinf - ConfLevNew of
// the interval that sets Cbest below the switch.
//   fup_switch [experiments per mu] [CL]      (tables from data/)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/solver/solver_context.h"
#include "gaplimit/solver/table_access.h"

namespace {

using gaplimit::solver::kMuCut;

struct Side {
  double cbest = 0;
  std::int64_t mmax = -1;
};

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int experiments = argc > 1 ? std::atoi(argv[1]) : 20000;
  const double cl = argc > 2 ? std::atof(argv[2]) : 0.9;
  gaplimit::solver::PreloadedTables tables(
      gaplimit::solver::LoadedTables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data"));
  const double above = std::nextafter(kMuCut, 100.0);
  const double crit_below = tables.critical_value(cl, 1, kMuCut);
  const double crit_above = tables.critical_value(cl, 1, above);
  std::printf(
      "CL %.3f Ifmin 1: critical value %.6f at 54.5 (CMaxfLow.txt), %.6f just above "
      "(CMaxf.txt): %+.6f\n",
      cl, crit_below, crit_above, crit_above - crit_below);
  std::mt19937_64 rng(545);
  std::uniform_real_distribution<double> u(0, 1);
  for (const double mu : {40.0, 45.0, 50.0, 54.5, 60.0}) {
    std::poisson_distribution<int> count(mu);
    std::vector<double> jumps, interval_parts;
    std::map<std::int64_t, std::pair<double, int>> by_m;  // sum of Cinf - ConfLevNew, count
    int flips = 0, allowed_to_excluded = 0;
    for (int e = 0; e < experiments; ++e) {
      const int n = count(rng);
      std::vector<double> fc = {0};
      for (int i = 0; i < n; ++i) fc.push_back(u(rng));
      std::sort(fc.begin() + 1, fc.end());
      fc.push_back(1);
      std::vector<double> f(static_cast<std::size_t>(n) + 1);
      gaplimit::gaps::max_gaps(fc, f, nullptr);
      Side lo, hi;
      for (std::int64_t m = 0; m <= n; ++m) {
        const double fm = f[static_cast<std::size_t>(m)];
        if (!(fm > 0)) continue;
        std::int64_t status = 0;
        const double c_lo = tables.conf_lev_new(m, fm * kMuCut, kMuCut, status);
        const double y = (static_cast<double>(m) - fm * above) / std::sqrt(above * fm);
        const double c_hi = tables.cinf(y, fm, status);
        if (c_lo > lo.cbest) lo = {c_lo, m};
        if (c_hi > hi.cbest) hi = {c_hi, m};
        if (fm >= 1) break;
      }
      const double fup_lo = lo.cbest - crit_below;
      const double fup_hi = hi.cbest - crit_above;
      jumps.push_back(fup_hi - fup_lo);
      interval_parts.push_back(hi.cbest - lo.cbest);
      if (fup_lo > 0 && fup_hi <= 0) ++flips;
      if (fup_lo <= 0 && fup_hi > 0) ++allowed_to_excluded;
      if (lo.mmax >= 0) {
        const double fm = f[static_cast<std::size_t>(lo.mmax)];
        const double y = (static_cast<double>(lo.mmax) - fm * above) / std::sqrt(above * fm);
        std::int64_t status = 0;
        auto& slot = by_m[std::min<std::int64_t>(lo.mmax, 20)];
        slot.first += tables.cinf(y, fm, status) - lo.cbest;
        ++slot.second;
      }
    }
    std::printf("\nmu %.1f, %d experiments: jump of fup at 54.5 (above - below)\n", mu,
                experiments);
    std::printf(
        "  quantiles 1%% %+.4f  10%% %+.4f  50%% %+.4f  90%% %+.4f  99%% %+.4f  min %+.4f\n",
        quantile(jumps, 0.01), quantile(jumps, 0.1), quantile(jumps, 0.5), quantile(jumps, 0.9),
        quantile(jumps, 0.99), quantile(jumps, 0.0));
    std::printf("  of it Cbest: 1%% %+.4f  50%% %+.4f  99%% %+.4f\n",
                quantile(interval_parts, 0.01), quantile(interval_parts, 0.5),
                quantile(interval_parts, 0.99));
    std::printf("  excluded at 54.5, allowed just above: %.2f%%; the reverse: %.2f%%\n",
                100.0 * flips / experiments, 100.0 * allowed_to_excluded / experiments);
    std::printf("  mean Cinf - ConfLevNew of the interval that sets Cbest at 54.5, by its m:\n");
    for (const auto& [m, s] : by_m) {
      if (s.second >= experiments / 200) {
        std::printf("    m %s%2lld: %+.4f (%d)\n", m == 20 ? ">=" : "  ", static_cast<long long>(m),
                    s.first / s.second, s.second);
      }
    }
  }
  return 0;
}
