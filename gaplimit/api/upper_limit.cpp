// upper_limit and upper_limits: the checks, the solve of one case on the
// calling thread's solver blocks (with or without a background), the
// decoding of the result, and the pool.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "gaplimit/api/build_config.h"
#include "gaplimit/api/internal.h"
#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/solver/blocks.h"
#include "gaplimit/solver/solver_context.h"
#include "gaplimit/solver/status_word.h"
#include "gaplimit/textio/fixed_format.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit {
namespace api {
namespace {

// A number in a message: its shortest round-trip text, any NaN as "nan".
std::string text(double value) {
  return std::isnan(value) ? "nan" : textio::number_text(value);
}

std::string indexed(const std::string& name, std::size_t i) {
  return name + "[" + std::to_string(i) + "]";
}

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  throw InvalidArgument("gaplimit: " + where + what);
}

// A list of fractions: each finite, in [0, 1], not below the one before.
void check_fractions(std::span<const double> values, const std::string& name,
                     const std::string& where) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    if (!std::isfinite(v)) refuse(where, indexed(name, i) + " = " + text(v) + " is not finite");
    if (v < 0 || v > 1) {
      refuse(where, indexed(name, i) + " = " + text(v) + " is outside [0, 1]");
    }
    if (i > 0 && v < values[i - 1]) {
      refuse(where, indexed(name, i) + " = " + text(v) + " is below " + indexed(name, i - 1) +
                        " = " + text(values[i - 1]) + ": " + name +
                        " must be ascending (ties are allowed)");
    }
  }
}

// The solver's blocks of the calling thread, allocated at its first limit and
// reused by every later one, with or without a background (a FupCom holds
// three arrays of 150001 doubles, 3.6 MB; allocated without zero-filling, only
// the pages a case uses are ever touched), and the pool their solves run
// their kernels on. A case's positions are written once, into FCcopy and
// FBcopy, where the solver reads them.
struct Blocks {
  std::unique_ptr<solver::FupCom> fupcom = std::make_unique_for_overwrite<solver::FupCom>();
  solver::UpperLimCom upperlimcom{};
  parallel::ThreadPool* pool = nullptr;  // for the gap kernels of this thread's solves
};

Blocks& thread_blocks() {
  thread_local Blocks blocks;
  return blocks;
}

// The pool for options.threads on this thread's solves until the end of the
// scope.
class KernelPool {
 public:
  explicit KernelPool(parallel::ThreadPool* pool) : saved_(thread_blocks().pool) {
    thread_blocks().pool = pool;
  }
  ~KernelPool() { thread_blocks().pool = saved_; }
  KernelPool(const KernelPool&) = delete;
  KernelPool& operator=(const KernelPool&) = delete;

 private:
  parallel::ThreadPool* saved_;
};

// The limit of one case on the calling thread's blocks: UpperLim's answer,
// checked from the top down (solver::supremum_limit), decoded.
Result solve_one(const Tables::Loaded& tables, std::span<const double> positions,
                 const Options& options) {
  Blocks& b = thread_blocks();
  const auto n = static_cast<std::int64_t>(positions.size());
  // A background of 0 expected events is no background.
  const double mub = options.background ? options.background->expected : 0;
  solver::PreloadedTables access(tables.tables);
  solver::SolverOptions solver_options;
  solver_options.pool = b.pool;
  solver::SolverContext context(access, *b.fupcom, b.upperlimcom, solver_options);
  context.clear_case();  // the thread's blocks as fresh ones
  const std::span<double> fc = fill_slots(b.fupcom->FCcopy, positions);
  std::span<double> fb;
  if (mub != 0) fb = fill_slots(b.fupcom->FBcopy, options.background->fractions);

  textio::LineCapture capture;  // the solver's messages go into the result
  solver::SupremumLimit found;
  try {
    found = solver::supremum_limit(context, options.cl, options.ifmin, n, fc, mub, fb,
                                   &tables.covering_cache);
  } catch (const solver::FatalArgumentError& e) {
    throw InvalidArgument(std::string("gaplimit: ") + e.what());
  } catch (const solver::CriticalValueRangeError& e) {
    throw InvalidArgument(std::string("gaplimit: ") + e.what());
  }
  Result r;
  r.mu = found.limit;
  r.events = n;
  r.status = found.status;
  decode_status(r);
  r.background_excluded = found.background_excluded;
  r.root_path_mu = found.root_path_limit;
  r.root_path_differs = found.root_path_differs;

  const auto& e = found.endpoints;
  if (n == 0) {
    // UpperLim reports (0, 0); the interval is the whole range.
    r.interval = {0, 1, 0.0, 1.0, 0};
    r.has_interval = true;
  } else if (found.has_interval && e[0] >= 0 && e[0] < e[1] && e[1] <= n + 1) {
    const auto lo = static_cast<std::size_t>(e[0]);
    const auto hi = static_cast<std::size_t>(e[1]);
    r.interval = {e[0], e[1], fc[lo], fc[hi], e[1] - e[0] - 1};
    r.has_interval = true;
  }
  if (r.several_roots) r.further_roots.assign(found.extra_roots.begin(), found.extra_roots.end());
  // The root path's limit, when it is a crossing (not the 0 of 192).
  if (r.root_path_differs && !solver::status_word::all_totals_excluded(found.root_path_status)) {
    r.further_roots.push_back(r.root_path_mu);
  }
  r.messages = capture.take();
  return r;
}

}  // namespace

