/*
 * Checks the text made by the fixed-width formatters, by free_format and by write_line. Rows of
 * hand-worked fields go through apply, which picks the formatter from the row's form, and the
 * result must match character for character, blanks included. Two more tests join fields into
 * whole lines, where a wrong width would shift everything after it. The last test writes from
 * several threads at once and inspects the captured output for torn or lost lines.
 */
#include "gaplimit/textio/fixed_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gaplimit::textio {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// std::nan is not constexpr before C++23, hence plain const here.
const double kNaN = std::nan("");

// Selects the formatter. The two exponent forms differ in where the point falls: kExp puts the
// first significant digit after it (2.0 gives 0.20000000E+01), kScaled puts that digit before it
// (1.0 gives 1.00000000D+00).
enum class Form { kInt, kFixed, kExp, kScaled };

struct Case {
  Form form;
  // A double for every form. apply casts it to a 64-bit integer for kInt, so an integer row needs
  // a whole number that a double holds exactly.
  double value;
  int width;
  int decimals;  // ignored for kInt
  char letter;   // exponent forms only
  const char* expected;
};

std::string apply(const Case& c) {
  switch (c.form) {
    case Form::kInt:
      return format_int(static_cast<std::int64_t>(c.value), c.width);
    case Form::kFixed:
      return format_fixed(c.value, c.width, c.decimals);
    case Form::kExp:
      return format_exp(c.value, c.width, c.decimals, c.letter);
    case Form::kScaled:
      return format_exp_scaled(c.value, c.width, c.decimals, c.letter);
  }
  // Every enumerator has returned by now; this keeps control from running off the end of a
  // non-void function.
  return {};
}

// Hand-worked fields: the output line's five fields, the message fields of the
// numerical routines, and the corner cases of each form.
const Case kCases[] = {
    // Output line fields: D12.3, F7.3, I4, I4, F8.3.
    {Form::kExp, 12.3456, 12, 3, 'D', "   0.123D+02"},
    {Form::kExp, 1234.5, 12, 3, 'D', "   0.123D+04"},
    {Form::kExp, -1234.5, 12, 3, 'D', "  -0.123D+04"},
    {Form::kExp, 9.9996, 12, 3, 'D', "   0.100D+02"},  // rounding carries into the exponent
    {Form::kExp, 0.0, 12, 3, 'D', "   0.000D+00"},
    {Form::kExp, -0.0, 12, 3, 'D', "  -0.000D+00"},
    {Form::kExp, 1e-300, 12, 3, 'D', "   0.100-299"},
    {Form::kExp, 2.5e305, 12, 3, 'D', "   0.250+306"},
    {Form::kExp, 4.9406564584124654e-324, 12, 3, 'D', "   0.494-323"},
    {Form::kExp, -1234.5, 9, 3, 'D', "-.123D+04"},  // leading zero gives way
    {Form::kExp, -1234.5, 8, 3, 'D', "********"},
    {Form::kExp, kInf, 12, 3, 'D', "    Infinity"},
    {Form::kExp, -kInf, 12, 3, 'D', "   -Infinity"},
    {Form::kExp, kNaN, 12, 3, 'D', "         NaN"},
    {Form::kExp, -kInf, 8, 3, 'D', "********"},
    {Form::kFixed, 1.5, 7, 3, 0, "  1.500"},
    {Form::kFixed, 0.5, 7, 3, 0, "  0.500"},
    {Form::kFixed, 1000.0, 7, 3, 0, "*******"},
    {Form::kFixed, 999.9994, 7, 3, 0, "999.999"},
    {Form::kFixed, 999.9996, 7, 3, 0, "*******"},  // rounds to 1000.000
    {Form::kFixed, 1.0, 8, 3, 0, "   1.000"},
    {Form::kFixed, -0.0, 8, 3, 0, "  -0.000"},
    {Form::kFixed, -0.0001, 8, 3, 0, "  -0.000"},
    {Form::kFixed, 2.675, 6, 2, 0, "  2.67"},  // the double lies below 2.675
    {Form::kFixed, 0.5, 4, 3, 0, ".500"},
    {Form::kFixed, -0.5, 5, 3, 0, "-.500"},
    {Form::kFixed, -0.5, 4, 3, 0, "****"},
    {Form::kFixed, 12.0, 4, 0, 0, " 12."},
    {Form::kFixed, 1e300, 12, 3, 0, "************"},
    {Form::kFixed, kInf, 8, 3, 0, "Infinity"},
    {Form::kFixed, kInf, 7, 3, 0, "*******"},
    {Form::kFixed, kNaN, 3, 3, 0, "NaN"},
    {Form::kFixed, kNaN, 2, 3, 0, "**"},
    {Form::kFixed, 0.9, 9, 4, 0, "   0.9000"},  // CMaxinf's CL field F9.4
    {Form::kInt, 0, 4, 0, 0, "   0"},
    {Form::kInt, 25, 4, 0, 0, "  25"},
    {Form::kInt, -5, 2, 0, 0, "-5"},
    {Form::kInt, -50, 2, 0, 0, "**"},
    {Form::kInt, 123456, 4, 0, 0, "****"},
    {Form::kInt, 314159265, 12, 0, 0, "   314159265"},
    // DGAUSN's 1PD15.8.
    {Form::kScaled, 1.0, 15, 8, 'D', " 1.00000000D+00"},
    {Form::kScaled, -0.5, 15, 8, 'D', "-5.00000000D-01"},
    {Form::kScaled, 0.0, 15, 8, 'D', " 0.00000000D+00"},
    {Form::kScaled, -1e-300, 15, 8, 'D', "-1.00000000-300"},
    {Form::kScaled, 9.9999999999, 15, 8, 'D', " 1.00000000D+01"},
    // ALGAMA's 1PE15.6 and GAMMA's 1PE15.1.
    {Form::kScaled, -1.5, 15, 6, 'E', "  -1.500000E+00"},
    {Form::kScaled, -2.0, 15, 1, 'E', "       -2.0E+00"},
    {Form::kScaled, 0.0, 15, 1, 'E', "        0.0E+00"},
    {Form::kScaled, -kInf, 15, 1, 'E', "      -Infinity"},
    // GAMDIS's E15.8.
    {Form::kExp, -1.0, 15, 8, 'E', "-0.10000000E+01"},
    {Form::kExp, 2.0, 15, 8, 'E', " 0.20000000E+01"},
    {Form::kExp, 10000.26, 15, 8, 'E', " 0.10000260E+05"},
};

