/*
 * Checks how FixedWidthReader cuts lines into columns by a Layout and turns each field into a
 * number, and what its InputError reports when that fails. Most tests feed a string through the
 * reader helper, call one of the read functions and compare values exactly. A reader keeps its
 * place between calls, so within a test the order of the reads matters. The error tests compare
 * complete messages, which makes the wording, line numbers and columns part of what is fixed here.
 */
#include "gaplimit/textio/fixed_width_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace gaplimit::textio {
namespace {

// The name given here is the file name that the expected messages begin with.
FixedWidthReader reader(const std::string& content) {
  return FixedWidthReader::from_string("t.txt", content);
}

// Expected values are C++ literals: the compiler's correctly rounded decimal
// conversion is the oracle.
struct RealCase {
  const char* layout;
  const char* line;
  double expected;
};

// The layout's decimals apply only when the field has no point of its own: 12345 under F8.4 is
// divided by 10^4 and gives 1.2345, while 54.600 under F9.3 stays 54.6. With an exponent both
// steps count, so 15E2 under F9.5 is 15 / 10^5 * 10^2 = 0.015.
TEST(FixedWidthReader, RealFields) {
  const RealCase cases[] = {
      {"F9.5", "  0.90000", 0.9},
      {"F9.5", "    90000", 0.9},      // implied decimals
      {"F9.5", "      123", 0.00123},  // leading zeros assumed
      {"F9.5", "   -12345", -0.12345},
      {"F9.5", "1 2 3 4 5", 0.12345},  // blanks ignored
      {"F9.5", "         ", 0.0},      // blank field
      {"F9.5", "", 0.0},               // short line reads as blank
      {"F9.5", "    1.5E2", 150.0},
      {"F9.5", "     15E2", 0.015},  // implied decimals, then the exponent
      {"F9.5", "   1.5D-3", 0.0015},
      {"F9.5", "   1.5e+3", 1500.0},
      {"F9.5", "      +.5", 0.5},
      {"F9.5", "       5.", 5.0},
      {"F9.3", "   54.600", 54.6},
      {"F6.3", " 0.800", 0.8},
      {"F8.4", "   12345", 1.2345},
      {"F9.5", "   1E-999", 0.0},  // below the smallest subnormal
      {"F9.5", "  1.00000trailing", 1.0},
  };
  for (const RealCase& c : cases) {
    // The newline turns the empty row into one blank line. Without it the input would hold no line
    // at all, which is end of file and not a blank field.
    FixedWidthReader in = reader(std::string(c.line) + "\n");
    std::vector<double> v = in.read_reals(Layout(c.layout), 1);
    // Compared without tolerance, so an error in the last bit fails.
    EXPECT_EQ(v[0], c.expected) << c.layout << " \"" << c.line << "\"";
  }
}

TEST(FixedWidthReader, IntegerFields) {
  // Cut every four columns this gives " -12", "   7", "1 2 " and a last field cut short after two
  // blanks. The blank inside the third is dropped, giving 12, and the blank fourth reads as 0.
  FixedWidthReader in = reader(" -12   71 2   \n");
  std::vector<std::int64_t> v = in.read_integers(Layout("4I4"), 4);
  EXPECT_EQ(v, (std::vector<std::int64_t>{-12, 7, 12, 0}));
}

TEST(FixedWidthReader, SinglePrecisionIsRoundedOnceFromTheDecimal) {
  // 1 + 2^-24 + a little: a detour through double would round to the tie
  // 1 + 2^-24 and then to 1.0f; the nearest float is 1 + 2^-23.
  FixedWidthReader in = reader("  0.90000\n1.000000059604644775390625001");
  // Widening a float to double is exact, so the literal is the float nearest 0.9; a value kept in
  // double precision would compare as 0.9 and fail.
  EXPECT_EQ(static_cast<double>(in.read_singles(Layout("F9.5"), 1)[0]), 0.8999999761581421);
  EXPECT_EQ(in.read_singles(Layout("F30.0"), 1)[0], std::nextafter(1.0f, 2.0f));
}

TEST(FixedWidthReader, MixedLayoutContinuationAndNewLinePerRead) {
  // Each read starts on a new line; a read longer than its layout goes on
  // with the same layout on the next lines. CR LF and a missing final
  // newline are ordinary line ends.
  const std::string text =
      "   1.5 -2.25    71234xxxx\r\n"
      "    1    2    3    4    5\r\n"
      "    6    7\r\n"
      "  0.10000  0.20000  0.30000\r\n"
      "  0.40000";
  FixedWidthReader in = reader(text);
  // The four fields cover 6 + 6 + 5 + 4 = 21 columns. The x characters after them are not looked
  // at, so they raise no error.
  std::vector<Value> head = in.read(Layout("2F6.2,I5,I4"), 4);
  EXPECT_EQ(head[0].real, 1.5);
  EXPECT_EQ(head[1].real, -2.25);
  EXPECT_EQ(head[2].kind, Field::Kind::integer);
  EXPECT_EQ(head[2].integer, 7);
  EXPECT_EQ(head[3].integer, 1234);
  // Five values come from one line and the last two from the next, whose remaining fields are not
  // needed.
  EXPECT_EQ(in.read_integers(Layout("5I5"), 7), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(in.read_reals(Layout("F9.5"), 1)[0], 0.1);  // the rest of the line is skipped
  EXPECT_EQ(in.read_reals(Layout("3F9.5"), 1)[0], 0.4);
  EXPECT_TRUE(in.at_end());
}

TEST(FixedWidthReader, EndOfFileAndPartialReads) {
  const std::string text = "    1    2    3\n    4    5\n";
  {
    FixedWidthReader in = reader(text);
    try {
      in.read_integers(Layout("3I5"), 7, "counts");
      FAIL() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.kind(), InputError::Kind::end_of_file);
      EXPECT_EQ(e.line(), 3);
      EXPECT_STREQ(e.what(),
                   "t.txt, line 3, columns 1-5 (counts): unexpected end of file; the read needs 7 "
                   "values, 6 were read");
    }
  }
  // A new reader is needed because the failed read has used up the lines of the first.
  FixedWidthReader in = reader(text);
  std::vector<Value> part = in.read_partial(Layout("3I5"), 7);
  ASSERT_EQ(part.size(), 6u);  // the short second line gives a blank field
  EXPECT_EQ(part[4].integer, 5);
  EXPECT_EQ(part[5].integer, 0);
  // At the end of the input read_partial returns an empty vector where read_integers throws.
  EXPECT_TRUE(in.read_partial(Layout("3I5"), 7).empty());
  EXPECT_TRUE(reader("").at_end());
}

struct BadCase {
  const char* layout;
  const char* line;
  const char* message;  // the whole message: file, line, columns, problem, text
};

// The quoted text is the field as cut from the line: "   --1" under I5 is quoted as "   --",
// without its sixth character. A line shorter than the field is quoted as far as it goes, while
// the columns still span the full width.
TEST(FixedWidthReader, MalformedFieldsNameFileLineColumnsAndText) {
  const BadCase cases[] = {
      {"F9.5", "  abc", "malformed real field: \"  abc\""},
      {"F9.5", "    1.2.3", "malformed real field (two decimal points): \"    1.2.3\""},
      {"F9.5", "      NaN", "malformed real field: \"      NaN\""},
      {"F9.5", " Infinity", "malformed real field: \" Infinity\""},
      {"F9.5", "     1-2", "malformed real field: \"     1-2\""},
      {"F9.5", "     1.0E", "malformed real field (exponent without digits): \"     1.0E\""},
      {"F9.5", "        +", "malformed real field: \"        +\""},
      {"F9.5", "    1E999", "real field out of range: \"    1E999\""},
      {"F9.5", "\t1.0", "malformed real field: \"\t1.0\""},
      {"I5", "  1.5", "malformed integer field: \"  1.5\""},
      {"I5", "   --1", "malformed integer field: \"   --\""},
      {"I25", "99999999999999999999", "integer field out of range: \"99999999999999999999\""},
  };
  for (const BadCase& c : cases) {
    Layout layout(c.layout);
    int width = layout.fields()[0].width;
    FixedWidthReader direct = reader(c.line);
    try {
      direct.read(layout, 1, "what");
      FAIL() << c.line;
    } catch (const InputError& e) {
      // File, line, columns and label are put together here from the layout's width, so a row's
      // message supplies only the problem and the quoted text.
      EXPECT_EQ(std::string(e.what()),
                "t.txt, line 1, columns 1-" + std::to_string(width) + " (what): " + c.message)
          << c.line;
      EXPECT_EQ(e.line(), 1);
      EXPECT_EQ(e.first_column(), 1);
      EXPECT_EQ(e.last_column(), width);
    }
  }
}

TEST(FixedWidthReader, MalformedFieldOnALaterLineAndColumn) {
  FixedWidthReader in = reader("  0.10000\n  0.20000 12x45678\n");
  try {
    in.read_reals(Layout("2F9.5"), 4, "z column 7");
    FAIL();
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(),
                 "t.txt, line 2, columns 10-18 (z column 7): malformed real field: \" 12x45678\"");
  }
}

