// The bounds of Cinf and of the critical value over a range, on the committed
// tables of data/: at every point of the range the plain evaluation lies on
// the bound's side of it, the bound is close where the range is narrow, and it
// says nothing (NaN) where the form it bounds does not answer the whole range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>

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

}  // namespace
}  // namespace gaplimit::tables
