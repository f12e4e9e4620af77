#pragma once
// The upper-limit solver over a working state passed in: the blocks fupcom and
// upperlimcom, the persistent state of fup, and the table functions. Nothing
// here is process-wide, so separate contexts over PreloadedTables run on
// separate threads at once. UpperLim and fup (solver/upper_lim.h) are this
// solver run on the process-wide blocks and tables.
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "gaplimit/gaps/weighted_gap_envelope.h"
#include "gaplimit/parallel/thread_pool.h"
#include "gaplimit/solver/blocks.h"
#include "gaplimit/solver/table_access.h"

namespace gaplimit::solver {

using parallel::ThreadPool;

// fmin(1..7): 0, then the single-precision roundings of 0.01, 0.02, 0.05, 0.1,
// 0.2, and 0.5.
inline constexpr std::array<double, 7> kFmin = {0.0,
                                                0.009999999776482582,
                                                0.019999999552965164,
                                                0.05000000074505806,
                                                0.10000000149011612,
                                                0.20000000298023224,
                                                0.5};
// 1e-4 rounded to single precision: tolerance of the iteration and the root finder.
inline constexpr double kEps = 9.999999747378752e-05;
// Calls RZERO may make in one search.
inline constexpr std::int64_t kRootCalls = 500;
// Expectation above which the asymptotic forms are used.
inline constexpr double kMuCut = 54.5;

// The root path's bracket [A, B] for a case: A = max(muB, ln(1/(1 - CL)))
// (the logarithm when muB is not a number), B = 4 sqrt(N) + N + 5.
struct RootBracket {
  double A;
  double B;
};
inline RootBracket root_bracket(double CL, std::int64_t N, double muB) {
  const double B = 4 * std::sqrt(static_cast<double>(N)) + static_cast<double>(N) + 5;
  const double lowest = std::log(1 / (1 - CL));
  return {muB > lowest ? muB : lowest, B};
}

// A fatal argument check of UpperLim failed. The message is the line that
// UpperLim writes before it ends the process.
class FatalArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SolverOptions {
  bool debug = false;   // the line of the final assembly
  bool debug2 = false;  // the lines of fup
  // Threads for the gap kernels of one large case (0: the hardware's). The
  // results do not depend on it.
  unsigned threads = 1;
  // A pool to run them on, kept by the caller (threads is then ignored); the
  // context makes its own otherwise.
  ThreadPool* pool = nullptr;
};

class SolverContext {
 public:
  // Fresh blocks owned by the context (zero-filled).
  explicit SolverContext(TableAccess& tables, SolverOptions options = {});
  // Blocks supplied by the caller (the process-wide ones).
  SolverContext(TableAccess& tables, FupCom& fupcom, UpperLimCom& upperlimcom,
                SolverOptions options = {});

  // UpperLim: the upper limit on the expected signal (mu less muB) at
  // confidence CL, with the status word in Iflag. FC and FB hold slots
  // 0..N+1 (FB is read only when muB is not 0); slots 0 and N+1 are written.
  // A failed argument check throws FatalArgumentError; a critical-value range
  // failure of PreloadedTables throws CriticalValueRangeError.
  double upper_limit(double CL, std::int64_t Ifmin, std::int64_t N, std::span<double> FC,
                     double muB, std::span<double> FB, std::int64_t& Iflag);

  // Writes a case into fupcom as fup reads it: N, CL, Ifmin, mucut, muB and
  // fmin, and with a background (muB not 0) the positions FC(0..N+1) and
  // FB(0..N+1) into FCcopy and FBcopy, slots 0 and N+1 as 0 and 1. Without
  // one, fup reads the gaps f, which the caller provides. Returns the case's
  // identity, new at every load (upper_limit loads in its own order, and
  // gives a case an identity as well).
  // positions_loaded: FCcopy and FBcopy hold them already (as upper_limit
  // leaves them), so they are not copied again, and the case keeps the
  // identity upper_limit gave it.
  std::uint64_t load_case(double CL, std::int64_t Ifmin, std::int64_t N, std::span<const double> FC,
                          double muB, std::span<const double> FB, bool positions_loaded = false);
  // Every member of the blocks that a case may read before it writes it, as
  // in fresh (zero-filled) blocks, so that a limit does not depend on the
  // cases solved before it on the same blocks. The arrays need no reset: a
  // case writes its slots 0..N+1 before it reads them.
  void clear_case();
  // The identity of the case fupcom holds.
  std::uint64_t case_id() const { return case_id_; }
  // fupcom has been written other than by load_case or upper_limit: what fup
  // prepared for the case before is not used again.
  void case_changed() { ++case_id_; }

