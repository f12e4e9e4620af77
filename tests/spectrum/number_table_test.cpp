// Text tables: blanks or commas, comments, line numbers; the refusals name the
// source, line, column and text.
#include "gaplimit/spectrum/number_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "gaplimit/spectrum.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::spectrum {
namespace {

NumberTable read(const std::string& text) {
  std::istringstream in(text);
  return read_number_table(in, "t.csv");
}

TEST(NumberTable, Values) {
  const NumberTable t = read("# header\n1 2.5e-1\n\n  # c\n3, -4 ,5# x\r\n\t+6\t0.1\n");
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0].line, 2);
  EXPECT_EQ(t.rows[0].values, (std::vector<double>{1, 0.25}));
  EXPECT_EQ(t.rows[1].line, 5);
  EXPECT_EQ(t.rows[1].values, (std::vector<double>{3, -4, 5}));
  EXPECT_EQ(t.rows[2].line, 6);
  EXPECT_EQ(t.rows[2].values, (std::vector<double>{6, 0.1}));
  const NumberColumn c = column_of(t, 2);
  EXPECT_EQ(c.values, (std::vector<double>{0.25, -4, 0.1}));
  EXPECT_EQ(c.lines, (std::vector<std::int64_t>{2, 5, 6}));
}

TEST(NumberTable, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"1 2\n3 x4\n", "t.csv, line 2, column 3: not a number: \"x4\""},
      {"1,,2\n", "t.csv, line 1, column 3: empty field: \"\""},
      {"1, 2,\n", "t.csv, line 1, column 6: empty field: \"\""},
      {"1, \r\n", "t.csv, line 1, column 3: empty field: \"\""},
      {"1, \n", "t.csv, line 1, column 3: empty field: \"\""},
      {"0.5.1\n", "t.csv, line 1, column 1: not a number: \"0.5.1\""},
      {"1e999\n", "t.csv, line 1, column 1: out of range: \"1e999\""},
      {"1 0x10\n", "t.csv, line 1, column 3: not a number: \"0x10\""},
      {"6 7D0\n", "t.csv, line 1, column 3: not a number: \"7D0\""},
  };
  for (const Case& c : cases) {
    try {
      read(c.text);
      ADD_FAILURE() << c.text;
    } catch (const SpectrumError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(NumberTable, MissingColumnAndFile) {
  const NumberTable t = read("1 2\n3\n");
  try {
    column_of(t, 2);
    ADD_FAILURE();
  } catch (const SpectrumError& e) {
    EXPECT_STREQ(e.what(), "t.csv, line 2: has 1 column, column 2 is wanted");
  }
  EXPECT_THROW(column_of(t, 0), SpectrumError);
  try {
    read_number_table(std::filesystem::path("/nonexistent/x.csv"));
    ADD_FAILURE();
  } catch (const SpectrumError& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/x.csv: cannot open the file for reading");
  }
}

// What a careless or hostile input can make the reader hold is bounded: a
// line without end (a device, a binary file) stops at kMaxLineLength, rows at
// the caller's cap, each at the first byte or row beyond, naming the line.
TEST(NumberTable, BoundsLinesAndRows) {
  std::istringstream endless(std::string(kMaxLineLength + 1, '\0'));
  try {
    read_number_table(endless, "/dev/zero");
    ADD_FAILURE();
  } catch (const NumberTableError& e) {
    EXPECT_STREQ(e.what(),
                 "/dev/zero, line 1: longer than 65536 bytes (not a text table of numbers?)");
  }
  std::istringstream longest("1 " + std::string(kMaxLineLength - 2, ' ') + "\n2\n");
  EXPECT_EQ(read_number_table(longest, "t").rows.size(), 2u);

  NumberTableLayout capped;
  capped.max_rows = 3;
  capped.rows_what = "events";
  std::istringstream four("1\n# c\n2\n\n3\n4\n5\n");
  try {
    read_number_table(four, "e.txt", capped);
    ADD_FAILURE();
  } catch (const NumberTableError& e) {
    EXPECT_STREQ(e.what(), "e.txt, line 6: more than 3 events");
    EXPECT_EQ(e.line(), 6);
  }
  std::istringstream three("1\n2\n3\n");
  EXPECT_EQ(read_number_table(three, "e.txt", capped).rows.size(), 3u);
}

// A header: skipped lines, names, and the hint when a first line of words
// is met unannounced; control bytes in a refused field are shown.
TEST(NumberTable, HeadersAndHints) {
  NumberTableLayout named;
  named.skip_lines = 1;
  named.header = true;
  std::istringstream in("run 7, 2026\n# units keV\nid, energy\n1, 2.5\n2, 3\n");
  const NumberTable t = read_number_table(in, "e.csv", named);
  EXPECT_EQ(t.names, (std::vector<std::string>{"id", "energy"}));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0].line, 4);

  struct Case {
    const char* text;
    const char* message;
    bool header_like;
  };
  const Case cases[] = {
      {"energy weight\n1 2\n",
       "t.csv, line 1, column 1: not a number: \"energy\" (a header line? begin it with '#' to "
       "make it a comment)",
       true},
      {"0.5.1\n", "t.csv, line 1, column 1: not a number: \"0.5.1\"", false},
      {"1 2\nenergy weight\n", "t.csv, line 2, column 1: not a number: \"energy\"", false},
      {"1,2\r\n3,4\x01\r\n", "t.csv, line 2, column 3: not a number: \"4\\x01\"", false},
  };
  for (const Case& c : cases) {
    try {
      read(c.text);
      ADD_FAILURE() << c.text;
    } catch (const NumberTableError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.header_like(), c.header_like) << c.text;
    }
  }
}

// A read that fails is an error, never an empty table: a directory opens
// but cannot be read.
TEST(NumberTable, ReadErrorIsRefused) {
  try {
    read_number_table(std::filesystem::path(GAPLIMIT_TEST_DIR));
    ADD_FAILURE();
  } catch (const NumberTableError& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(GAPLIMIT_TEST_DIR) + ", line 1: cannot read: Is a directory");
  }
}

TEST(NumberText, ShortestRoundTrip) {
  for (double v : {0.1, 1.0 / 3, 1e300, -2.5e-300, 7.0}) {
    EXPECT_EQ(std::stod(textio::number_text(v)), v);
  }
  EXPECT_EQ(textio::number_text(0.1), "0.1");
  EXPECT_EQ(textio::number_text(7), "7");
}

}  // namespace
}  // namespace gaplimit::spectrum
