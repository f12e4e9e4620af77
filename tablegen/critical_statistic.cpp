#include "tablegen/critical_statistic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/numerics/incomplete_gamma.h"
#include "gaplimit/solver/interval_scan.h"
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

const tables::PreparedConfidence& MuLevels::prepared(std::int64_t m) {
  const auto index = static_cast<std::size_t>(m);
  while (prepared_.size() <= index) {
    const auto next = static_cast<std::int64_t>(prepared_.size());
    prepared_.push_back(levels_->route(next, mu_).prepare(next, mu_, plim(next)));
  }
  return prepared_[index];
}

double MuLevels::conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) {
  if (mu != mu_ || m < 0) return levels_->evaluate(m, x, mu, status);
  return tables::ConfidenceLevelTable::evaluate(prepared(m), x, status);
}

const ConfidenceCeiling& MuLevels::ceiling(std::int64_t m) {
  const auto index = static_cast<std::size_t>(m);
  while (ceilings_.size() <= index) {
    ceilings_.emplace_back(prepared(static_cast<std::int64_t>(ceilings_.size())));
  }
  return ceilings_[index];
}

double MuLevels::cinf(double y, double f, std::int64_t& status) const {
  return asymptotic_->evaluate(y, f, status);
}

const CinfBound& MuLevels::cinf_bound() {
  if (!cinf_bound_) cinf_bound_ = std::make_unique<const CinfBound>(*asymptotic_);
  return *cinf_bound_;
}

namespace {

// From this many events on, the Cinf side bounds the intervals first.
constexpr std::size_t kBoundedFromEvents = 1500;  // the two cost the same near 1400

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
  const double mucut =
      form == StatisticForm::as_fup ? solver::kMuCut : -std::numeric_limits<double>::infinity();
  const double mu = levels.mu();
  if (!(mu <= mucut) && n >= kBoundedFromEvents) {
    compute_bounded(levels, positions, fmins, mucut, out);
    return;
  }
  gaps_.resize(n + 1);
  gaps::max_gaps(positions, gaps_);
  if (ceilings_ && mu <= mucut && fmins.size() == 1 && fmins[0] < 1.0 &&
      compute_ceiled(levels, fmins[0], out[0])) {
    return;
  }
  values_.assign(n + 1, 0.0);
  statuses_.assign(n + 1, 0);
  known_.assign(n + 1, 0);
  RememberingLevels memo{levels, values_, statuses_, known_};
  // A column admits a subset of the intervals of a column of smaller fmin
  // and leaves the loop at the same f(m) >= 1. When the smaller one found its
  // largest value at an m the larger admits too, without an unusable value
  // before, the larger one has the very same largest value.
  std::int64_t previous_mmax = -1;
  for (std::size_t j = 0; j < fmins.size(); ++j) {
    if (j > 0 && previous_mmax >= 0 && fmins[j] >= fmins[j - 1] &&
        gaps_[static_cast<std::size_t>(previous_mmax)] > fmins[j]) {
      out[j] = out[j - 1];
      continue;
    }
    std::int64_t status = 0;
    std::int64_t mmax = -1;
    const solver::IntervalScan scan = solver::scan_intervals(
        memo,
        [&](std::int64_t m) {
          memo.current = static_cast<std::size_t>(m);
          return gaps_[memo.current];
        },
        static_cast<std::int64_t>(n), mu, fmins[j], mucut, status, mmax);
    // fup returns 0 after an unusable value: the experiment excludes nothing.
    out[j] = scan.unusable ? 0.0 : scan.cbest;
    previous_mmax = scan.unusable ? -1 : mmax;
  }
}

// One column (fmin below 1, as CMaxflowNew.txt has it): fup's scan ends
// after the first m with f(m) >= 1 (or at n), and its Cbest is the largest of
// 0 and the values of the m up to there whose gap exceeds fmin (a value is
// taken only when strictly larger, from 0 on), in whatever order they are
// taken, unless a value is unusable (status 2): then fup answers 0, and this
// path hands the experiment to the plain one. An m whose ceiling at
// x = f(m) mu (the x interval_confidence forms) is no larger than the best
// found need not be evaluated: its value is at most its ceiling, and it is
// not unusable (the ceiling is infinite where the status 2 can come). The m
// of the largest ceiling goes first, so that the rest meet a high best; the
// values computed are the very ones of fup's scan. (With seven columns the
// plain path, which carries a column's result over to the next, is faster.)
bool ExperimentStatistic::compute_ceiled(MuLevels& levels, double fmin, double& out) {
  const double mu = levels.mu();
  const std::size_t n = gaps_.size() - 1;
  std::size_t last = 0;
  while (last < n && !(gaps_[last] >= 1)) ++last;
  bound_.resize(last + 1);
  std::size_t top = last + 1;
  double highest = -1.0;
  for (std::size_t m = 0; m <= last; ++m) {
    const double fm = gaps_[m];
    // Not admitted: a ceiling of -1 lies below every best.
    bound_[m] = fm > fmin ? levels.ceiling(static_cast<std::int64_t>(m)).upper(fm * mu) : -1.0;
    if (fm > fmin && (top > last || bound_[m] > highest)) {
      highest = bound_[m];
      top = m;
    }
  }
  double best = 0.0;
  const auto take = [&](std::size_t m) {
    std::int64_t status = 0;
    const double c = levels.conf_lev_new(static_cast<std::int64_t>(m), gaps_[m] * mu, mu, status);
    best = c > best ? c : best;
    return status != 2;
  };
  if (top <= last && !take(top)) return false;
  for (std::size_t m = 0; m <= last; ++m) {
    if (m == top || bound_[m] <= best) continue;
    if (!take(m)) return false;
  }
  out = best;
  return true;
}

