/*
 * Checks FreeFormReader, which reads numbers separated by blanks, commas or line ends into targets
 * supplied by the caller. A read overwrites only the targets that get a value; empty values, a
 * slash and the end of the input leave the rest as they were, and the Outcome tells how the read
 * ended. One table lists successful reads, another lists tokens that must be refused with an exact
 * message, and a last test covers files and streams.
 */
#include "gaplimit/textio/free_form_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace gaplimit::textio {
namespace {

// No row's text contains -7, so a target that still holds it was not written.
constexpr double kUnset = -7.0;  // what a target holds before a read

using Outcome = FreeFormReader::Outcome;

// sizes, want and outcomes run in parallel, with one entry for each read made on the same reader.
struct ReadCase {
  const char* label;
  const char* text;
  std::vector<std::size_t> sizes;         // one read per entry
  std::vector<std::vector<double>> want;  // the targets after each read
  std::vector<Outcome> outcomes;
};

// The expected values are C++ literals: the compiler's correctly rounded
// decimal conversion is the oracle for the reader's.
const ReadCase kReadCases[] = {
    {"separators", "1 2\t3,4 , 5,\t6\n\n  7\n", {7}, {{1, 2, 3, 4, 5, 6, 7}}, {Outcome::complete}},
    {"number forms",
     "2 0.25 2.5E-1 2.5D-1 2.5e1 -2.5d+1 +4. .5 -.5E0 0.9999 1.0e-400 4.9406564584124654E-324",
     {12},
     {{2, 0.25, 2.5e-1, 2.5e-1, 2.5e1, -2.5e1, 4., .5, -.5, 0.9999, 0.0,
       std::numeric_limits<double>::denorm_min()}},
     {Outcome::complete}},
    {"repeats",
     "3*7 2* 1, 2*-0.5",
     {8},
     {{7, 7, 7, kUnset, kUnset, 1, -0.5, -0.5}},
     {Outcome::complete}},
    {"empty values",
     ",2,,4 ,  , 6,\n8",
     {7},
     {{kUnset, 2, kUnset, 4, kUnset, 6, 8}},
     {Outcome::complete}},
    // A comma that ends a line separates; a comma opening the next line after
    // it stands for an empty value.
    {"comma across lines", "1,\n,3", {3}, {{1, kUnset, 3}}, {Outcome::complete}},
    {"slash keeps the rest",
     "1 2/ 3 4\n5 6 7",
     {4, 3},
     {{1, 2, kUnset, kUnset}, {5, 6, 7}},
     {Outcome::slash, Outcome::complete}},
    {"slash after empty values",
     "1,,/\n9",
     {4, 1},
     {{1, kUnset, kUnset, kUnset}, {9}},
     {Outcome::slash, Outcome::complete}},
    {"each read starts on a new line",
     "1 2 3 junk\n4 5\n\n",
     {2, 2, 2},
     {{1, 2}, {4, 5}, {kUnset, kUnset}},
     {Outcome::complete, Outcome::complete, Outcome::end_of_file}},
    {"repeat beyond the read",
     "4*3 8\n1",
     {2, 1},
     {{3, 3}, {1}},
     {Outcome::complete, Outcome::complete}},
    {"windows line ends, no final newline",
     "1\r\n2,\r\n3\r\n4",
     {2, 2},
     {{1, 2}, {3, 4}},
     {Outcome::complete, Outcome::complete}},
    {"end of file inside a read", "1 2\n3", {4}, {{1, 2, 3, kUnset}}, {Outcome::end_of_file}},
    {"only blanks", "  \n\t\n", {3}, {{kUnset, kUnset, kUnset}}, {Outcome::end_of_file}},
    {"empty input", "", {1}, {{kUnset}}, {Outcome::end_of_file}},
};

// In the repeats row "3*7" fills three targets, "2*" with nothing after it skips two, and 1 and
// "2*-0.5" fill the last three: 3 + 2 + 1 + 2 = 8. In "4*3 8" a read of two takes two of the four
// repeats; the others and the 8 are dropped, because the next read starts on a new line.
TEST(FreeFormReader, ReadsTheCaseTable) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.label);
    // One reader serves all reads of a row, since each later read depends on where the one before
    // it stopped.
    FreeFormReader reader = FreeFormReader::from_string("in", c.text);
    for (std::size_t r = 0; r < c.sizes.size(); ++r) {
      // Refilled for every read, so that a value left from the previous read cannot pass for a new
      // one.
      std::vector<double> targets(c.sizes[r], kUnset);
      EXPECT_EQ(reader.read(targets), c.outcomes[r]) << "read " << r;
      // Fatal, because the loop below indexes both vectors by the same position.
      ASSERT_EQ(targets.size(), c.want[r].size());
      for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(targets[i], c.want[r][i]) << "read " << r << ", value " << i;
      }
    }
  }
}

