#include "gaplimit/solver/solver_context.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/numerics/root_finder.h"
#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/solver/interval_scan.h"
#include "gaplimit/solver/status_word.h"
#include "gaplimit/textio/fixed_format.h"

namespace gaplimit::solver {
namespace {

// The table functions in the shape scan_intervals calls them.
struct Levels {
  TableAccess& tables;
  double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) {
    return tables.conf_lev_new(m, x, mu, status);
  }
  double cinf(double y, double f, std::int64_t& status) { return tables.cinf(y, f, status); }
  std::int64_t zero_from(double mu) const { return zero_confidence_from(tables, mu); }
};

std::size_t slot(std::int64_t i) {
  return static_cast<std::size_t>(i);
}

// What a pass of the iteration finds over a run of consecutive m.
struct PassRun {
  bool evaluated = false;
  std::int64_t status = 0;  // that of the last interval evaluated
  std::int64_t flags = 0;   // 4 status, ORed over the intervals before a failure
  bool failed = false;      // it ended at a status above 2
  double mu = 1e10;         // the smallest estimate, where one is below 1e10
  std::int64_t m = -1;      // the first m that gave it, with its status, f and y
  std::int64_t m_status = 0;
  double f = 0;
  double y = 0;
};

// The pass over m = begin..end-1 (y_vs_CLf writes its status at every call).
PassRun pass_run(TableAccess& tables, const FupCom& com, std::int64_t begin, std::int64_t end,
                 double fmin, double cmax) {
  PassRun r;
  for (std::int64_t m = begin; m < end; ++m) {
    const double fm = com.f[slot(m)];
    if (!(fm > fmin)) continue;
    const double y = tables.y_vs_clf(cmax, fm, r.status);
    r.evaluated = true;
    if (r.status > 2) {
      r.failed = true;
      break;
    }
    r.flags |= status_word::iteration_statuses(r.status);
    // The expected count s in the interval at which (s - m)/sqrt(s) = y.
    const auto dm = static_cast<double>(m);
    const double yy = y * y;
    const double s = dm + (yy + std::sqrt((4 * dm + yy) * yy)) / 2;
    const double estimate = s / fm;
    if (estimate < r.mu) {
      r.mu = estimate;
      r.m = m;
      r.m_status = r.status;
      r.f = fm;
      r.y = y;
    }
  }
  return r;
}

// The pass over m = 0..n in runs, on the pool's threads when there is one;
// joined in ascending order as the single loop meets them.
std::vector<PassRun> pass_runs(TableAccess& tables, const FupCom& com, std::int64_t n, double fmin,
                               double cmax, ThreadPool* pool) {
  if (pool == nullptr || pool->size() < 2 || n < gaps::kParallelMinEvents) {
    return {pass_run(tables, com, 0, n + 1, fmin, cmax)};
  }
  const unsigned threads = std::min(pool->size(), gaps::threads_for_events(n));
  const std::int64_t runs = std::min<std::int64_t>(n + 1, 4 * static_cast<std::int64_t>(threads));
  const std::int64_t per_run = (n + 1 + runs - 1) / runs;
  std::vector<PassRun> found(slot(runs));
  // The first run that failed: the runs after it are not looked at.
  std::atomic<std::int64_t> first_failure{runs};
  pool->parallel_for(
      slot(runs),
      [&](std::size_t k) {
        const auto run = static_cast<std::int64_t>(k);
        if (run > first_failure.load(std::memory_order_relaxed)) return;
        found[k] =
            pass_run(tables, com, run * per_run, std::min(n + 1, (run + 1) * per_run), fmin, cmax);
        if (found[k].failed) {
          std::int64_t seen = first_failure.load(std::memory_order_relaxed);
          while (run < seen && !first_failure.compare_exchange_weak(seen, run)) {
          }
        }
      },
      threads);
  return found;
}

}  // namespace

