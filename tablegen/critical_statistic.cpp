#include "tablegen/critical_statistic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gaplimit/numerics/incomplete_gamma.h"
#include "gaplimit/solver/interval_scan.h"
#include "gaplimit/solver/max_gaps.h"
#include "gaplimit/solver/solver_context.h"

namespace gaplimit::tablegen {

MuLevels::MuLevels(const tables::ConfidenceLevels* levels,
                   const tables::AsymptoticTable* asymptotic, double mu)
    : levels_(levels), asymptotic_(asymptotic), mu_(mu) {}

double MuLevels::plim(std::int64_t m) {
  const auto index = static_cast<std::size_t>(m);
  while (plim_.size() <= index) {
    // The argument exactly as ConfLev forms it: the shape m + 1 as a real.
    const auto next = static_cast<double>(plim_.size());
    plim_.push_back(GAMDIS(mu_, next + 1.0));
  }
  return plim_[index];
}

double MuLevels::conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) {
  if (mu != mu_ || m < 0) return levels_->evaluate(m, x, mu, status);
  const auto index = static_cast<std::size_t>(m);
  while (prepared_.size() <= index) {
    const auto next = static_cast<std::int64_t>(prepared_.size());
    prepared_.push_back(levels_->route(next, mu_).prepare(next, mu_, plim(next)));
  }
  return tables::ConfidenceLevelTable::evaluate(prepared_[index], x, status);
}

double MuLevels::cinf(double y, double f, std::int64_t& status) const {
  return asymptotic_->evaluate(y, f, status);
}

namespace {

// Below this many events the full vector kernel is the faster of the two.
constexpr std::size_t kPrunedFromEvents = 5000;

// The table functions as scan_intervals calls them, remembering each
// interval's value: the columns differ only in which intervals they admit, so
// the second and later columns find every value already computed. The gap
// callback tells which m the next table call belongs to.
struct RememberingLevels {
  MuLevels& base;
  std::vector<double>& values;
  std::vector<std::int64_t>& statuses;
  std::vector<unsigned char>& known;
  std::size_t current = 0;

  template <class Compute>
  double remember(std::int64_t& status, Compute&& compute) {
    if (known[current] == 0) {
      values[current] = compute(statuses[current]);
      known[current] = 1;
    }
    status = statuses[current];
    return values[current];
  }
  double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) {
    return remember(status, [&](std::int64_t& s) { return base.conf_lev_new(m, x, mu, s); });
  }
  double cinf(double y, double f, std::int64_t& status) {
    return remember(status, [&](std::int64_t& s) { return base.cinf(y, f, s); });
  }
};

}  // namespace

void ExperimentStatistic::compute(MuLevels& levels, std::span<const double> positions,
                                  std::span<const double> fmins, StatisticForm form,
                                  std::span<double> out) {
  const std::size_t n = positions.size() - 2;
  gaps_.resize(n + 1);
  // The same gaps either way; pruning pays once the n^2 intervals dominate.
  if (n >= kPrunedFromEvents) {
    pruned_.compute(positions, gaps_);
  } else {
    solver::max_gaps(positions, gaps_);
  }
  values_.assign(n + 1, 0.0);
  statuses_.assign(n + 1, 0);
  known_.assign(n + 1, 0);
  RememberingLevels memo{levels, values_, statuses_, known_};
  const double mucut =
      form == StatisticForm::as_fup ? solver::kMuCut : -std::numeric_limits<double>::infinity();
  const double mu = levels.mu();
  for (std::size_t j = 0; j < fmins.size(); ++j) {
    std::int64_t status = 0;
    std::int64_t mmax = 0;
    const solver::IntervalScan scan = solver::scan_intervals(
        memo,
        [&](std::int64_t m) {
          memo.current = static_cast<std::size_t>(m);
          return gaps_[memo.current];
        },
        static_cast<std::int64_t>(n), mu, fmins[j], mucut, status, mmax);
    // fup returns 0 after an unusable value: the experiment excludes nothing.
    out[j] = scan.unusable ? 0.0 : scan.cbest;
  }
}

}  // namespace gaplimit::tablegen
