// The fatal argument checks of UpperLim and CMaxinf write their line to
// standard output and end the process with exit status 0; a file error ends
// it with a non-zero status and its message on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace gaplimit::robustness {
namespace {

// Free-format lines put their items one after another with blanks between;
// how many blanks is open.
std::string without_blanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

struct Fatal {
  const char* name;
  std::vector<std::string> args;  // N, CL, Ifmin of upper_lim_probe
  FixtureOptions tables;
  std::string line;  // standard output without its line end
  bool free_format;  // blanks between the items are open
};

void PrintTo(const Fatal& c, std::ostream* os) {
  *os << c.name;
}

const Fatal kFatal[] = {
    {"TooManyEvents",
     {"150000", "0.9", "1"},
     {},
     "150000, the number of events, is above 149999",
     true},
    // The first check that fails reports.
    {"TooManyEventsFirst",
     {"150000", "0.7", "0"},
     {},
     "150000, the number of events, is above 149999",
     true},
    {"CLBelowRange",
     {"10", "0.7", "1"},
     {},
     "0.7 is out of the permissible confidence level range.",
     true},
    {"CLAboveRange",
     {"10", "0.996", "1"},
     {},
     "0.996 is out of the permissible confidence level range.",
     true},
    {"IfminZero",
     {"10", "0.9", "0"},
     {},
     "0 is out of the permissible value selecting fmin.",
     true},
    {"IfminEight",
     {"10", "0.9", "8"},
     {},
     "8 is out of the permissible value selecting fmin.",
     true},
    // UpperLim accepts Ifmin 2; CMaxinf refuses it with one fmin column.
    {"IfminBeyondTheColumns",
     {"10", "0.9", "2"},
     {.ncl = 21, .nfmin = 1},
     "        2 is outside the allowed range of Ifmin values",
     false},
};

class FatalCheck : public ::testing::TestWithParam<Fatal> {};

TEST_P(FatalCheck, WritesItsLineAndExitsWithZero) {
  const Fatal& c = GetParam();
  TempDir dir;
  write_tables(dir, fixture_tables(c.tables));
  const RunResult r = run(GAPLIMIT_PROBE, c.args, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  if (c.free_format) {
    EXPECT_EQ(without_blanks(r.out), without_blanks(c.line + "\n")) << r.out;
  } else {
    EXPECT_EQ(r.out, c.line + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FatalCheck, ::testing::ValuesIn(kFatal),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The batch program meets CMaxinf's CL check when CMaxf.txt has too few
// levels for CL 0.9 (20: CL 0.9 falls between levels 20 and 21): the first
// trial mu above 12 ends the run with the message and status 0.
TEST(FatalCheckInTheBatch, CLBeyondTheLevelsOfCMaxf) {
  TempDir dir;
  write_tables(dir, fixture_tables({.ncl = 20, .nfmin = 1}));
  dir.write("ULinput", case_line(1, 2));
  dir.write("ULoutput", "old\n");
  const RunResult r = run(gaplimit_program(), {}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "   0.9000 is outside the allowed range of CL values\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("ULoutput"), "old\n");
}

// Against the checks above: a file error under the same call is no argument
// check and ends the process with status 2.
TEST(FileError, EndsWithANonZeroStatus) {
  TempDir dir;
  write_tables(dir, fixture_tables());
  dir.remove("CMaxf.txt");
  const RunResult r = run(GAPLIMIT_PROBE, {"10", "0.9", "1"}, dir.path());
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "gaplimit: CMaxf.txt: cannot open the file for reading; the seven tables are "
            "read from the working directory, " +
                std::filesystem::canonical(dir.path()).string() +
                ": copy them there from data/ of the gaplimit source tree\n");
}

}  // namespace
}  // namespace gaplimit::robustness