  // fup(mu, callkind): Cbest less the critical value at the trial expectation
  // mu, for the case stored in fupcom.
  double fup(double mu, std::int64_t callkind);

  // The last upper_limit's answer came from the background-free iteration
  // (not from a root of fup).
  bool last_from_iteration() const { return from_iteration_; }

  FupCom& fupcom() { return *fupcom_; }
  const FupCom& fupcom() const { return *fupcom_; }
  UpperLimCom& upperlimcom() { return *upperlimcom_; }
  const UpperLimCom& upperlimcom() const { return *upperlimcom_; }
  SolverOptions& options() { return options_; }
  // The tables this context evaluates with.
  TableAccess& tables() { return *tables_; }

 private:
  struct Outcome;
  // What fup at one mu finds without a background, before it touches the
  // blocks: it reads fupcom and the gaps and changes nothing, so that the
  // steps of the scan for further roots can be found at once on the pool.
  // Applied in the order of the calls, the steps leave the blocks as the
  // calls themselves would.
  struct FupStep {
    static constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();
    // The Cvals the scan writes, with which of them it wrote.
    struct CvalsWrites {
      std::array<double, 10> values{};
      std::array<bool, 10> written{};
      struct Entry {
        CvalsWrites& writes;
        std::size_t m;
        void operator=(double c) {
          writes.values[m] = c;
          writes.written[m] = true;
        }
      };
      Entry operator[](std::size_t m) { return {*this, m}; }
    };
    double mu = 0;
    double cbest = 0;
    double critical = 0;
    bool unusable = false;
    std::int64_t status = kUnset;  // kUnset: the scan left it
    std::int64_t mmax = kUnset;
    CvalsWrites cvals;
    std::vector<std::string> lines;  // what it printed, when found off the caller's line
    std::exception_ptr error;        // what it threw, likewise
  };
  // The critical value at mu, once fupcom is known to hold a case (else
  // std::logic_error).
  double fup_critical_value(double mu);
  // pooled: the scan may use the case's pool (not from inside a loop on it).
  FupStep background_free_step(double mu, bool pooled);
  // Writes what the step found into fupcom and returns fup's value.
  double apply_step(FupStep& step, std::int64_t callkind);
  // fup's end, after the scan: Cbest less the critical value, its lines.
  double fup_value(double mu, double cbest, double critical, bool unusable, std::int64_t callkind);
  bool iterate(double CL, std::int64_t Ifmin, std::int64_t N, std::int64_t& Iflag, Outcome& out);
  bool find_root(double CL, std::int64_t N, double muB, std::int64_t& Iflag, Outcome& out);

  // The pool for the kernels of a case of n events, or null for one thread.
  ThreadPool* pool_for(std::int64_t n);
  // The case's scalars into fupcom as fup reads them: N, CL, Ifmin, mucut,
  // muB and fmin. The one place they are written (upper_limit and load_case).
  void write_case(double CL, std::int64_t Ifmin, std::int64_t N, double muB);
  // FC and FB(0..slots-1) into FCcopy and FBcopy.
  void copy_positions(std::span<const double> FC, std::span<const double> FB, std::size_t slots);

  TableAccess* tables_;
  std::unique_ptr<FupCom> owned_fupcom_;
  std::unique_ptr<UpperLimCom> owned_upperlimcom_;
  FupCom* fupcom_;
  UpperLimCom* upperlimcom_;
  SolverOptions options_;
  double fupsave_ = 0;  // fup's first value of a search, for its diagnostics
  bool from_iteration_ = false;
  std::uint64_t case_id_ = 0;
  std::unique_ptr<ThreadPool> pool_;  // made at the first case that uses it
  gaps::WeightedGaps weighted_;       // fup's gaps with a background
  // While upper_limit's root path runs without background: the m whose
  // f(m) >= 1 ends fup's scan (scan_stops).
  std::vector<std::int64_t> stops_;
  bool stops_known_ = false;
};

}  // namespace gaplimit::solver
