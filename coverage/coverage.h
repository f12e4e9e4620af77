#pragma once
// Coverage of the upper limits: pseudo-experiments at a true signal
// expectation, the solver on each (one SolverContext per thread over shared
// preloaded tables), and the fraction of limits at or above the truth.
//
// An event is a point x in [0, 1]; the signal is uniform in x, so its
// cumulative fraction FC is x itself. A background, when drawn, has its own
// shape: falling, density proportional to exp(-x / 0.1), or a peak, a normal
// of mean 0.5 and width 0.05 cut to [0, 1]; FB is its cumulative fraction.
// Unknown background: its events are added and the solver is told muB = 0.
// Known background: the solver receives muB and FB, and the limit less muB is
// compared with the true signal.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "gaplimit/solver/table_access.h"

namespace gaplimit::coverage {

enum class BackgroundKind { none, unknown, known };
enum class BackgroundShape { falling, peak };
// Which limit the experiments get: UpperLim (iteration and root path), or the
// public API's (solver::supremum_limit, solver/covering_limit.h).
enum class LimitPath { upperlim, covering };

struct CoverageCase {
  double cl = 0.9;
  std::int64_t ifmin = 1;
  double mu = 1.0;  // true signal expectation
  BackgroundKind background = BackgroundKind::none;
  BackgroundShape shape = BackgroundShape::falling;
  double mu_background = 0.0;            // true background expectation
  LimitPath path = LimitPath::upperlim;
};

struct CoverageResult {
  CoverageCase input;
  std::uint64_t experiments = 0;
  std::uint64_t covered = 0;        // limit >= true signal
  std::uint64_t root_failures = 0;  // Iflag bit 6 alone (64)
  std::uint64_t extra_roots = 0;    // Iflag bit 8 (256)
  std::uint64_t excluded_all = 0;   // Iflag 192: even the background alone is excluded
                                    // (covering path: the total muB excluded, limit or not)
  std::uint64_t negative = 0;       // limits below 0
  double mean_limit = 0.0;

  double coverage() const {
    return experiments ? static_cast<double>(covered) / static_cast<double>(experiments) : 0.0;
  }
  // Binomial standard error of the observed rate.
  double error() const;
  // (coverage - CL) in units of the standard error at the nominal rate.
  double deviation() const;
};

// The background's cumulative fraction at x and a draw from it.
double background_cdf(BackgroundShape shape, double x);

// The largest true signal plus background expectation: an experiment stays
// well inside the limit's 149,999 events.
inline constexpr double kMaxExpectation = 100000.0;
// The most experiments of one case (13 bytes each are kept).
inline constexpr std::uint64_t kMaxExperiments = 100'000'000;

// Throws std::invalid_argument, saying the allowed range, unless 0 < mu,
// 0 <= mu_background, mu + mu_background <= kMaxExpectation, and a background
// that is drawn has mu_background > 0.
void check_case(const CoverageCase& input);

// One case: `experiments` (1..kMaxExperiments) pseudo-experiments, experiment
// e drawn from stream (seed, coverage, case_key, e); the result does not
// depend on threads. Checks the case first.
CoverageResult run_coverage(const solver::LoadedTables& tables, const CoverageCase& input,
                            std::uint64_t experiments, std::uint64_t seed, std::uint64_t case_key,
                            unsigned threads, bool progress);

// The name of a path in the CSV ("upperlim", "covering").
const char* path_name(LimitPath path);

std::string csv_header();
std::string csv_row(const CoverageResult& r);
// One aligned line for the terminal.
std::string table_row(const CoverageResult& r);
std::string table_header();
// %.17g, for messages.
std::string number_text(double x);

}  // namespace gaplimit::coverage
