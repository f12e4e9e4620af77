#include "gaplimit/solver/covering_limit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/gaps/weighted_length.h"
#include "gaplimit/numerics/root_finder.h"
#include "gaplimit/solver/interval_scan.h"
#include "gaplimit/solver/status_word.h"
#include "gaplimit/tables/range_bounds.h"

namespace gaplimit::solver {
namespace {

using tables::Enclosure;

// A single interval excludes a total at a point only when its confidence
// value exceeds the critical value by this much: far above the rounding by
// which its value can differ from the one fup computes for the same interval.
constexpr double kMargin = 1e-9;
// Events this close to 0 or 1 could give an interval short of all events a
// fraction of 1, which ends fup's scan there.
constexpr double kInside = 1e-9;
// Doublings of B - A before the search gives up (B - A then spans 2^40 times
// its start).
constexpr int kMaxRaises = 40;
// Doublings of B - A that wait for the stop interval to exclude B.
constexpr int kStopRaises = 4;
// The first range the start tries, in tolerances.
constexpr double kFirstRange = 8;
// The share of the way down to the floor that one range of the walk may take,
// and the factor by which a range that is not shown shrinks.
constexpr double kApproach = 0.3;
constexpr double kShrink = 2;
// The share of the tolerance t that the last root finder may take.
constexpr double kRootShare = 0.25;
// Weighted gaps are computed within this of the linear form they stand for.
constexpr double kGapRounding = 2e-15;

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

void check(const CoveringCase& c, const CoveringOptions& options) {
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
  if (!(options.tolerance > 0) || !std::isfinite(options.tolerance)) {
    fail("the tolerance must be above 0");
  }
}

// The widest interval of m events at weight w (the first of equal ones).
struct Widest {
  double length = -1;
  std::int64_t lower = 0;  // its lower event index; the upper is lower + m + 1
};

double length_at(std::span<const double> fc, std::span<const double> fb, std::int64_t m,
                 std::int64_t lower, double w) {
  const std::size_t lo = slot(lower);
  const std::size_t hi = slot(lower + m + 1);
  return gaps::weighted_length(fb[hi], fb[lo], fc[hi], fc[lo], w, 1 - w);
}

Widest widest(std::span<const double> fc, std::span<const double> fb, std::int64_t n,
              std::int64_t m, double w) {
  Widest best;
  for (std::int64_t i = 0; i <= n - m; ++i) {
    const double length = length_at(fc, fb, m, i, w);
    if (length > best.length) best = {length, i};
  }
  return best;
}

class Search {
 public:
  Search(SolverContext& context, const CoveringCase& c, CoveringStartCache* cache,
         const CoveringOptions& options)
      : context_(context),
        tables_(context.tables()),
        com_(context.fupcom()),
        c_(c),
        n_(c.N),
        options_(options),
        cache_(cache),
        fmin_(kFmin[slot(c.Ifmin - 1)]),
        candidate_(options.candidate) {}

  CoveringLimit run();

 private:
  // The phases, in their order.
  void load_case();
  void settle_floor();
  bool bracket();
  void start();
  std::optional<double> walk_down();
  CoveringLimit refine(double lo);
  CoveringLimit keep_reference();
  CoveringLimit nothing_allowed();
  CoveringLimit unbounded();

  double fup(double mu) {
    ++r_.evaluations;
    return context_.fup(mu, 1);
  }
  double weight(double mu) const { return c_.muB == 0 ? 0.0 : c_.muB / mu; }
  std::int64_t reach(double w_lo, double w_hi) const;
  double gap(std::int64_t m, double mu) const;
  Widest widest_at(std::int64_t m, double w);
  Enclosure gap_range(std::int64_t m, double lo, double hi);
  bool interval_excludes(std::int64_t m, double mu) const;
  bool stop_excludes(double mu) const {
    return interval_excludes(reach(weight(mu), weight(mu)), mu);
  }
  // stop: reach over the range's weights.
  bool range_excluded_by(std::int64_t m, double lo, double hi, std::int64_t stop);
  bool range_excluded(double lo, double hi);
  bool allowed_at_a();
  void set_interval(double total);

