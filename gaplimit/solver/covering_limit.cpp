#include "gaplimit/solver/covering_limit.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/gaps/weighted_length.h"
#include "gaplimit/numerics/root_finder.h"
#include "gaplimit/solver/interval_scan.h"
#include "gaplimit/solver/status_word.h"

namespace gaplimit::solver {
namespace {

// A single interval excludes a total only when its confidence value exceeds
// the critical value by this much: far above the rounding by which its value
// can differ from the one fup computes for the same interval.
constexpr double kMargin = 1e-9;
// Positions this close to 0 or 1 could give an interval short of all events a
// fraction of 1, which ends fup's loop before m = N.
constexpr double kInside = 1e-9;
// Doublings of B - A before the search gives up (B - A then spans 2^40 times
// its start, and the grid index stays far inside 64 bits).
constexpr int kMaxRaises = 40;
// Doublings of B - A that wait for the all-events interval to exclude B.
constexpr int kAllEventsRaises = 4;
// Grid totals in the first and the longest run tried at once by the bounds.
constexpr std::int64_t kFirstRun = 8;
constexpr std::int64_t kMaxRun = 1024;

std::size_t slot(std::int64_t i) {
  return static_cast<std::size_t>(i);
}

// The confidence value of an interval holding m events with fraction f of the
// total mu, as fup evaluates it; status 2 gives minus infinity (unusable).
double interval_value(TableAccess& tables, std::int64_t m, double f, double mu) {
  std::int64_t status = 0;
  const double c = interval_confidence(tables, m, f, mu, kMuCut, status);
  return mu <= kMuCut && status == 2 ? -HUGE_VAL : c;
}

struct Search {
  TableAccess& tables;
  SolverContext& context;
  const CoveringCase& c;
  double fmin;
  std::span<const double> fc;
  std::span<const double> fb;  // fc again without a background
  const LoadedTables* loaded;  // the tables behind `tables`, when they are at hand
  std::int64_t evaluations = 0;

  // The gap fup uses for m at the total mu.
  double gap(std::int64_t m, double mu) const {
    if (c.muB == 0) return context.fupcom().f[slot(m)];
    return gaps::max_gap_weighted(fc, fb, m, c.muB / mu);
  }

  double fup(double mu) {
    ++evaluations;
    return context.fup(mu, 1);
  }

  // The all-events interval alone excludes mu.
  bool all_events_exclude(double mu) const {
    const double critical = tables.critical_value(c.CL, c.Ifmin, mu);
    return interval_value(tables, c.N, 1.0, mu) - critical > kMargin;
  }

  // Without a background, the interval of m events alone excludes every
  // total in [mu_lo, mu_hi] (all above kMuCut), as interval_excludes would
  // find at each: its fraction f is fixed, its y = (m - f mu) / sqrt(mu f)
  // falls as mu rises, and the tables bound Cinf over the range of y from
  // below and the critical value over the range of mu from above, each with
  // room for the rounding of its evaluation (and y's here). False where the
  // tables cannot say.
  bool interval_excludes_all(std::int64_t m, double mu_lo, double mu_hi) const {
    if (loaded == nullptr || c.muB != 0 || m < 0 || m > c.N || !(mu_lo > kMuCut)) return false;
    const double f = gap(m, mu_lo);
    if (!(f > fmin)) return false;
    const auto md = static_cast<double>(m);
    const auto y_of = [&](double mu) { return (md - f * mu) / std::sqrt(mu * f); };
    const auto widen = [&](double mu) { return 1e-12 * (1 + (md + f * mu) / std::sqrt(mu * f)); };
    const double low =
        loaded->asymptotic->lower_bound(y_of(mu_hi) - widen(mu_hi), y_of(mu_lo) + widen(mu_lo), f);
    const double high = loaded->critical->upper_bound(c.CL, c.Ifmin, mu_lo, mu_hi);
    return low - high > kMargin + 1e-12;
  }

