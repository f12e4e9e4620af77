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
//
// Levels may also provide
//   std::int64_t zero_from(double mu) const
// for mu <= mucut: an m from which conf_lev_new gives every interval with
// f(m) < 1 the value +0, never the status 2 and no other effect. Such
// intervals cannot change Cbest (a value must beat it, and it is never below
// 0), m or Cvals; only the status of the last one the loop evaluates
// survives. So they are not evaluated, except that last one when no interval
// after it is.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::solver {

using parallel::ThreadPool;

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

// Gaps held in memory (fup's without background): the scan may read them in
// any order and more than once.
struct GapArray {
  std::span<const double> f;  // f(0..n)
  // When not null: every m with fmin < f(m) and f(m) >= 1 (the scan's fmin),
  // ascending, so that the scan need not look for them.
  const std::vector<std::int64_t>* stops = nullptr;
  double operator()(std::int64_t m) const { return f[static_cast<std::size_t>(m)]; }
};

// The m with fmin < f(m) and f(m) >= 1, ascending.
inline std::vector<std::int64_t> scan_stops(std::span<const double> f, double fmin) {
  std::vector<std::int64_t> stops;
  for (std::size_t m = 0; m < f.size(); ++m) {
    if (f[m] > fmin && f[m] >= 1.0) stops.push_back(static_cast<std::int64_t>(m));
  }
  return stops;
}

namespace detail {

// The first m in from..n with f(m) > fmin and f(m) >= 1, or n + 1.
inline std::int64_t first_stop(std::span<const double> f, std::int64_t from, std::int64_t n,
                               double fmin) {
  // Blocks without a branch per m (the compiler's vectors), then the m. Below
  // fmin = 1 the test is f(m) >= 1 alone, from 1 on f(m) > fmin alone.
  constexpr std::int64_t kBlock = 256;
  const bool low = fmin < 1.0;
  const double bar = low ? 1.0 : fmin;
  std::int64_t m = from;
  for (; m + kBlock <= n + 1; m += kBlock) {
    const double* p = f.data() + m;
    std::int64_t hits = 0;
    if (low) {
      for (std::int64_t j = 0; j < kBlock; ++j) hits += p[j] >= bar ? 1 : 0;
    } else {
      for (std::int64_t j = 0; j < kBlock; ++j) hits += p[j] > bar ? 1 : 0;
    }
    if (hits != 0) break;
  }
  for (; m <= n; ++m) {
    const double fm = f[static_cast<std::size_t>(m)];
    if (fm > fmin && fm >= 1.0) return m;
  }
  return n + 1;
}

// The first m whose intervals the scan may leave out (n + 1: none).
template <class Levels>
std::int64_t zero_from(Levels& levels, double mu, double mucut, std::int64_t n) {
  if constexpr (requires { levels.zero_from(mu); }) {
    // Cvals are written for every m <= 9 evaluated.
    if (mu <= mucut) return std::min(n + 1, std::max<std::int64_t>(10, levels.zero_from(mu)));
  }
  return n + 1;
}

// What one run of consecutive m found, for the join.
struct ScanRun {
  bool evaluated = false;   // some m of the run was evaluated
  std::int64_t status = 0;  // the status of its last evaluation
  double best = -std::numeric_limits<double>::infinity();
  std::int64_t best_m = -1;        // the first m with the value best
  bool unusable = false;           // it ended at an unusable value
  bool stopped = false;            // it ended at an m with f(m) >= 1 (or unusable)
  std::array<double, 10> cvals{};  // the values of the m <= 9 evaluated
  std::array<bool, 10> cvals_set{};
};

template <class Levels, class Gap, class Cvals>
IntervalScan scan_runs(Levels& levels, Gap& gap, std::int64_t n, double mu, double fmin,
                       double mucut, std::int64_t& status, std::int64_t& mmax, Cvals* cvals,
                       ThreadPool& pool) {
  const unsigned threads = std::min(pool.size(), gaps::threads_for_events(n));
  // A few runs per thread, so that a slow one does not hold up the rest.
  const std::int64_t runs = std::min<std::int64_t>(n + 1, 4 * static_cast<std::int64_t>(threads));
  const std::int64_t per_run = (n + 1 + runs - 1) / runs;
  std::vector<ScanRun> found(static_cast<std::size_t>(runs));
  // The first run that stopped: the runs after it need not go on.
  std::atomic<std::int64_t> first_stop{runs};
  pool.parallel_for(
      static_cast<std::size_t>(runs),
      [&](std::size_t k) {
        const auto run = static_cast<std::int64_t>(k);
        if (run > first_stop.load(std::memory_order_relaxed)) return;
        ScanRun& r = found[k];
        const std::int64_t end = std::min(n + 1, (run + 1) * per_run);
        for (std::int64_t m = run * per_run; m < end; ++m) {
          const double fm = gap(m);
          if (!(fm > fmin)) continue;
          const double c = interval_confidence(levels, m, fm, mu, mucut, r.status);
          r.evaluated = true;
          if (mu <= mucut && r.status == 2) {
            r.unusable = r.stopped = true;
            break;
          }
          if (m <= 9) {
            r.cvals[static_cast<std::size_t>(m)] = c;
            r.cvals_set[static_cast<std::size_t>(m)] = true;
          }
          if (c > r.best) {
            r.best = c;
            r.best_m = m;
          }
          if (fm >= 1) {
            r.stopped = true;
            break;
          }
        }
        if (r.stopped) {
          std::int64_t seen = first_stop.load(std::memory_order_relaxed);
          while (run < seen && !first_stop.compare_exchange_weak(seen, run)) {
          }
        }
      },
      threads);
  IntervalScan scan;
  for (const ScanRun& r : found) {
    if (r.evaluated) status = r.status;
    if (cvals != nullptr) {
      for (std::size_t m = 0; m < 10; ++m) {
        if (r.cvals_set[m]) (*cvals)[m] = r.cvals[m];
      }
    }
    // A run's best lies before its stop, as the single loop has it then.
    if (r.best > scan.cbest) {
      scan.cbest = r.best;
      mmax = r.best_m;
    }
    if (r.unusable) {
      status = 5;
      scan.unusable = true;
      return scan;
    }
    if (r.stopped) break;
  }
  return scan;
}

}  // namespace detail

