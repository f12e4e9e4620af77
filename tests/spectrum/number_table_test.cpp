// Text tables: blanks or commas, comments, line numbers; the refusals name the
// source, line, column and text.
#include "gaplimit/spectrum/number_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "gaplimit/spectrum.h"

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

TEST(NumberText, ShortestRoundTrip) {
  for (double v : {0.1, 1.0 / 3, 1e300, -2.5e-300, 7.0}) {
    EXPECT_EQ(std::stod(number_text(v)), v);
  }
  EXPECT_EQ(number_text(0.1), "0.1");
  EXPECT_EQ(number_text(7), "7");
}

}  // namespace
}  // namespace gaplimit::spectrum
