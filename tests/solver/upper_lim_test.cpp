// UpperLim and fup on the process-wide blocks, with the table routines that
// read their files from the working directory.
#include "gaplimit/solver/upper_lim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <filesystem>
#include <vector>

#include "gaplimit/solver/solver_context.h"
#include "tests/solver/fixture_tables.h"

namespace gaplimit {
namespace {

// The fixture tables in a temporary working directory for the whole program.
class WorkingDirectory : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testing::TempDir>();
    testing::write_fixture_tables(dir_->path());
    std::filesystem::current_path(dir_->path());
  }
  void TearDown() override {
    std::filesystem::current_path("/");
    dir_.reset();
  }

 private:
  std::unique_ptr<testing::TempDir> dir_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WorkingDirectory);

TEST(UpperLimDeathTest, FatalChecksEndTheProcessWithStatus0) {
  struct Case {
    std::int64_t n;
    double cl;
    std::int64_t ifmin;
    const char* line;
  };
  const Case cases[] = {
      {150000, 0.9, 1, "^150000, the number of events, is above 149999\n$"},
      {3, 0.7, 1, "^0.7 is out of the permissible confidence level range.\n$"},
      {3, 0.9, 8, "^8 is out of the permissible value selecting fmin.\n$"},
  };
  for (const Case& c : cases) {
    std::vector<double> fc(150001, 0.5);
    std::int64_t iflag = 0;
    // The line goes to standard output; the child sends it to standard error
    // for the death test to see.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          UpperLim(c.cl, c.ifmin, c.n, fc, 0, {}, iflag);
        },
        ::testing::ExitedWithCode(0), c.line);
  }
}

TEST(UpperLim, FillsTheProcessWideBlocks) {
  std::vector<double> fc = {-1, 0.1, 0.3, 0.35, 0.8, 0.95, -1};
  std::vector<double> fb(fc.size(), 0.0);
  std::int64_t iflag = -1;
  const double limit = UpperLim(0.9, 1, 5, fc, 0, fb, iflag);
  const double want = boost::math::gamma_p_inv(6.0, 0.9);
  EXPECT_NEAR(limit, want, 1e-4 * (want + 1) + 5e-4);
  EXPECT_EQ(iflag, 0);
  EXPECT_EQ(fc.front(), 0.0);
  EXPECT_EQ(fc.back(), 1.0);
  EXPECT_EQ(fupcom.N, 5);
  EXPECT_EQ(fupcom.CL, 0.9);
  EXPECT_EQ(fupcom.Ifmin, 1);
  EXPECT_EQ(fupcom.mucut, 54.5);
  EXPECT_EQ(fupcom.muB, 0.0);
  EXPECT_EQ(fupcom.fmin, solver::kFmin);
  EXPECT_EQ(fupcom.f[0], 0.8 - 0.35);
  EXPECT_EQ(fupcom.f[5], 1.0);
  // The whole range was the chosen interval at the last evaluation.
  EXPECT_EQ(fupcom.mmax, 5);
  EXPECT_EQ(upperlimcom.Endpoints, (std::array<std::int64_t, 2>{0, 6}));
  EXPECT_NEAR(fup(limit, 1), 0, 1e-3);
}

}  // namespace
}  // namespace gaplimit
