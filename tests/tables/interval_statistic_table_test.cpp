/*
 * Checks table loading and lookup against values known in closed form. A fixture text is generated
 * from z_of, loaded through the normal reader, and y_of turns the same z into the expected answer,
 * so lookups on and between grid points can be compared directly. The suite shares one table of
 * 100 size columns, while the last test builds its own. Each evaluate call gives both a value and
 * a status, and the tests pin the two together.
 */
#include "gaplimit/tables/interval_statistic_table.h"

#include <gtest/gtest.h>

#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <memory>

#include "tests/tables/fixtures.h"

namespace gaplimit::tables {
namespace {

using testing::TempDir;

// z linear in the level value and in f: the bilinear lookup is exact, and so
// is its extrapolation below the first column.
double z_of(double c, double f) {
  return 1.0 + 2.0 * c + 0.5 * f;
}
// Closed solution of y = z + ln(g) * (1.7 + 0.3 * y), with y on both sides. At g = 1 the logarithm
// vanishes and y equals z.
double y_of(double c, double g) {
  const double lg = std::log(g);
  return (1.7 * lg + z_of(c, g)) / (1.0 - 0.3 * lg);
}

// Values pass through single precision (relative 6e-8 of about 3).
constexpr double kTol = 5e-7;

// Column i stands for size i / nf, so nf = 100 starts at 0.01 and nf = 10 at 0.1. The directory is
// local, so load must finish reading before the return.
IntervalStatisticTable load_fixture(std::int64_t nf) {
  TempDir dir;
  auto path = dir.write("y_vs_CLf.txt", testing::yvsclf_text(nf, [nf](int k, int i) {
                          return z_of(IntervalStatisticTable::level(k),
                                      static_cast<double>(i) / static_cast<double>(nf));
                        }));
  return IntervalStatisticTable::load(path);
}

class IntervalStatisticTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    table_ = std::make_unique<IntervalStatisticTable>(load_fixture(100));
  }
  static void TearDownTestSuite() { table_.reset(); }
  static std::unique_ptr<IntervalStatisticTable> table_;
};
std::unique_ptr<IntervalStatisticTable> IntervalStatisticTableTest::table_;

TEST_F(IntervalStatisticTableTest, LevelsAndSinglePrecisionReading) {
  // The level step changes at k = 176: 0.001 from 0.8 to 0.974, then 0.0001 from 0.975 to 0.9999.
  EXPECT_EQ(IntervalStatisticTable::level(1), 1 * 0.001 + 0.799);
  EXPECT_EQ(IntervalStatisticTable::level(175), 175 * 0.001 + 0.799);
  EXPECT_EQ(IntervalStatisticTable::level(176), 176 * 0.0001 + 0.9574);
  EXPECT_EQ(IntervalStatisticTable::level(425), 425 * 0.0001 + 0.9574);
  EXPECT_EQ(table_->header().hdr1, 0.8999999761581421);  // 0.90000 as a float
  EXPECT_EQ(table_->header().hdr2, -1.5);
  EXPECT_EQ(table_->nf(), 100);
  EXPECT_EQ(table_->z(1, 1), static_cast<double>(2.605f));  // 1 + 2 * 0.8 + 0.5 * 0.01
}

TEST_F(IntervalStatisticTableTest, TableLookupOverLevelsAndSizes) {
  for (double c : {0.8, 0.8005, 0.85, 0.9, 0.974, 0.9745, 0.975, 0.98, 0.99, 0.99985, 0.9999}) {
    for (double f : {0.01, 0.015, 0.5, 0.505, 0.999, 1.0}) {
      // Starting from -1, which no case expects, shows that evaluate really sets the status.
      std::int64_t status = -1;
      EXPECT_NEAR(table_->evaluate(c, f, status), y_of(c, f), kTol) << c << " " << f;
      EXPECT_EQ(status, 0);
    }
  }
}

