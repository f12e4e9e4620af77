// The batch program: its parts, and the executable run in a temporary working
// directory with fixture tables whose limits are Poisson limits (see
// tests/solver/fixture_tables.h).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "tests/solver/fixture_tables.h"

namespace gaplimit::driver {
namespace {

namespace fs = std::filesystem;

// Checks the batch program at two levels. The first tests call its counting, checking and
// formatting functions directly with tables of cases; the rest run the built executable through
// the Batch fixture. There a test writes ULinput and ULoutput into the temporary directory, calls
// run(), and only then reads ULoutput or the captured out_ and err_. Result lines are cut at fixed
// columns, and their limits are compared with poisson_limit.
TEST(CountEvents, FirstPositionAboveTheSinglePrecisionThreshold) {
  struct Case {
    const char* label;
    std::vector<std::pair<int, double>> set;  // slot, value; the rest is 0.5
    std::int64_t n;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The comparison is strict and against 0.9999 rounded to single precision, 0.9998999834..., so
  // the double 0.9999 in slot 7 counts while the rounded value itself is passed over and slot 9 is
  // the answer. With nothing above the threshold in slots 1 to 318 the result is 318.
  const Case cases[] = {
      {"none above", {}, 318},
      {"first above", {{1, 0.99995}}, 1},
      {"0.9999 lies above the threshold", {{7, 0.9999}}, 7},
      {"the threshold itself does not", {{7, 0.9998999834060669}, {9, 2}}, 9},
      {"not-a-number never counts", {{3, nan}, {4, 1}}, 4},
      {"the first of several", {{5, 1}, {6, 1}}, 5},
      {"slot 319 is not looked at", {{319, 1}}, 318},
  };
  for (const Case& c : cases) {
    std::vector<double> fc(320, 0.5);
    for (const auto& [slot, value] : c.set) fc[static_cast<std::size_t>(slot)] = value;
    EXPECT_EQ(count_events(fc), c.n) << c.label;
  }
}

// The positions of a case: finite, in [0, 1], ascending (ties allowed); the
// first at fault is named with the case, the line, its index and value.
TEST(CheckPositions, RefusesTheFirstPositionAtFault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> positions;  // FC(1..N)
    const char* message;            // empty: accepted
  };
  // Finiteness is judged before range, and range before order: infinity is reported as not finite
  // although it also lies outside [0, 1], and -1e-300 as outside although it is also below
  // position 1. Negative zero passes as 0.
  const Case cases[] = {
      {{0.1, 0.1, 0.5, 1.0}, ""},
      {{0, 1}, ""},
      {{0.99995}, ""},
      {{0.2, 0.1, 1.0},
       "ULinput, case 7 (read up to line 9): position 2, 0.1, is below position 1, "
       "0.2; the positions must ascend"},
      {{0.2, 1.0000001},
       "ULinput, case 7 (read up to line 9): position 2, 1.0000001, lies outside "
       "[0, 1]"},
      {{-0.0, -1e-300, 1},
       "ULinput, case 7 (read up to line 9): position 2, -1e-300, lies outside "
       "[0, 1]"},
      {{0.2, nan, 0.1, 1},
       "ULinput, case 7 (read up to line 9): position 2, nan, is not a finite "
       "number"},
      {{0.2, 0.3, inf},
       "ULinput, case 7 (read up to line 9): position 3, inf, is not a finite "
       "number"},
  };
  for (const Case& c : cases) {
    // Slot 0 is a placeholder, so that position k sits at index k.
    std::vector<double> fc{0};
    fc.insert(fc.end(), c.positions.begin(), c.positions.end());
    // 0.25 is below the last position of every accepted case, so a check that ran past N would
    // report a descent and fail the test.
    fc.push_back(0.25);  // slot N + 1 is not looked at
    const auto n = static_cast<std::int64_t>(c.positions.size());
    if (std::string(c.message).empty()) {
      EXPECT_NO_THROW(check_positions(7, 9, fc, n));
      continue;
    }
    try {
      check_positions(7, 9, fc, n);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(OutputLine, Fields) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double scaled, tag;
    std::int64_t iflag, n;
    double mu;
    const char* line;
  };
  // Fields are 12, 7, 4, 4 and 8 columns wide. The mantissa lies below 1, so 12.3456 becomes
  // 0.123D+02; a three-digit exponent takes the place of the letter, as in 0.100-119. A number too
  // wide for its field becomes stars: 1000.000 needs 8 columns where the tag has 7.
  const Case cases[] = {
      {12.3456, 1.5, 0, 25, 1, "   0.123D+02  1.500   0  25   1.000"},
      {1234.5, 0.5, 256, 318, 2.302585, "   0.123D+04  0.500 256 318   2.303"},
      {inf, 1, 0, 1, 2.3, "    Infinity  1.000   0   1   2.300"},
      {-inf, 1, 0, 1, 2.3, "   -Infinity  1.000   0   1   2.300"},
      {nan, 1, 0, 1, 0, "         NaN  1.000   0   1   0.000"},
      {1, 1000, 64, 3, -0.0, "   0.100D+01*******  64   3  -0.000"},
      {1e-120, -99.9994, 1, 318, 1e6, "   0.100-119-99.999   1 318********"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_line(c.scaled, c.tag, c.iflag, c.n, c.mu), c.line);
  }
}

// One run of the executable in a fresh directory holding the fixture tables.
class Batch : public ::testing::Test {
 protected:
  void SetUp() override { gaplimit::testing::write_fixture_tables(dir_.path()); }

  void put(const char* name, const std::string& text) { dir_.write(name, text); }
  std::string get(const char* name) const {
    return gaplimit::testing::read_text(dir_.path() / name);
  }
  // Runs gaplimit; returns its exit status.
  int run() {
    const std::string exe = GAPLIMIT_BINARY_DIR "/driver/gaplimit";
    // The program finds its files by name in the working directory, hence the cd; stdout.txt and
    // stderr.txt land there too. The quotes keep a path with spaces in one piece.
    const std::string cmd =
        "cd '" + dir_.path().string() + "' && '" + exe + "' >stdout.txt 2>stderr.txt </dev/null";
    const int rc = std::system(cmd.c_str());
    out_ = get("stdout.txt");
    err_ = get("stderr.txt");
    // A run ended by a signal gives -1, so it can't pass for a clean exit. Tests that only want a
    // nonzero status also look into err_ for the expected text.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  gaplimit::testing::TempDir dir_;
  std::string out_, err_;
};

// Poisson limit at 90%: P(more than k events | mu) = 0.9.
double poisson_limit(int k) {
  // The regularized lower gamma function P(k + 1, mu) equals the probability of more than k events
  // at mean mu, so its inverse at 0.9 is the limit; k = 5 gives 9.2747.
  return boost::math::gamma_p_inv(k + 1.0, 0.9);
}

// Member order matters: parse fills this by position, with mu ahead of iflag and n although mu is
// the last field of the text.
struct Line {
  double scaled, tag, mu;
  std::int64_t iflag, n;
};

// Cuts by column because full fields can touch without a space. The exponent letter D becomes E,
// which std::stod understands. A field of stars makes std::stod throw, so lines with an
// overflowing tag have to be cut by hand.
Line parse(const std::string& line) {
  EXPECT_EQ(line.size(), 35u) << line;
  std::string scaled = line.substr(0, 12);
  for (char& c : scaled) c = c == 'D' ? 'E' : c;
  return {std::stod(scaled), std::stod(line.substr(12, 7)), std::stod(line.substr(27, 8)),
          std::stoll(line.substr(19, 4)), std::stoll(line.substr(23, 4))};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  // std::getline would accept a last line without its newline, so the ending is checked
  // separately.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return v;
}

// A position of exactly 1 ends the list and makes the whole range hold the
// events before it: the limit is the Poisson limit for those.
TEST_F(Batch, CasesGiveTheirLines) {
  // Each case is scale, tag, denominator and 318 positions, and may run over several lines. Here
  // 312*0.5 repeats a value to fill up 6 + 312 = 318. The 0.5 after the 1.0 is no descent, since
  // the positions end at the 1.
  put("ULinput",
      "2.0, 7.25, 4.0\n"
      "0.1 0.2 0.3 0.4 0.5 1.0 312*0.5\n"
      "\n"
      "1 -3 1 0.05,0.15,1d0, 315*0\n");
  put("ULoutput", "");
  ASSERT_EQ(run(), 0) << err_;
  EXPECT_EQ(out_, "");
  const std::vector<std::string> got = lines(get("ULoutput"));
  ASSERT_EQ(got.size(), 2u);
  const Line a = parse(got[0]);
  // The printed limit has three decimals, so rounding alone may take up to 0.0005 of this
  // tolerance.
  EXPECT_NEAR(a.mu, poisson_limit(5), 1.5e-3);
  EXPECT_EQ(got[0].substr(0, 12), "   0.464D+01");  // 9.2747 * 2/4
  EXPECT_EQ(a.tag, 7.25);
  EXPECT_EQ(a.iflag, 0);
  EXPECT_EQ(a.n, 6);
  const Line b = parse(got[1]);
  EXPECT_NEAR(b.mu, poisson_limit(2), 1.5e-3);
  EXPECT_EQ(b.tag, -3);
  EXPECT_EQ(b.n, 3);
}

// Slots a case does not supply keep what the previous case left, including
// the 1 written after its last event.
TEST_F(Batch, SlashKeepsEarlierSlots) {
  // In the third case the first comma only closes the denominator; the other three leave FC(1) to
  // FC(3) as they were, so 0.4 goes to FC(4).
  put("ULinput",
      "1 1 1 0.1 0.2 1.0 315*0.5\n"
      "1 2 1 0.1 0.2 0.3 /\n"
      "1 3 1 ,,,, 0.4 / and the rest of the line is skipped\n");
  put("ULoutput", "");
  ASSERT_EQ(run(), 0) << err_;
  const std::vector<std::string> got = lines(get("ULoutput"));
  ASSERT_EQ(got.size(), 3u);
  const Line a = parse(got[0]), b = parse(got[1]), c = parse(got[2]);
  EXPECT_EQ(a.n, 3);
  EXPECT_NEAR(a.mu, poisson_limit(2), 1.5e-3);
  EXPECT_EQ(b.n, 4);  // FC(4) = 1 from the first case
  EXPECT_NEAR(b.mu, poisson_limit(3), 1.5e-3);
  EXPECT_EQ(c.n, 5);  // 0.1 0.2 0.3 0.4 kept or read, FC(5) = 1 from the second case
  EXPECT_NEAR(c.mu, poisson_limit(4), 1.5e-3);
  EXPECT_EQ(c.tag, 3);
}

TEST_F(Batch, NoCaseLeavesULoutputAlone) {
  for (const char* input : {"", "  \n\t\n", "1 2 3 0.5 0.6\n"}) {  // the last ends mid-case
    SCOPED_TRACE(input);
    put("ULinput", input);
    put("ULoutput", "old line one\nold line two\n");
    EXPECT_EQ(run(), 0) << err_;
    EXPECT_EQ(get("ULoutput"), "old line one\nold line two\n");
    EXPECT_EQ(out_, "");
  }
}

// One result line is 35 columns and a newline, so a size of 36 shows both that the 1000 old
// characters are gone and that the unfinished second case wrote nothing.
TEST_F(Batch, FirstLineCutsOldContent) {
  put("ULinput", "1 1 1 0.5 1 316*0\n2 2 2 0.5 1\n");  // the second case ends mid-case
  put("ULoutput", std::string(1000, 'x') + "\n");
  ASSERT_EQ(run(), 0) << err_;
  const std::string text = get("ULoutput");
  ASSERT_EQ(text.size(), 36u) << text;
  EXPECT_EQ(parse(text.substr(0, 35)).n, 2);
}

TEST_F(Batch, MalformedTokenKeepsEarlierLines) {
  put("ULinput",
      "1 1 1 0.5 1 316*0\n"
      "1 2 1\n"
      "0.25 0.3x 1 315*0\n");
  put("ULoutput", "old\n");
  EXPECT_NE(run(), 0);
  EXPECT_NE(err_.find("ULinput, line 3, columns 6-9: not a number: \"0.3x\""), std::string::npos)
      << err_;
  const std::vector<std::string> got = lines(get("ULoutput"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(parse(got[0]).tag, 1);
}

TEST_F(Batch, ScaleDenominatorZeroAndWideTag) {
  // The scale factors are 1/0, -1/0 and 0/0, giving Infinity, -Infinity and NaN; the limit in the
  // last field stays finite in each.
  put("ULinput",
      "1 0.5 0 0.5 1 316*0\n"
      "-1 0.5 0 0.5 1 316*0\n"
      "0 0.5 0 0.5 1 316*0\n"
      "1 1000 1 0.5 1 316*0\n");
  put("ULoutput", "");
  ASSERT_EQ(run(), 0) << err_;
  const std::vector<std::string> got = lines(get("ULoutput"));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].substr(0, 19), "    Infinity  0.500");
  EXPECT_EQ(got[1].substr(0, 19), "   -Infinity  0.500");
  EXPECT_EQ(got[2].substr(0, 19), "         NaN  0.500");
  EXPECT_EQ(got[3].substr(12, 7), "*******");
  for (const std::string& l : got) EXPECT_NEAR(std::stod(l.substr(27)), poisson_limit(1), 1.5e-3);
}

TEST_F(Batch, MissingFilesAreNamed) {
  struct Case {
    const char* remove;
    const char* named;
  };
  for (const Case c :
       {Case{"ULinput", "ULinput"}, Case{"ULoutput", "ULoutput"}, Case{"CMaxf.txt", "CMaxf.txt"}}) {
    SCOPED_TRACE(c.remove);
    // Restores the tables in each round, so that exactly one file is missing.
    gaplimit::testing::write_fixture_tables(dir_.path());
    put("ULinput", "1 1 1 0.5 1 316*0\n");
    put("ULoutput", "old\n");
    fs::remove(dir_.path() / c.remove);
    EXPECT_NE(run(), 0);
    EXPECT_NE(err_.find(c.named), std::string::npos) << err_;
    // The old content must survive a failed start. In the round that removes ULoutput it should
    // not exist; if the run created it, the comparison with the old text would fail.
    if (fs::exists(dir_.path() / "ULoutput")) {
      EXPECT_EQ(get("ULoutput"), "old\n");
    }
  }
}

}  // namespace
}  // namespace gaplimit::driver
