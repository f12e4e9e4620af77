#include "gaplimit/tables/critical_value_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "tests/tables/fixtures.h"

namespace gaplimit::tables {
namespace {

using testing::TempDir;

// Fixture values, linear in the level index k, the column j and the record
// (or log2 mu), so that every interpolation is exact and extrapolation too.
// They fall below CL at the high levels, where CMaxinf must answer CL.
double value1(int k, int j, int i) {
  return 1.9 - 0.025 * k + 0.001 * j + 0.01 * i;
}
double value2(int k, int j, int c) {
  return 1.5 - 0.015 * k + 0.001 * j + 0.0002 * c;
}
double value3(int k, int c) {
  return 1.3 - 0.005 * k + 0.0002 * c;
}
double asym_a(int k, int j) {
  return 1.1 + 0.002 * k + 0.001 * j;
}
double asym_b(int k, int /*j*/) {
  return -0.5 + 0.01 * k;
}

// The level index as a real number: cllev(k) = 0.795 + 0.005 k and
// cllev3(k) = 0.7975 + 0.0025 k.
double kappa(double cl) {
  return (cl - 0.795) / 0.005;
}
double kappa3(double cl) {
  return (cl - 0.7975) / 0.0025;
}

// Table 1 at mu = 32 * 2^(i-1): linear in ln mu.
double expected1(double cl, int j, double mu) {
  return std::max(1.9 - 0.025 * kappa(cl) + 0.001 * j + 0.01 * (std::log2(mu) - 4.0), cl);
}
double expected_asym(double cl, int j, double mu) {
  const double k = kappa(cl);
  return std::max(1.1 + 0.002 * k + 0.001 * j + (-0.5 + 0.01 * k) / std::sqrt(mu), cl);
}
// Tables 2 and 3 at a (fractional) record c.
double expected2(double cl, int j, double c) {
  return std::max(1.5 - 0.015 * kappa(cl) + 0.001 * j + 0.0002 * c, cl);
}
double expected3(double cl, double c) {
  return std::max(1.3 - 0.005 * kappa3(cl) + 0.0002 * c, cl);
}

const std::vector<double> kMus = {32, 64, 128, 256, 512, 1024, 2048, 4096};

testing::CMaxfSpec table1_spec(bool asymptotic) {
  testing::CMaxfSpec s;
  s.mus = kMus;
  s.value = value1;
  s.asymptotic = asymptotic;
  s.a = asym_a;
  s.b = asym_b;
  return s;
}

void write_all(const TempDir& dir, const testing::CMaxfSpec& fixture, int low_records = 730,
               int new_records = 840) {
  dir.write("CMaxf.txt", testing::cmaxf_text(fixture));
  dir.write("CMaxfLow.txt", testing::cmaxflow_text(40, 7, low_records, value2));
  dir.write("CMaxflowNew.txt", testing::cmaxflownew_text(new_records, value3));
}

class CriticalValueTablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    write_all(*dir_, table1_spec(true));
    tables_ = std::make_unique<CriticalValueTables>(CriticalValueTables::load(dir_->path()));
  }
  static void TearDownTestSuite() {
    tables_.reset();
    dir_.reset();
  }
  static double eval(double cl, std::int64_t j, double mu,
                     const CriticalValueTables& t = *tables_) {
    CriticalValueError err;
    double v = t.evaluate(cl, j, mu, err);
    EXPECT_EQ(err, CriticalValueError::none) << cl << " " << j << " " << mu;
    return v;
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<CriticalValueTables> tables_;
};
std::unique_ptr<TempDir> CriticalValueTablesTest::dir_;
std::unique_ptr<CriticalValueTables> CriticalValueTablesTest::tables_;

constexpr double kTol = 1e-12;
const double kLevels[] = {0.8025, 0.81, 0.9, 0.95, 0.985, 0.9951, 0.997};

TEST_F(CriticalValueTablesTest, Table3AtRecordsAndMidpointsUpToMu12) {
  // Records beyond 112 (level 1 is forced to 0.8 below) and the grid ends.
  for (int c : {1, 113, 200, 400, 600, 832, 833}) {
    for (double cl : kLevels) {
      const double mu = CriticalValueData::table3_mu(c);
      EXPECT_NEAR(eval(cl, 3, mu), expected3(cl, c), kTol) << cl << " c=" << c;
      if (c < 833) {
        const double mid =
            (CriticalValueData::table3_mu(c) + CriticalValueData::table3_mu(c + 1)) / 2;
        EXPECT_NEAR(eval(cl, 5, mid), expected3(cl, c + 0.5), kTol) << cl << " c=" << c + 0.5;
      }
    }
  }
  EXPECT_NEAR(eval(0.9, 1, 12.0), expected3(0.9, 833), kTol);  // the last mu of table 3
  EXPECT_EQ(eval(0.9, 1, 1.59), 0.0);                          // below 1.6: 0, not CL
  EXPECT_EQ(eval(0.9, 1, -3.0), 0.0);
}

TEST_F(CriticalValueTablesTest, Table3LevelOneIsForcedTo08) {
  const CriticalValueData& d = tables_->data();
  for (int c = 1; c <= 114; ++c) {
    const double want = (c >= 2 && c <= 112) ? 0.8 : value3(1, c);
    EXPECT_NEAR(d.t3(1, c), want, kTol) << c;
  }
  // Halfway between level 1 (forced) and level 2.
  const double cl = 0.80125;
  EXPECT_NEAR(eval(cl, 1, CriticalValueData::table3_mu(50)), 0.5 * 0.8 + 0.5 * value3(2, 50), kTol);
  EXPECT_EQ(d.nmu3, 840);
  EXPECT_EQ(d.ntable2, 730);
}

TEST_F(CriticalValueTablesTest, Table2AboveMu12AtRecordsAndMidpoints) {
  // Records 297 (mu 12, then answered by table 3) to 722 (mu 54.5).
  for (int c : {298, 400, 500, 721, 722}) {
    for (double cl : kLevels) {
      if (cl > 0.995) continue;
      for (int j : {1, 4, 7}) {
        const double mu = CriticalValueData::table2_mu(c);
        EXPECT_NEAR(eval(cl, j, mu), expected2(cl, j, c), kTol) << cl << " c=" << c;
        if (c < 722) {
          const double mid = (mu + CriticalValueData::table2_mu(c + 1)) / 2;
          EXPECT_NEAR(eval(cl, j, mid), expected2(cl, j, c + 0.5), kTol) << cl << " c=" << c;
        }
      }
    }
  }
  EXPECT_NEAR(eval(0.9, 2, 12.05), expected2(0.9, 2, 297.5), kTol);
  EXPECT_NEAR(eval(0.9, 2, 54.5), expected2(0.9, 2, 722), kTol);
}

TEST_F(CriticalValueTablesTest, Table2AnswersFromMu16WhenTable3IsOff) {
  auto off = CriticalValueTables::load(dir_->path(), {true, false});
  // Each piece of the grid, its joints, and its first record.
  for (int c : {1, 2, 100, 176, 177, 178, 250, 296, 297, 298, 722}) {
    for (double cl : {0.8, 0.9, 0.95}) {
      EXPECT_NEAR(eval(cl, 6, CriticalValueData::table2_mu(c), off), expected2(cl, 6, c), kTol)
          << cl << " c=" << c;
    }
  }
  EXPECT_NEAR(eval(0.9, 1, 3.0, off), expected2(0.9, 1, 57), kTol);
  EXPECT_NEAR(eval(0.9, 1, 1.6, off), expected2(0.9, 1, 1), kTol);
  EXPECT_EQ(eval(0.9, 1, 1.59, off), 0.0);
}

TEST_F(CriticalValueTablesTest, Table1InterpolatesInLnMuAndAsymptoticFormBeyond) {
  for (double mu : {54.6, 60.0, 64.0, 65.0, 128.0, 200.0, 256.0, 300.0, 512.0, 600.0, 1024.0,
                    1500.0, 2048.0, 3000.0, 4096.0}) {
    for (double cl : {0.8, 0.83, 0.9, 0.95, 0.99, 0.995}) {
      for (int j : {1, 7}) {
        EXPECT_NEAR(eval(cl, j, mu), expected1(cl, j, mu), kTol) << cl << " " << mu;
      }
    }
  }
  for (double mu : {4096.5, 5000.0, 1e6}) {
    EXPECT_NEAR(eval(0.9, 3, mu), expected_asym(0.9, 3, mu), kTol) << mu;
  }
  // Without table 2 the first two mu values extrapolate below mugrid(1).
  auto no2 = CriticalValueTables::load(dir_->path(), {false, false});
  for (double mu : {2.0, 16.0, 20.0, 32.0, 40.0}) {
    EXPECT_NEAR(eval(0.9, 2, mu, no2), expected1(0.9, 2, mu), kTol) << mu;
  }
}

TEST_F(CriticalValueTablesTest, LowestLevelIndexIsRaisedToOne) {
  // k = 0 is raised to 1: a linear extrapolation below the first level, then
  // raised to at least CL.
  EXPECT_NEAR(eval(0.797, 1, 20.0), expected2(0.797, 1, 377), kTol);
  EXPECT_NEAR(eval(0.7901, 1, 100.0), expected1(0.7901, 1, 100.0), kTol);
  EXPECT_NEAR(eval(0.796, 1, 5.0), expected3(0.796, 273), kTol);
}

TEST_F(CriticalValueTablesTest, IfminAndClOutsideTheTablesAreReported) {
  struct Case {
    double cl;
    std::int64_t ifmin;
    double mu;
    CriticalValueError err;
  };
  const Case cases[] = {
      {0.9, 0, 20.0, CriticalValueError::ifmin},   {0.9, 8, 20.0, CriticalValueError::ifmin},
      {0.9, 8, 1.0, CriticalValueError::ifmin},    {0.9951, 1, 20.0, CriticalValueError::cl},
      {0.995, 1, 20.0, CriticalValueError::none},  {0.79, 1, 20.0, CriticalValueError::cl},
      {0.9951, 1, 12.0, CriticalValueError::none}, {0.9975, 1, 12.0, CriticalValueError::cl},
      {0.7949, 1, 5.0, CriticalValueError::cl},    {0.7951, 1, 5.0, CriticalValueError::none},
      {NAN, 1, 5.0, CriticalValueError::cl},       {NAN, 1, 20.0, CriticalValueError::cl},
      {0.9, 7, NAN, CriticalValueError::none},
  };
  for (const Case& c : cases) {
    CriticalValueError err;
    double v = tables_->evaluate(c.cl, c.ifmin, c.mu, err);
    EXPECT_EQ(err, c.err) << c.cl << " " << c.ifmin << " " << c.mu;
    if (c.err != CriticalValueError::none) {
      EXPECT_EQ(v, 0.0);
    }
  }
  EXPECT_NEAR(eval(0.995, 1, 20.0), expected2(0.995, 1, 377), kTol);
}

TEST_F(CriticalValueTablesTest, AsymptoticRecordVariants) {
  TempDir dir;
  // No asymptotic record: the value at the last tabulated mu holds beyond it.
  write_all(dir, table1_spec(false));
  auto none = CriticalValueTables::load(dir.path());
  EXPECT_EQ(none.data().a(1, 1), 0.0);
  EXPECT_NEAR(eval(0.9, 2, 1e5, none), expected1(0.9, 2, 4096.0), kTol);

  // A record that starts with 0 counts as absent.
  auto fixture = table1_spec(true);
  fixture.a = [](int k, int j) { return k == 1 && j == 1 ? 0.0 : asym_a(k, j); };
  write_all(dir, fixture);
  EXPECT_NEAR(eval(0.9, 2, 1e5, CriticalValueTables::load(dir.path())), expected1(0.9, 2, 4096.0),
              kTol);

  // A record cut short by the end of the file keeps what was read: column 1
  // whole (80 values) and the first 10 pairs of column 2.
  fixture = table1_spec(true);
  fixture.asymptotic_values = 100;
  write_all(dir, fixture);
  auto cut = CriticalValueTables::load(dir.path());
  EXPECT_NEAR(eval(0.9, 1, 1e5, cut), expected_asym(0.9, 1, 1e5), kTol);
  EXPECT_NEAR(cut.data().a(10, 2), asym_a(10, 2), kTol);
  EXPECT_EQ(cut.data().a(11, 2), 0.0);

  // The asymptotic test comes first, even below 54.5 where table 2 would answer.
  fixture = table1_spec(true);
  fixture.mus = {4, 8, 16, 32};
  write_all(dir, fixture);
  EXPECT_NEAR(eval(0.9, 1, 40.0, CriticalValueTables::load(dir.path())),
              expected_asym(0.9, 1, 40.0), kTol);
}

TEST(CriticalValueTablesMemory, BuiltFromValuesMatchesTheLoadedTables) {
  TempDir dir;
  write_all(dir, table1_spec(true));
  const CriticalValueTables loaded = CriticalValueTables::load(dir.path());
  CriticalValueTables built(loaded.data(), loaded.options());
  EXPECT_EQ(built.data().nmuhalf, 4);
  EXPECT_EQ(built.data().nmuquarter, 2);
  EXPECT_EQ(built.data().nmuthreeq, 6);
  for (double mu : {1.7, 5.0, 11.9, 30.0, 54.5, 80.0, 5000.0}) {
    CriticalValueError e1, e2;
    EXPECT_EQ(built.evaluate(0.9, 2, mu, e1), loaded.evaluate(0.9, 2, mu, e2)) << mu;
  }
  CriticalValueData bad = loaded.data();
  bad.mugrid[3] = bad.mugrid[2];
  EXPECT_THROW(CriticalValueTables(bad, {}), std::invalid_argument);
}

}  // namespace
}  // namespace gaplimit::tables
