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
// Here the totals are looked at from the top down instead:
//
//   1. A = max(muB, ln(1/(1 - CL))), B = 4 sqrt(N) + N + 5; while B is not
//      excluded (or, for up to four raises, not by the interval holding all
//      events), B moves up (B = A + 2 (B - A)).
//   2. On the grid A + k h below B, from the top down, the first total with
//      fup <= 0 is the lowest end of the last step; RZERO on that step gives
//      the limit, and its last evaluation leaves fupcom at the limit (mmax,
//      f), from which the interval's endpoints come. The step h is
//      max(0.05, eps B): at large N a step of the root finder's own relative
//      tolerance. Given a reference (UpperLim's answer), the search stops at
//      it once every grid total above it is excluded (CoveringOptions).
//   3. No such total: every total from A up is excluded, the limit is 0.
//   Whether the background alone (the total A) is excluded is reported in
//   every case with a background.
//
// What the grid cannot miss: a run of totals with fup <= 0 that holds a grid
// point. A run narrower than h that lies strictly between two excluded grid
// totals can be missed; a reference that RZERO found is a crossing and is
// never lost.
//
// Above B nothing is looked at: there the interval that holds all N events
// excludes every total, since its confidence value (the probability of more
// than N events at the total, up to table error) only grows with the total
// while the critical value stays below it (tested on the tables in data/ for
// six levels, every Ifmin and N from 0 to 10^4, up to 10 B).
//
// Most grid totals above the limit are excluded by one interval alone, which
// costs one table look-up instead of a whole fup:
//   - the interval holding all N events is always among fup's intervals, so a
//     total at which its confidence value is above the critical value is
//     excluded; the lowest grid index from which this holds up to B depends
//     only on CL, Ifmin, N and the grid, and is kept in a CoveringStartCache;
//   - below it, the interval of the last full evaluation (its m, recomputed at
//     the new weight) is tried before fup itself; without a background and
//     above mu = 54.5, on whole runs of grid totals at once, where bounds of
//     Cinf and of the critical value over the run (the tables' lower_bound
//     and upper_bound) show that it excludes every total of the run.
// Neither changes the result: both exclude only totals that fup excludes, by a
// margin far above rounding. They are used only at weights where every
// event's fraction of the total lies inside (0, 1), so that fup's loop reaches
// every m up to N.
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
  double step = 0.05;     // smallest grid step of the top-down search (h = max(step, eps B))
  bool shortcuts = true;  // exclude by one interval where it can (the result is the same)
  // Without a background, exclude runs of grid totals by one interval at once,
  // from bounds of the loaded tables over the run (the result is the same).
  bool range_bounds = true;
  // A total another search reported (UpperLim's limit plus muB). It is kept,
  // bit for bit, when every grid total above it and the total
  // 2 eps (|reference| + 1) above it are excluded, and a total within
  // eps (|reference| + 1) of it is not (as RZERO's root guarantees; checked
  // when reference_is_root is false): no total above it escapes exclusion,
  // to the grid's resolution. The search then stops at the reference.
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
  std::int64_t bounded = 0;     // grid totals excluded as part of a run (range_bounds)
  bool reference_kept = false;  // the reference is the limit (total = *reference)
  double step = 0;              // the grid step h used
};

// Where the all-events interval alone excludes every grid total up to B, per
// CL, Ifmin, N and grid (A and h). One cache serves one set of tables; any
// number of threads may share it.
class CoveringStartCache {
 public:
  struct Key {
    double cl;
    std::int64_t ifmin;
    std::int64_t n;
    double a;
    double step;
    bool operator==(const Key&) const = default;
  };
  // The lowest grid index k from which every grid total, and B, is excluded
  // by the all-events interval; K + 1 (B alone) or none when not even B is.
  std::optional<std::optional<std::int64_t>> find(const Key& key) const;
  void insert(const Key& key, std::optional<std::int64_t> start);
  std::size_t size() const;

 private:
  struct Hash {
    std::size_t operator()(const Key& k) const;
  };
  static constexpr std::size_t kCapacity = 1 << 16;  // cleared when full
  mutable std::shared_mutex mutex_;
  std::unordered_map<Key, std::optional<std::int64_t>, Hash> map_;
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
  double limit = 0;           // on the signal, never negative
  std::int64_t status = 0;    // the status word of this limit (below)
  double root_path_limit = 0;       // what UpperLim returns for the case
  std::int64_t root_path_status = 0;  // and its Iflag
  bool root_path_differs = false;   // limit != root_path_limit
  bool background_excluded = false;  // muB > 0 and fup(A) > 0, limit or not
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
SupremumLimit supremum_limit(SolverContext& context, double CL, std::int64_t Ifmin,
                             std::int64_t N, std::span<double> FC, double muB,
                             std::span<double> FB, CoveringStartCache* cache = nullptr,
                             CoveringOptions options = {});

}  // namespace gaplimit::solver