// What the iteration and the root-finding path hand to the final assembly.
struct SolverContext::Outcome {
  double mu = 0;
  std::int64_t statbest = 0;
  std::array<double, 3> roots = {-1, -1, -1};  // further roots less muB
  std::int64_t k = 1;                          // further roots found, plus one
  double fbest = 0;                            // for the diagnostic line only
  double ybest = 0;
};

SolverContext::SolverContext(TableAccess& tables, SolverOptions options)
    : tables_(&tables),
      owned_fupcom_(std::make_unique<FupCom>()),
      owned_upperlimcom_(std::make_unique<UpperLimCom>()),
      fupcom_(owned_fupcom_.get()),
      upperlimcom_(owned_upperlimcom_.get()),
      options_(options) {}

SolverContext::SolverContext(TableAccess& tables, FupCom& fupcom, UpperLimCom& upperlimcom,
                             SolverOptions options)
    : tables_(&tables), fupcom_(&fupcom), upperlimcom_(&upperlimcom), options_(options) {}

double SolverContext::upper_limit(double CL, std::int64_t Ifmin, std::int64_t N,
                                  std::span<double> FC, double muB, std::span<double> FB,
                                  std::int64_t& Iflag) {
  FupCom& com = *fupcom_;
  if (N > kMaxEvents) {
    throw FatalArgumentError(
        textio::free_format({N, ", the number of events, is above ", kMaxEvents}));
  }
  // A negative count would write FC(N+1) before the array.
  if (N < 0)
    throw FatalArgumentError(textio::free_format({N, ", the number of events, is negative"}));
  const auto slots = slot(N + 2);
  if (FC.size() < slots) throw std::invalid_argument("UpperLim: FC holds fewer than N + 2 slots");
  Outcome out;
  FC[0] = 0;
  FC[slot(N + 1)] = 1;
  const bool background = muB != 0;  // a not-a-number counts as a background
  if (background) {
    if (FB.size() < slots) throw std::invalid_argument("UpperLim: FB holds fewer than N + 2 slots");
    FB[0] = 0;
    FB[slot(N + 1)] = 1;
    copy_positions(FC, FB, slots);
  }
  if (CL < 0.8 || CL > 0.995) {
    throw FatalArgumentError(
        textio::free_format({CL, " is out of the permissible confidence level range."}));
  }
  if (Ifmin < 1 || Ifmin > 7) {
    throw FatalArgumentError(
        textio::free_format({Ifmin, " is out of the permissible value selecting fmin."}));
  }
  write_case(CL, Ifmin, N, muB);
  Iflag = 0;
  from_iteration_ = false;
  ++case_id_;
  if (N == 0) {
    upperlimcom_->Endpoints = {0, 0};
    return std::log(1 / (1 - CL));
  }

  bool solved = false;
  if (!background) {
    gaps::max_gaps(FC.first(slots), std::span<double>(com.f).first(slot(N + 1)), pool_for(N));
    solved = iterate(CL, Ifmin, N, Iflag, out);
    from_iteration_ = solved;
  }
  if (!solved) {
    // The root path's fup reads f as max_gaps left it: the intervals that end
    // its scan are found once.
    struct Known {
      bool& flag;
      ~Known() { flag = false; }
    } known{stops_known_};
    if (!background) {
      stops_ =
          scan_stops(std::span<const double>(com.f).first(slot(N + 1)), kFmin[slot(Ifmin - 1)]);
      stops_known_ = true;
    }
    if (!find_root(CL, N, muB, Iflag, out)) return 0;
  }

  // Final assembly.
  double result = out.mu - muB;
  if (out.k >= 3) {
    upperlimcom_->ExtraRoots = {out.roots[0], out.roots[1]};
    Iflag |= status_word::kSeveralRoots;
    // Three further roots: the last is the limit. With two, the main root
    // stands: the unfilled third entry (-1) is no limit.
    if (out.k == 4) result = out.roots[2];
  }
  // A limit on the signal is never negative (a failed search with a
  // background would otherwise give -muB).
  if (result < 0) result = 0;
  Iflag |= status_word::chosen_interval_status(out.statbest);
  double fhigh = -1;
  const std::int64_t mmax = com.mmax;
  for (std::int64_t i = 0; mmax >= 0 && i <= N - mmax; ++i) {
    const double length = FC[slot(i + mmax + 1)] - FC[slot(i)];
    if (length > fhigh) {
      fhigh = length;
      upperlimcom_->Endpoints = {i, i + mmax + 1};
    }
  }
  if (options_.debug) {
    const auto& e = upperlimcom_->Endpoints;
    textio::write_line("N, m, mu, f(m), y_vs_CLf(CMax,f(m)), fhigh, Endpoints" +
                       textio::format_int(N, 5) + textio::format_int(mmax, 5) +
                       textio::format_fixed(out.mu, 12, 2) + textio::format_fixed(out.fbest, 9, 5) +
                       textio::format_fixed(out.ybest, 9, 5) + textio::format_fixed(fhigh, 9, 5) +
                       textio::format_int(e[0], 6) + textio::format_int(e[1], 6));
  }
  return result;
}

