// The bounds of Cinf and of the critical value over a range, on the committed
// tables of data/: at every point of the range the plain evaluation lies on
// the bound's side of it, the bound is close where the range is narrow, and it
// says nothing (NaN) where the form it bounds does not answer the whole range.
#include "gaplimit/tables/range_bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/critical_value_tables.h"

namespace gaplimit::tables {
namespace {

const std::filesystem::path kData = std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data";

TEST(RangeBounds, CinfLowerBoundHoldsOverTheRange) {
  const AsymptoticTable t = AsymptoticTable::load(kData / kYmintableFile);
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(0, 1);
  int bounded = 0, close = 0;
  for (int trial = 0; trial < 600; ++trial) {
    // Column edges and ends of f as well as random ones.
    const double f = trial % 5 == 0 ? (1 + trial % 100) / 100.0 : 0.01 + 0.99 * u(g);
    const double width = trial % 4 == 0 ? 1e-6 : trial % 4 == 1 ? 0.02 : trial % 4 == 2 ? 0.5 : 4;
    const double y_lo = -12 + 14 * u(g);
    const double y_hi = y_lo + width;
    const double bound = t.lower_bound(y_lo, y_hi, f);
    if (std::isnan(bound)) continue;
    ++bounded;
    double least = HUGE_VAL;
    for (int j = 0; j <= 400; ++j) {
      const double y = j == 400 ? y_hi : y_lo + (y_hi - y_lo) * j / 400.0;
      std::int64_t status = 0;
      const double c = t.evaluate(y, f, status);
      ASSERT_EQ(status, 0) << f << " " << y;
      ASSERT_GE(c, bound) << "f " << f << " y " << y << " in [" << y_lo << ", " << y_hi << "]";
      least = std::min(least, c);
    }
    if (width < 1e-3 && least - bound < 1e-9) ++close;
  }
  EXPECT_GT(bounded, 300);
  EXPECT_GT(close, 60);
  // Where it cannot say: f outside 0.01..1 (the power law, status 4), z
  // beyond the rows interpolated between, an empty range.
  EXPECT_TRUE(std::isnan(t.lower_bound(0, 0.1, 0.005)));
  EXPECT_TRUE(std::isnan(t.lower_bound(0, 0.1, 1.5)));
  EXPECT_TRUE(std::isnan(t.lower_bound(0, 1e3, 0.5)));
  EXPECT_TRUE(std::isnan(t.lower_bound(-1e3, 0, 0.5)));
  EXPECT_TRUE(std::isnan(t.lower_bound(0.1, 0, 0.5)));
}

TEST(RangeBounds, CriticalValueUpperBoundHoldsOverTheRange) {
  const CriticalValueTables t = CriticalValueTables::load(kData);
  const CriticalValueData& d = t.data();
  const double end = d.mugrid[static_cast<std::size_t>(d.nmu - 1)];
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> u(0, 1);
  int bounded = 0, close = 0;
  for (int trial = 0; trial < 700; ++trial) {
    const double cl = trial % 7 == 0 ? 0.8 : trial % 7 == 1 ? 0.995 : 0.8 + 0.195 * u(g);
    const std::int64_t ifmin = 1 + trial % 7;
    // Inside the grid (across cells, from just above 54.5) and beyond it.
    const double mu_lo = trial % 3 == 2 ? end * (1 + 3 * u(g)) : 54.5 + (end - 54.5) * u(g) * u(g);
    const double width = trial % 4 == 0 ? 1e-6 * mu_lo : trial % 4 == 1 ? 0.5 : 0.3 * mu_lo;
    const double mu_hi = trial % 3 == 2 ? mu_lo + width : std::min(end, mu_lo + width);
    const double bound = t.upper_bound(cl, ifmin, mu_lo, mu_hi);
    if (std::isnan(bound)) continue;
    ++bounded;
    double most = -HUGE_VAL;
    for (int j = 0; j <= 400; ++j) {
      const double mu = j == 400 ? mu_hi : mu_lo + (mu_hi - mu_lo) * j / 400.0;
      CriticalValueError err = CriticalValueError::none;
      const double v = t.evaluate(cl, ifmin, mu, err);
      ASSERT_EQ(err, CriticalValueError::none);
      ASSERT_LE(v, bound) << "cl " << cl << " ifmin " << ifmin << " mu " << mu << " in [" << mu_lo
                          << ", " << mu_hi << "]";
      most = std::max(most, v);
    }
    if (width < 1e-3 * mu_lo && bound - most < 1e-9) ++close;
  }
  EXPECT_GT(bounded, 600);
  EXPECT_GT(close, 100);
  // Tables 2 and 3, a range across the grid's end, Ifmin or CL outside.
  EXPECT_TRUE(std::isnan(t.upper_bound(0.9, 1, 54.5, 60)));
  EXPECT_TRUE(std::isnan(t.upper_bound(0.9, 1, 20, 60)));
  EXPECT_TRUE(std::isnan(t.upper_bound(0.9, 1, end / 2, end * 2)));
  EXPECT_TRUE(std::isnan(t.upper_bound(0.9, 0, 60, 61)));
  EXPECT_TRUE(std::isnan(t.upper_bound(0.9, 8, 60, 61)));
  EXPECT_TRUE(std::isnan(t.upper_bound(0.5, 1, 60, 61)));
  EXPECT_TRUE(std::isnan(t.upper_bound(0.9, 1, 61, 60)));
}

// The bounds over whole ranges that the limit search proves exclusion with:
// at a fine sweep of every range (the range's ends, its cell edges and
// random points in between) the plain evaluation, with x, y and f formed as
// fup forms them, lies on the bound's side.
struct SweptRange {
  double mu_lo, mu_hi, f_lo, f_hi;
};

std::vector<double> sweep(double lo, double hi, std::mt19937_64& g, int points) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> at = {lo, hi};
  for (int j = 1; j < points; ++j) at.push_back(lo + (hi - lo) * j / points);
  for (int j = 0; j < points / 4; ++j) at.push_back(lo + (hi - lo) * u(g));
  return at;
}

SweptRange draw_range(std::mt19937_64& g, int trial, double mu_min, double mu_max) {
  std::uniform_real_distribution<double> u(0, 1);
  const double widths[] = {1e-7, 1e-4, 0.01, 0.3, 3};
  const double width = widths[trial % 5];
  const double mu_lo = mu_min + (mu_max - mu_min - width) * u(g);
  // Fractions from the smallest intervals to all events, some fixed (no
  // background) and some over a range (a known one).
  double f_lo = trial % 9 == 0 ? 1.0 : trial % 9 == 1 ? 0.003 * u(g) : u(g);
  double f_hi = trial % 2 == 0 ? f_lo : std::min(1.0, f_lo + 0.02 * u(g));
  if (f_lo <= 0) f_lo = f_hi = 0.5;
  return {mu_lo, mu_lo + width, f_lo, f_hi};
}

TEST(RangeBounds, ConfLevNewLowerBoundHoldsOverTheRange) {
  const ConfidenceLevels levels = ConfidenceLevels::load(kData);
  std::mt19937_64 g(11);
  int close = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const std::int64_t m =
        trial % 4 == 0 ? static_cast<std::int64_t>(g() % 6) : static_cast<std::int64_t>(g() % 70);
    const SweptRange r = draw_range(g, trial, 0.6, 54.5);
    const double bound = confidence_lower_bound(levels, m, {r.f_lo, r.f_hi}, {r.mu_lo, r.mu_hi});
    ASSERT_FALSE(std::isnan(bound));
    double least = HUGE_VAL;
    for (const double mu : sweep(r.mu_lo, r.mu_hi, g, 60)) {
      for (const double f : sweep(r.f_lo, r.f_hi, g, 4)) {
        std::int64_t status = 0;
        const double c = levels.evaluate(m, f * mu, mu, status);
        ASSERT_GE(c, bound) << "m " << m << " f " << f << " mu " << mu << " in [" << r.mu_lo << ", "
                            << r.mu_hi << "] x [" << r.f_lo << ", " << r.f_hi << "]";
        least = std::min(least, c);
      }
    }
    if (r.mu_hi - r.mu_lo <= 1e-4 && r.f_lo == r.f_hi && least - bound < 1e-4) ++close;
  }
  // Narrow ranges are bounded to about GAMDIS's widening.
  EXPECT_GT(close, 200);
}

