#pragma once
// The statistic of fup at one trial expectation: the largest confidence value
// Cbest over the intervals m = 0..N whose gap f(m) exceeds fmin, and the m
// that gave it. fup runs exactly this; the table generator calls it to
// calibrate the critical values on the same code.
//
// Levels provides
//   double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status)
//   double cinf(double y, double f, std::int64_t& status)
// (ConfLevNew for mu <= mucut, Cinf above); an object that caches per-mu
// quantities such as GAMDIS(mu, m + 1) may stand in for the tables as long as
// it returns the same values. Gap is called as gap(m) once for each m the loop
// reaches, in ascending order, and returns f(m) (the form with a background
// computes it there).
#include <array>
#include <cmath>
#include <cstdint>

namespace gaplimit::solver {

struct IntervalScan {
  double cbest = 0;       // largest confidence value; 0 when none is above 0
  bool unusable = false;  // ConfLevNew reported status 2: the scan stopped there
};

// The confidence value of the interval holding m events whose fraction of the
// expectation mu is fm: ConfLevNew of its expectation up to mucut, Cinf of its
// deviation above; status is the one the table reports (from ConfLevNew, 2
// means the value is unusable).
template <class Levels>
double interval_confidence(Levels& levels, std::int64_t m, double fm, double mu, double mucut,
                           std::int64_t& status) {
  if (mu <= mucut) return levels.conf_lev_new(m, fm * mu, mu, status);
  const double y = (static_cast<double>(m) - fm * mu) / std::sqrt(mu * fm);
  return levels.cinf(y, fm, status);
}

// status, mmax and cvals (when not null, indices 0..9) are updated as fup
// updates its block: status is the last one reported (5 after an unusable
// value), mmax changes only when an interval beats the best so far, and
// cvals(m) is written for the m <= 9 evaluated.
template <class Levels, class Gap>
IntervalScan scan_intervals(Levels& levels, Gap&& gap, std::int64_t n, double mu, double fmin,
                            double mucut, std::int64_t& status, std::int64_t& mmax,
                            std::array<double, 10>* cvals = nullptr) {
  IntervalScan scan;
  for (std::int64_t m = 0; m <= n; ++m) {
    const double fm = gap(m);
    if (!(fm > fmin)) continue;
    const double c = interval_confidence(levels, m, fm, mu, mucut, status);
    if (mu <= mucut && status == 2) {
      status = 5;
      scan.unusable = true;
      return scan;
    }
    if (cvals != nullptr && m <= 9) (*cvals)[static_cast<std::size_t>(m)] = c;
    if (c > scan.cbest) {  // strictly: the smaller m keeps a tie
      scan.cbest = c;
      mmax = m;
    }
    if (fm >= 1) break;
  }
  return scan;
}

}  // namespace gaplimit::solver