// status, mmax and cvals (when not null, indices 0..9) are updated as fup
// updates its block: status is the last one reported (5 after an unusable
// value), mmax changes only when an interval beats the best so far, and
// cvals(m) is written for the m <= 9 evaluated. Cvals is any type whose
// (*cvals)[m] = c takes the write (fup's block, or a record of the writes).
//
// With a pool (and N at least kParallelMinEvents), runs of consecutive m are
// scanned on its threads at once and joined in ascending order; gap and the
// levels are then called from several threads at once and must allow it. The
// outcome is the one of the single loop, bit for bit: the best of each run is
// its first largest value, a run takes over only when strictly larger, and
// the first stop (an unusable value, or f(m) >= 1) ends the scan where the
// single loop ends it.
template <class Levels, class Gap, class Cvals = std::array<double, 10>>
IntervalScan scan_intervals(Levels& levels, Gap&& gap, std::int64_t n, double mu, double fmin,
                            double mucut, std::int64_t& status, std::int64_t& mmax,
                            Cvals* cvals = nullptr, ThreadPool* pool = nullptr) {
  IntervalScan scan;
  const std::int64_t zero = detail::zero_from(levels, mu, mucut, n);
  // With few intervals left to evaluate the threads have nothing to share.
  if (pool != nullptr && pool->size() > 1 && n >= gaps::kParallelMinEvents &&
      zero >= gaps::kParallelMinEvents) {
    return detail::scan_runs(levels, gap, n, mu, fmin, mucut, status, mmax, cvals, *pool);
  }
  // One interval; false when it ends the scan.
  const auto evaluate = [&](std::int64_t m, double fm) {
    const double c = interval_confidence(levels, m, fm, mu, mucut, status);
    if (mu <= mucut && status == 2) {
      status = 5;
      scan.unusable = true;
      return false;
    }
    if (cvals != nullptr && m <= 9) (*cvals)[static_cast<std::size_t>(m)] = c;
    if (c > scan.cbest) {  // strictly: the smaller m keeps a tie
      scan.cbest = c;
      mmax = m;
    }
    return !(fm >= 1);
  };
  std::int64_t m = 0;
  for (; m < zero; ++m) {
    const double fm = gap(m);
    if (fm > fmin && !evaluate(m, fm)) return scan;
  }
  // The intervals of value 0: only the last one reached counts, for its status.
  if constexpr (std::is_same_v<std::remove_cvref_t<Gap>, GapArray>) {
    if (m > n) return scan;
    const std::span<const double> f = gap.f;
    std::int64_t stop = n + 1;
    if (gap.stops == nullptr) {
      stop = detail::first_stop(f, m, n, fmin);
    } else if (const auto it = std::lower_bound(gap.stops->begin(), gap.stops->end(), m);
               it != gap.stops->end()) {
      stop = std::min(n + 1, *it);
    }
    if (stop <= n) {
      evaluate(stop, f[static_cast<std::size_t>(stop)]);
      return scan;
    }
    for (std::int64_t k = n; k >= m; --k) {
      if (f[static_cast<std::size_t>(k)] > fmin) {
        evaluate(k, f[static_cast<std::size_t>(k)]);
        break;
      }
    }
    return scan;
  }
  std::int64_t last = -1;
  double last_f = 0;
  for (; m <= n; ++m) {
    const double fm = gap(m);
    if (!(fm > fmin)) continue;
    if (fm >= 1) {
      evaluate(m, fm);
      return scan;
    }
    last = m;
    last_f = fm;
  }
  if (last >= 0) evaluate(last, last_f);
  return scan;
}

}  // namespace gaplimit::solver