// The statistic of a column is the largest of 0 and the values of the m up
// to the loop's end whose gap exceeds its fmin; which m gave it does not
// matter, nor in what order the values are taken, and Cinf reports no
// unusable value. An m may therefore be left out when, in every column that
// can admit it (upper bound of its gap above fmin), its bound lies strictly
// below a value already found there: its own value is no larger than its
// bound, so it changes no column's largest. The gaps of every kSparse-th m
// are taken exactly; since f rises with m (rounding included), they bound
// the gaps of the m between them from both sides. The m are taken in
// descending order of their bounds, so that the rest meet a high value.
void ExperimentStatistic::compute_bounded(MuLevels& levels, std::span<const double> positions,
                                          std::span<const double> fmins, double mucut,
                                          std::span<double> out) {
  constexpr std::size_t kSparse = 8;  // of 4, 8 and 16 the fastest from 2000 to 10^4 events
  const std::size_t n = positions.size() - 2;
  const double mu = levels.mu();
  const CinfBound& cinf = levels.cinf_bound();
  pruned_.prepare(positions);
  const std::size_t points = n / kSparse + 1;
  exact_.resize(points + 1);
  hints_.resize(points + 1);
  std::size_t hint = 0;
  double below = 0.0;
  for (std::size_t t = 0; t < points; ++t) {
    below = exact_[t] = pruned_.gap(t * kSparse, below, hint);
    hints_[t] = hint;
  }
  exact_[points] = pruned_.gap(n, below, hint);  // f(n) bounds the last stretch
  hints_[points] = hint;
  const auto lower = [&](std::size_t m) { return exact_[m / kSparse]; };
  const auto upper = [&](std::size_t m) {
    return exact_[m % kSparse == 0 ? m / kSparse : m / kSparse + 1];
  };
  const auto gap = [&](std::size_t m) {
    if (m % kSparse == 0) return exact_[m / kSparse];
    std::size_t near = hints_[m / kSparse];
    return pruned_.gap(m, lower(m), near);
  };
  // fup leaves its loop after the first m with f(m) >= 1 (f(n) = 1); only an
  // m whose upper bound reaches 1 can be it.
  std::size_t last = n;
  for (std::size_t m = 0; m < n; ++m) {
    if (upper(m) >= 1.0 && gap(m) >= 1.0) {
      last = m;
      break;
    }
  }
  // Buckets of 1/kBuckets make the descending order.
  constexpr std::size_t kBuckets = 256;
  bound_.resize(last + 1);
  bucket_.resize(last + 1);
  std::array<std::size_t, kBuckets + 2> starts{};
  for (std::size_t m = 0; m <= last; m += kSparse) {
    // The m between two exact gaps share one range of sizes.
    cinf.range(mu, lower(m), upper(m)).upper(m, m + 1, &bound_[m]);
    const std::size_t end = std::min(last + 1, m + kSparse);
    if (m + 1 < end) cinf.range(mu, lower(m + 1), upper(m + 1)).upper(m + 1, end, &bound_[m + 1]);
  }
  for (std::size_t m = 0; m <= last; ++m) {
    const double b = bound_[m];
    const std::size_t k =
        b < 1.0 ? kBuckets - 1 - static_cast<std::size_t>(std::max(b, 0.0) * kBuckets) : 0;
    bucket_[m] = static_cast<std::uint16_t>(k);
    ++starts[k + 1];
  }
  for (std::size_t k = 1; k <= kBuckets; ++k) starts[k] += starts[k - 1];
  order_.resize(last + 1);
  for (std::size_t m = 0; m <= last; ++m) {
    order_[starts[bucket_[m]]++] = static_cast<std::uint32_t>(m);
  }
  std::fill(out.begin(), out.end(), 0.0);
  // With the fmins ascending, the columns that admit an m are the first ones
  // and their largest values descend (each value raises a leading run of
  // columns), so the last column that can admit it decides.
  const bool ascending = std::is_sorted(fmins.begin(), fmins.end());
  for (const std::uint32_t m : order_) {
    const double hi = upper(m);
    bool needed = false;
    if (ascending) {
      const auto admitting = static_cast<std::size_t>(
          std::lower_bound(fmins.begin(), fmins.end(), hi) - fmins.begin());
      needed = admitting > 0 && !(bound_[m] < out[admitting - 1]);
    } else {
      for (std::size_t j = 0; j < fmins.size() && !needed; ++j) {
        needed = hi > fmins[j] && !(bound_[m] < out[j]);
      }
    }
    if (!needed) continue;
    const double fm = gap(m);
    std::int64_t status = 0;
    const double c =
        solver::interval_confidence(levels, static_cast<std::int64_t>(m), fm, mu, mucut, status);
    for (std::size_t j = 0; j < fmins.size(); ++j) {
      if (fm > fmins[j] && c > out[j]) out[j] = c;
    }
  }
}

}  // namespace gaplimit::tablegen
