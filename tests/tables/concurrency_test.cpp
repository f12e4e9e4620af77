// The evaluators read immutable tables: many threads at once get exactly the
// serial results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_levels.h"
#include "gaplimit/tables/critical_value_tables.h"
#include "gaplimit/tables/interval_statistic_table.h"
#include "tests/tables/fixtures.h"

namespace gaplimit::tables {
namespace {

using testing::TempDir;

// Fills a table with smooth made-up values, enough to drive the evaluators without being real
// confidence levels. k and i count from 1, hence the k - 1 and i - 1 on the plain vectors, while m
// counts from 0.
ConfidenceLevelData scaled_levels(const ConfidenceLevelParams& p, double step) {
  ConfidenceLevelData d(p);
  for (std::int64_t k = 1; k <= p.max_levels; ++k) {
    d.cllev[static_cast<std::size_t>(k - 1)] = step * static_cast<double>(k);
  }
  for (std::int64_t i = 1; i <= p.nm; ++i) {
    const double mu = d.grid_mu(i);
    d.mugrid[static_cast<std::size_t>(i - 1)] = mu;
    for (std::int64_t m = 0; m <= p.mt; ++m) {
      // Row lengths cycle with m: m = 3 has max_levels entries, m = 4 one fewer and m = 5 two
      // fewer, so lookups meet rows of different length.
      d.count(m, i) = p.max_levels - m % 3;
      for (std::int64_t k = 1; k <= d.count(m, i); ++k) {
        // For a positive step x rises with k, keeping each row ordered. With step 0.04, m = 0 and
        // k = 10 it is 0.41 mu.
        d.x(m, k, i) = mu * (0.05 + 0.9 * step * static_cast<double>(k)) /
                       (1.0 + 0.01 * static_cast<double>(m));
      }
    }
  }
  return d;
}

// Every evaluator over a grid of arguments, results as raw bits.
std::vector<std::uint64_t> run_all(const CriticalValueTables& cmax,
                                   const IntervalStatisticTable& ys, const ConfidenceLevels& cl,
                                   const AsymptoticTable& ci) {
  std::vector<std::uint64_t> out;
  // Comparing bits is stricter than comparing doubles: 0.0 and -0.0 differ, and a NaN matches an
  // identical NaN. Value and status go in as a pair, so a changed status also fails the
  // comparison.
  auto put = [&out](double v, std::int64_t status) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    out.push_back(bits);
    out.push_back(static_cast<std::uint64_t>(status));
  };
  // The 3600 argument pairs make four calls each, giving 28800 words in a fixed order; two runs
  // can be compared only because that order never varies.
  for (int a = 0; a < 60; ++a) {
    const double c = 0.8 + 0.0033 * a;
    for (int b = 0; b < 60; ++b) {
      const double mu = 1.5 + 1.7 * b;
      const double f = 0.003 + 0.0166 * b;
      CriticalValueError err;
      const double cv = cmax.evaluate(c, 1 + b % 7, mu, err);
      put(cv, static_cast<std::int64_t>(err));
      std::int64_t status = -1;
      double v = ys.evaluate(c, f, status);
      put(v, status);
      // y runs from -17.7 to about 16.8 over the grid, so calls land inside the z range and beyond
      // both ends; b = 0 gives f = 0.003, which takes the power law.
      v = ci.evaluate(3.0 * (c - 0.9) * b, f, status);
      put(v, status);
      // x passes mu once f exceeds 1/3, from b = 20 on. Small b has m up to 5 and mu below 12,
      // which the fine table answers; later values go to the coarse one.
      v = cl.evaluate(b % 9, mu * f * 3.0, mu, status);
      put(v, status);
    }
  }
  return out;
}

TEST(Concurrency, EvaluatorsOnManyThreadsMatchSerialResults) {
  TempDir dir;
  dir.write("CMaxf.txt", testing::cmaxf_text([] {
              testing::CMaxfSpec s;
              s.mus = {40, 80, 160, 320, 640};
              s.value = [](int k, int j, int i) { return 0.8 + 0.004 * k + 0.001 * j + 0.01 * i; };
              return s;
            }()));
  dir.write("CMaxfLow.txt", testing::cmaxflow_text(40, 7, 730, [](int k, int j, int c) {
              return 0.8 + 0.004 * k + 0.001 * j + 0.0001 * c;
            }));
  dir.write("CMaxflowNew.txt", testing::cmaxflownew_text(
                                   840, [](int k, int c) { return 0.8 + 0.002 * k + 0.0001 * c; }));
  // The loader gets only the directory, so all three CMax files must be written before this call.
  const CriticalValueTables cmax = CriticalValueTables::load(dir.path());
  const IntervalStatisticTable ys = IntervalStatisticTable::load(dir.write(
      "y_vs_CLf.txt", testing::yvsclf_text(100, [](int k, int i) { return 0.01 * k - 0.02 * i; })));
  const AsymptoticTable ci = AsymptoticTable::load(
      dir.write("ymintable.txt", testing::ymintable_text(-6, 8, 100, 700, [](int k, int i) {
                  // A logistic curve that falls with both k and i, from about 0.95 to 0.016, and
                  // so stays strictly between 0 and 1.
                  return 1.0 / (1.0 + std::exp(0.01 * k - 3.0 + 0.001 * i));
                })));
  dir.write("CLtable.txt", testing::cltable_text(scaled_levels(kCoarseParams, 0.04)));
  dir.write("CLtableNew.txt", testing::cltable_text(scaled_levels(kFineParams, 0.02)));
  const ConfidenceLevels cl = ConfidenceLevels::load(dir.path());

  const std::vector<std::uint64_t> serial = run_all(cmax, ys, cl, ci);
  // hardware_concurrency may return 0 when the count is unknown; the lower bound still gives two
  // threads, and the upper one limits the work on large machines.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  // Sized before any thread starts: each thread assigns only its own element and the outer vector
  // never reallocates, so no lock is needed.
  std::vector<std::vector<std::uint64_t>> results(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while threads run; the tables are
    // captured by reference and outlive the joins below.
    pool.emplace_back([&, t] {
      for (int repeat = 0; repeat < 3; ++repeat) results[t] = run_all(cmax, ys, cl, ci);
    });
  }
  // Every join must come before the comparison, since it makes a thread's writes to its slot
  // visible here.
  for (std::thread& th : pool) th.join();
  for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(results[t], serial) << "thread " << t;
}

}  // namespace
}  // namespace gaplimit::tables
