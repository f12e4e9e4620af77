#pragma once
// The limit of a data set: the largest trial total (signal plus background)
// that fup does not exclude, less the background, for an unknown background
// (muB = 0, fup over the case's fixed gaps) and a known one alike.
//
// fup can cross zero several times. With a known background it weights every
// interval by w = muB / mu, so exclusion is not nested in the trial total: a
// case can exclude the background alone while larger totals, the true one
// among them, are allowed. Without one, fup still jumps where the interval
// statistic and the critical value change form (mu = 54.5), and its table
// values wiggle at small totals. The root path of UpperLim then reports
// whichever crossing its bracket [A, 4 sqrt(N) + N + 5] happens to lead to.
// Here the totals are looked at from the top down instead, in phases:
//
//   floor    A = max(muB, ln(1/(1 - CL))); a reference (UpperLim's answer) that
//            is a crossing becomes the floor the walk stops at, and sets the
//            tolerance t = tolerance (1 + L) with L the least limit it allows.
//   bracket  B = 4 sqrt(N) + N + 5; while B is not excluded (or, for up to
//            four raises, not by the stop interval below), B = A + 2 (B - A).
//   start    from B down, ranges that the stop interval alone shows
//            excluded, doubling while it does (cached without a background).
//   walk     on down, ranges [lo, hi] of totals are shown excluded as a
//            whole, by bounds of one interval's confidence value and of the
//            critical value over the range (tables/range_bounds.h): the
//            interval of the last whole evaluation (the stop interval too,
//            until it first fails). A range that is shown grows twice for the
//            next (at most 0.3 of the way to the floor); one that is not is
//            halved, down to t; there one interval at hi - t, then fup itself.
//   refine   the first total found allowed, lo, and the excluded hi above it
//            (hi - lo <= t) bracket the limit: RZERO gives it, and its last
//            evaluation leaves fupcom at the limit (mmax, f), from which the
//            interval's endpoints come.
//   Reaching the floor, or finding the crossing less than t above the
//   reference: the reference is the limit, bit for bit; or, when A is the
//   floor and fup(A) > 0, every total is excluded and the limit is 0.
//   Whether the background alone (the total A) is excluded is reported in
//   every case with a background.
//
// What is proven: every total from the limit up to B is excluded except in
// runs narrower than t that lie between two totals shown excluded, so no run
// of allowed totals as wide as t lies above the limit. Above B the interval
// that fup's scan stops at (all N events when no event lies within 1e-9 of an
// end) excludes every total, since its confidence value (the probability of
// more events than it holds at the total, up to table error) only grows with
// the total while the critical value stays below it (tested on the tables in
// data/ for six levels, every Ifmin and N from 0 to 10^4, up to 10 B).
//
// The intervals fup's scan is sure to evaluate at a weight: every m up to
// N - (events within 1e-9 of 0) - (events within 1e-9 of 1), the positions
// weighted at the range's two ends (the scan stops at the first interval of
// fraction 1, which needs an end event at each side); without a background
// the first m whose gap is 1 or more, read off the gaps. A range or point is
// excluded by an interval only where the scan evaluates it, so neither
// shortcut changes what fup says: each excludes only totals that fup
// excludes.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include "gaplimit/solver/solver_context.h"
#include "gaplimit/solver/table_access.h"