TEST(FreeFormReader, EmptyValuesKeepEarlierContent) {
  FreeFormReader reader = FreeFormReader::from_string("in", "1 2 3\n,9/\n");
  std::vector<double> targets(3, kUnset);
  ASSERT_EQ(reader.read(targets), Outcome::complete);
  // The same vector goes in again: the empty value before the comma keeps the 1, the 9 replaces
  // the 2, and the slash keeps the 3.
  ASSERT_EQ(reader.read(targets), Outcome::slash);
  EXPECT_EQ(targets, (std::vector<double>{1, 9, 3}));
}

struct BadCase {
  const char* text;
  const char* message;  // the whole message
};

// Columns count from 1 and cover the token alone, so "  1e" is reported at 3-4. A bad repeat count
// names the whole token, but a bad value after a valid count names just the value: "3*x" points at
// column 3. A control character is written in the message as an escape.
const BadCase kBadCases[] = {
    {"1 2\n3 abc 4", "in, line 2, columns 3-5: not a number: \"abc\""},
    {"1.2.3", "in, line 1, columns 1-5: not a number: \"1.2.3\""},
    {"  1e", "in, line 1, columns 3-4: not a number: \"1e\""},
    {"1.5E+", "in, line 1, columns 1-5: not a number: \"1.5E+\""},
    {"e5", "in, line 1, columns 1-2: not a number: \"e5\""},
    {".", "in, line 1, columns 1-1: not a number: \".\""},
    {"--1", "in, line 1, columns 1-3: not a number: \"--1\""},
    {"1-2", "in, line 1, columns 1-3: not a number: \"1-2\""},
    {"NaN", "in, line 1, columns 1-3: not a number: \"NaN\""},
    {"Infinity", "in, line 1, columns 1-8: not a number: \"Infinity\""},
    {"0x10", "in, line 1, columns 1-4: not a number: \"0x10\""},
    {"1e400", "in, line 1, columns 1-5: number too large for double precision: \"1e400\""},
    {"0*5", "in, line 1, columns 1-3: repeat count of zero: \"0*5\""},
    {"*5", "in, line 1, columns 1-2: not a repeat count: \"*5\""},
    {"-2*5", "in, line 1, columns 1-4: not a repeat count: \"-2*5\""},
    {"3*x", "in, line 1, columns 3-3: not a number: \"x\""},
    {"1\x01", "in, line 1, columns 1-2: not a number: \"1\\x01\""},
};

TEST(FreeFormReader, RefusesTokensThatAreNotNumbers) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.text);
    FreeFormReader reader = FreeFormReader::from_string("in", c.text);
    // Four targets are needed for the first row, where abc is the fourth value; with three the
    // read would be complete before reaching it.
    std::vector<double> targets(4, kUnset);
    try {
      reader.read(targets);
      // Non-fatal, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.kind(), InputError::Kind::malformed);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(FreeFormReader, ReadsFilesAndStreams) {
  // The process id keeps test runs that share the temporary directory apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("free_form_reader_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "ULinput";
  // The unnamed stream is closed at the end of this statement, so the content is on disk before
  // the reader opens it. Binary mode keeps the line ends as written.
  std::ofstream(path, std::ios::binary) << "1.5 2\r\n3";
  FreeFormReader file = FreeFormReader::open(path);
  std::vector<double> targets(3, kUnset);
  EXPECT_EQ(file.read(targets), Outcome::complete);
  EXPECT_EQ(targets, (std::vector<double>{1.5, 2, 3}));

  std::istringstream in("4 5");
  FreeFormReader stream("stream", in);
  std::vector<double> two(2, kUnset);
  EXPECT_EQ(stream.read(two), Outcome::complete);
  EXPECT_EQ(two, (std::vector<double>{4, 5}));

  // The directory exists and only the file is absent.
  const auto missing = dir / "absent";
  try {
    FreeFormReader::open(missing);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.kind(), InputError::Kind::cannot_open);
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  // A failed check above does not leave the test, so the directory is removed in that case too.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gaplimit::textio