  // The widest interval of m events at the weight of mu alone excludes mu.
  bool interval_excludes(std::int64_t m, double mu) const {
    if (m < 0 || m > c.N) return false;
    const double f = gap(m, mu);
    if (!(f > fmin)) return false;
    const double critical = tables.critical_value(c.CL, c.Ifmin, mu);
    return interval_value(tables, m, f, mu) - critical > kMargin;
  }
};

void check(const CoveringCase& c) {
  const auto fail = [](const std::string& what) {
    throw std::invalid_argument("covering_limit: " + what);
  };
  if (!(c.CL >= 0.8 && c.CL <= 0.995)) fail("CL outside 0.8..0.995");
  if (c.Ifmin < 1 || c.Ifmin > 7) fail("Ifmin outside 1..7");
  if (c.N < 0 || c.N > kMaxEvents) fail("N outside 0..149999");
  if (!(c.muB >= 0) || !std::isfinite(c.muB)) fail("muB must be finite and not negative");
  if (c.FC.size() < slot(c.N + 2) || c.FB.size() < slot(c.N + 2)) {
    fail("FC and FB need N + 2 slots");
  }
}

// At weight w every event lies inside (0, 1) as a fraction of the total, so
// that every interval short of all N events has a fraction below 1 and fup's
// loop reaches every m up to N. The fractions are linear in w: holding at two
// weights, this holds between them.
bool events_inside(std::span<const double> fc, std::span<const double> fb, std::int64_t n,
                   double w) {
  for (std::int64_t i = 1; i <= n; ++i) {
    const double p = fb[slot(i)] * w + (1 - w) * fc[slot(i)];
    if (!(p > kInside && p < 1 - kInside)) return false;
  }
  return true;
}

// events_inside at many weights: the weights at which each event lies inside
// form an interval, so all of them do on the intersection; well inside it the
// answer is yes without a look at the events, near its ends (and outside) the
// events are looked at.
class InsideWeights {
 public:
  InsideWeights(std::span<const double> fc, std::span<const double> fb, std::int64_t n)
      : fc_(fc), fb_(fb), n_(n) {
    for (std::int64_t i = 1; i <= n; ++i) {
      // p(w) = fc + w (fb - fc) inside (kInside, 1 - kInside).
      const double a = fc[slot(i)];
      const double d = fb[slot(i)] - a;
      if (d == 0) {
        if (!(a > kInside && a < 1 - kInside)) lo_ = HUGE_VAL;
        continue;
      }
      const double w1 = (kInside - a) / d;
      const double w2 = (1 - kInside - a) / d;
      lo_ = std::max(lo_, std::min(w1, w2));
      hi_ = std::min(hi_, std::max(w1, w2));
    }
  }
  bool operator()(double w) const {
    const double margin = 1e-9 * (1 + std::fabs(w));
    if (w > lo_ + margin && w < hi_ - margin) return true;
    return events_inside(fc_, fb_, n_, w);
  }