TEST(FixedWidthReader, RefusalPointsAtTheValue) {
  FixedWidthReader in = reader("    3  101\n");
  in.read_integers(Layout("2I5"), 2, "nf, nz");
  // The index counts from 0 within the last read, so 1 is the second value and the error points at
  // columns 6 to 10. refuse returns the error and leaves the throwing to its caller.
  InputError e = in.refuse(1, "nz must be 3 to 2000, not 101");
  EXPECT_EQ(e.kind(), InputError::Kind::invalid_content);
  EXPECT_STREQ(e.what(),
               "t.txt, line 1, columns 6-10 (nf, nz): nz must be 3 to 2000, not 101: \"  101\"");
  EXPECT_EQ(e.text(), "  101");
}

TEST(FixedWidthReader, MissingFileIsNamed) {
  try {
    FixedWidthReader::open("/nonexistent-dir/CMaxf.txt");
    FAIL();
  } catch (const InputError& e) {
    EXPECT_EQ(e.kind(), InputError::Kind::cannot_open);
    EXPECT_STREQ(e.what(), "/nonexistent-dir/CMaxf.txt: cannot open the file for reading");
  }
}

TEST(FixedWidthReader, UnreadableFileIsAReadErrorNotAnEmptyFile) {
  // A directory opens but cannot be read.
  const std::string dir = ::testing::TempDir();
  try {
    FixedWidthReader::open(dir);
    FAIL();
  } catch (const InputError& e) {
    // The same kind as for a missing file; only the message tells the two apart.
    EXPECT_EQ(e.kind(), InputError::Kind::cannot_open);
    EXPECT_EQ(std::string(e.what()), dir + ": error while reading the file");
  }
}

}  // namespace
}  // namespace gaplimit::textio