namespace gaplimit::solver {

struct CoveringOptions {
  // No run of allowed totals wider than tolerance (1 + limit) is left above
  // the limit.
  double tolerance = kEps;
  // Exclude by one interval where it can, at single totals and (with
  // range_bounds) over ranges. Off, the walk evaluates fup at totals t apart
  // from the top: the same limit as with the single-total checks alone, at a
  // far higher cost.
  bool shortcuts = true;
  // Exclude whole ranges of totals by one interval at once, from bounds of
  // the loaded tables over the range. The walk then looks at other totals,
  // and the limit can move by less than twice the tolerance.
  bool range_bounds = true;
  // A total another search reported (UpperLim's limit plus muB). It is kept,
  // bit for bit, when the walk from the top gets within the tolerance of it
  // and a total within eps (|reference| + 1) of it is not excluded (as
  // RZERO's root guarantees; checked when reference_is_root is false).
  std::optional<double> reference;
  bool reference_is_root = true;
  // The interval (its m) to try first on the shortcut, such as the one that
  // set the reference; -1: none.
  std::int64_t candidate = -1;
  // fupcom already holds the case as SolverContext::upper_limit leaves it:
  // the gaps f without a background, the positions FCcopy and FBcopy with
  // one. They are then read in place instead of computed or copied again.
  bool case_loaded = false;
  // Whether fup(A) > 0 for this case, when the caller has already evaluated
  // it (UpperLim's root path does with a background); empty: evaluated here.
  std::optional<bool> background_excluded;
};

struct CoveringCase {
  double CL = 0.9;
  std::int64_t Ifmin = 1;
  std::int64_t N = 0;
  std::span<const double> FC;  // slots 0..N+1 (slots 0 and N+1 are taken as 0 and 1)
  double muB = 0;              // 0: unknown background; else above 0
  std::span<const double> FB;  // slots 0..N+1
};

struct CoveringLimit {
  double limit = 0;                  // on the signal, never negative
  double total = 0;                  // the largest total not excluded (A when none is)
  bool found = false;                // some total from A up is not excluded
  bool background_excluded = false;  // fup(A) > 0: the background alone is excluded
  bool root_failed = false;          // RZERO failed, or the last evaluation left a status above 4
  std::int64_t mmax = -1;            // the m of the interval that set the limit (-1: none)
  std::array<std::int64_t, 2> endpoints = {0, 0};  // its event indices (0 and N+1 the ends)
  std::int64_t evaluations = 0;                    // whole evaluations of fup, RZERO's included
  std::int64_t bounded = 0;     // ranges of totals excluded as a whole (range_bounds)
  bool reference_kept = false;  // the reference is the limit (total = *reference)
  double tolerance = 0;         // t: the widest run of totals left unexamined
};

// Without a background, the lowest total down to which the interval of all
// N events alone is shown to exclude every total from B, per CL, Ifmin, N
// and B (cases whose gaps stop at m = N with f(N) = 1). One cache serves one
// set of tables; any number of threads may share it.
class CoveringStartCache {
 public:
  struct Key {
    double cl;
    std::int64_t ifmin;
    std::int64_t n;
    double top;
    bool operator==(const Key&) const = default;
  };
  // That lowest total (B itself when no range below it is shown).
  std::optional<double> find(const Key& key) const;
  void insert(const Key& key, double lowest);
  std::size_t size() const;

 private:
  struct Hash {
    std::size_t operator()(const Key& k) const;
  };
  static constexpr std::size_t kCapacity = 1 << 16;  // cleared when full
  mutable std::shared_mutex mutex_;
  std::unordered_map<Key, double, Hash> map_;
};

// The covering limit of the case. context's blocks receive the case (fupcom
// as fup needs it) and its tables serve every evaluation. Throws
// std::invalid_argument for a case outside CL 0.8..0.995, Ifmin 1..7,
// N 0..149999, muB >= 0 (finite), or spans shorter than N + 2.
CoveringLimit covering_limit(SolverContext& context, const CoveringCase& c,
                             CoveringStartCache* cache = nullptr, CoveringOptions options = {});

// The limit of a case as the public API gives it: UpperLim's answer (the
// iteration's or the root path's) where the top-down search shows that no
// total above it escapes exclusion, the covering limit otherwise.
struct SupremumLimit {
  double limit = 0;                                // on the signal, never negative
  std::int64_t status = 0;                         // the status word of this limit (below)
  double root_path_limit = 0;                      // what UpperLim returns for the case
  std::int64_t root_path_status = 0;               // and its Iflag
  bool root_path_differs = false;                  // limit != root_path_limit
  bool background_excluded = false;                // muB > 0 and fup(A) > 0, limit or not
  std::array<std::int64_t, 2> endpoints = {0, 0};  // the interval that set the limit
  bool has_interval = false;  // endpoints hold an interval (not for a limit 0 from 192)
  std::array<double, 2> extra_roots = {0, 0};  // UpperLim's further roots (status 256)
  CoveringLimit search;                        // the top-down search itself
};

// Runs UpperLim's arithmetic on the case (FC, FB as SolverContext::upper_limit
// takes them; FB read only when muB > 0), then the top-down search with its
// answer as the reference. The status word is UpperLim's, except that 64 and
// 192 describe the limit returned: 192 when it is 0 because every total from
// A up is excluded (known background), 64 when the root finder that gave it
// failed. Throws as SolverContext::upper_limit does.
SupremumLimit supremum_limit(SolverContext& context, double CL, std::int64_t Ifmin, std::int64_t N,
                             std::span<double> FC, double muB, std::span<double> FB,
                             CoveringStartCache* cache = nullptr, CoveringOptions options = {});

}  // namespace gaplimit::solver