 private:
  std::span<const double> fc_, fb_;
  std::int64_t n_;
  double lo_ = -HUGE_VAL, hi_ = HUGE_VAL;
};

// Event indices of the first interval of m events whose weighted fraction is
// the largest.
std::array<std::int64_t, 2> widest(std::span<const double> fc, std::span<const double> fb,
                                   std::int64_t n, std::int64_t m, double w) {
  std::array<std::int64_t, 2> ends = {0, 0};
  double best = -1;
  for (std::int64_t i = 0; i <= n - m; ++i) {
    const std::size_t lo = slot(i);
    const std::size_t hi = slot(i + m + 1);
    const double length = gaps::weighted_length(fb[hi], fb[lo], fc[hi], fc[lo], w, 1 - w);
    if (length > best) {
      best = length;
      ends = {i, i + m + 1};
    }
  }
  return ends;
}

}  // namespace

std::size_t CoveringStartCache::Hash::operator()(const Key& k) const {
  std::size_t h = std::hash<double>{}(k.cl);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(std::hash<std::int64_t>{}(k.ifmin));
  mix(std::hash<std::int64_t>{}(k.n));
  mix(std::hash<double>{}(k.a));
  mix(std::hash<double>{}(k.step));
  return h;
}

std::optional<std::optional<std::int64_t>> CoveringStartCache::find(const Key& key) const {
  std::shared_lock lock(mutex_);
  const auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void CoveringStartCache::insert(const Key& key, std::optional<std::int64_t> start) {
  std::unique_lock lock(mutex_);
  if (map_.size() >= kCapacity) map_.clear();
  map_[key] = start;
}

std::size_t CoveringStartCache::size() const {
  std::shared_lock lock(mutex_);
  return map_.size();
}

CoveringLimit covering_limit(SolverContext& context, const CoveringCase& c,
                             CoveringStartCache* cache, CoveringOptions options) {
  check(c);
  TableAccess& tables = context.tables();
  const double step = options.step;
  if (!(step > 0) || !std::isfinite(step)) {
    throw std::invalid_argument("covering_limit: the grid step must be above 0");
  }
  const std::int64_t n = c.N;
  const std::size_t slots = slot(n + 2);

  // The case as fup reads it: the positions with a background, the gaps
  // without.
  FupCom& com = context.fupcom();
  context.load_case(c.CL, c.Ifmin, n, c.FC, c.muB, c.FB, options.case_loaded);
  std::span<const double> fc;
  std::span<const double> fb;
  std::vector<double> ends;  // the positions with their ends, without a background
  if (c.muB > 0) {
    fc = std::span<const double>(com.FCcopy.data(), slots);
    fb = std::span<const double>(com.FBcopy.data(), slots);
  } else if (c.FC[0] == 0 && c.FC[slot(n + 1)] == 1) {
    fc = fb = c.FC.first(slots);
  } else {
    ends.assign(c.FC.begin(), c.FC.begin() + static_cast<std::ptrdiff_t>(slots));
    ends.front() = 0;
    ends.back() = 1;
    fc = fb = ends;
  }
  if (c.muB == 0 && !options.case_loaded) {
    gaps::max_gaps(fc, std::span<double>(com.f).first(slot(n + 1)), context.options().pool);
  }

  const LoadedTables* loaded = options.range_bounds ? tables.loaded() : nullptr;
  Search s{tables, context, c, kFmin[slot(c.Ifmin - 1)], fc, fb, loaded};
  CoveringLimit r;

  const auto [A, B_root] = root_bracket(c.CL, n, c.muB);
  // The root path's upper bound, or one step above A when the background
  // alone lies above it.
  const double h = std::max(step, kEps * std::max(B_root, A));
  r.step = h;
  const double B0 = std::max(B_root, A + h);
  const auto grid = [&](std::int64_t k) { return A + static_cast<double>(k) * h; };
  // Grid indices 0..K lie below B (K = -1 when A >= B).
  const auto top_index = [&](double B) {
    auto k = static_cast<std::int64_t>(std::ceil((B - A) / h)) - 1;
    while (k >= 0 && grid(k) >= B) --k;
    while (grid(k + 1) < B) ++k;
    return k;
  };

  // Where the all-events interval alone excludes every grid total up to B0.
  std::optional<std::int64_t> start;  // none: not even B0
  std::int64_t K = top_index(B0);
  if (options.shortcuts) {
    const CoveringStartCache::Key key{c.CL, c.Ifmin, n, A, h};
    const auto cached = cache != nullptr ? cache->find(key) : std::nullopt;
    if (cached) {
      start = *cached;
    } else {
      if (s.all_events_exclude(B0)) {
        std::int64_t k = K;
        while (k >= 0 && s.all_events_exclude(grid(k))) --k;
        start = k + 1;
      }
      if (cache != nullptr) cache->insert(key, start);
    }
    // The all-events interval is fup's only where the events lie inside at
    // every weight from B down to the start.
    if (start) {
      const double lowest = *start <= K ? grid(*start) : B0;
      if (!events_inside(fc, fb, n, c.muB / B0) || !events_inside(fc, fb, n, c.muB / lowest)) {
        start.reset();
      }
    }
  }

  // The background alone; without one, only if the search gets down to it.
  // A caller's word that fup(A) > 0 settles both uses; that it is not leaves
  // fup(A) <= 0 to be seen (it may be NaN).
  std::optional<double> fup_a;
  std::optional<bool> a_excluded = options.background_excluded;
  if (c.muB > 0) {
    if (!a_excluded) {
      fup_a = s.fup(A);
      a_excluded = *fup_a > 0;
    }
    r.background_excluded = *a_excluded;
  }
  const InsideWeights inside(fc, fb, n);

  // The upper bracket: a total hi above every grid total looked at, excluded.
  double B = B0;
  double hi = B0;
  bool hi_evaluated = false;  // by fup itself, or by one interval alone
  if (start) {
    if (*start <= K) hi = grid(*start);
  } else {
    // B must be excluded, and by the all-events interval where the tables
    // let it within a few raises: its exclusion holds for every total above
    // as well.
    for (int raise = 0;; ++raise) {
      if (s.fup(B) > 0 && (raise >= kAllEventsRaises || s.all_events_exclude(B))) break;
      if (raise == kMaxRaises) {
        // Nothing excluded however high: no limit can be given.
        r.root_failed = true;
        r.found = true;
        r.total = B;
        r.limit = B - c.muB;
        r.evaluations = s.evaluations;
        return r;
      }
      B = A + 2 * (B - A);
      K = top_index(B);
    }
    hi = B;
    hi_evaluated = true;
  }

  // Top down to the first total that is not excluded, or to the reference.
  std::int64_t candidate = options.candidate;  // m of the last whole evaluation
  std::optional<std::int64_t> low;
  bool use_reference = options.reference.has_value();
  const double ref = options.reference.value_or(0);
  bool at_reference = false;
  const auto excluded_by_candidate = [&](double mu) {
    return options.shortcuts && candidate >= 0 && inside(c.muB / mu) &&
           s.interval_excludes(candidate, mu);
  };
  // Runs of grid totals the candidate excludes as a whole
  // (interval_excludes_all): down to skip_to they need no look each; a run is
  // tried from next_try down.
  std::int64_t skip_to = K + 1;
  std::int64_t next_try = K;
  std::int64_t run = kFirstRun;
  const bool runs = options.shortcuts && c.muB == 0 && inside(0.0);
  for (std::int64_t k = std::min(K, start.value_or(K + 1) - 1); k >= 0; --k) {
    const double mu = grid(k);
    if (runs && candidate >= 0 && k < skip_to && k <= next_try && mu > kMuCut) {
      // The run stays above the reference, where the loop would stop; a run
      // that cannot be shown is halved, down to kFirstRun.
      const double bottom = use_reference ? std::max(ref, kMuCut) : kMuCut;
      for (;; run /= 2) {
        std::int64_t lowest = std::max<std::int64_t>(0, k - run + 1);
        if (grid(lowest) <= bottom) {
          lowest = std::max(lowest, static_cast<std::int64_t>((bottom - A) / h));
          while (lowest < k && grid(lowest) <= bottom) ++lowest;
        }
        if (lowest < k && s.interval_excludes_all(candidate, grid(lowest), mu)) {
          skip_to = lowest;
          run = std::min(2 * run, kMaxRun);
          break;
        }
        if (run <= kFirstRun || lowest == k) {
          next_try = k - kFirstRun;
          break;
        }
      }
    }
    if (k >= skip_to) {
      ++r.bounded;
      hi = mu;
      hi_evaluated = false;
      continue;
    }
    if (use_reference && mu <= ref) {
      const double tol = kEps * (std::fabs(ref) + 1);
      // The iteration's answer lies within its tolerance of a crossing, on
      // either side: the total just below it is the one that is usually not
      // excluded, so it is looked at first.
      if (options.reference_is_root || s.fup(ref - tol) <= 0 || s.fup(ref) <= 0) {
        at_reference = true;
        break;
      }
      use_reference = false;  // excluded itself: no crossing, the grid goes on
    }
    if (excluded_by_candidate(mu)) {
      hi = mu;
      hi_evaluated = false;
      continue;
    }
    if (k == 0 && !fup_a && a_excluded != true) fup_a = s.fup(A);
    const bool not_excluded = k == 0 ? fup_a && *fup_a <= 0 : s.fup(mu) <= 0;
    if (not_excluded) {
      low = k;
      break;
    }
    hi = mu;
    hi_evaluated = true;
    candidate = com.mmax;
  }

  r.found = true;
  double lo = 0;
  if (at_reference) {
    // Every grid total above the reference is excluded; so must be the total
    // just above it.
    const double above = ref + 2 * kEps * (std::fabs(ref) + 1);
    if (above >= hi || excluded_by_candidate(above) || s.fup(above) > 0) {
      r.reference_kept = true;
      r.total = ref;
      r.limit = std::max(ref - c.muB, 0.0);
      r.evaluations = s.evaluations;
      return r;
    }
    // A total above the reference is not excluded: refine from there up to
    // the grid total above it, which is.
    lo = above;
  }
  if (!at_reference && !low) {
    r.found = false;
    // Every total from A up is excluded: the limit is 0, and fupcom is left at
    // the background alone.
    com.mmax = -1;
    s.fup(A);
    r.total = A;
    r.mmax = com.mmax >= 0 && com.mmax <= n ? com.mmax : -1;
    if (r.mmax >= 0) r.endpoints = widest(fc, fb, n, r.mmax, c.muB / A);
    r.root_failed = com.status > 4;
    r.evaluations = s.evaluations;
    return r;
  }

  if (!at_reference) lo = grid(*low);
  // A total excluded by one interval alone is excluded by fup: checked here
  // once, so that RZERO is sure to get a bracket.
  for (int tries = 0; !hi_evaluated; ++tries) {
    if (s.fup(hi) > 0) break;
    if (tries == kMaxRaises) throw std::logic_error("covering_limit: no excluded total above");
    lo = hi;
    hi += h;
  }
  const RootFunction F = [&s](double x, std::int64_t callkind) {
    ++s.evaluations;
    return s.context.fup(x, callkind);
  };
  com.mmax = -1;
  double root = 0;
  double errest = 0;
  RZERO(lo, hi, root, errest, kEps, kRootCalls, F);
  if (errest < 0) {
    root = lo;
    s.fup(lo);
    r.root_failed = true;
  }
  r.root_failed = r.root_failed || com.status > 4;
  r.found = true;
  r.total = root;
  r.limit = std::max(root - c.muB, 0.0);
  r.mmax = com.mmax >= 0 && com.mmax <= n ? com.mmax : -1;
  if (r.mmax >= 0) r.endpoints = widest(fc, fb, n, r.mmax, c.muB / root);
  r.evaluations = s.evaluations;
  return r;
}

SupremumLimit supremum_limit(SolverContext& context, double CL, std::int64_t Ifmin, std::int64_t N,
                             std::span<double> FC, double muB, std::span<double> FB,
                             CoveringStartCache* cache, CoveringOptions options) {
  SupremumLimit r;
  std::int64_t iflag = 0;
  const double root_path = context.upper_limit(CL, Ifmin, N, FC, muB, FB, iflag);
  r.root_path_limit = root_path;
  r.root_path_status = iflag;
  r.limit = root_path;
  r.status = iflag;
  r.endpoints = context.upperlimcom().Endpoints;
  r.has_interval = !status_word::all_totals_excluded(iflag);
  if (status_word::several_roots(iflag)) r.extra_roots = context.upperlimcom().ExtraRoots;
  // No events without a background: the limit is ln(1/(1 - CL)), and fup
  // has nothing to say about it.
  if (N == 0 && muB == 0) return r;

  const bool root_failed = status_word::root_search_failed(iflag);
  const bool excluded = status_word::all_totals_excluded(iflag);
  // With no events UpperLim does not look at fup: its value is no crossing.
  if (!root_failed && !excluded && N > 0) options.reference = root_path + muB;
  options.reference_is_root = !context.last_from_iteration();
  // upper_limit has just computed the gaps, or copied the positions (with a
  // background it always takes the root path, which reads them).
  options.case_loaded = true;
  // With a background the root path has looked at the background alone: 192
  // says fup(A) > 0, and nothing else sets its bit 128.
  if (muB > 0) options.background_excluded = status_word::all_totals_excluded(iflag);
  const std::int64_t mmax = context.fupcom().mmax;
  if (mmax >= 0 && mmax <= N) options.candidate = mmax;
  const CoveringCase c{CL, Ifmin, N, FC, muB, muB == 0 ? FC : std::span<const double>(FB)};
  r.search = covering_limit(context, c, cache, options);
  const CoveringLimit& found = r.search;
  r.background_excluded = muB > 0 && found.background_excluded;
  if (found.reference_kept) return r;
  if (!found.found && muB == 0) return r;  // every total excluded: UpperLim's failure stands

  r.limit = found.limit;
  r.root_path_differs = r.limit != root_path;
  // 16 and 32 are the iteration's chosen interval, no longer the one.
  r.status = iflag & ~(status_word::kAllTotalsExcluded | status_word::kChosenIntervalStatus);
  if (!found.found) r.status |= status_word::kAllTotalsExcluded;
  if (found.root_failed) r.status |= status_word::kRootSearchFailed;
  r.has_interval = found.found && found.mmax >= 0;
  if (r.has_interval) r.endpoints = found.endpoints;
  return r;
}

}  // namespace gaplimit::solver
