/*
 * Estimates by simulation how often an upper limit covers the true signal mean. Each
 * pseudo-experiment draws Poisson numbers of signal and background events on [0, 1], sorts them,
 * hands their cumulative fractions to one of two limit calculations and checks whether the limit
 * reaches the mean. Workers claim chunks of experiments from a shared counter and write to
 * per-experiment slots, which are summed after all threads have joined. The density that draws
 * background events and the cumulative function given to the limit must describe the same shape.
 * The remaining functions turn a result into CSV or aligned text.
 */
#include "tablegen/coverage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "gaplimit/solver/covering_limit.h"
#include "gaplimit/solver/solver_context.h"
#include "tablegen/critical_statistic.h"
#include "tablegen/progress.h"
#include "tablegen/random_stream.h"

namespace gaplimit::tablegen {
namespace {

constexpr std::uint64_t kCoverageStream = 0x636f766572616765;  // "coverage"
constexpr double kFallingScale = 0.1;
constexpr double kPeakMean = 0.5;
constexpr double kPeakWidth = 0.05;

double normal_cdf(double z) {
  // Going through erfc of -z keeps relative precision far in the lower tail; 1 minus an upper tail
  // would round to 0 at z = -10, the lower edge of the peak shape.
  return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

double draw_background(BackgroundShape shape, RandomStream& stream) {
  if (shape == BackgroundShape::falling) {
    // Inverts the exponential's cumulative function cut off at x = 1, so one uniform number u
    // gives one event without rejection. Here tail = e^-10, and u = 0 maps to 0, u = 0.5 to about
    // 0.069 and u = 1 to 1.
    const double tail = std::exp(-1.0 / kFallingScale);
    return -kFallingScale * std::log1p(-stream.uniform() * (1.0 - tail));
  }
  // Redrawing outside [0, 1] yields the truncated normal whose normalisation background_cdf
  // divides by. The edges are 10 widths from the mean, so a second draw is extremely rare.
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
  // For one experiment each field is 0 or 1; run_coverage adds them up into the counts of the
  // result.
  std::uint64_t covered = 0;
  std::uint64_t root_failures = 0;
  std::uint64_t extra_roots = 0;
  std::uint64_t excluded_all = 0;
  std::uint64_t negative = 0;
};

}  // namespace

const char* path_name(LimitPath path) {
  return path == LimitPath::covering ? "covering" : "upperlim";
}

// Cumulative function of the density that draw_background samples, 0 at x = 0 and 1 at x = 1. A
// change to either shape has to be made in both functions. For the falling shape, x = 0.1 gives (1
// - e^-1) / (1 - e^-10), about 0.632.
double background_cdf(BackgroundShape shape, double x) {
  if (shape == BackgroundShape::falling) {
    return -std::expm1(-x / kFallingScale) / -std::expm1(-1.0 / kFallingScale);
  }
  const double lo = normal_cdf(-kPeakMean / kPeakWidth);
  const double hi = normal_cdf((1.0 - kPeakMean) / kPeakWidth);
  return (normal_cdf((x - kPeakMean) / kPeakWidth) - lo) / (hi - lo);
}

double CoverageResult::error() const {
  if (experiments == 0) return 0.0;
  const double p = coverage();
  // The binomial variance would vanish when no experiment or every experiment covers, so p(1 - p)
  // is kept at 0.25/n or more. With 1000 experiments all covered the error is then 0.5/1000 =
  // 0.0005, not 0.
  return std::sqrt(std::max(p * (1.0 - p), 0.25 / static_cast<double>(experiments)) /
                   static_cast<double>(experiments));
}

double CoverageResult::deviation() const {
  const double cl = input.cl;
  // Sigma comes from the nominal level, not from the measured coverage as in error(). For cl = 0.9
  // and 10000 experiments it is 0.003, so a coverage of 0.906 deviates by 2.
  const double sigma = std::sqrt(cl * (1.0 - cl) / static_cast<double>(experiments));
  return (coverage() - cl) / sigma;
}

CoverageResult run_coverage(const solver::LoadedTables& tables, const CoverageCase& input,
                            std::uint64_t experiments, std::uint64_t seed, std::uint64_t case_key,
                            unsigned threads, bool progress) {
  const PoissonInverse signal_count(input.mu);
  const bool with_background = input.background != BackgroundKind::none;
  // Without background the mean 1.0 only serves to construct the object; no count is drawn from
  // it.
  const PoissonInverse background_count(with_background ? input.mu_background : 1.0);
  // An unknown background is still generated, but the limit calculation is given a background mean
  // of 0 for it.
  const double mu_b_given = input.background == BackgroundKind::known ? input.mu_background : 0.0;
  const bool covering = input.path == LimitPath::covering;
  solver::CoveringStartCache cache;

  // One slot per experiment lets the threads write without a lock, since no two of them handle the
  // same index.
  std::vector<double> limits(static_cast<std::size_t>(experiments));
  std::vector<Tally> tallies(static_cast<std::size_t>(experiments));
  constexpr std::uint64_t kChunk = 64;
  // Rounded up so that a partial chunk is still run: 130 experiments make 3 chunks, the last with
  // 2.
  const std::uint64_t chunks = (experiments + kChunk - 1) / kChunk;
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_mutex;
  char label[80];
  std::snprintf(label, sizeof label, "coverage mu=%g", input.mu);
  ProgressBar bar(label, static_cast<double>(chunks), static_cast<std::size_t>(chunks), 0, 0,
                  progress);

  const auto worker = [&] {
    try {
      // The context and the scratch vectors belong to one thread and are reused between its
      // experiments; the tables and the start cache are shared by all workers.
      solver::PreloadedTables access(tables);
      solver::SolverContext context(access);
      std::vector<double> x;
      std::vector<unsigned char> from_signal;
      std::vector<double> fc;
      std::vector<double> fb;
      while (!failed.load()) {
        const std::uint64_t chunk = next.fetch_add(1);
        if (chunk >= chunks) return;
        for (std::uint64_t e = chunk * kChunk; e < std::min(experiments, (chunk + 1) * kChunk);
             ++e) {
          // The stream is keyed by the experiment's index, not by thread or chunk, so the events
          // drawn do not depend on scheduling. Within an experiment the order of draws matters:
          // changing it changes the sample for a given seed.
          RandomStream stream(seed, kCoverageStream, case_key, e);
          const std::size_t ns = signal_count(stream.uniform());
          const std::size_t nb = with_background ? background_count(stream.uniform()) : 0;
          x.clear();
          for (std::size_t i = 0; i < ns; ++i) x.push_back(stream.uniform());
          for (std::size_t i = 0; i < nb; ++i) x.push_back(draw_background(input.shape, stream));
          std::sort(x.begin(), x.end());
          const std::size_t n = x.size();
          // Events occupy indices 1..n, leaving entries 0 and n + 1 as zeros around them. Signal
          // is uniform on [0, 1], so its cumulative fraction at an event is x itself; sorting
          // beforehand makes both arrays ascend.
          fc.assign(n + 2, 0.0);
          fb.assign(n + 2, 0.0);
          for (std::size_t i = 0; i < n; ++i) {
            fc[i + 1] = x[i];
            if (with_background) fb[i + 1] = background_cdf(input.shape, x[i]);
          }
          const auto slot = static_cast<std::size_t>(e);
          Tally& t = tallies[slot];
          double limit = 0;
          if (covering) {
            const solver::SupremumLimit found =
                solver::supremum_limit(context, input.cl, input.ifmin,
                                       static_cast<std::int64_t>(n), fc, mu_b_given, fb, &cache);
            limit = found.limit;
            t.excluded_all = found.background_excluded ? 1 : 0;
            // Bits 64 and 128 are read together: 64 alone counts as a root failure, while both set
            // (192) does not. The other branch decodes iflag the same way, so the two paths fill
            // comparable columns.
            t.root_failures = (found.status & 192) == 64 ? 1 : 0;
            t.extra_roots = found.root_path_differs ? 1 : 0;
          } else {
            std::int64_t iflag = 0;
            limit = context.upper_limit(input.cl, input.ifmin, static_cast<std::int64_t>(n), fc,
                                        mu_b_given, fb, iflag);
            t.excluded_all = (iflag & 192) == 192 ? 1 : 0;
            t.root_failures = (iflag & 192) == 64 ? 1 : 0;
            t.extra_roots = (iflag & 256) != 0 ? 1 : 0;
          }
          limits[slot] = limit;
          // A limit equal to the true mean counts as covering.
          t.covered = limit >= input.mu ? 1 : 0;
          t.negative = limit < 0 ? 1 : 0;
        }
        bar.advance(1.0);
      }
    } catch (...) {
      std::lock_guard lock(error_mutex);
      // Only the first exception is kept; the flag makes the other workers stop before their next
      // chunk, not in the middle of one.
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  {
    // The calling thread works too, so a thread count of 0 or 1 starts no others. Leaving this
    // block joins the pool, which must happen before the error, limits and tallies are read.
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < std::max(1u, threads); ++t) pool.emplace_back(worker);
    worker();
  }
  if (error) std::rethrow_exception(error);
  bar.finish();

  CoverageResult r;
  r.input = input;
  r.experiments = experiments;
  double sum = 0.0;
  // Summing in index order after the join keeps the rounding of the mean independent of which
  // thread ran what.
  for (std::size_t e = 0; e < limits.size(); ++e) {
    sum += limits[e];
    r.covered += tallies[e].covered;
    r.root_failures += tallies[e].root_failures;
    r.extra_roots += tallies[e].extra_roots;
    r.excluded_all += tallies[e].excluded_all;
    r.negative += tallies[e].negative;
  }
  r.mean_limit = experiments ? sum / static_cast<double>(experiments) : 0.0;
  return r;
}

std::string csv_header() {
  return "cl,ifmin,mu,background,shape,mu_background,experiments,covered,coverage,error,"
         "deviation,root_failures,extra_roots,excluded_all,mean_limit,path,negative_limits";
}

// The fields must stay in the order of csv_header. The shape is "-" when there is no background.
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

std::string table_header() {
  return "    CL Ifmin       mu  background       muB  experiments  coverage    error  "
         "(cov-CL)/sigma  Iflag64 Iflag256 Iflag192  mean limit  path      negative";
}

// Columns follow table_header, with the three flag counts in the order 64, 256, 192. Background
// kind and shape share one column, such as "known/peak", or plain "none".
std::string table_row(const CoverageResult& r) {
  char line[400];
  char bg[32];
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

}  // namespace gaplimit::tablegen