// The exponent part takes four places: letter, sign and two digits, or sign and three digits
// without the letter, so 1e-300 becomes 0.100-299. For -1234.5 with three decimals the sign,
// point, digits and exponent need 1 + 1 + 3 + 4 = 9 places: width 9 just fits without the leading
// zero, and width 8 is filled with asterisks instead of being cut or widened.
TEST(FixedFormat, HandWorkedFields) {
  for (const Case& c : kCases) {
    EXPECT_EQ(apply(c), c.expected)
        << "value " << c.value << " width " << c.width << " decimals " << c.decimals;
  }
}

TEST(FixedFormat, OutputLineExample) {
  const std::string line = format_exp(12.3456, 12, 3, 'D') + format_fixed(1.5, 7, 3) +
                           format_int(0, 4) + format_int(25, 4) + format_fixed(1.0, 8, 3);
  EXPECT_EQ(line, "   0.123D+02  1.500   0  25   1.000");
  // The widths add up to 12 + 7 + 4 + 4 + 8 = 35, whatever the values are.
  EXPECT_EQ(line.size(), 35u);
}

TEST(FixedFormat, MessageLines) {
  // The blank after the equals sign belongs to the field: 1.00000000D+00 has 14 characters,
  // right-aligned in 15.
  EXPECT_EQ("ARGUMENT P =" + format_exp_scaled(1.0, 15, 8, 'D') + " NOT IN RANGE",
            "ARGUMENT P = 1.00000000D+00 NOT IN RANGE");
  EXPECT_EQ("NON-POSITIVE ARGUMENT  X = " + format_exp_scaled(-1.5, 15, 6, 'E'),
            "NON-POSITIVE ARGUMENT  X =   -1.500000E+00");
  EXPECT_EQ("ILLEGAL ARGUMENT(S) X = " + format_exp(-1.0, 15, 8, 'E') +
                "  A = " + format_exp(2.0, 15, 8, 'E'),
            "ILLEGAL ARGUMENT(S) X = -0.10000000E+01  A =  0.20000000E+01");
  EXPECT_EQ("ARGUMENT IS NEGATIVE = " + format_exp_scaled(-2.0, 15, 1, 'E'),
            "ARGUMENT IS NEGATIVE =        -2.0E+00");
}

TEST(FreeFormat, ItemsSeparatedByBlanks) {
  using namespace std::string_view_literals;
  // The comma follows 150000 directly, and only the blank that ends the text stands before 149999.
  // The next check's text has no blank at its end, and there one is expected before the 5.
  EXPECT_EQ(free_format({std::int64_t{150000}, ", the number of events, is above "sv,
                         std::int64_t{149999}}),
            "150000, the number of events, is above 149999");
  EXPECT_EQ(free_format({"y_vs_CLf returned with status"sv, std::int64_t{5}}),
            "y_vs_CLf returned with status 5");
  // Reals in the shortest form that reads back exactly.
  EXPECT_EQ(free_format({0.1, -2.5e-300, kInf, kNaN}), "0.1 -2.5e-300 Infinity NaN");
  EXPECT_EQ(free_format({}), "");
}

// Each thread repeats its own letter, so output mixed inside a line shows up as two letters in it.
TEST(WriteLine, WholeLinesFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string line(100, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) write_line(line);
    });
  }
  // All writers must have finished before the capture is fetched, or their late lines would be
  // missing from the count.
  for (auto& th : threads) th.join();
  const std::string out = testing::internal::GetCapturedStdout();
  std::istringstream in(out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Two lines run together would give 200 characters. A mix that happens to keep the length is
    // left to the letter check below.
    ASSERT_EQ(line.size(), 100u);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
    ++count;
  }
  // 8 threads times 200 lines make 1600; a lost line passes the checks in the loop and is noticed
  // only here.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace gaplimit::textio
