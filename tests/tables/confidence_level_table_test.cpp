#include "gaplimit/tables/confidence_level_table.h"

#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "gaplimit/numerics/incomplete_gamma.h"
#include "gaplimit/tables/confidence_levels.h"
#include "tests/tables/fixtures.h"

namespace gaplimit::tables {

// The parameters as ctest lists them (beside the test's name).
void PrintTo(const ConfidenceLevelParams& p, std::ostream* os) {
  *os << "mt " << p.mt << ", nm " << p.nm << ", s " << p.s << ", max_levels " << p.max_levels;
}

namespace {

using testing::TempDir;

// P(N > m) for N ~ Poisson(mu), to check that GAMDIS(mu, m + 1) is the
// Poisson bound; where the exact value of the end point matters, the tests
// use GAMDIS itself, as the routine must.
double plim(std::int64_t m, double mu) {
  return boost::math::gamma_p(static_cast<double>(m) + 1.0, mu);
}

double level(const ConfidenceLevelParams& p, std::int64_t k) {
  return p.mt == kFineParams.mt ? 0.02 * static_cast<double>(k) + 0.02
                                : 0.04 * static_cast<double>(k);
}

// The linear fixture: xcl = a_m + cllev(k) + ln mugrid(i), so that between
// the levels the confidence level is exactly x - a_m - ln mu at any mu.
double a_of(std::int64_t m) {
  return 0.01 + 0.001 * static_cast<double>(m);
}

// A value as the file holds it: five decimals, and single precision in the
// fine table (strtof rounds once, as the reader does).
double as_written(double v, bool fine) {
  std::string text = testing::fixed(v, 9, 5);
  return fine ? static_cast<double>(std::strtof(text.c_str(), nullptr))
              : std::strtod(text.c_str(), nullptr);
}

ConfidenceLevelData linear_data(const ConfidenceLevelParams& p) {
  const bool fine = p.mt == kFineParams.mt;
  ConfidenceLevelData d(p);
  for (std::int64_t k = 1; k <= p.max_levels; ++k) {
    d.cllev[static_cast<std::size_t>(k - 1)] = as_written(level(p, k), fine);
  }
  for (std::int64_t i = 1; i <= p.nm; ++i) {
    const double mu = as_written(d.grid_mu(i), fine);
    d.mugrid[static_cast<std::size_t>(i - 1)] = mu;
    for (std::int64_t m = 0; m <= p.mt; ++m) {
      std::int64_t n = 0;
      while (n < p.max_levels && level(p, n + 1) < plim(m, mu)) ++n;
      d.count(m, i) = n;
      for (std::int64_t k = 1; k <= n; ++k) {
        d.x(m, k, i) = as_written(a_of(m) + level(p, k) + std::log(mu), fine);
      }
    }
  }
  return d;
}

class ConfidenceLevelTableTest : public ::testing::TestWithParam<ConfidenceLevelParams> {
 protected:
  static void SetUpTestSuite() {
    TempDir dir;
    coarse_ = std::make_unique<ConfidenceLevelTable>(ConfidenceLevelTable::load_coarse(
        dir.write("CLtable.txt", testing::cltable_text(linear_data(kCoarseParams)))));
    fine_ = std::make_unique<ConfidenceLevelTable>(ConfidenceLevelTable::load_fine(
        dir.write("CLtableNew.txt", testing::cltable_text(linear_data(kFineParams)))));
  }
  static void TearDownTestSuite() {
    coarse_.reset();
    fine_.reset();
  }
  const ConfidenceLevelTable& table() const {
    return GetParam().mt == kFineParams.mt ? *fine_ : *coarse_;
  }
  static std::unique_ptr<ConfidenceLevelTable> coarse_;
  static std::unique_ptr<ConfidenceLevelTable> fine_;
};
std::unique_ptr<ConfidenceLevelTable> ConfidenceLevelTableTest::coarse_;
std::unique_ptr<ConfidenceLevelTable> ConfidenceLevelTableTest::fine_;

// Five written decimals (and single precision) of x, seen through a slope of 1.
constexpr double kTol = 2e-5;

TEST_P(ConfidenceLevelTableTest, LoadedFileEqualsTheValuesWritten) {
  const ConfidenceLevelParams p = GetParam();
  const ConfidenceLevelTable built(linear_data(p));
  const ConfidenceLevelData& got = table().data();
  EXPECT_EQ(got.cllev, built.data().cllev);
  EXPECT_EQ(got.mugrid, built.data().mugrid);
  EXPECT_EQ(got.nlev, built.data().nlev);
  for (std::int64_t i = 1; i <= p.nm; ++i) {
    EXPECT_EQ(table().logmu(i), std::log(got.mugrid[static_cast<std::size_t>(i - 1)]));
    for (std::int64_t m = 0; m <= p.mt; ++m) {
      for (std::int64_t k = 1; k <= got.count(m, i); ++k) {
        ASSERT_EQ(got.x(m, k, i), built.data().x(m, k, i)) << m << " " << k << " " << i;
      }
    }
  }
}

TEST_P(ConfidenceLevelTableTest, BetweenLevelsTheParabolaReproducesTheLine) {
  const ConfidenceLevelParams p = GetParam();
  const ConfidenceLevelData& d = table().data();
  for (std::int64_t m : {0, 1, 2, 5, 17, 50}) {
    if (m > p.mt) continue;
    // Grid values, points between them, and the ends of the grid.
    for (double u : {0.0, 0.37, 0.5, 1.0, 7.25, 13.0, 19.9, 27.5, 33.0, 39.9}) {
      const double L = u / p.s;
      const double mu = std::exp(L);
      if (!(mu < d.mugrid[static_cast<std::size_t>(p.nm - 1)])) continue;
      const auto i = static_cast<std::int64_t>(u) + 1;
      const std::int64_t n = std::min(d.count(m, i), d.count(m, i + 1));
      if (n < 3) continue;
      // x from the first level to level n - 1, where no window reaches (mu, plim).
      const double lo = a_of(m) + level(p, 1) + L;
      const double hi = a_of(m) + level(p, n - 1) + L;
      for (double t : {0.0, 0.1, 0.5, 0.77, 1.0}) {
        const double x = lo + t * (hi - lo);
        std::int64_t status = -1;
        EXPECT_NEAR(table().evaluate(m, x, mu, status), x - a_of(m) - L, kTol)
            << "m=" << m << " mu=" << mu << " x=" << x;
        EXPECT_EQ(status, 0);
      }
      // Below the first point: the line through points 1 and 2, then 0.
      std::int64_t status = -1;
      EXPECT_NEAR(table().evaluate(m, lo - 0.5 * level(p, 1), mu, status), 0.5 * level(p, 1), kTol);
      EXPECT_EQ(table().evaluate(m, lo - 2.0 * level(p, 1), mu, status), 0.0);
    }
  }
}

TEST_P(ConfidenceLevelTableTest, StatusCodesAndBounds) {
  const ConfidenceLevelParams p = GetParam();
  const double top = table().data().mugrid[static_cast<std::size_t>(p.nm - 1)];
  struct Case {
    std::int64_t m;
    double x, mu;
    double value;  // NAN: plim(m, mu)
    std::int64_t status;
  };
  const Case cases[] = {
      {0, 0.1, -0.5, -1.0, 2},
      {-1, 0.5, 5.0, -1.0, 2},  // E1
      {0, 0.0, 0.0, 0.0, 0},
      {0, 0.1, 0.0, 1.0, 0},  // E2, E3 at mu = 0
      {2, 5.0001, 5.0, 1.0, 0},
      {2, -1.0, 5.0, 0.0, 0},  // E2, E3
      {2, 0.3, 0.99, NAN, 1},
      {2, 0.3, 0.5, NAN, 1},  // E4: mu below 1
      {p.mt + 1, 3.0, 5.0, NAN, 1},
      {1, 3.0, top, NAN, 1},  // E4: m, top of the grid
      {1, 4.999995, 5.0, NAN, 0},
      {1, 5.00004, 5.0, NAN, 0},                     // E7: x near mu
      {p.mt, 0.5, 1.0, table().data().cllev[1], 1},  // E6: no levels
      {0, 0.3, NAN, -1.0, 2},                        // NaN is no expectation
  };
  for (const Case& c : cases) {
    std::int64_t status = -1;
    const double got = table().evaluate(c.m, c.x, c.mu, status);
    // The Poisson bound is exactly GAMDIS's value (itself accurate to about
    // 1e-6, by its single-precision series constants).
    if (std::isnan(c.value)) {
      EXPECT_EQ(got, GAMDIS(c.mu, static_cast<double>(c.m) + 1.0)) << c.m << " " << c.mu;
      EXPECT_NEAR(got, plim(c.m, c.mu), 2e-6) << c.m << " " << c.mu;
    } else {
      EXPECT_EQ(got, c.value) << c.m << " " << c.x << " " << c.mu;
    }
    EXPECT_EQ(status, c.status) << c.m << " " << c.x << " " << c.mu;
  }
  // mu = 1 exactly and the largest mu that reaches the coarse table answer
  // from the table.
  for (double mu : {1.0, 12.0, 54.5}) {
    if (!(mu < top)) continue;
    std::int64_t status = -1;
    const double x = a_of(0) + level(p, 2) + std::log(mu);
    EXPECT_NEAR(table().evaluate(0, x, mu, status), level(p, 2), kTol) << mu;
    EXPECT_EQ(status, 0);
  }
}

TEST_P(ConfidenceLevelTableTest, SuppliedPoissonBoundGivesIdenticalResults) {
  for (std::int64_t m : {0, 3, 5, 40, 60}) {
    for (double mu : {0.5, 1.0, 3.3, 11.9, 30.0, 60.0}) {
      for (double f : {0.0, 0.05, 0.3, 0.7, 0.999995, 1.0}) {
        std::int64_t s1 = -1, s2 = -1;
        const double p = GAMDIS(mu, static_cast<double>(m) + 1.0);
        const double v1 = table().evaluate(m, f * mu, mu, s1);
        const double v2 = table().evaluate(m, f * mu, mu, p, s2);
        EXPECT_EQ(std::isnan(v1) ? 0.0 : v1, std::isnan(v2) ? 0.0 : v2);
        EXPECT_EQ(s1, s2);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CoarseAndFine, ConfidenceLevelTableTest,
                         ::testing::Values(kCoarseParams, kFineParams),
                         [](const ::testing::TestParamInfo<ConfidenceLevelParams>& param_info) {
                           return std::string(param_info.param.mt == kFineParams.mt ? "Fine"
                                                                                    : "Coarse");
                         });

TEST(ConfidenceLevelFine, LevelsAreHeldInSinglePrecision) {
  TempDir dir;
  const ConfidenceLevelTable t = ConfidenceLevelTable::load_fine(
      dir.write("CLtableNew.txt", testing::cltable_text(linear_data(kFineParams))));
  EXPECT_EQ(t.data().cllev[43], 0.8999999761581421);  // written 0.90000
  EXPECT_EQ(t.data().cllev[1], static_cast<double>(0.06f));
  std::int64_t status = -1;
  EXPECT_EQ(t.evaluate(5, 0.5, 1.0, status), static_cast<double>(0.06f));  // E6 answers cllev(2)
  EXPECT_EQ(status, 1);
}

// A hand-made cell at mu = 1 (i = 1, 2; ln mu = 0, no mu interpolation) with
// dyadic x values, so that every window and the tie are exact: the expected
// value is the Lagrange parabola through the named points.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfidenceLevelData d(kCoarseParams);
    for (std::int64_t k = 1; k <= 22; ++k) {
      d.cllev[static_cast<std::size_t>(k - 1)] = 0.04 * static_cast<double>(k);
    }
    for (std::int64_t i = 1; i <= 41; ++i) d.mugrid[static_cast<std::size_t>(i - 1)] = d.grid_mu(i);
    const std::vector<double> x0 = {0.03125, 0.0625, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75};
    const std::vector<double> x1 = {0.25, 0.5};
    for (std::int64_t i : {1, 2}) {
      d.count(0, i) = 8;
      d.count(1, i) = 2;
      for (std::int64_t k = 1; k <= 8; ++k) d.x(0, k, i) = x0[static_cast<std::size_t>(k - 1)];
      for (std::int64_t k = 1; k <= 2; ++k) d.x(1, k, i) = x1[static_cast<std::size_t>(k - 1)];
    }
    table_ = std::make_unique<ConfidenceLevelTable>(d);
    points0_ = x0;
    points0_.push_back(1.0);
    points1_ = x1;
    points1_.push_back(1.0);
  }
  // The value through points a, a+1, a+2 (1-based; the last point is (1, plim)).
  static double through(const std::vector<double>& xs, std::int64_t m, std::size_t a, double x,
                        bool linear = false) {
    auto c = [&](std::size_t k) {
      return k == xs.size() ? GAMDIS(1.0, static_cast<double>(m) + 1.0)
                            : 0.04 * static_cast<double>(k);
    };
    const long double X = x;
    if (linear) {
      return static_cast<double>(c(a) + (X - xs[a - 1]) * (c(a + 1) - c(a)) / (xs[a] - xs[a - 1]));
    }
    long double sum = 0;
    for (std::size_t p = a; p < a + 3; ++p) {
      long double term = c(p);
      for (std::size_t q = a; q < a + 3; ++q) {
        if (q != p) term *= (X - xs[q - 1]) / (static_cast<long double>(xs[p - 1]) - xs[q - 1]);
      }
      sum += term;
    }
    return static_cast<double>(sum);
  }
  std::unique_ptr<ConfidenceLevelTable> table_;
  std::vector<double> points0_, points1_;
};

TEST_F(WindowTest, PointsChosenForEachPlaceOfX) {
  struct Case {
    double x;
    std::size_t a;
    bool linear;
  };
  const Case cases[] = {
      {0.015625, 1, true},                       // below the first point: the line through 1 and 2
      {0.046875, 1, false},                      // up to the second point: 1, 2, 3
      {0.0625, 1, false},   {0.1875, 2, false},  // nearer the lower end of 2..5
      {0.21875, 2, false},                       // halfway: the lower window
      {0.234375, 3, false},                      // nearer the upper end
      {0.25, 3, false},     {0.8, 7, false},     // beyond the last level: 7, 8 and (mu, plim)
  };
  for (const Case& c : cases) {
    std::int64_t status = -1;
    EXPECT_NEAR(table_->evaluate(0, c.x, 1.0, status), through(points0_, 0, c.a, c.x, c.linear),
                1e-15)
        << c.x;
    EXPECT_EQ(status, 0);
  }
  // Two levels: above the second point the parabola runs through 1, 2 and (mu, plim).
  std::int64_t status = -1;
  EXPECT_NEAR(table_->evaluate(1, 0.75, 1.0, status), through(points1_, 1, 1, 0.75), 1e-15);
  // The tie is real: the upper window gives another value.
  EXPECT_GT(std::abs(through(points0_, 0, 2, 0.21875) - through(points0_, 0, 3, 0.21875)), 1e-3);
}

TEST(ConfidenceLevelClamp, ParabolaAbovePlimIsLowered) {
  ConfidenceLevelData d(kCoarseParams);
  d.cllev[0] = 0.3;
  d.cllev[1] = 0.62;
  for (std::int64_t i = 1; i <= 41; ++i) d.mugrid[static_cast<std::size_t>(i - 1)] = d.grid_mu(i);
  for (std::int64_t i : {1, 2}) {
    d.count(0, i) = 2;
    d.x(0, 1, i) = 0.5;
    d.x(0, 2, i) = 0.625;
  }
  const ConfidenceLevelTable t(d);
  // Through (0.5, 0.3), (0.625, 0.62), (1, plim): above plim near x = 0.8.
  const double p = GAMDIS(1.0, 1.0);
  const long double x = 0.8;
  const long double lag = 0.3L * (x - 0.625) * (x - 1) / ((0.5 - 0.625) * (0.5 - 1)) +
                          0.62L * (x - 0.5) * (x - 1) / ((0.625 - 0.5) * (0.625 - 1)) +
                          p * (x - 0.5) * (x - 0.625) / ((1 - 0.5) * (1 - 0.625));
  ASSERT_GT(lag, p);
  std::int64_t status = -1;
  EXPECT_NEAR(t.evaluate(0, 0.8, 1.0, status), p, 1e-15);
  EXPECT_EQ(status, 0);
}

TEST(ConfidenceLevels, RoutesToTheFineTableForFewEventsAndSmallMu) {
  // Two tables that give different values: the coarse x values shrunk by 10%.
  auto make = [](const ConfidenceLevelParams& p, double scale) {
    ConfidenceLevelData d = linear_data(p);
    for (double& x : d.xcl) x *= scale;
    return std::make_shared<const ConfidenceLevelTable>(d);
  };
  auto fine = make(kFineParams, 1.0);
  auto coarse = make(kCoarseParams, 0.9);
  const ConfidenceLevels on(fine, coarse);
  const ConfidenceLevels off(nullptr, coarse);
  struct Case {
    std::int64_t m;
    double mu;
    bool fine;
  };
  const Case cases[] = {{5, 12.0, true}, {0, 1.5, true},    {5, 12.0001, false},
                        {6, 3.0, false}, {-1, 30.0, false}, {-1, 5.0, true}};
  for (const Case& c : cases) {
    const double x = 0.4 * c.mu;
    std::int64_t s1 = -1, s2 = -1, s3 = -1;
    const ConfidenceLevelTable& want = c.fine ? *fine : *coarse;
    EXPECT_EQ(on.evaluate(c.m, x, c.mu, s1), want.evaluate(c.m, x, c.mu, s2)) << c.m << " " << c.mu;
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(off.evaluate(c.m, x, c.mu, s3), coarse->evaluate(c.m, x, c.mu, s2));
  }
  std::int64_t status = -1;
  EXPECT_EQ(on.evaluate(-1, 3.0, 30.0, status), -1.0);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(on.evaluate(-1, 3.0, 5.0, status), -1.0);
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace gaplimit::tables
