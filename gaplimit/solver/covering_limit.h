#pragma once
// The covering limit with a known background: the largest trial total (signal
// plus background) that fup does not exclude, less the background.
//
// fup weights every interval by w = muB / mu, so the intervals change with the
// trial total and exclusion is not nested in it: a case can exclude the
// background alone while larger totals, the true one among them, are allowed.
// The root path of UpperLim then reports the limit 0 (or a root below the true
// total) and falls short of its confidence level. Here the totals are looked at
// from the top down instead:
//
//   1. A = max(muB, ln(1/(1 - CL))), B = 4 sqrt(N) + N + 5; while B is not
//      excluded, B moves up (B = A + 2 (B - A)).
//   2. On the grid A + k h (h = 0.05 by default) below B, from the top down,
//      the first total with fup <= 0 is the lowest end of the last step; RZERO
//      on that step gives the limit, and its last evaluation leaves fupcom at
//      the limit (mmax, f), from which the interval's endpoints come.
//   3. No such total: every total from A up is excluded, the limit is 0.
//   Whether the background alone (the total A) is excluded is reported in
//   every case.
//
// Most grid totals above the limit are excluded by one interval alone, which
// costs one table look-up instead of a whole fup:
//   - the interval holding all N events is always among fup's intervals, so a
//     total at which its confidence value is above the critical value is
//     excluded; the lowest grid index from which this holds up to B depends
//     only on CL, Ifmin, N and the grid, and is kept in a CoveringStartCache;
//   - below it, the interval of the last full evaluation (its m, recomputed at
//     the new weight) is tried before fup itself.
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
  double step = 0.05;     // grid step of the top-down search
  bool shortcuts = true;  // exclude by one interval where it can (the result is the same)
};

struct CoveringCase {
  double CL = 0.9;
  std::int64_t Ifmin = 1;
  std::int64_t N = 0;
  std::span<const double> FC;  // slots 0..N+1 (slots 0 and N+1 are taken as 0 and 1)
  double muB = 0;              // above 0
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
// N 0..149999, muB > 0 (finite), or spans shorter than N + 2.
CoveringLimit covering_limit(SolverContext& context, const CoveringCase& c,
                             CoveringStartCache* cache = nullptr, CoveringOptions options = {});

}  // namespace gaplimit::solver