  SolverContext& context_;
  TableAccess& tables_;
  FupCom& com_;
  const CoveringCase& c_;
  const std::int64_t n_;
  const CoveringOptions& options_;
  CoveringStartCache* cache_;
  const double fmin_;
  std::int64_t candidate_;                // the interval of the last whole evaluation
  bool stop_failed_ = false;              // the stop interval has not shown a range
  const LoadedTables* loaded_ = nullptr;  // the tables behind tables_, for the range bounds
  std::span<const double> fc_, fb_;       // the positions, ends included (fb_ = fc_ without
  std::vector<double> ends_;              // a background); their copy when the ends differ
  std::int64_t first_stop_ = 0;           // without a background: the first m with f(m) >= 1
  double a_ = 0;                          // the background alone, or ln(1/(1 - CL))
  double floor_ = 0;                      // where the walk stops: A or the reference
  std::optional<double> reference_;       // a confirmed reference (the floor)
  double tol_ = 0;                        // t
  double hi_ = 0;                         // every total from hi_ to B is shown excluded
  std::optional<double> hi_value_;        // fup(hi_), where evaluated
  std::optional<double> fup_a_;           // fup(A), where evaluated
  std::optional<bool> a_excluded_;
  std::array<std::pair<std::pair<std::int64_t, double>, Widest>, 4> widest_cache_{};
  std::size_t widest_next_ = 0;
  CoveringLimit r_;
};

// The case as fup reads it: the positions with a background, the gaps
// without; the intervals the scan reaches without one.
void Search::load_case() {
  const std::size_t slots = slot(n_ + 2);
  context_.load_case(c_.CL, c_.Ifmin, n_, c_.FC, c_.muB, c_.FB, options_.case_loaded);
  if (c_.muB > 0) {
    fc_ = std::span<const double>(com_.FCcopy.data(), slots);
    fb_ = std::span<const double>(com_.FBcopy.data(), slots);
  } else if (c_.FC[0] == 0 && c_.FC[slot(n_ + 1)] == 1) {
    fc_ = fb_ = c_.FC.first(slots);
  } else {
    ends_.assign(c_.FC.begin(), c_.FC.begin() + static_cast<std::ptrdiff_t>(slots));
    ends_.front() = 0;
    ends_.back() = 1;
    fc_ = fb_ = ends_;
  }
  if (c_.muB == 0 && !options_.case_loaded) {
    gaps::max_gaps(fc_, std::span<double>(com_.f).first(slot(n_ + 1)), context_.options().pool);
  }
  if (c_.muB == 0) {
    first_stop_ = n_;
    for (std::int64_t m = 0; m < n_; ++m) {
      if (com_.f[slot(m)] >= 1) {
        first_stop_ = m;
        break;
      }
    }
  }
  if (options_.shortcuts && options_.range_bounds) loaded_ = tables_.loaded();
  a_ = root_bracket(c_.CL, n_, c_.muB).A;
  // A caller's word that fup(A) > 0 settles both of A's uses; that it is not
  // leaves fup(A) <= 0 to be seen (it may be NaN).
  a_excluded_ = options_.background_excluded;
  if (c_.muB > 0) {
    if (!a_excluded_) {
      fup_a_ = fup(a_);
      a_excluded_ = *fup_a_ > 0;
    }
    r_.background_excluded = *a_excluded_;
  }
}

// A reference that is a crossing is where the walk may stop; the least limit
// it allows sets the tolerance.
void Search::settle_floor() {
  floor_ = a_;
  double least_limit = 0;
  if (options_.reference && *options_.reference >= a_) {
    const double ref = *options_.reference;
    const double tol = kEps * (std::fabs(ref) + 1);
    // The iteration's answer lies within its tolerance of a crossing, on
    // either side: the total just below it is the one that is usually not
    // excluded, so it is looked at first.
    if (options_.reference_is_root || fup(ref - tol) <= 0 || fup(ref) <= 0) {
      reference_ = ref;
      floor_ = ref;
      least_limit = std::max(0.0, ref - 2 * tol - c_.muB);
    }
  }
  tol_ = options_.tolerance * (1 + least_limit);
  r_.tolerance = tol_;
}

// B, excluded: by the stop interval where the tables let it within a few
// raises (its exclusion then holds for every total above as well), by fup
// itself otherwise.
bool Search::bracket() {
  double b = std::max(root_bracket(c_.CL, n_, c_.muB).B, a_ + tol_);
  for (int raise = 0;; ++raise) {
    hi_ = b;
    hi_value_.reset();
    if (stop_excludes(b)) return true;
    hi_value_ = fup(b);
    if (*hi_value_ > 0 && raise >= kStopRaises) return true;
    if (raise == kMaxRaises) return false;
    b = a_ + 2 * (b - a_);
  }
}

// The stop interval alone, from B down over ranges that double while it
// shows them: near the top it excludes every total. Without a background its
// reach depends only on CL, Ifmin, N and B, so it is kept in the cache.
void Search::start() {
  if (loaded_ == nullptr) return;
  const bool cacheable =
      cache_ != nullptr && c_.muB == 0 && first_stop_ == n_ && com_.f[slot(n_)] == 1.0;
  const CoveringStartCache::Key key{c_.CL, c_.Ifmin, n_, hi_};
  if (cacheable) {
    if (const auto lowest = cache_->find(key)) {
      if (*lowest < hi_) {
        hi_ = *lowest;
        hi_value_.reset();
        ++r_.bounded;
      }
      stop_failed_ = true;
      return;
    }
  }
  const double unit = kFirstRange * kEps * (1 + hi_);
  for (double length = unit; hi_ > a_;) {
    const double lo = std::max(a_, hi_ - length);
    const std::int64_t stop = reach(weight(hi_), weight(lo));
    if (range_excluded_by(stop, lo, hi_, stop)) {
      hi_ = lo;
      hi_value_.reset();
      ++r_.bounded;
      length *= 2;
    } else if (length > unit) {
      length = std::max(unit, length / 4);
    } else {
      stop_failed_ = true;
      break;
    }
  }
  if (cacheable) cache_->insert(key, hi_);
}

// From hi_ down to the first total that is not excluded (none when the walk
// gets within the tolerance of the floor): ranges shown excluded as a whole
// where the bounds can, fup at single totals t apart where they cannot.
std::optional<double> Search::walk_down() {
  // Near a crossing the margin by which an interval excludes shrinks with the
  // distance to it, and the ranges the bounds show with it: a range reaches
  // at most a share of the way down to the floor.
  const auto capped = [this](double length) {
    return std::max(tol_, std::min(length, kApproach * (hi_ - floor_)));
  };
  double length = capped(HUGE_VAL);
  while (hi_ - floor_ > tol_) {
    const double lo = std::max(floor_, hi_ - length);
    if (range_excluded(lo, hi_)) {
      hi_ = lo;
      hi_value_.reset();
      ++r_.bounded;
      length = capped(2 * length);
      continue;
    }
    if (length > tol_) {
      length = std::max(tol_, length / kShrink);
      continue;
    }
    const double mu = hi_ - tol_;
    if (options_.shortcuts && interval_excludes(candidate_, mu)) {
      hi_ = mu;
      hi_value_.reset();
      continue;
    }
    const double value = fup(mu);
    if (value <= 0) return mu;
    hi_ = mu;
    hi_value_ = value;
    candidate_ = com_.mmax;
    length = tol_;
  }
  return std::nullopt;
}

// RZERO between the first total not excluded and the excluded one above it.
CoveringLimit Search::refine(double lo) {
  if (!hi_value_) hi_value_ = fup(hi_);
  if (!(*hi_value_ > 0)) throw std::logic_error("covering_limit: a total shown excluded is not");
  const RootFunction F = [this](double x, std::int64_t callkind) {
    ++r_.evaluations;
    return context_.fup(x, callkind);
  };
  com_.mmax = -1;
  double root = 0;
  double errest = 0;
  // RZERO's tolerance at the root is eps (|root| + 1): a quarter of t, so
  // that the crossing it brackets lies that close to the limit.
  const double eps = std::min(kEps, kRootShare * tol_ / (std::fabs(hi_) + 1));
  RZERO(lo, hi_, root, errest, eps, kRootCalls, F);
  if (errest < 0) {
    root = lo;
    fup(lo);
    r_.root_failed = true;
  }
  // The run of allowed totals found reaches less than t above the reference:
  // the reference still leaves no run as wide as t above it. (An answer of
  // the iteration, or a root, lies within its own tolerance of a crossing,
  // which the walk may see past.) Where RZERO's bracket straddles that
  // bound, a finer one decides.
  if (reference_ && !r_.root_failed) {
    const double bound = *reference_ + tol_;
    const double a = std::max(lo, root - errest);
    const double b = std::min(hi_, root + errest);
    // Its ends are looked at first: RZERO reports ends of one sign as a
    // failure, in a line of its own.
    if (root - errest <= bound && root + errest > bound && fup(a) <= 0 && fup(b) > 0) {
      double finer = 0;
      double finer_errest = 0;
      RZERO(a, b, finer, finer_errest, eps / 16, kRootCalls, F);
      if (finer_errest >= 0) {
        root = finer;
        errest = finer_errest;
      }
    }
    if (root + errest <= bound) return keep_reference();
  }
  r_.root_failed = r_.root_failed || com_.status > 4;
  r_.found = true;
  r_.total = root;
  r_.limit = std::max(root - c_.muB, 0.0);
  set_interval(root);
  return r_;
}

CoveringLimit Search::keep_reference() {
  r_.found = true;
  r_.reference_kept = true;
  r_.total = *reference_;
  r_.limit = std::max(*reference_ - c_.muB, 0.0);
  return r_;
}

// Every total from A up is excluded: the limit is 0, and fupcom is left at
// the background alone.
CoveringLimit Search::nothing_allowed() {
  r_.found = false;
  com_.mmax = -1;
  fup(a_);
  r_.total = a_;
  set_interval(a_);
  r_.root_failed = com_.status > 4;
  return r_;
}

// Nothing excluded however high: no limit can be given.
CoveringLimit Search::unbounded() {
  r_.root_failed = true;
  r_.found = true;
  r_.total = hi_;
  r_.limit = hi_ - c_.muB;
  return r_;
}

bool Search::allowed_at_a() {
  if (a_excluded_ == true) return false;
  if (!fup_a_) fup_a_ = fup(a_);
  return *fup_a_ <= 0;
}

void Search::set_interval(double total) {
  r_.mmax = com_.mmax >= 0 && com_.mmax <= n_ ? com_.mmax : -1;
  if (r_.mmax < 0) return;
  const Widest w = widest(fc_, fb_, n_, r_.mmax, weight(total));
  r_.endpoints = {w.lower, w.lower + r_.mmax + 1};
}

// Every m up to the result is evaluated by fup's scan at every weight in
// [w_lo, w_hi].
std::int64_t Search::reach(double w_lo, double w_hi) const {
  if (c_.muB == 0) return first_stop_;
  const auto position = [&](std::int64_t i, double w) {
    return fb_[slot(i)] * w + (1 - w) * fc_[slot(i)];
  };
  std::int64_t low = 0;
  std::int64_t high = 0;
  for (const double w : {w_lo, w_hi}) {
    // The positions rise with the index at every weight in 0..1.
    std::int64_t a = 1, b = n_ + 1;  // the first event above kInside
    while (a < b) {
      const std::int64_t mid = a + (b - a) / 2;
      if (position(mid, w) > kInside)
        b = mid;
      else
        a = mid + 1;
    }
    low = std::max(low, a - 1);
    a = 0;
    b = n_;  // the last event below 1 - kInside
    while (a < b) {
      const std::int64_t mid = b - (b - a) / 2;
      if (position(mid, w) < 1 - kInside)
        a = mid;
      else
        b = mid - 1;
    }
    high = std::max(high, n_ - a);
  }
  return std::max<std::int64_t>(0, n_ - low - high);
}

double Search::gap(std::int64_t m, double mu) const {
  if (c_.muB == 0) return com_.f[slot(m)];
  return gaps::max_gap_weighted(fc_, fb_, m, weight(mu));
}

Widest Search::widest_at(std::int64_t m, double w) {
  for (const auto& [key, found] : widest_cache_) {
    if (key.first == m && key.second == w && found.length >= 0) return found;
  }
  const Widest found = widest(fc_, fb_, n_, m, w);
  widest_cache_[widest_next_] = {{m, w}, found};
  widest_next_ = (widest_next_ + 1) % widest_cache_.size();
  return found;
}

// The gap of m over the totals lo..hi. With a background it is the largest
// of lines in the weight, so it lies below the larger of its values at the
// two ends, and above any one line, such as the widest interval at either.
Enclosure Search::gap_range(std::int64_t m, double lo, double hi) {
  if (c_.muB == 0) {
    const double f = com_.f[slot(m)];
    return {f, f};
  }
  const double w_lo = weight(hi);
  const double w_hi = weight(lo);
  const Widest at_lo = widest_at(m, w_lo);
  const Widest at_hi = widest_at(m, w_hi);
  double least = -HUGE_VAL;
  for (const Widest& e : {at_lo, at_hi}) {
    least = std::max(least, std::min(length_at(fc_, fb_, m, e.lower, w_lo),
                                     length_at(fc_, fb_, m, e.lower, w_hi)));
  }
  return {least - kGapRounding, std::max(at_lo.length, at_hi.length) + kGapRounding};
}

// The widest interval of m events at the weight of mu alone excludes mu.
bool Search::interval_excludes(std::int64_t m, double mu) const {
  if (m < 0 || m > n_ || m > reach(weight(mu), weight(mu))) return false;
  const double f = gap(m, mu);
  if (!(f > fmin_)) return false;
  const double critical = tables_.critical_value(c_.CL, c_.Ifmin, mu);
  return interval_value(tables_, m, f, mu) - critical > kMargin;
}

// The interval of m events excludes every total in [lo, hi]: fup's scan
// evaluates it there, and the least its confidence value can be is above the
// most the critical value can be (on each side of mu = 54.5, where both
// change form).
bool Search::range_excluded_by(std::int64_t m, double lo, double hi, std::int64_t stop) {
  if (loaded_ == nullptr || m < 0 || m > n_ || m > stop) return false;
  const Enclosure f = gap_range(m, lo, hi);
  if (!(f.lo > fmin_)) return false;
  const auto shown = [&](double a, double b) {
    const Enclosure mu{a, b};
    const double c = b <= kMuCut ? tables::confidence_lower_bound(*loaded_->levels, m, f, mu)
                                 : tables::cinf_lower_bound(*loaded_->asymptotic, m, f, mu);
    return c > tables::critical_upper_bound(*loaded_->critical, c_.CL, c_.Ifmin, mu);
  };
  if (lo <= kMuCut && hi > kMuCut) {
    return shown(lo, kMuCut) && shown(std::nextafter(kMuCut, HUGE_VAL), hi);
  }
  return shown(lo, hi);
}

// The interval of the last whole evaluation, then the stop interval.
// The interval of the last whole evaluation; the stop interval as well until
// it has failed once (its confidence value only falls as the total falls).
bool Search::range_excluded(double lo, double hi) {
  const std::int64_t stop = reach(weight(hi), weight(lo));
  if (range_excluded_by(candidate_, lo, hi, stop)) return true;
  if (stop_failed_ || stop == candidate_) return false;
  if (range_excluded_by(stop, lo, hi, stop)) return true;
  stop_failed_ = true;
  return false;
}

CoveringLimit Search::run() {
  load_case();
  settle_floor();
  if (!bracket()) return unbounded();
  start();
  std::optional<double> lo = walk_down();
  if (!lo) {
    if (reference_) return keep_reference();
    if (!allowed_at_a()) return nothing_allowed();
    lo = a_;
  }
  return refine(*lo);
}

}  // namespace

std::size_t CoveringStartCache::Hash::operator()(const Key& k) const {
  std::size_t h = std::hash<double>{}(k.cl);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(std::hash<std::int64_t>{}(k.ifmin));
  mix(std::hash<std::int64_t>{}(k.n));
  mix(std::hash<double>{}(k.top));
  return h;
}

std::optional<double> CoveringStartCache::find(const Key& key) const {
  std::shared_lock lock(mutex_);
  const auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void CoveringStartCache::insert(const Key& key, double lowest) {
  std::unique_lock lock(mutex_);
  if (map_.size() >= kCapacity) map_.clear();
  map_[key] = lowest;
}

std::size_t CoveringStartCache::size() const {
  std::shared_lock lock(mutex_);
  return map_.size();
}

CoveringLimit covering_limit(SolverContext& context, const CoveringCase& c,
                             CoveringStartCache* cache, CoveringOptions options) {
  check(c, options);
  Search search(context, c, cache, options);
  return search.run();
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