TEST_F(IntervalStatisticTableTest, SmallIntervalsMoveToF0OrF0a) {
  struct Case {
    double cl, f;
    double c, g;  // working level and size
  };
  // Exponent (1/0.01 - 0.94) / (1/0.005 - 0.94) = 99.06 / 199.06, about 0.498. It takes 0.5 only
  // to about 0.71, under the lowest level 0.8, so that case moves to size 0.1 instead.
  const double e0 = (100.0 - 0.94) / (200.0 - 0.94);
  const Case cases[] = {
      {0.9, 0.005, std::pow(0.9, e0), 0.01},                             // about 0.9489
      {0.79999, 0.005, std::pow(0.79999, e0), 0.01},                     // below cbot at f0 >= 0.01
      {0.5, 0.005, std::pow(0.5, (10.0 - 0.94) / (200.0 - 0.94)), 0.1},  // f0 too low: f0a
  };
  for (const Case& c : cases) {
    std::int64_t status = -1;
    EXPECT_NEAR(table_->evaluate(c.cl, c.f, status), y_of(c.c, c.g), kTol) << c.cl;
    EXPECT_EQ(status, 1);
  }
  EXPECT_NEAR(std::pow(0.9, e0), 0.9489, 1e-4);
  EXPECT_NEAR(std::pow(0.5, (10.0 - 0.94) / (200.0 - 0.94)), 0.969, 1e-3);
}

TEST_F(IntervalStatisticTableTest, NormalApproximationAndStatusCodes) {
  // Status 2: -Phi^-1(t), t = CL^(0.051 / (1/f - 0.946)); Boost.Math is the oracle.
  const double t = std::pow(0.9, 0.051 / (1e6 - 0.946));
  std::int64_t status = -1;
  const double y = table_->evaluate(0.9, 1e-6, status);
  EXPECT_EQ(status, 2);
  EXPECT_NEAR(y, -boost::math::quantile(boost::math::normal(), t), 1e-8);
  EXPECT_NEAR(y, -5.7, 0.1);

  struct Case {
    double cl, f;
    std::int64_t status;
  };
  // The order of the checks matters: 0.5 fails with 5 at size 0.01, yet is answered at 0.005,
  // where the level is moved first. NaN must fail the range checks too, giving 3 for the level and
  // 4 for the size.
  const Case cases[] = {
      {0.99995, 0.5, 3}, {0.99995, 0.001, 3}, {0.9, 1.0000001, 4}, {0.79999, 0.5, 5},
      {0.5, 0.01, 5},    {0.9, 0.0, 6},       {0.0, 0.005, 6},     {0.9, -0.001, 6},
      {NAN, 0.5, 3},     {0.9, NAN, 4},       {-0.5, 0.005, 6},    {-0.5, 0.5, 5},
  };
  for (const Case& c : cases) {
    std::int64_t s = -1;
    EXPECT_EQ(table_->evaluate(c.cl, c.f, s), -10.0) << c.cl << " " << c.f;
    EXPECT_EQ(s, c.status) << c.cl << " " << c.f;
  }
}

TEST(IntervalStatisticTableColumns, FewColumnsExtrapolateBelowTheFirst) {
  const IntervalStatisticTable t = load_fixture(10);
  for (double f : {0.01, 0.05, 0.1, 0.55, 1.0}) {
    std::int64_t status = -1;
    EXPECT_NEAR(t.evaluate(0.95, f, status), y_of(0.95, f), kTol) << f;
  }
  // With constant z and size 1 the result is z itself. A header claiming 101 columns over values
  // for 10 must throw.
  std::vector<double> z(425 * 10, 1.25);
  IntervalStatisticTable built({0, 0, 0, 10, 0, 0}, z);
  std::int64_t status = -1;
  EXPECT_NEAR(built.evaluate(0.9, 1.0, status), 1.25, 1e-15);
  EXPECT_THROW(IntervalStatisticTable({0, 0, 0, 101, 0, 0}, z), std::invalid_argument);
}

}  // namespace
}  // namespace gaplimit::tables