// The caller may have written the case in place (FC and FB over FCcopy and
// FBcopy), as the API does; then there is nothing to copy.
void SolverContext::copy_positions(std::span<const double> FC, std::span<const double> FB,
                                   std::size_t slots) {
  FupCom& com = *fupcom_;
  if (FC.data() != com.FCcopy.data()) std::copy_n(FC.begin(), slots, com.FCcopy.begin());
  if (FB.data() != com.FBcopy.data()) std::copy_n(FB.begin(), slots, com.FBcopy.begin());
}

std::uint64_t SolverContext::load_case(double CL, std::int64_t Ifmin, std::int64_t N,
                                       std::span<const double> FC, double muB,
                                       std::span<const double> FB, bool positions_loaded) {
  FupCom& com = *fupcom_;
  write_case(CL, Ifmin, N, muB);
  if (muB != 0 && !positions_loaded) {
    copy_positions(FC, FB, slot(N + 2));
    com.FCcopy[0] = com.FBcopy[0] = 0;
    com.FCcopy[slot(N + 1)] = com.FBcopy[slot(N + 1)] = 1;
  }
  // Positions already loaded are the case upper_limit gave its identity:
  // what fup prepared for it (the weighted gaps, their envelope) still holds.
  return positions_loaded ? case_id_ : ++case_id_;
}

void SolverContext::write_case(double CL, std::int64_t Ifmin, std::int64_t N, double muB) {
  FupCom& com = *fupcom_;
  com.N = N;
  com.CL = CL;
  com.Ifmin = Ifmin;
  com.mucut = kMuCut;
  com.muB = muB;
  com.fmin = kFmin;
}

void SolverContext::clear_case() {
  FupCom& com = *fupcom_;
  com.N = 0;
  com.CL = 0;
  com.Ifmin = 0;
  com.mucut = 0;
  com.ncalls = 0;
  com.status = 0;
  com.muB = 0;
  com.fmin = {};
  com.Cvals = {};
  com.mmax = 0;
  upperlimcom_->Endpoints = {0, 0};
  upperlimcom_->ExtraRoots = {0, 0};
}

ThreadPool* SolverContext::pool_for(std::int64_t n) {
  if (n < gaps::kParallelMinEvents) return nullptr;
  if (options_.pool != nullptr) return options_.pool->size() > 1 ? options_.pool : nullptr;
  if (parallel::resolve_threads(options_.threads) < 2) return nullptr;
  if (!pool_ || pool_->size() != parallel::resolve_threads(options_.threads)) {
    pool_ = std::make_unique<ThreadPool>(options_.threads);
  }
  return pool_.get();
}

