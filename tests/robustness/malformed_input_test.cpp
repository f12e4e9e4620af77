// Malformed table files and ULinput through the real gaplimit, each with the
// message it must give, its exit status and the lines written before it; and
// the forms that must be read as usual: Windows line ends, no final newline.
#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace gaplimit::robustness {
namespace {

using Files = std::map<std::string, std::string>;  // the tables and ULinput

Files good_files() {
  Files files = fixture_tables();
  files["ULinput"] = loading_input();
  return files;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // of ULoutput
  std::string output;              // ULoutput as written
  std::string dir;                 // the working directory of the run
};

Outcome run_batch(const Files& files) {
  TempDir dir;
  for (const auto& [name, content] : files) dir.write(name, content);
  dir.write("ULoutput", "old content\n");
  const RunResult r = run(gaplimit_program(), {}, dir.path());
  Outcome o;
  o.status = r.exit_status.value_or(-1);
  o.out = r.out;
  o.err = r.err;
  o.output = dir.read("ULoutput");
  o.lines = lines_of(o.output);
  o.dir = std::filesystem::canonical(dir.path()).string();
  return o;
}

// The lines of loading_input() on the fixture tables.
const std::vector<std::string>& reference_lines() {
  static const std::vector<std::string> lines = run_batch(good_files()).lines;
  return lines;
}

// The reference run against its closed form: 2 events, the second at 1.0,
// give the 90% Poisson limit for one event, P(n <= 1 | mu) = 0.1.
TEST(FixtureTables, GiveThePoissonLimit) {
  const std::vector<std::string>& lines = reference_lines();
  ASSERT_EQ(lines.size(), 3u);
  const double poisson = boost::math::gamma_q_inv(2.0, 0.1);  // 3.88972
  EXPECT_NEAR(std::stod(lines[0].substr(27)), poisson, 1.5e-3) << lines[0];
  EXPECT_EQ(lines[0].substr(12, 15), "  1.000   0   2");
}

using Change = std::function<void(Files&)>;

Change in(const std::string& file, std::function<std::string(const std::string&)> edit) {
  return [file, edit](Files& f) { f[file] = edit(f.at(file)); };
}
Change cut(const std::string& file, std::size_t keep) {
  return in(file, [keep](const std::string& t) { return cut_lines(t, keep); });
}
Change field(const std::string& file, std::size_t line, std::size_t column, std::string text) {
  return in(file, [=](const std::string& t) { return replace_columns(t, line, column, text); });
}
// Appends `copies` copies of the last `lines` lines.
Change repeat_tail(const std::string& file, std::size_t lines, int copies) {
  return in(file, [=](const std::string& t) {
    const std::vector<std::string> all = lines_of(t);
    std::string tail;
    for (std::size_t n = all.size() - lines; n < all.size(); ++n) tail += all[n] + "\n";
    std::string out = t;
    for (int c = 0; c < copies; ++c) out += tail;
    return out;
  });
}

struct Malformed {
  const char* name;
  Change change;
  // The whole standard error, without its line end; {dir} stands for the
  // working directory, {tables} for the tables the library finds.
  std::string message;
  int lines;  // cases written before the failure
};

void PrintTo(const Malformed& c, std::ostream* os) {
  *os << c.name;
}

// Fixture layouts: CMaxf.txt has 21 levels and one column (mu records of 4
// lines from line 3); CMaxfLow.txt 723 records of 4 lines; CMaxflowNew.txt 8
// level lines, then records of 9 lines; y_vs_CLf.txt a header and 2 columns of
// 43 lines; CLtable.txt 3 lines, then 41 blocks of 52; CLtableNew.txt 5
// lines, then 51 blocks of 7; ymintable.txt a header and 2 columns of 1 line.
// The first case reads the CMaxinf and confidence-level tables, the second
// ymintable.txt, the third y_vs_CLf.txt.
const Malformed kMalformed[] = {
    // Cut short.
    {"CMaxfTruncated", cut("CMaxf.txt", 5),
     "CMaxf.txt, line 6, columns 1-9 (table1 values, fmin column 1): unexpected end of file; "
     "the read needs 21 values, 20 were read",
     0},
    {"CMaxfLowTruncated", cut("CMaxfLow.txt", 2890),
     "CMaxfLow.txt, line 2891, columns 1-9 (record 723, fmin column 1): unexpected end of file; "
     "the read needs 21 values, 10 were read",
     0},
    {"CMaxfLowTooFewRecords", cut("CMaxfLow.txt", 2888),
     "CMaxfLow.txt, line 2888: the file holds 722 records; the table needs 723 to 730", 0},
    {"CMaxflowNewTruncatedLevels", cut("CMaxflowNew.txt", 5),
     "CMaxflowNew.txt, line 6, columns 1-9 (cllev3): unexpected end of file; the read needs 80 "
     "values, 50 were read",
     0},
    {"CLtableTruncated", cut("CLtable.txt", 100),
     "CLtable.txt, line 101, columns 1-9 (block 2, xcl of m = 44): unexpected end of file; the "
     "read needs 2 values, 0 were read",
     0},
    {"CLtableNewTruncated", cut("CLtableNew.txt", 30),
     "CLtableNew.txt, line 31, columns 1-9 (block 4, xcl of m = 3): unexpected end of file; the "
     "read needs 2 values, 0 were read",
     0},
    {"ymintableTruncated", cut("ymintable.txt", 2),
     "ymintable.txt, line 3, columns 1-9 (column 2): unexpected end of file; the read needs 3 "
     "values, 0 were read",
     1},
    {"y_vs_CLfTruncated", cut("y_vs_CLf.txt", 50),
     "y_vs_CLf.txt, line 51, columns 1-9 (z column 2): unexpected end of file; the read needs "
     "425 values, 60 were read",
     2},
    // Letters in a field.
    {"CMaxfLetters", field("CMaxf.txt", 1, 1, "  2x"),
     "CMaxf.txt, line 1, columns 1-4 (ncl, nfmin): malformed integer field: \"  2x\"", 0},
    {"CLtableNewLetters", field("CLtableNew.txt", 6, 1, "  1.0OOOO"),
     "CLtableNew.txt, line 6, columns 1-9 (block 1 head): malformed real field: \"  1.0OOOO\"", 0},
    {"ymintableLetters", field("ymintable.txt", 2, 10, " 0.95O000"),
     "ymintable.txt, line 2, columns 10-18 (column 1): malformed real field: \" 0.95O000\"", 1},
    // Counts beyond capacity.
    {"CMaxfTooManyLevels", field("CMaxf.txt", 1, 1, "  41"),
     "CMaxf.txt, line 1, columns 1-4 (ncl, nfmin): the number of CL levels must be 2 to 40, not "
     "41: \"  41\"",
     0},
    {"CMaxfTooManyMuRecords",
     in("CMaxf.txt",
        [](const std::string& t) {
          std::string out = t;
          for (int r = 5; r <= 51; ++r) {
            // Appended piece by piece: GCC 12 sees a false -Wrestrict overlap
            // in `" " + std::string&&` when it is inlined.
            out += ' ';
            out += std::to_string(2000 + r);
            out += ".000\n";
            out += cut_lines(t, 6).substr(cut_lines(t, 3).size());  // a column of values
          }
          return out;
        }),
     "CMaxf.txt, line 203, columns 1-9 (mu): more than 50 mu records: \" 2051.000\"", 0},
    {"CMaxfLowTooManyRecords", repeat_tail("CMaxfLow.txt", 4, 8),
     "CMaxfLow.txt, line 2921, columns 1-9 (mu of record 731): more than 730 records: "
     "\"   54.600\"",
     0},
    {"CMaxflowNewTooManyRecords", repeat_tail("CMaxflowNew.txt", 9, 7),
     "CMaxflowNew.txt, line 7569, columns 1-9 (record 841): more than 840 records: \" 12.01250\"",
     0},
    {"CLtableTooManyLevels", field("CLtable.txt", 4, 10, " 23"),
     "CLtable.txt, line 4, columns 10-12 (block 1 head): level count must be 0 to 22, not 23: "
     "\" 23\"",
     0},
    {"y_vs_CLfTooManyColumns", field("y_vs_CLf.txt", 1, 24, "  101"),
     "y_vs_CLf.txt, line 1, columns 24-28 (header): nf must be 2 to 100, not 101: \"  101\"", 2},
    {"ymintableTooManyRows", field("ymintable.txt", 1, 29, " 2001"),
     "ymintable.txt, line 1, columns 29-33 (header): nz must be 3 to 2000, not 2001: \" 2001\"", 1},
    // No columns.
    {"y_vs_CLfNoColumns", field("y_vs_CLf.txt", 1, 24, "    0"),
     "y_vs_CLf.txt, line 1, columns 24-28 (header): nf must be 2 to 100, not 0: \"    0\"", 2},
    {"ymintableNoColumns", field("ymintable.txt", 1, 24, "    0"),
     "ymintable.txt, line 1, columns 24-28 (header): nf must be 2 to 100, not 0: \"    0\"", 1},
    // Negative counts.
    {"CLtableNegativeCount", field("CLtable.txt", 4, 10, " -1"),
     "CLtable.txt, line 4, columns 10-12 (block 1 head): level count must be 0 to 22, not -1: "
     "\" -1\"",
     0},
    {"ymintableNegativeRows", field("ymintable.txt", 1, 29, "   -3"),
     "ymintable.txt, line 1, columns 29-33 (header): nz must be 3 to 2000, not -3: \"   -3\"", 1},
    // Grids out of order.
    {"CMaxfDescendingMu", field("CMaxf.txt", 7, 1, "   40.000"),
     "CMaxf.txt, line 7, columns 1-9 (mu): mu values must ascend: \"   40.000\"", 0},
    {"CLtableOffGrid", field("CLtable.txt", 56, 1, "  1.20000"),
     "CLtable.txt, line 56, columns 1-9 (block 2 head): mu value 2 departs from the grid "
     "e^((i-1)/10) = 1.105171: \"  1.20000\"",
     0},
    {"CLtableLevelsDescending", field("CLtable.txt", 5, 1, "  0.99800"),
     "CLtable.txt, line 5, columns 10-18 (block 1, xcl of m = 0): x values must increase with "
     "the level: \"  0.99800\"",
     0},
    {"CMaxflowNewLevelOffGrid", field("CMaxflowNew.txt", 1, 1, "  0.90000"),
     "CMaxflowNew.txt, line 1, columns 1-9 (cllev3): CL level 1 must be 0.8000 (0.7975 + 0.0025 "
     "k), as the lookup presumes: \"  0.90000\"",
     0},
    // Not-a-number and infinity written in a field.
    {"y_vs_CLfNaN", field("y_vs_CLf.txt", 2, 1, "      NaN"),
     "y_vs_CLf.txt, line 2, columns 1-9 (z column 1): malformed real field: \"      NaN\"", 2},
    {"CMaxflowNewInfinity", field("CMaxflowNew.txt", 9, 10, " Infinity"),
     "CMaxflowNew.txt, line 9, columns 10-18 (record 1): malformed real field: \" Infinity\"", 0},
    {"ymintableNaNHeader", field("ymintable.txt", 1, 1, "      nan"),
     "ymintable.txt, line 1, columns 1-9 (header): malformed real field: \"      nan\"", 1},
    {"CMaxfLowOverflow", field("CMaxfLow.txt", 2, 1, "    1E999"),
     "CMaxfLow.txt, line 2, columns 1-9 (record 1, fmin column 1): real field out of range: "
     "\"    1E999\"",
     0},
    // A table missing when its first case comes.
    {"ymintableMissing", [](Files& f) { f.erase("ymintable.txt"); },
     "gaplimit: ymintable.txt: cannot open the file for reading; the seven tables are read from "
     "the working directory, {dir}: copy them there from {tables}",
     1},
    // ULinput.
    {"BadTokenInTheTenthCase",
     [](Files& f) {
       f["ULinput"] = "";
       for (int k = 1; k <= 9; ++k) f["ULinput"] += case_line(k, 2);
       f["ULinput"] += "1 10 1 0.5x 1.0 /\n";
     },
     "gaplimit: ULinput, line 10, columns 8-11: not a number: \"0.5x\"", 9},
    {"InfinityInTheSecondCase",
     [](Files& f) { f["ULinput"] = case_line(1, 2) + "1 2 1 0.5 Infinity /\n"; },
     "gaplimit: ULinput, line 2, columns 11-18: not a number: \"Infinity\"", 1},
    {"RepeatCountOfZero", [](Files& f) { f["ULinput"] = case_line(1, 2) + "1 2 1 0*0.5 1.0 /\n"; },
     "gaplimit: ULinput, line 2, columns 7-11: repeat count of zero: \"0*0.5\"", 1},
    // Positions that would give a wrong limit: refused with the case, the
    // position's index and its value.
    {"DescendingPositions",
     [](Files& f) { f["ULinput"] = case_line(1, 2) + "1 2 1 0.5 0.3 1.0 /\n"; },
     "gaplimit: ULinput, case 2 (read up to line 2): position 2, 0.3, is below position 1, 0.5; "
     "the positions must ascend",
     1},
    {"PositionAboveOneInMidList",
     [](Files& f) { f["ULinput"] = case_line(1, 2) + "\n1 2 1 0.2 1.3 0.5 0.7 1.0 /\n"; },
     "gaplimit: ULinput, case 2 (read up to line 3): position 2, 1.3, lies outside [0, 1]", 1},
    {"NegativePosition", [](Files& f) { f["ULinput"] = case_line(1, 2) + "1 3 1 -0.1 1.0 /\n"; },
     "gaplimit: ULinput, case 2 (read up to line 2): position 1, -0.1, lies outside [0, 1]", 1},
    {"ClosingPositionAboveOne",
     [](Files& f) { f["ULinput"] = case_line(1, 2) + "1 2 1 0.5 2 /\n"; },
     "gaplimit: ULinput, case 2 (read up to line 2): position 2, 2, lies outside [0, 1]", 1},
    // After a slash the positions of the previous case stay: 0.5 then 0.2.
    {"DescendingThroughCarriedOverValues",
     [](Files& f) { f["ULinput"] = case_line(1, 2) + "1 2 1 0.1 0.2 0.3 1.0 /\n1 2 1 0.5 /\n"; },
     "gaplimit: ULinput, case 3 (read up to line 3): position 2, 0.2, is below position 1, 0.5; "
     "the positions must ascend",
     2},
};

class MalformedInput : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedInput, EndsWithItsMessageAndKeepsEarlierLines) {
  const Malformed& c = GetParam();
  Files files = good_files();
  c.change(files);
  const Outcome o = run_batch(files);
  EXPECT_EQ(o.status, 2);
  std::string message = c.message;
  if (const std::size_t at = message.find("{dir}"); at != std::string::npos) {
    message.replace(at, 5, o.dir);
  }
  // The tables the library finds, which the program points to: in a build
  // that is not installed, the source tree's.
  if (const std::size_t at = message.find("{tables}"); at != std::string::npos) {
    const char* env = std::getenv("GAPLIMIT_DATA");
    message.replace(
        at, 8, env != nullptr && *env != '\0' ? std::string(env) : GAPLIMIT_SOURCE_DIR "/data");
  }
  EXPECT_EQ(o.err, message + "\n");
  EXPECT_EQ(o.out, "");
  if (c.lines == 0) {
    EXPECT_EQ(o.output, "old content\n");  // untouched
    return;
  }
  ASSERT_EQ(o.lines.size(), static_cast<std::size_t>(c.lines)) << o.output;
  if (std::string(c.name) != "BadTokenInTheTenthCase" &&
      std::string(c.name) != "DescendingThroughCarriedOverValues") {
    for (std::size_t n = 0; n < o.lines.size(); ++n) {
      EXPECT_EQ(o.lines[n], reference_lines()[n]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedInput, ::testing::ValuesIn(kMalformed),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Forms that are no fault: the same lines as the plain files.
struct WellFormed {
  const char* name;
  std::function<std::string(const std::string&)> edit;  // of every table and ULinput
};

void PrintTo(const WellFormed& c, std::ostream* os) {
  *os << c.name;
}

const WellFormed kWellFormed[] = {
    {"WindowsLineEnds", with_crlf},
    {"NoFinalNewline", without_final_newline},
    {"WindowsLineEndsNoFinalNewline",
     [](const std::string& t) { return without_final_newline(with_crlf(t)); }},
};

class WellFormedInput : public ::testing::TestWithParam<WellFormed> {};

TEST_P(WellFormedInput, ReadsAsThePlainFiles) {
  Files files = good_files();
  for (auto& [name, content] : files) content = GetParam().edit(content);
  const Outcome o = run_batch(files);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.lines, reference_lines());
}

INSTANTIATE_TEST_SUITE_P(Cases, WellFormedInput, ::testing::ValuesIn(kWellFormed),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An input that cannot be read is no empty input: the run must not end as if
// it had found no case.
TEST(UnreadableInput, EndsWithANonZeroStatus) {
  TempDir dir;
  write_tables(dir, fixture_tables());
  std::filesystem::create_directory(dir.path() / "ULinput");
  dir.write("ULoutput", "old content\n");
  const RunResult r = run(gaplimit_program(), {}, dir.path());
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "gaplimit: ULinput, line 1: error while reading the file\n");
  EXPECT_EQ(dir.read("ULoutput"), "old content\n");
}

// A slash on its own ends a case at once: every value stays as the previous
// case left it, so the case is that case again.
TEST(SlashOnItsOwn, RepeatsThePreviousCase) {
  Files files = good_files();
  files["ULinput"] = case_line(1, 2) + "/\n" + "  /  \n";
  const Outcome o = run_batch(files);
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.lines.size(), 3u);
  for (const std::string& line : o.lines) EXPECT_EQ(line, reference_lines()[0]);
}

}  // namespace
}  // namespace gaplimit::robustness