TEST(RangeBounds, CinfLowerBoundOverTotalsHoldsOverTheRange) {
  const AsymptoticTable t = AsymptoticTable::load(kData / kYmintableFile);
  std::mt19937_64 g(13);
  int close = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const SweptRange r = draw_range(g, trial, 54.6, trial % 3 == 0 ? 20000 : 400);
    const auto m = static_cast<std::int64_t>(r.f_lo * r.mu_lo *
                                             (0.6 + 0.8 * static_cast<double>(g() % 1000) / 1e3));
    const double bound = cinf_lower_bound(t, m, {r.f_lo, r.f_hi}, {r.mu_lo, r.mu_hi});
    ASSERT_FALSE(std::isnan(bound));
    double least = HUGE_VAL;
    for (const double mu : sweep(r.mu_lo, r.mu_hi, g, 60)) {
      for (const double f : sweep(r.f_lo, r.f_hi, g, 4)) {
        const double y = (static_cast<double>(m) - f * mu) / std::sqrt(mu * f);
        std::int64_t status = 0;
        const double c = t.evaluate(y, f, status);
        if (std::isnan(c)) continue;
        ASSERT_GE(c, bound) << "m " << m << " f " << f << " mu " << mu << " in [" << r.mu_lo << ", "
                            << r.mu_hi << "] x [" << r.f_lo << ", " << r.f_hi << "]";
        least = std::min(least, c);
      }
    }
    if (r.mu_hi - r.mu_lo <= 1e-4 && r.f_lo == r.f_hi && least - bound < 1e-9) ++close;
  }
  EXPECT_GT(close, 150);
}

