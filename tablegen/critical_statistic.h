#pragma once
// The statistic that the critical values calibrate: for one signal-only
// experiment at expectation mu and an fmin column, the largest per-interval
// confidence value Cbest that fup computes (solver::scan_intervals, the code
// fup runs), over the generated per-interval tables. An experiment without
// events has no statistic: the program answers it with ln(1/(1 - CL)).
//
// Experiments use common random numbers: experiment e draws from the same
// stream at every mu, its first uniform gives the count n by inversion of the
// Poisson distribution function and the next n uniforms, sorted, are the
// positions. Raising mu only adds events, so the statistics and the critical
// values move smoothly from one mu to the next.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gaplimit/gaps/pruned_max_gaps.h"
#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_levels.h"
#include "gaplimit/toys/draws.h"
#include "tablegen/cinf_bound.h"
#include "tablegen/confidence_ceiling.h"
#include "tablegen/random_stream.h"

namespace gaplimit::tablegen {

// Which confidence routine the statistic uses: the one fup uses at mu
// (ConfLevNew up to 54.5, Cinf above), or Cinf at every mu (the limit from
// above, for a record at 54.5 of the table that answers above 54.5).
enum class StatisticForm { as_fup, asymptotic };

// The table functions at one expectation, with GAMDIS(mu, m + 1) and the
// table's point list of each m prepared once for all the experiments of that
// mu. Values are bit-identical to the routines': the plim is the very number
// ConfidenceLevels would compute and the point list the one it would form.
// Not shared between threads (the caches grow on use).
class MuLevels {
 public:
  // levels may be null when only Cinf is evaluated, asymptotic when only
  // ConfLevNew is.
  MuLevels(const tables::ConfidenceLevels* levels, const tables::AsymptoticTable* asymptotic,
           double mu);

  double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status);
  double cinf(double y, double f, std::int64_t& status) const;
  double mu() const { return mu_; }
  // GAMDIS(mu, m + 1), cached.
  double plim(std::int64_t m);
  // The bound of Cinf over a range of sizes, made on first use.
  const CinfBound& cinf_bound();
  // The bound of conf_lev_new(m, x, mu()) over x, made on first use.
  const ConfidenceCeiling& ceiling(std::int64_t m);

 private:
  const tables::ConfidenceLevels* levels_;
  const tables::AsymptoticTable* asymptotic_;
  double mu_;
  std::unique_ptr<const CinfBound> cinf_bound_;
  std::vector<double> plim_;
  std::vector<tables::PreparedConfidence> prepared_;  // by m, as far as prepared
  std::vector<ConfidenceCeiling> ceilings_;           // by m, as far as made

  const tables::PreparedConfidence& prepared(std::int64_t m);
};

// The count by inversion and the experiment's events: positions[0] = 0,
// positions[1..n] the sorted uniforms, positions[n + 1] = 1 (the layout of FC).
using toys::draw_uniform_experiment;
using toys::PoissonInverse;

// The statistic of one experiment with n >= 1 events (positions from
// draw_uniform_experiment) for each fmin in fmins, into out (same size).
// Evaluates each interval once for all the columns.
class ExperimentStatistic {
 public:
  void compute(MuLevels& levels, std::span<const double> positions, std::span<const double> fmins,
               StatisticForm form, std::span<double> out);
  // Off: the ConfLevNew side evaluates every interval fup evaluates (the
  // plain path, for the tests); on (the default), a single column leaves out
  // the intervals whose ceiling cannot beat the best found.
  void set_ceilings(bool on) { ceilings_ = on; }

 private:
  // The ConfLevNew side of one column (fmin below 1) with the ceilings;
  // false (out untouched) after an unusable value.
  bool compute_ceiled(MuLevels& levels, double fmin, double& out);

  // The Cinf side from many events on: only the m whose bound can beat the
  // largest value found get their gap and value.
  void compute_bounded(MuLevels& levels, std::span<const double> positions,
                       std::span<const double> fmins, double mucut, std::span<double> out);

  gaps::PrunedMaxGaps pruned_;
  std::vector<double> gaps_;
  std::vector<double> exact_;       // f(m) of every kSparse-th m, then f(n)
  std::vector<std::size_t> hints_;  // their blocks
  std::vector<double> bound_;
  std::vector<std::uint16_t> bucket_;
  std::vector<std::uint32_t> order_;
  std::vector<double> values_;
  std::vector<std::int64_t> statuses_;
  std::vector<unsigned char> known_;
  bool ceilings_ = true;
};

}  // namespace gaplimit::tablegen
