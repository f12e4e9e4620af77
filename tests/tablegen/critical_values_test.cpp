// The critical values of CMaxinf: the quantile rule on hand-made samples with
// atoms, the generator's statistic against fup itself, tiny runs of the three files read back
// through CMaxinf.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/gaps/pruned_max_gaps.h"
#include "gaplimit/numerics/incomplete_gamma.h"
#include "gaplimit/solver/solver_context.h"
#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_levels.h"
#include "gaplimit/tables/critical_value_tables.h"
#include "tablegen/cinf_bound.h"
#include "tablegen/confidence_ceiling.h"
#include "tablegen/critical_layouts.h"
#include "tablegen/critical_quantile.h"
#include "tablegen/critical_statistic.h"
#include "tablegen/critical_value_job.h"
#include "tablegen/generator.h"
#include "tests/solver/fixture_tables.h"

namespace gaplimit::tablegen {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(GAPLIMIT_SOURCE_DIR) / "data";

struct QuantileCase {
  const char* what;
  std::vector<double> descending;
  std::size_t empty;
  double mu;
  double cl;
  double expected;
};

// Worked by hand from the definition: the smallest c with
// #{S > c} + (empty, if mu > ln(1/(1 - CL))) <= (1 - CL) K.
TEST(QuantileRule, TakesTheSmallestAdmissibleValueWithoutSplittingAtoms) {
  const std::vector<double> atoms = {0.95, 0.95, 0.95, 0.9, 0.9, 0.9, 0.9, 0.9, 0.5, 0.5};
  std::vector<double> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(0.01 * i);
  const QuantileCase cases[] = {
      {"budget 2 below an atom of 3: c sits on the atom", atoms, 0, 1.0, 0.8, 0.95},
      {"budget 3 takes the whole top atom", atoms, 0, 1.0, 0.7, 0.9},
      {"budget above the sample: nothing needs keeping", {0.3}, 9, 1.0, 0.8, 0.0},
      {"empties beyond ln 5 use up the budget",
       {0.99, 0.97, 0.5, 0.5, 0.5, 0.5, 0.5},
       3,
       2.0,
       0.8,
       1.0},
      {"one empty above ln 5 leaves one exclusion",
       {0.99, 0.97, 0.96, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       1,
       2.0,
       0.8,
       0.97},
      {"below ln 5 the empty one does not exclude",
       {0.99, 0.97, 0.96, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       1,
       1.6,
       0.8,
       0.96},
      {"(1 - 0.9) 20 counts as 2 exclusions", twenty, 0, 1.0, 0.9, 0.18},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(critical_value({c.descending, c.empty}, c.mu, c.cl), c.expected) << c.what;
  }
}

// The selection at the positions the levels read gives every level the value
// of the sorted sample: samples with atoms (a few values, many ties) and
// without, with and without empty experiments, both sets of levels.
TEST(QuantileRule, SelectionReadsWhatTheSortedSampleGives) {
  std::size_t compared = 0;
  for (const std::size_t size : {1u, 7u, 200u, 5003u}) {
    for (const int atoms : {0, 3}) {
      for (const std::size_t empty : {0u, 40u}) {
        RandomStream stream(3, 4, size, static_cast<std::uint64_t>(atoms) * 100 + empty);
        std::vector<double> values(size);
        for (double& v : values) {
          const double u = stream.uniform();
          v = atoms == 0 ? u : std::floor(u * atoms) / atoms;
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        for (const std::vector<double>& levels : {cmaxf_levels(), cmaxflow_new_levels()}) {
          const double mu = 3.0;
          std::vector<std::size_t> positions;
          for (const double cl : levels) {
            const std::size_t at = critical_position({values, empty}, mu, cl);
            if (at < values.size()) positions.push_back(at);
          }
          std::sort(positions.begin(), positions.end());
          positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
          std::vector<double> selected = values;
          select_descending(selected, positions);
          for (const double cl : levels) {
            ASSERT_EQ(critical_value({selected, empty}, mu, cl),
                      critical_value({sorted, empty}, mu, cl))
                << "size " << size << " atoms " << atoms << " empty " << empty << " cl " << cl;
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 4u * 2u * 2u * 120u);
}

// With below: the pairs ordered up to the largest budget give every level and
// threshold what the sorted pairs give, with ties in the statistic, pairs
// that fail and thresholds that use up the budget.
TEST(QuantileRule, LeadingOrderReadsWhatTheSortedPairsGive) {
  std::size_t compared = 0;
  for (const std::size_t size : {3u, 300u, 4001u}) {
    RandomStream stream(5, 6, size, 0);
    std::vector<std::pair<double, double>> pairs(size);
    for (auto& [value, below] : pairs) {
      value = std::floor(stream.uniform() * 20.0) / 20.0;
      below = stream.uniform() < 0.5 ? -1.0 : std::floor(stream.uniform() * 10.0) / 10.0;
    }
    std::vector<std::pair<double, double>> sorted = pairs;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const std::vector<double> levels = cmaxf_levels();
    const std::size_t empty = 2;
    order_leading(pairs, allowed_exclusions(levels.front(), size + empty) + 1);
    const auto split = [](const std::vector<std::pair<double, double>>& p) {
      std::pair<std::vector<double>, std::vector<double>> s;
      for (const auto& [value, below] : p) {
        s.first.push_back(value);
        s.second.push_back(below);
      }
      return s;
    };
    const auto [values, below] = split(pairs);
    const auto [sorted_values, sorted_below] = split(sorted);
    for (const double threshold : {-2.0, 0.35, 0.75, 2.0}) {
      for (const double cl : levels) {
        const CriticalSample got{values, empty, below, threshold};
        const CriticalSample want{sorted_values, empty, sorted_below, threshold};
        ASSERT_EQ(critical_value(got, 60.0, cl), critical_value(want, 60.0, cl))
            << "size " << size << " threshold " << threshold << " cl " << cl;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 3u * 4u * 40u);
}

// fup with a critical value of 0 returns its Cbest: the statistic the
// generator must reproduce bit for bit.
class NoCriticalValue final : public solver::TableAccess {
 public:
  NoCriticalValue(const tables::ConfidenceLevels& levels, const tables::AsymptoticTable& asym)
      : levels_(levels), asym_(asym) {}
  double critical_value(double, std::int64_t, double) override { return 0.0; }
  double y_vs_clf(double, double, std::int64_t&) override { return 0.0; }
  double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) override {
    return levels_.evaluate(m, x, mu, status);
  }
  double cinf(double y, double f, std::int64_t& status) override {
    return asym_.evaluate(y, f, status);
  }

 private:
  const tables::ConfidenceLevels& levels_;
  const tables::AsymptoticTable& asym_;
};

TEST(Statistic, IsBitIdenticalToFupOnTheGeneratedTables) {
  const auto levels = tables::ConfidenceLevels::load(kData);
  const auto asym = tables::AsymptoticTable::load(kData / tables::kYmintableFile);
  NoCriticalValue access(levels, asym);
  solver::SolverContext context(access);
  solver::FupCom& com = context.fupcom();
  com.fmin = solver::kFmin;
  com.muB = 0;
  com.CL = 0.9;
  const std::vector<double> fmins = solver_fmins();
  struct Case {
    double mu;
    StatisticForm form;
  };
  // Both tables of ConfLevNew, both sides of 54.5, Cinf forced at 54.5, and
  // the bounded Cinf side of many events (sizes below 0.01 at 2500 too).
  const Case cases[] = {{1.6, StatisticForm::as_fup},       {3.7125, StatisticForm::as_fup},
                        {11.9875, StatisticForm::as_fup},   {12.05, StatisticForm::as_fup},
                        {33.3, StatisticForm::as_fup},      {54.5, StatisticForm::as_fup},
                        {54.6, StatisticForm::as_fup},      {54.5, StatisticForm::asymptotic},
                        {233.0, StatisticForm::as_fup},     {1800.0, StatisticForm::asymptotic},
                        {2500.0, StatisticForm::asymptotic}};
  std::size_t compared = 0;
  for (const Case& c : cases) {
    MuLevels cached(&levels, &asym, c.mu);
    const PoissonInverse count(c.mu);
    ExperimentStatistic statistic;
    std::vector<double> positions;
    std::vector<double> out(fmins.size());
    com.mucut =
        c.form == StatisticForm::as_fup ? solver::kMuCut : -std::numeric_limits<double>::infinity();
    for (std::uint64_t e = 0; e < 40; ++e) {
      RandomStream stream(7, kCriticalValueStream, 0, e);
      draw_uniform_experiment(stream, count, positions);
      if (positions.size() == 2) continue;
      statistic.compute(cached, positions, fmins, c.form, out);
      const auto n = static_cast<std::int64_t>(positions.size() - 2);
      com.N = n;
      gaps::max_gaps(positions, std::span<double>(com.f).first(positions.size() - 1));
      for (std::size_t j = 0; j < fmins.size(); ++j) {
        com.Ifmin = static_cast<std::int64_t>(j + 1);
        ASSERT_EQ(out[j], context.fup(c.mu, 1))
            << "mu " << c.mu << " experiment " << e << " Ifmin " << j + 1 << " n " << n;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

// Every branch of ConfLevNew: outside the grid, beyond the tabulated m, too
// few levels, x outside (0, mu) and at its ends, both tables.
TEST(MuLevels, PreparedConfLevNewIsBitIdenticalToTheRoutine) {
  const auto levels = tables::ConfidenceLevels::load(kData);
  std::size_t compared = 0;
  for (const double mu : {0.5, 1.0, 1.6, 7.3, 12.0, 12.05, 33.3, 54.5, 54.6, 60.0}) {
    MuLevels cached(&levels, nullptr, mu);
    for (std::int64_t m = 0; m <= 60; ++m) {
      for (const double r :
           {-0.1, 0.0, 1e-3, 0.1, 0.37, 0.5, 0.8, 0.99995, 0.999995, 1.000005, 1.1}) {
        const double x = r * mu;
        std::int64_t want_status = -1, status = -1;
        const double want = levels.evaluate(m, x, mu, want_status);
        ASSERT_EQ(cached.conf_lev_new(m, x, mu, status), want)
            << "m " << m << " mu " << mu << " x " << x;
        ASSERT_EQ(status, want_status);
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 10u * 61u * 11u);
}

// The ceiling lies above ConfLevNew at every x: both tables, every m up to
// past the coarse table's, x on a fine grid, at each point of the list and
// its neighbours (where the window changes), and at the ends of the bins.
TEST(ConfidenceCeiling, LiesAboveConfLevNew) {
  const auto levels = tables::ConfidenceLevels::load(kData);
  std::size_t compared = 0;
  for (const double mu : {1.0, 1.6, 3.7125, 7.3, 11.9875, 12.0, 12.05, 33.3, 54.5}) {
    for (std::int64_t m = 0; m <= 55; ++m) {
      const double plim = GAMDIS(mu, static_cast<double>(m) + 1.0);
      const tables::PreparedConfidence prepared = levels.route(m, mu).prepare(m, mu, plim);
      const ConfidenceCeiling ceiling(prepared);
      std::vector<double> xs;
      for (int s = 0; s <= 4000; ++s) xs.push_back(mu * s / 4000.0);
      for (std::size_t k = 0; k < prepared.points; ++k) {
        xs.push_back(std::nextafter(prepared.xp[k], 0.0));
        xs.push_back(prepared.xp[k]);
        xs.push_back(std::nextafter(prepared.xp[k], 2.0 * mu));
      }
      for (std::size_t b = 0; b <= ConfidenceCeiling::kBins; ++b) {
        const double edge = mu * static_cast<double>(b) / ConfidenceCeiling::kBins;
        xs.push_back(std::nextafter(edge, 0.0));
        xs.push_back(std::nextafter(edge, 2.0 * mu));
      }
      for (const double x : xs) {
        std::int64_t status = 0;
        const double value = tables::ConfidenceLevelTable::evaluate(prepared, x, status);
        ASSERT_LE(value, ceiling.upper(x)) << "mu " << mu << " m " << m << " x " << x;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 100000u);
}

// The statistic with the ceilings equals the plain path bit for bit: the one
// column of CMaxflowNew.txt and a column above fmin 0, both tables of
// ConfLevNew, up to the switch.
TEST(ConfidenceCeiling, StatisticEqualsThePlainPathBitForBit) {
  const auto levels = tables::ConfidenceLevels::load(kData);
  std::size_t compared = 0;
  for (const double mu : {1.6, 3.0, 7.3, 11.9875, 12.0, 20.0, 54.5}) {
    for (const double fmin : {solver_fmins()[0], solver_fmins()[3]}) {
      MuLevels cached(&levels, nullptr, mu);
      const PoissonInverse count(mu);
      ExperimentStatistic fast;
      ExperimentStatistic plain;
      plain.set_ceilings(false);
      std::vector<double> positions;
      const std::vector<double> fmins{fmin};
      std::vector<double> got(1), want(1);
      for (std::uint64_t e = 0; e < 3000; ++e) {
        RandomStream stream(11, kCriticalValueStream, 0, e);
        draw_uniform_experiment(stream, count, positions);
        if (positions.size() == 2) continue;
        fast.compute(cached, positions, fmins, StatisticForm::as_fup, got);
        plain.compute(cached, positions, fmins, StatisticForm::as_fup, want);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[0]), std::bit_cast<std::uint64_t>(want[0]))
            << "mu " << mu << " fmin " << fmin << " experiment " << e;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 40000u);
}

// The bound lies above Cinf at every size of its range: ranges narrow and
// wide, below and above 0.01, from values near 1 to values near 0.
TEST(CinfBound, LiesAboveCinfOverItsRange) {
  const auto asym = tables::AsymptoticTable::load(kData / tables::kYmintableFile);
  const CinfBound bound(asym);
  std::size_t bounded = 0;
  for (const double mu : {60.0, 700.0, 10000.0}) {
    for (const double m : {0.0, 1.0, 5.0, 30.0, 200.0, 3000.0, 9000.0}) {
      for (const double center : {0.7, 1.0, 1.3}) {
        for (const double width : {0.0, 1e-3, 3e-2}) {
          const double lo = std::min(1.0, std::max(1e-6, center * m / mu));
          const double hi = std::min(1.0, lo + width);
          const double b = bound.range(mu, lo, hi).upper(m);
          if (std::isinf(b)) continue;
          ++bounded;
          for (int s = 0; s <= 200; ++s) {
            const double f = s == 200 ? hi : lo + (hi - lo) * s / 200.0;
            std::int64_t status = 0;
            const double y = (m - f * mu) / std::sqrt(mu * f);
            ASSERT_LE(asym.evaluate(y, f, status), b) << "mu " << mu << " m " << m << " f " << f;
          }
        }
      }
    }
  }
  EXPECT_GT(bounded, 50u);
}

// Uniform, clustered, evenly spaced (every interval of an m ties) and with
// repeated positions; sizes around the block boundaries.
TEST(PrunedMaxGaps, GapsEqualThePlainLoopBitForBit) {
  gaps::PrunedMaxGaps pruned;
  std::size_t compared = 0;
  for (const std::size_t n : {1u, 2u, 7u, 8u, 9u, 127u, 128u, 129u, 300u, 2500u}) {
    for (int shape = 0; shape < 4; ++shape) {
      RandomStream stream(3, 4, n, static_cast<std::uint64_t>(shape));
      std::vector<double> p(n + 2);
      for (std::size_t i = 1; i <= n; ++i) {
        const double u = stream.uniform();
        p[i] = shape == 0   ? u
               : shape == 1 ? 0.5 * u * u * u
               : shape == 2 ? static_cast<double>(i) / static_cast<double>(n + 1)
                            : std::round(u * 40.0) / 41.0 + 1e-3;
      }
      std::sort(p.begin() + 1, p.end() - 1);
      p.back() = 1.0;
      pruned.prepare(p);
      // Floors 0 and f(m - 1); hints carried from m - 1, at 0 and past the end.
      std::size_t carried = 0;
      double previous = 0.0;
      for (std::size_t m = 0; m <= n; ++m) {
        const double want = gaps::max_gap_plain(p, static_cast<std::int64_t>(m));
        std::size_t first = 0, beyond = n;
        ASSERT_EQ(pruned.gap(m, previous, carried), want)
            << "n " << n << " shape " << shape << " m " << m;
        ASSERT_EQ(pruned.gap(m, 0.0, first), want) << "n " << n << " shape " << shape << " m " << m;
        ASSERT_EQ(pruned.gap(m, 0.0, beyond), want)
            << "n " << n << " shape " << shape << " m " << m;
        previous = want;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 10000u);
}

// Tiny runs of the three files, read back together by CMaxinf: at a grid
// point and a level the routine answers what the record computed, rounded up
// to the file's five decimals (never below the statistic's value it sits on)
// and raised to CL.
TEST(CriticalTables, TinyRunsLoadInCMaxinfAndReadBackTheirRecords) {
  testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  for (const auto name : {tables::kCLtableFile, tables::kCLtableNewFile, tables::kYmintableFile}) {
    fs::copy_file(kData / name, data / name);
  }
  struct Probe {
    const char* command;
    std::size_t record;  // from 0
    double mu;
    std::uint64_t experiments;
  };
  // Table 3 at mu = 8 (c = 513), table 2 at 30 (c = 477), table 1 at its
  // tenth mu (108).
  const Probe probes[] = {
      {"cmaxflow-new", 512, 8.0, 100}, {"cmaxf-low", 476, 30.0, 100}, {"cmaxf", 9, 108.0, 3}};
  RunOptions options;
  options.threads = 4;
  options.seed = 3;
  options.data_dir = data;
  options.work_dir = dir.path() / "work";
  options.progress = false;
  std::vector<Payload> computed;
  for (const Probe& p : probes) {
    const TableSpec* table = find_table(p.command);
    ASSERT_NE(table, nullptr) << p.command;
    options.experiments = p.experiments;
    std::ostringstream log;
    run_table(*table, options, log);
    const JobContext context{options.seed, table->stream, p.experiments, data};
    computed.push_back(table->make(context)->compute_record(p.record));
  }
  const auto cmax = tables::CriticalValueTables::load(data);
  const std::vector<double> levels3 = cmaxflow_new_levels();
  const std::vector<double> levels = cmaxf_levels();
  for (std::size_t n = 0; n < std::size(probes); ++n) {
    const bool fine = n == 0;
    const std::vector<double>& lv = fine ? levels3 : levels;
    for (const std::size_t k : {std::size_t{0}, std::size_t{20}, lv.size() - 2}) {
      for (const std::int64_t ifmin : {1, 4, 7}) {
        const std::size_t j = fine ? 0 : static_cast<std::size_t>(ifmin - 1);
        const double value = computed[n][j * lv.size() + k];
        const double written = std::ceil(value * 1e5 - 1e-6) / 1e5;
        tables::CriticalValueError err;
        const double got = cmax.evaluate(lv[k], ifmin, probes[n].mu, err);
        ASSERT_EQ(err, tables::CriticalValueError::none);
        EXPECT_NEAR(got, std::max(written, lv[k]), 1e-9)
            << probes[n].command << " level " << lv[k] << " Ifmin " << ifmin;
        EXPECT_GE(got, value) << "rounded down onto the statistic";
      }
    }
  }
}

}  // namespace
}  // namespace gaplimit::tablegen