// The background-free iteration: true when it converged, with the limit in out.
bool SolverContext::iterate(double CL, std::int64_t Ifmin, std::int64_t N, std::int64_t& Iflag,
                            Outcome& out) {
  FupCom& com = *fupcom_;
  const double fmin = com.fmin[slot(Ifmin - 1)];
  double muold = static_cast<double>(N);
  for (int pass = 1; pass <= 5; ++pass) {
    if (muold < com.mucut) return false;
    const double cmax = tables_->critical_value(CL, Ifmin, muold);
    double mu = 1e10;
    for (const PassRun& r : pass_runs(*tables_, com, N, fmin, cmax, pool_for(N))) {
      Iflag |= r.flags;
      if (r.mu < mu) {  // strictly: the smaller m keeps a tie
        mu = r.mu;
        com.mmax = r.m;
        out.statbest = r.m_status;
        out.fbest = r.f;
        out.ybest = r.y;
      }
      if (r.evaluated) com.status = r.status;
      if (r.failed) {
        textio::write_line(textio::free_format({"y_vs_CLf returned with status", com.status}));
        return false;
      }
    }
    if (pass > 1 && std::fabs(muold - mu) / mu < kEps) {
      out.mu = mu;
      return true;
    }
    muold = std::isnan(mu) ? 0 : mu;
    if (pass == 5) Iflag |= status_word::kIterationNotConverged;
  }
  return false;
}

// The root-finding path: false when it ends the call with the limit 0.
bool SolverContext::find_root(double CL, std::int64_t N, double muB, std::int64_t& Iflag,
                              Outcome& out) {
  FupCom& com = *fupcom_;
  out.statbest = 0;
  const auto [A, B] = root_bracket(CL, N, muB);
  if (muB > 0 && fup(A, 1) > 0) {
    // Even the background alone is excluded.
    Iflag |= status_word::kAllTotalsExcluded;
    return false;
  }
  const RootFunction F = [this](double x, std::int64_t callkind) { return fup(x, callkind); };
  double mu = 0;
  double errest = 0;
  RZERO(A, B, mu, errest, kEps, kRootCalls, F);
  if (errest < 0 || com.status > 4) Iflag |= status_word::kRootSearchFailed;
  out.mu = mu;

  // Below about 12 fup may change sign more than once: scan for further roots.
  const double top = 15 * CL - 1.5 > 12 ? 15 * CL - 1.5 : 12;
  if (mu > 2.5 && mu < top) {
    double a = mu - 1.5 < 2.5 ? mu - 1.5 : 2.5;
    // Below A the weight muB / mu exceeds 1 and fup changes sign spuriously.
    if (muB > 0 && a < A) a = A;
    double b = a;
    // Without a background, fup at a + 0.01 k (k = 0..300) depends on the
    // case alone: on a pool, all of them are found at once and applied in
    // turn as the scan reaches them, each as fup would have made it.
    std::vector<FupStep> ahead;
    ThreadPool* pool = pool_for(N);
    if (pool != nullptr && muB == 0 && !options_.debug2 && tables_->serves_threads()) {
      std::vector<double> at(301, a);
      for (std::size_t k = 1; k < at.size(); ++k) at[k] = at[k - 1] + 0.01;
      ahead.resize(at.size());
      pool->parallel_for(
          at.size(),
          [&](std::size_t k) {
            FupStep& step = ahead[k];
            textio::LineCapture capture;
            try {
              step = background_free_step(at[k], false);
            } catch (...) {
              step.error = std::current_exception();
            }
            step.lines = capture.take();
          },
          gaps::threads_for_events(N));
    }
    const auto scan_fup = [&](std::size_t k, double x) {
      if (ahead.empty()) return fup(x, 1);
      return apply_step(ahead[k], 1);
    };
    double fa = scan_fup(0, a);
    for (int step = 0; step < 300; ++step) {
      b += 0.01;
      const double fb = scan_fup(static_cast<std::size_t>(step) + 1, b);
      if (fa * fb < 0) {
        double root = 0;
        double scan_errest = 0;
        RZERO(a, b, root, scan_errest, kEps, kRootCalls, F);  // outcome deliberately unchecked
        out.roots[slot(out.k - 1)] = root - muB;
        a = b;
        fa = fb;
        if (++out.k > 3) break;
      }
    }
  }
  return true;
}

