/*
 * Checks AsymptoticTable against a generated table whose values form a plane in (z, f), so
 * bilinear interpolation has an exact answer to compare with. Tests pick a z, turn it into the y
 * that evaluate takes through y_of, and expect the plane's value back. One table, loaded before
 * the first fixture test and only read afterwards, serves the interpolation, power-law and status
 * checks; the header test makes its own small tables.
 */
#include "gaplimit/tables/asymptotic_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/tables/fixtures.h"

namespace gaplimit::tables {
namespace {

using testing::TempDir;

// Rows z = -5 + 0.2 k (k = 1..50), columns f = i/100; the values are a plane
// in (z, f) except row 1, which must never be consulted.
double plane(double z, double f) {
  return 0.5 - 0.05 * z + 0.2 * f;
}
constexpr double kTol = 2e-7;  // single precision of values below 1

// Inverts z = y (1 - 0.3 ln f) - 1.7 ln f, so a test can aim at a chosen z. At f = 1 the logarithm
// vanishes and y equals z.
double y_of(double z, double f) {
  const double L = std::log(f);
  return (z + 1.7 * L) / (1.0 - 0.3 * L);
}

class AsymptoticTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TempDir dir;
    auto path =
        dir.write("ymintable.txt", testing::ymintable_text(-5.0, 5.0, 100, 50, [](int k, int i) {
                    // Row 1 lies at z = -4.8, where the plane is 0.74 + 0.2 f; 9.0 is so far off
                    // that any weight on this row breaks the tolerance.
                    return k == 1 ? 9.0 : plane(-5.0 + 0.2 * k, i / 100.0);
                  }));
    table_ = std::make_unique<AsymptoticTable>(AsymptoticTable::load(path));
  }
  static void TearDownTestSuite() { table_.reset(); }
  static std::unique_ptr<AsymptoticTable> table_;
};
std::unique_ptr<AsymptoticTable> AsymptoticTableTest::table_;

TEST_F(AsymptoticTableTest, BilinearInsideTheTable) {
  EXPECT_EQ(table_->nf(), 100);
  EXPECT_EQ(table_->nz(), 50);
  EXPECT_DOUBLE_EQ(table_->dz(), 0.2);
  // Just above zlo (rows 2 and 3 extrapolate), rows, midpoints, and zhi.
  for (double z : {-4.99, -4.8, -4.6, -4.5, 0.0, 0.1, 4.9, 5.0}) {
    for (double f : {0.01, 0.015, 0.5, 0.995, 1.0}) {
      std::int64_t status = -1;
      EXPECT_NEAR(table_->evaluate(y_of(z, f), f, status), plane(z, f), kTol) << z << " " << f;
      EXPECT_EQ(status, 0);
    }
  }
  // Takes z directly, without the y conversion; -4.7 lies between rows 1 and 2, so this too
  // extrapolates from rows 2 and 3.
  EXPECT_NEAR(table_->interpolate(-4.7, 0.25), plane(-4.7, 0.25), kTol);
}

TEST_F(AsymptoticTableTest, PowerLawBelowF0) {
  for (double f : {0.005, 0.001, 1e-10}) {
    std::int64_t status = -1;
    // z is computed with ln 0.01; the value at f = 0.01 is raised to the power.
    const double z = 1.5;
    // The exponent is 1 at f = 0.01, which joins the law to the table. At f = 0.005 it is 199.06 /
    // 99.06 = 2.01, turning 0.427 into about 0.181.
    const double want = std::pow(plane(z, 0.01), (1.0 / f - 0.94) / (100.0 - 0.94));
    EXPECT_NEAR(table_->evaluate(y_of(z, 0.01), f, status), want, kTol * 200) << f;
    EXPECT_EQ(status, 1);
  }
}

TEST_F(AsymptoticTableTest, StatusCodesOutsideTheTable) {
  struct Case {
    double y, f;
    double value;
    std::int64_t status;
  };
  // f is checked at both ends: 9e-11 is refused, while the power-law test accepts 1e-10. For f =
  // 0.005 the z limits still apply, with z taken at f = 0.01, and their status replaces 1.
  const Case cases[] = {
      {0.0, 1.0000001, 1.0, 4},
      {0.0, 0.0, 1.0, 5},
      {0.0, 9e-11, 1.0, 5},
      {0.0, -0.5, 1.0, 5},
      {y_of(-5.01, 0.5), 0.5, 1.0, 2},
      {y_of(5.01, 0.5), 0.5, 0.0, 3},
      {y_of(-5.01, 0.01), 0.005, 1.0, 2},
      {y_of(5.01, 0.01), 0.005, 0.0, 3},
  };
  for (const Case& c : cases) {
    std::int64_t status = -1;
    EXPECT_EQ(table_->evaluate(c.y, c.f, status), c.value) << c.y << " " << c.f;
    EXPECT_EQ(status, c.status) << c.y << " " << c.f;
  }
}

TEST(AsymptoticTableHeader, RealsPassThroughSinglePrecision) {
  TempDir dir;
  auto path = dir.write("ymintable.txt",
                        testing::ymintable_text(-4.9, 6.3, 2, 3, [](int, int) { return 0.5; }));
  const AsymptoticTable t = AsymptoticTable::load(path);
  EXPECT_EQ(t.zlo(), static_cast<double>(-4.9f));
  EXPECT_EQ(t.zhi(), static_cast<double>(6.3f));
  EXPECT_EQ(t.value(2, 2), static_cast<double>(0.5f));

  AsymptoticTable built({-1.0, 1.0, 0, 2, 3, 0}, std::vector<double>(6, 0.25));
  std::int64_t status = -1;
  // With f = 1, z = y = 0 is inside [-1, 1], and a constant table must return its constant
  // exactly.
  EXPECT_EQ(built.evaluate(0.0, 1.0, status), 0.25);
  // Equal z limits would leave no spacing between rows, so the constructor must throw.
  EXPECT_THROW(AsymptoticTable({1.0, 1.0, 0, 2, 3, 0}, std::vector<double>(6, 0.25)),
               std::invalid_argument);
}

}  // namespace
}  // namespace gaplimit::tables
