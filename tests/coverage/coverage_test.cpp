// The coverage tool: a smoke run against classical Poisson limits, its
// background shapes, golden results of its pseudo-experiments, and the cases
// it refuses.
#include "coverage/coverage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/solver/fixture_tables.h"
#include "tests/support/child_process.h"

namespace gaplimit::coverage {
namespace {

using gaplimit::testing::output_of;

// A coverage smoke run on tables whose limits are classical Poisson limits
// (tests/solver/fixture_tables.h): at mu = 3 and CL 0.9 a case covers when it
// has an event, P = 1 - e^-3. 600 experiments; the band is 4.5 standard
// errors (chance failure below 1e-5 for each of the two checks).
TEST(Coverage, SmokeRunMatchesThePoissonLimitAndIgnoresThreads) {
  testing::TempDir dir;
  testing::write_fixture_tables(dir.path());
  const auto loaded = solver::LoadedTables::load(dir.path());
  CoverageCase c;
  c.mu = 3.0;
  const CoverageResult one = run_coverage(loaded, c, 600, 11, 1, 1, false);
  const CoverageResult three = run_coverage(loaded, c, 600, 11, 1, 3, false);
  EXPECT_EQ(one.covered, three.covered);
  EXPECT_EQ(one.mean_limit, three.mean_limit);
  const double p = 1 - std::exp(-3.0);
  EXPECT_NEAR(one.coverage(), p, 4.5 * std::sqrt(p * (1 - p) / 600));
  EXPECT_EQ(one.root_failures, 0u);

  // With a known background of 2 the limit on the total is the Poisson limit,
  // less 2: it covers 3 when the case has two events or more.
  c.background = BackgroundKind::known;
  c.shape = BackgroundShape::peak;
  c.mu_background = 2.0;
  const CoverageResult known = run_coverage(loaded, c, 300, 11, 2, 2, false);
  const double q = 1 - 6 * std::exp(-5.0);
  EXPECT_NEAR(known.coverage(), q, 4.5 * std::sqrt(q * (1 - q) / 300));
  EXPECT_EQ(known.negative, 0u);

  // There exclusion is nested in the total, so the covering limit is the
  // same limit on the same experiments, except without events: UpperLim
  // gives ln 10 whatever the background, the covering limit ln 10 less the
  // background, 2 lower (neither covers 3).
  c.path = LimitPath::covering;
  const CoverageResult covering = run_coverage(loaded, c, 300, 11, 2, 2, false);
  EXPECT_EQ(covering.covered, known.covered);
  const double empty_cases = (known.mean_limit - covering.mean_limit) * 300 / 2;
  EXPECT_NEAR(empty_cases, std::round(empty_cases), 1e-3);
  EXPECT_GE(std::round(empty_cases), 0);
  EXPECT_LE(std::round(empty_cases), 300 * 6 * std::exp(-5.0));  // e^-5 of them on average
  EXPECT_EQ(covering.negative, 0u);
  // On the covering path the column counts the limits that differ from
  // UpperLim's: here the cases without events alone.
  EXPECT_EQ(static_cast<double>(covering.extra_roots), std::round(empty_cases));
}

// The public limit at a true signal of 54, beside the hand-over at 54.5, on
// the shipped tables: 20,000 seeded pseudo-experiments at CL 0.9 cover at
// least CL less 3 standard errors (0.8936). Measured: 0.9273 (the suite's
// 100,000 give 0.9283): above nominal by far more than 0.01, as the allowed
// totals just above 54.5 that the limit reaches put it there; bringing it to
// nominal needs a statistic continuous across the hand-over.
TEST(Coverage, LimitBesideTheHandOverCovers) {
  const auto loaded =
      solver::LoadedTables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data");
  CoverageCase c;
  c.mu = 54.0;
  c.path = LimitPath::covering;
  const CoverageResult r = run_coverage(loaded, c, 20000, 1, 54, 4, false);
  const double sigma = std::sqrt(0.9 * 0.1 / 20000);
  EXPECT_GE(r.coverage(), 0.9 - 3 * sigma);
  EXPECT_EQ(r.negative, 0u);
}

TEST(Coverage, BackgroundShapesAreDistributionFunctions) {
  for (const auto shape : {BackgroundShape::falling, BackgroundShape::peak}) {
    EXPECT_NEAR(background_cdf(shape, 0.0), 0.0, 1e-15);
    EXPECT_NEAR(background_cdf(shape, 1.0), 1.0, 1e-15);
  }
  // exp(-x/0.1) on [0, 1]: half its mass below 0.1 ln(2 / (1 + e^-10)).
  EXPECT_NEAR(background_cdf(BackgroundShape::falling, 0.1 * std::log(2 / (1 + std::exp(-10.0)))),
              0.5, 1e-14);
  EXPECT_NEAR(background_cdf(BackgroundShape::peak, 0.5), 0.5, 1e-14);
  EXPECT_NEAR(background_cdf(BackgroundShape::peak, 0.55), 0.8413447460685429, 1e-12);
}

TEST(Coverage, RefusesCasesOutsideTheirRange) {
  testing::TempDir dir;
  testing::write_fixture_tables(dir.path());
  const auto loaded = solver::LoadedTables::load(dir.path());
  const double inf = std::numeric_limits<double>::infinity();
  for (const double mu : {-1.0, 0.0, std::nan(""), inf, 1e9, 100000.5}) {
    CoverageCase c;
    c.mu = mu;
    EXPECT_THROW(run_coverage(loaded, c, 10, 1, 1, 1, false), std::invalid_argument) << mu;
  }
  CoverageCase c;
  c.background = BackgroundKind::unknown;
  for (const double mu_b : {-1.0, 0.0, std::nan(""), inf, 99999.5}) {
    c.mu_background = mu_b;
    EXPECT_THROW(check_case(c), std::invalid_argument) << mu_b;
  }
  c = CoverageCase{};
  for (const std::uint64_t n : {std::uint64_t{0}, kMaxExperiments + 1})
    EXPECT_THROW(run_coverage(loaded, c, n, 1, 1, 1, false), std::invalid_argument) << n;
}

// The program refuses, with status 2 and the allowed range, before any work;
// a CSV file it did not write is never appended to.
TEST(Program, RefusesAbsurdCasesAndForeignFiles) {
  testing::TempDir dir;
  testing::write_fixture_tables(dir.path());
  const std::string exe = std::string(GAPLIMIT_BINARY_DIR) + "/coverage/gaplimit-coverage";
  const std::string foreign = (dir.path() / "foreign.csv").string();
  {
    std::ofstream f(foreign);
    f << "name,value\nx,1\n";
  }
  const struct {
    const char* args;
    const char* says;
  } refused[] = {
      {"--mu -1 -n 10", "outside (0, 100000]"},
      {"--mu nan -n 10", "--mu: nan is not a finite number"},
      {"--mu 3 -n 10 --seed -1", "--seed: -1 is not a whole number"},
      {"--mu 3 -n 10 --cl 0x1.cp-1", "--cl: 0x1.cp-1 is not a number"},
      {"--mu 3 -n 010x", "--experiments: 010x is not a whole number"},
      {"--mu 0 -n 10", "outside (0, 100000]"},
      {"--mu 1e9 -n 10", "outside (0, 100000]"},
      {"--mu 3 -n 0", "outside 1..100000000"},
      {"--mu 3 --background unknown --mu-background 1e9 -n 10", "outside [0, 100000 - mu]"},
      {"--mu 3 --bogus -n 10", "--bogus"},
      {"--mu 3 --resume -n 10", "--resume needs --csv"},
  };
  for (const auto& c : refused) {
    int status = -1;
    const std::string said =
        output_of(exe + " -q --data " + dir.path().string() + " " + c.args, status);
    EXPECT_EQ(status, 2) << c.args << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.args << ": " << said;
  }
  for (const char* resume : {"", " --resume"}) {
    int status = -1;
    const std::string said = output_of(
        exe + " -q -n 10 --mu 3 --data " + dir.path().string() + " --csv " + foreign + resume,
        status);
    EXPECT_EQ(status, 2) << said;
    EXPECT_NE(said.find(foreign + ": line 1 is not a coverage header"), std::string::npos) << said;
  }
  std::ifstream f(foreign);
  std::stringstream kept;
  kept << f.rdbuf();
  EXPECT_EQ(kept.str(), "name,value\nx,1\n");
  // Our own file resumes: the point it holds is not run again.
  const std::string ours = (dir.path() / "ours.csv").string();
  int status = -1;
  output_of(exe + " -q -n 10 --mu 3 --data " + dir.path().string() + " --csv " + ours, status);
  EXPECT_EQ(status, 0);
  const std::string again = output_of(
      exe + " -q -n 10 --mu 3,4 --resume --data " + dir.path().string() + " --csv " + ours, status);
  EXPECT_EQ(status, 0) << again;
  std::ifstream o(ours);
  std::string line;
  int lines = 0;
  while (std::getline(o, line)) ++lines;
  EXPECT_EQ(lines, 3);  // the header, mu 3, mu 4
}

}  // namespace
}  // namespace gaplimit::coverage