double SolverContext::fup_critical_value(double mu) {
  const FupCom& com = *fupcom_;
  const double critical = tables_->critical_value(com.CL, com.Ifmin, mu);
  if (com.Ifmin < 1 || com.Ifmin > 7 || com.N < 0 || com.N > kMaxEvents) {
    throw std::logic_error("fup: fupcom holds no case");
  }
  return critical;
}

SolverContext::FupStep SolverContext::background_free_step(double mu, bool pooled) {
  const FupCom& com = *fupcom_;
  FupStep step;
  step.mu = mu;
  step.critical = fup_critical_value(mu);
  const std::int64_t n = com.N;
  Levels levels{*tables_};
  const GapArray gaps{std::span<const double>(com.f).first(slot(n + 1)),
                      stops_known_ ? &stops_ : nullptr};
  const IntervalScan scan =
      scan_intervals(levels, gaps, n, mu, com.fmin[slot(com.Ifmin - 1)], com.mucut, step.status,
                     step.mmax, &step.cvals, pooled ? pool_for(n) : nullptr);
  step.cbest = scan.cbest;
  step.unusable = scan.unusable;
  return step;
}

double SolverContext::apply_step(FupStep& step, std::int64_t callkind) {
  FupCom& com = *fupcom_;
  if (callkind == 1) com.ncalls = 0;
  for (const std::string& line : step.lines) textio::write_line(line);
  if (step.error) std::rethrow_exception(step.error);
  if (step.status != FupStep::kUnset) com.status = step.status;
  if (step.mmax != FupStep::kUnset) com.mmax = step.mmax;
  for (std::size_t m = 0; m < com.Cvals.size(); ++m) {
    if (step.cvals.written[m]) com.Cvals[m] = step.cvals.values[m];
  }
  return fup_value(step.mu, step.cbest, step.critical, step.unusable, callkind);
}

double SolverContext::fup(double mu, std::int64_t callkind) {
  parallel::throw_if_stopped();  // a caller's interrupt, between the root search's steps
  FupCom& com = *fupcom_;
  if (callkind == 1) com.ncalls = 0;  // before anything can throw
  if (com.muB == 0) {
    FupStep step = background_free_step(mu, true);
    return apply_step(step, callkind);
  }
  const double critical = fup_critical_value(mu);
  const std::int64_t n = com.N;
  const double fmin = com.fmin[slot(com.Ifmin - 1)];
  Levels levels{*tables_};
  // max_gap_weighted(FCcopy, FBcopy, m, muB / mu), from what earlier calls
  // for the same case have prepared.
  weighted_.prepare(case_id_, std::span<const double>(com.FCcopy.data(), slot(n + 2)),
                    std::span<const double>(com.FBcopy.data(), slot(n + 2)), com.muB, mu,
                    pool_for(n));
  const IntervalScan scan = scan_intervals(
      levels, [&](std::int64_t m) { return com.f[slot(m)] = weighted_.gap(m); }, n, mu, fmin,
      com.mucut, com.status, com.mmax, &com.Cvals);
  return fup_value(mu, scan.cbest, critical, scan.unusable, callkind);
}

double SolverContext::fup_value(double mu, double cbest, double critical, bool unusable,
                                std::int64_t callkind) {
  FupCom& com = *fupcom_;
  if (unusable) return 0;
  const double result = cbest - critical;
  if (options_.debug2) {
    if (callkind == 3) {
      textio::write_line(textio::free_format(
          {"ncalls, mmax, f(mmax), CMax:", com.ncalls, com.mmax, com.f[slot(com.mmax)], cbest}));
    }
    if (com.ncalls == 0) fupsave_ = result;
    if (com.ncalls == 1 && fupsave_ * result > 0) {
      textio::write_line(textio::free_format({"RZERO will fail: ", mu, com.muB, cbest, com.mmax}));
    }
  }
  ++com.ncalls;
  return result;
}

}  // namespace gaplimit::solver
