#pragma once
// The random data sets of gaplimit-missed-runs and its scan of fup above a
// limit, shared with the tests that hold the sets it found.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gaplimit/solver/solver_context.h"

namespace gaplimit::coverage {

struct DataSet {
  std::int64_t n = 0;
  std::vector<double> fc, fb;  // slots 0..N+1
  double mub = 0;
};

// N from 1 to 200; half of the sets put half of their events into a cluster
// of width 0.05; with a background, its fraction below x is sqrt(x) and its
// expectation 0.05 N to 0.95 N.
inline DataSet draw_data_set(std::mt19937_64& g, bool background) {
  std::uniform_real_distribution<double> u(0, 1);
  DataSet d;
  d.n = 1 + static_cast<std::int64_t>(u(g) * 200);
  std::vector<double> p(static_cast<std::size_t>(d.n));
  const bool clustered = u(g) < 0.5;
  const double centre = u(g);
  for (double& x : p) {
    x = clustered && u(g) < 0.5 ? std::clamp(centre + 0.05 * (u(g) - 0.5), 0.0, 1.0) : u(g);
  }
  std::sort(p.begin(), p.end());
  d.fc.assign(p.size() + 2, 0.0);
  std::copy(p.begin(), p.end(), d.fc.begin() + 1);
  d.fc.back() = 1;
  d.fb = d.fc;
  if (background) {
    for (std::size_t i = 1; i + 1 < d.fb.size(); ++i) d.fb[i] = std::sqrt(d.fc[i]);
    d.mub = (0.05 + 0.9 * u(g)) * static_cast<double>(d.n);
  }
  return d;
}

// The data set of number k of a seed.
inline DataSet data_set(std::uint64_t seed, std::uint64_t k, bool background) {
  std::mt19937_64 g(seed * 1000003 + k);
  return draw_data_set(g, background);
}

struct AllowedRun {
  bool found = false;
  double lo = 0, hi = 0;  // its ends, found at a tenth of the scan's step
  double width() const { return hi - lo; }
};

// The first run of totals with fup <= 0 that a scan from `from` up to `to` at
// `step` meets (fupcom holding the case; not below floor), or none.
inline AllowedRun first_allowed_run(solver::SolverContext& scanner, double from, double to,
                                    double step, double floor) {
  for (double mu = from; mu < to; mu += step) {
    if (scanner.fup(mu, 1) > 0) continue;
    AllowedRun run{true, mu, mu};
    const double fine = step / 10;
    while (run.lo - fine > floor && scanner.fup(run.lo - fine, 1) <= 0) run.lo -= fine;
    while (scanner.fup(run.hi + fine, 1) <= 0) run.hi += fine;
    return run;
  }
  return {};
}

}  // namespace gaplimit::coverage