TEST(RangeBounds, CriticalValueUpperBoundHoldsOnEveryTable) {
  const CriticalValueTables t = CriticalValueTables::load(kData);
  std::mt19937_64 g(17);
  std::uniform_real_distribution<double> u(0, 1);
  int close = 0;
  for (int trial = 0; trial < 1400; ++trial) {
    const double cl = trial % 7 == 0 ? 0.8 : trial % 7 == 1 ? 0.995 : 0.8 + 0.195 * u(g);
    const std::int64_t ifmin = 1 + trial % 7;
    // Tables 3 and 2 and their edges at 6, 12 and 54.5, then table 1.
    const double starts[] = {1.0, 5.99, 11.99, 54.49, 1.0 + 60 * u(g), 54.5 + 300 * u(g)};
    const double widths[] = {1e-7, 1e-3, 0.05, 2};
    const double mu_lo = starts[trial % 6];
    const double mu_hi = mu_lo + widths[(trial / 6) % 4];
    const double bound = critical_upper_bound(t, cl, ifmin, {mu_lo, mu_hi});
    ASSERT_LT(bound, HUGE_VAL) << cl << " " << ifmin << " " << mu_lo << " " << mu_hi;
    double most = -HUGE_VAL;
    for (const double mu : sweep(mu_lo, mu_hi, g, 200)) {
      CriticalValueError err = CriticalValueError::none;
      const double v = t.evaluate(cl, ifmin, mu, err);
      ASSERT_LE(v, bound) << "cl " << cl << " ifmin " << ifmin << " mu " << mu << " in [" << mu_lo
                          << ", " << mu_hi << "]";
      most = std::max(most, v);
    }
    if (mu_hi - mu_lo < 1e-6 && bound - most < 1e-9) ++close;
  }
  EXPECT_GT(close, 250);
  EXPECT_EQ(critical_upper_bound(t, 0.9, 0, {20, 21}), HUGE_VAL);
}

}  // namespace
}  // namespace gaplimit::tables