void check_options(const Options& options, const std::string& where) {
  // Written so that a NaN fails.
  if (!(options.cl >= 0.8 && options.cl <= 0.995)) {
    refuse(where, "options.cl = " + text(options.cl) + " is outside [0.8, 0.995]");
  }
  if (options.ifmin < 1 || options.ifmin > 7) {
    refuse(where, "options.ifmin = " + std::to_string(options.ifmin) + " is outside 1..7");
  }
  if (options.background) {
    const double b = options.background->expected;
    if (!std::isfinite(b)) {
      refuse(where, "options.background->expected = " + text(b) + " is not finite");
    }
    if (b < 0) refuse(where, "options.background->expected = " + text(b) + " is negative");
  }
}

void check_case(std::span<const double> positions, const Options& options,
                const std::string& where) {
  if (positions.size() > static_cast<std::size_t>(solver::kMaxEvents)) {
    refuse(where, "positions holds " + std::to_string(positions.size()) + " events, more than " +
                      std::to_string(solver::kMaxEvents));
  }
  check_fractions(positions, "positions", where);
  if (options.background) {
    const auto& fractions = options.background->fractions;
    if (fractions.size() != positions.size()) {
      refuse(where, "options.background->fractions holds " + std::to_string(fractions.size()) +
                        " values for " + std::to_string(positions.size()) +
                        " events: it needs one per position");
    }
    check_fractions(fractions, "options.background->fractions", where);
  }
}

void decode_status(Result& r) {
  namespace bits = solver::status_word;
  const std::int64_t s = r.status;
  r.iteration_not_converged = bits::iteration_not_converged(s);
  r.iteration_statuses = bits::iteration_statuses_of(s);
  r.chosen_interval_status = bits::chosen_interval_status_of(s);
  r.all_totals_excluded = bits::all_totals_excluded(s);
  r.root_search_failed = bits::root_search_failed(s);
  r.several_roots = bits::several_roots(s);
}

}  // namespace api

Result upper_limit(std::span<const double> positions, const Options& options) {
  api::check_options(options, "");
  api::check_case(positions, options, "");
  const unsigned threads = parallel::resolve_threads(options.threads);
  const api::KernelPool pool(threads > 1 ? &parallel::shared_pool(threads) : nullptr);
  return api::solve_one(api::tables_for(options), positions, options);
}

std::vector<Result> upper_limits(std::span<const std::vector<double>> cases,
                                 const Options& options) {
  api::check_options(options, "");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    api::check_case(cases[i], options, "cases[" + std::to_string(i) + "]: ");
  }
  const Tables::Loaded& tables = api::tables_for(options);  // loaded before any thread starts
  std::vector<Result> results(cases.size());
  std::vector<std::exception_ptr> errors(cases.size());
  // The cases over the pool, each on one thread (a case's own kernel loops
  // then run in place); a single case keeps the pool for its kernels.
  const unsigned threads = parallel::resolve_threads(options.threads);
  parallel::ThreadPool* pool = threads > 1 ? &parallel::shared_pool(threads) : nullptr;
  const api::KernelPool kernels(pool);
  const auto one = [&](std::size_t i) {
    try {
      results[i] = api::solve_one(tables, cases[i], options);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  if (pool != nullptr && cases.size() > 1) {
    pool->parallel_for(cases.size(), [&](std::size_t i) {
      const api::KernelPool inner(pool);  // on the workers' own blocks too
      one(i);
    });
  } else {
    for (std::size_t i = 0; i < cases.size(); ++i) one(i);
  }
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  return results;
}

std::string version() {
  return GAPLIMIT_VERSION_STRING;
}

}  // namespace gaplimit
