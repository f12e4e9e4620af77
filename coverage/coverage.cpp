/*
 * Measures how often an upper limit holds: toy experiments with a chosen true signal are drawn, a
 * limit is computed for each, and the share of limits at or above the truth is the coverage.
 * run_coverage checks the case, hands chunks of experiments to worker threads and sums the
 * outcomes in one serial pass once they finish. Each thread reuses its own solver and buffers,
 * while each experiment writes only its own result slot. The remaining functions give the
 * statistical error of the share and format results as CSV or as an aligned text table.
 */
#include "coverage/coverage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/solver/covering_limit.h"
#include "gaplimit/solver/solver_context.h"
#include "gaplimit/solver/status_word.h"
#include "gaplimit/toys/draws.h"
#include "tablegen/progress.h"

namespace gaplimit::coverage {
namespace {

using tablegen::ProgressBar;
using toys::Stream;

// Sampling in draw_background and the cdf in background_cdf both read these constants, so the
// solver is given the very shape the events came from.
constexpr double kFallingScale = 0.1;
constexpr double kPeakMean = 0.5;
constexpr double kPeakWidth = 0.05;

// Going through erfc keeps the lower tail accurate: at z = -10, 1 + erf would cancel to nothing
// useful.
double normal_cdf(double z) {
  return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

// The falling shape inverts its cdf on [0, 1]: u = 0 gives x = 0, u near 1 gives x near 1, and u =
// 0.5 gives about 0.0693.
double draw_background(BackgroundShape shape, Stream& stream) {
  if (shape == BackgroundShape::falling) {
    const double tail = std::exp(-1.0 / kFallingScale);
    return -kFallingScale * std::log1p(-stream.uniform() * (1.0 - tail));
  }
  // Redrawing cuts the peak off at 0 and 1, which matches the normalisation in background_cdf.
  // Both ends lie ten widths from the mean, so a second draw is extremely rare.
  while (true) {
    const double x = kPeakMean + kPeakWidth * stream.normal();
    if (x >= 0.0 && x <= 1.0) return x;
  }
}

const char* background_name(BackgroundKind kind) {
  switch (kind) {
    case BackgroundKind::none:
      return "none";
    case BackgroundKind::unknown:
      return "unknown";
    case BackgroundKind::known:
      return "known";
  }
  return "?";
}

const char* shape_name(const CoverageCase& c) {
  if (c.background == BackgroundKind::none) return "-";
  return c.shape == BackgroundShape::falling ? "falling" : "peak";
}

// What one experiment contributes.
struct Tally {
  bool covered = false;
  // The flags are not exclusive, so one experiment can count in several columns of a result.
  bool root_failures = false;
  bool extra_roots = false;
  bool excluded_all = false;
  bool negative = false;
};

// A thread's solver and buffers.
struct Scratch {
  // Must stay declared before context, which is constructed from it; members are initialised in
  // declaration order.
  solver::PreloadedTables access;
  solver::SolverContext context{access};
  std::vector<double> x;
  std::vector<double> fc;
  std::vector<double> fb;
  explicit Scratch(const solver::LoadedTables& tables) : access(tables) {}
};

}  // namespace

const char* path_name(LimitPath path) {
  return path == LimitPath::covering ? "covering" : "upperlim";
}

// Runs from 0 at x = 0 to 1 at x = 1 for both shapes, because each is divided by its probability
// inside the interval.
double background_cdf(BackgroundShape shape, double x) {
  if (shape == BackgroundShape::falling) {
    return -std::expm1(-x / kFallingScale) / -std::expm1(-1.0 / kFallingScale);
  }
  const double lo = normal_cdf(-kPeakMean / kPeakWidth);
  const double hi = normal_cdf((1.0 - kPeakMean) / kPeakWidth);
  return (normal_cdf((x - kPeakMean) / kPeakWidth) - lo) / (hi - lo);
}

// Binomial standard error with a floor on the variance, so a coverage of exactly 0 or 1 does not
// claim zero error: 100 covered out of 100 gives sqrt(0.0025 / 100) = 0.005.
double CoverageResult::error() const {
  if (experiments == 0) return 0.0;
  const double p = coverage();
  return std::sqrt(std::max(p * (1.0 - p), 0.25 / static_cast<double>(experiments)) /
                   static_cast<double>(experiments));
}

// Uses the spread expected if the true coverage were cl, not the measured one: with cl = 0.9 and
// 10000 experiments sigma is 0.003, so a coverage of 0.906 gives +2. Needs cl strictly between 0
// and 1 and at least one experiment.
double CoverageResult::deviation() const {
  const double cl = input.cl;
  const double sigma = std::sqrt(cl * (1.0 - cl) / static_cast<double>(experiments));
  return (coverage() - cl) / sigma;
}

void check_case(const CoverageCase& input) {
  const auto in = [](double x, double lo, double hi) { return x >= lo && x <= hi; };
  // The conditions here are written as negated acceptances so that a NaN, which fails every
  // comparison, is rejected too.
  if (!(input.mu > 0.0 && input.mu <= kMaxExpectation))
    throw std::invalid_argument("true signal expectation " + number_text(input.mu) +
                                " is outside (0, 100000]");
  // The sum is bounded as well: mu = 60000 with a background of 50000 is refused although each
  // alone is within range.
  if (!in(input.mu_background, 0.0, kMaxExpectation) ||
      !(input.mu + input.mu_background <= kMaxExpectation))
    throw std::invalid_argument("background expectation " + number_text(input.mu_background) +
                                " is outside [0, 100000 - mu]");
  if (input.background != BackgroundKind::none && !(input.mu_background > 0.0))
    throw std::invalid_argument("a background needs an expectation above 0");
}

CoverageResult run_coverage(const solver::LoadedTables& tables, const CoverageCase& input,
                            std::uint64_t experiments, std::uint64_t seed, std::uint64_t case_key,
                            unsigned threads, bool progress) {
  check_case(input);
  if (experiments < 1 || experiments > kMaxExperiments)
    throw std::invalid_argument("experiments " + std::to_string(experiments) +
                                " is outside 1..100000000");
  const toys::PoissonInverse signal_count(input.mu);
  const bool with_background = input.background != BackgroundKind::none;
  // Without a background the 1.0 only lets the object be built; it is never drawn from.
  const toys::PoissonInverse background_count(with_background ? input.mu_background : 1.0);
  // Only a known background passes its expectation to the solver. An unknown one still adds events
  // but is reported as 0.
  const double mu_b_given = input.background == BackgroundKind::known ? input.mu_background : 0.0;
  const bool covering = input.path == LimitPath::covering;
  solver::CoveringStartCache cache;
  const toys::ExperimentKey key{seed, toys::kCoverageStream, case_key};

  // One element per experiment lets threads write without a lock, since no two of them touch the
  // same index.
  std::vector<double> limits(static_cast<std::size_t>(experiments));
  std::vector<Tally> tallies(static_cast<std::size_t>(experiments));
  constexpr std::uint64_t kChunk = 64;
  // Rounds up: 1000 experiments make 16 chunks, the last holding 960 to 999.
  const std::uint64_t chunks = (experiments + kChunk - 1) / kChunk;
  char label[80];
  std::snprintf(label, sizeof label, "coverage mu=%g", input.mu);
  ProgressBar bar(label, static_cast<double>(chunks), static_cast<std::size_t>(chunks), 0, 0,
                  progress);
  std::vector<std::unique_ptr<Scratch>> scratch(parallel::thread_count(threads, chunks));

  const auto run_chunk = [&](std::uint64_t chunk, unsigned slot) {
    if (!scratch[slot]) scratch[slot] = std::make_unique<Scratch>(tables);
    Scratch& s = *scratch[slot];
    std::vector<double>& x = s.x;
    std::vector<double>& fc = s.fc;
    std::vector<double>& fb = s.fb;
    for (std::uint64_t e = chunk * kChunk; e < std::min(experiments, (chunk + 1) * kChunk); ++e) {
      // The stream depends on the seed, the case key and e, so the drawn events are the same for
      // any thread count or chunk size. Reordering the draws below would change the experiments a
      // given seed produces.
      Stream stream = key.stream(e);
      const std::size_t ns = signal_count(stream.uniform());
      const std::size_t nb = with_background ? background_count(stream.uniform()) : 0;
      x.clear();
      for (std::size_t i = 0; i < ns; ++i) x.push_back(stream.uniform());
      for (std::size_t i = 0; i < nb; ++i) x.push_back(draw_background(input.shape, stream));
      std::sort(x.begin(), x.end());
      const std::size_t n = x.size();
      // Clears what the previous experiment left in the reused buffers. Events fill entries 1 to
      // n, and entries 0 and n + 1 stay 0.
      fc.assign(n + 2, 0.0);
      fb.assign(n + 2, 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        // The signal is uniform on [0, 1], so its cdf at x is x itself.
        fc[i + 1] = x[i];
        if (with_background) fb[i + 1] = background_cdf(input.shape, x[i]);
      }
      const auto slot_e = static_cast<std::size_t>(e);
      Tally& t = tallies[slot_e];
      double limit = 0;
      if (covering) {
        const solver::SupremumLimit found =
            solver::supremum_limit(s.context, input.cl, input.ifmin, static_cast<std::int64_t>(n),
                                   fc, mu_b_given, fb, &cache);
        limit = found.limit;
        t.excluded_all = found.background_excluded;
        t.root_failures = solver::status_word::root_search_failed(found.status);
        t.extra_roots = found.root_path_differs;
      } else {
        std::int64_t iflag = 0;
        limit = s.context.upper_limit(input.cl, input.ifmin, static_cast<std::int64_t>(n), fc,
                                      mu_b_given, fb, iflag);
        t.excluded_all = solver::status_word::all_totals_excluded(iflag);
        t.root_failures = solver::status_word::root_search_failed(iflag);
        t.extra_roots = solver::status_word::several_roots(iflag);
      }
      limits[slot_e] = limit;
      // A limit equal to mu counts as covering. Experiments with a failed root search are not
      // dropped: their limits enter both the coverage and the mean.
      t.covered = limit >= input.mu;
      t.negative = limit < 0;
    }
  };
  parallel::for_each(0, chunks, threads, run_chunk, [&](std::uint64_t) { bar.advance(1.0); });
  bar.finish();

  CoverageResult r;
  r.input = input;
  r.experiments = experiments;
  // Adding in index order after the threads are done keeps rounding in the mean independent of how
  // chunks were scheduled.
  double sum = 0.0;
  for (std::size_t e = 0; e < limits.size(); ++e) {
    sum += limits[e];
    r.covered += tallies[e].covered ? 1u : 0u;
    r.root_failures += tallies[e].root_failures ? 1u : 0u;
    r.extra_roots += tallies[e].extra_roots ? 1u : 0u;
    r.excluded_all += tallies[e].excluded_all ? 1u : 0u;
    r.negative += tallies[e].negative ? 1u : 0u;
  }
  r.mean_limit = experiments ? sum / static_cast<double>(experiments) : 0.0;
  return r;
}

// Seventeen significant digits identify a double exactly, so a value just past a bound is not
// printed as the bound.
std::string number_text(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// The 17 names must keep the order of the fields in csv_row.
std::string csv_header() {
  return "cl,ifmin,mu,background,shape,mu_background,experiments,covered,coverage,error,"
         "deviation,root_failures,extra_roots,excluded_all,mean_limit,path,negative_limits";
}

std::string csv_row(const CoverageResult& r) {
  char line[400];
  std::snprintf(line, sizeof line,
                "%.4f,%lld,%.10g,%s,%s,%.10g,%llu,%llu,%.6f,%.6f,%.3f,%llu,%llu,%llu,%.6f,%s,%llu",
                r.input.cl, static_cast<long long>(r.input.ifmin), r.input.mu,
                background_name(r.input.background), shape_name(r.input), r.input.mu_background,
                static_cast<unsigned long long>(r.experiments),
                static_cast<unsigned long long>(r.covered), r.coverage(), r.error(), r.deviation(),
                static_cast<unsigned long long>(r.root_failures),
                static_cast<unsigned long long>(r.extra_roots),
                static_cast<unsigned long long>(r.excluded_all), r.mean_limit,
                path_name(r.input.path), static_cast<unsigned long long>(r.negative));
  return line;
}

// Iflag64, Iflag256 and Iflag192 head the root_failures, extra_roots and excluded_all counts, in
// the order table_row prints them.
std::string table_header() {
  return "    CL Ifmin       mu  background       muB  experiments  coverage    error  "
         "(cov-CL)/sigma  Iflag64 Iflag256 Iflag192  mean limit  path      negative";
}

std::string table_row(const CoverageResult& r) {
  char line[400];
  char bg[32];
  // Gives "none" or a pair such as "known/peak"; the longest, "unknown/falling", exactly fills the
  // 15-character column.
  std::snprintf(bg, sizeof bg, "%s%s%s", background_name(r.input.background),
                r.input.background == BackgroundKind::none ? "" : "/",
                r.input.background == BackgroundKind::none ? "" : shape_name(r.input));
  std::snprintf(
      line, sizeof line,
      "%6.3f %5lld %8.2f  %-15s %6.2f  %11llu  %8.5f  %7.5f  %14.2f  %7llu %8llu %8llu  %10.3f  "
      "%-8s  %8llu",
      r.input.cl, static_cast<long long>(r.input.ifmin), r.input.mu, bg, r.input.mu_background,
      static_cast<unsigned long long>(r.experiments), r.coverage(), r.error(), r.deviation(),
      static_cast<unsigned long long>(r.root_failures),
      static_cast<unsigned long long>(r.extra_roots),
      static_cast<unsigned long long>(r.excluded_all), r.mean_limit, path_name(r.input.path),
      static_cast<unsigned long long>(r.negative));
  return line;
}

}  // namespace gaplimit::coverage
