// Files outside the capacities or invariants of their tables are refused at
// load with a message that names the file, the line, the columns and the text.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_level_table.h"
#include "gaplimit/tables/critical_value_tables.h"
#include "gaplimit/tables/interval_statistic_table.h"
#include "tests/tables/fixtures.h"
#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit::tables {
namespace {

using testing::TempDir;

// A last line without a newline still counts as a line, and join ends every line with one, so a
// text that ends in a newline comes back unchanged from the pair.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Replaces columns first..first+text.size()-1 of line `line` (1-based).
std::string patch(const std::string& file, std::size_t line, std::size_t first,
                  const std::string& text) {
  std::vector<std::string> lines = lines_of(file);
  std::string& l = lines.at(line - 1);
  // A shorter line is filled up with blanks first; replace would otherwise throw if the line ended
  // before the column.
  if (l.size() < first - 1 + text.size()) l.resize(first - 1 + text.size(), ' ');
  // As many characters are replaced as are written, so the columns behind keep their places: "
  // 8" at column 5 turns "  40   7" into "  40   8".
  l.replace(first - 1, text.size(), text);
  return join(lines);
}

std::string truncate_lines(const std::string& file, std::size_t keep) {
  std::vector<std::string> lines = lines_of(file);
  lines.resize(keep);
  return join(lines);
}

double cmax_value(int, int, int) {
  return 0.95;
}

testing::CMaxfSpec cmaxf_spec(std::size_t nmu) {
  testing::CMaxfSpec s;
  // The mu values ascend in steps of 50, so record 51 holds 2550, the value quoted for the file
  // with too many records.
  for (std::size_t i = 1; i <= nmu; ++i) s.mus.push_back(50.0 * static_cast<double>(i));
  s.value = cmax_value;
  s.asymptotic = true;
  s.a = [](int, int) { return 0.95; };
  s.b = [](int, int) { return 0.0; };
  return s;
}

std::string cmaxf(std::size_t nmu = 8) {
  return testing::cmaxf_text(cmaxf_spec(nmu));
}
std::string cmaxflow(int records = 730) {
  return testing::cmaxflow_text(40, 7, records, cmax_value);
}
std::string cmaxflownew(int records = 840) {
  return testing::cmaxflownew_text(records, [](int, int) { return 0.95; });
}

// A coarse or fine table with two levels at m = 0 in every block.
std::string cltable(const ConfidenceLevelParams& p) {
  ConfidenceLevelData d(p);
  for (std::int64_t k = 1; k <= p.max_levels; ++k) {
    d.cllev[static_cast<std::size_t>(k - 1)] = 0.01 * static_cast<double>(k);
  }
  for (std::int64_t i = 1; i <= p.nm; ++i) {
    // Taking mu from grid_mu keeps each block on the grid, the condition that the two MuOffTheGrid
    // cases break.
    d.mugrid[static_cast<std::size_t>(i - 1)] = d.grid_mu(i);
    d.count(0, i) = 2;
    // The two x values increase with the level and lie below the smallest mu, e^0 = 1, so one pair
    // suits all blocks.
    d.x(0, 1, i) = 0.1;
    d.x(0, 2, i) = 0.2;
  }
  return testing::cltable_text(d);
}

// critical_values stands for three files at once, because CriticalValueTables::load reads them
// from one directory.
enum class Loader { critical_values, y_vs_clf, ymintable, cltable, cltable_new };

struct Case {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  Loader loader;
  std::function<void(const TempDir&)> write;
  const char* message;  // the message, with the directory removed
};

// gtest finds this by the argument's type and prints the case name instead of the bytes of the
// object.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// All three files are needed for a load, so a case that spoils one passes the other two in their
// valid form.
void write_cmax(const TempDir& dir, const std::string& f, const std::string& low,
                const std::string& fresh) {
  dir.write("CMaxf.txt", f);
  dir.write("CMaxfLow.txt", low);
  dir.write("CMaxflowNew.txt", fresh);
}

std::string yvsclf(std::int64_t nf) {
  return testing::yvsclf_text(nf, [](int k, int i) { return 0.001 * k + 0.01 * i; });
}
// Limits and counts are passed on as given, so zlo = zhi or nf = 0 produces the header that the
// loader must refuse.
std::string ymintable(double zlo, double zhi, std::int64_t nf, std::int64_t nz) {
  return testing::ymintable_text(zlo, zhi, nf, nz, [](int, int) { return 0.5; });
}

std::vector<Case> cases() {
  // The lambdas capture these texts by value, since they run in the tests, after this function has
  // returned and its locals are gone.
  const std::string f = cmaxf(), low = cmaxflow(), fresh = cmaxflownew();
  // Line numbers: CMaxf.txt has 2 header lines and 29 lines per mu record
  // (the mu line and 7 columns of 4 lines); the coarse CLtable.txt 3 header
  // lines and then, per block, a head line and one line for m = 0; the fine
  // CLtableNew.txt 5 lines of levels, then a head line and one line.
  return {
      {"TooManyLevels", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, patch(f, 1, 1, "  41"), low, fresh); },
       "CMaxf.txt, line 1, columns 1-4 (ncl, nfmin): the number of CL levels must be 2 to 40, "
       "not 41: \"  41\""},
      {"TooManyColumns", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, patch(f, 1, 5, "   8"), low, fresh); },
       "CMaxf.txt, line 1, columns 5-8 (ncl, nfmin): the number of fmin columns must be 1 to 7, "
       "not 8: \"   8\""},
      {"TooManyMuRecords", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, cmaxf(51), low, fresh); },
       "CMaxf.txt, line 1453, columns 1-9 (mu): more than 50 mu records: \" 2550.000\""},
      {"TooFewMuRecords", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, cmaxf(3), low, fresh); },
       "CMaxf.txt, line 146: the file holds 3 mu records; the table needs 4 to 50"},
      {"MuNotAscending", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, patch(f, 61, 1, "   99.000"), low, fresh); },
       "CMaxf.txt, line 61, columns 1-9 (mu): mu values must ascend: \"   99.000\""},
      {"LevelOffItsFormula", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, patch(f, 2, 25, " 0.821"), low, fresh); },
       "CMaxf.txt, line 2, columns 25-30 (cllev, fminval): CL level 5 must be 0.820 "
       "(0.795 + 0.005 k), as the lookup presumes: \" 0.821\""},
      {"EndOfFileInAColumn", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, truncate_lines(f, 42), low, fresh); },
       "CMaxf.txt, line 43, columns 1-9 (table1 values, fmin column 3): unexpected end of file; "
       "the read needs 40 values, 20 were read"},
      {"LowTooFewRecords", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, f, cmaxflow(722), fresh); },
       "CMaxfLow.txt, line 20938: the file holds 722 records; the table needs 723 to 730"},
      {"LowTooManyRecords", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, f, cmaxflow(731), fresh); },
       "CMaxfLow.txt, line 21171, columns 1-9 (mu of record 731): more than 730 records: "
       "\"   55.400\""},
      {"LowMalformedField", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, f, patch(low, 3, 10, "  0.9x500"), fresh); },
       "CMaxfLow.txt, line 3, columns 10-18 (record 1, fmin column 1): malformed real field: "
       "\"  0.9x500\""},
      {"NewTooFewRecords", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, f, low, cmaxflownew(833)); },
       "CMaxflowNew.txt, line 7505: the file holds 833 whole records; the table needs 834 to 840"},
      {"NewTooManyRecords", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, f, low, cmaxflownew(841)); },
       "CMaxflowNew.txt, line 7569, columns 1-9 (record 841): more than 840 records: "
       "\" 12.10000\""},
      {"NewPartialRecordBeyondCapacity", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, f, low, truncate_lines(cmaxflownew(841), 7570)); },
       "CMaxflowNew.txt, line 7569, columns 1-9 (record 841): more than 840 records: "
       "\" 12.10000\""},
      {"NewLevelOffItsFormula", Loader::critical_values,
       [=](const TempDir& d) { write_cmax(d, f, low, patch(fresh, 1, 10, "  0.80260")); },
       "CMaxflowNew.txt, line 1, columns 10-18 (cllev3): CL level 2 must be 0.8025 "
       "(0.7975 + 0.0025 k), as the lookup presumes: \"  0.80260\""},
      {"MissingFile", Loader::critical_values,
       [=](const TempDir& d) {
         write_cmax(d, f, low, fresh);
         d.remove("CMaxfLow.txt");
       },
       "CMaxfLow.txt: cannot open the file for reading"},
      {"YvsClfOneColumn", Loader::y_vs_clf,
       [](const TempDir& d) { d.write("y_vs_CLf.txt", yvsclf(1)); },
       "y_vs_CLf.txt, line 1, columns 24-28 (header): nf must be 2 to 100, not 1: \"    1\""},
      {"YvsClfTooManyColumns", Loader::y_vs_clf,
       [](const TempDir& d) { d.write("y_vs_CLf.txt", yvsclf(101)); },
       "y_vs_CLf.txt, line 1, columns 24-28 (header): nf must be 2 to 100, not 101: \"  101\""},
      {"YvsClfEndOfFile", Loader::y_vs_clf,
       [](const TempDir& d) { d.write("y_vs_CLf.txt", truncate_lines(yvsclf(3), 100)); },
       "y_vs_CLf.txt, line 101, columns 1-9 (z column 3): unexpected end of file; the read needs "
       "425 values, 130 were read"},
      {"YminNoColumns", Loader::ymintable,
       [](const TempDir& d) { d.write("ymintable.txt", ymintable(-5, 5, 0, 10)); },
       "ymintable.txt, line 1, columns 24-28 (header): nf must be 2 to 100, not 0: \"    0\""},
      {"YminTwoRows", Loader::ymintable,
       [](const TempDir& d) { d.write("ymintable.txt", ymintable(-5, 5, 2, 2)); },
       "ymintable.txt, line 1, columns 29-33 (header): nz must be 3 to 2000, not 2: \"    2\""},
      {"YminTooManyRows", Loader::ymintable,
       [](const TempDir& d) { d.write("ymintable.txt", ymintable(-5, 5, 2, 2001)); },
       "ymintable.txt, line 1, columns 29-33 (header): nz must be 3 to 2000, not 2001: \" 2001\""},
      {"YminEmptyRange", Loader::ymintable,
       [](const TempDir& d) { d.write("ymintable.txt", ymintable(5, 5, 2, 10)); },
       "ymintable.txt, line 1, columns 10-18 (header): zhi must lie above zlo: \"  5.00000\""},
      {"ClCountTooLarge", Loader::cltable,
       [](const TempDir& d) {
         d.write("CLtable.txt", patch(cltable(kCoarseParams), 6, 10, " 23"));
       },
       "CLtable.txt, line 6, columns 10-12 (block 2 head): level count must be 0 to 22, not 23: "
       "\" 23\""},
      {"ClCountNegative", Loader::cltable,
       [](const TempDir& d) {
         // Columns 13-15 hold the second count of the head line, which shows that the check is not
         // confined to m = 0.
         d.write("CLtable.txt", patch(cltable(kCoarseParams), 4, 13, " -1"));
       },
       "CLtable.txt, line 4, columns 13-15 (block 1 head): level count must be 0 to 22, not -1: "
       "\" -1\""},
      {"ClXNotIncreasing", Loader::cltable,
       [](const TempDir& d) {
         d.write("CLtable.txt", patch(cltable(kCoarseParams), 7, 10, "  0.05000"));
       },
       "CLtable.txt, line 7, columns 10-18 (block 2, xcl of m = 0): x values must increase with "
       "the level: \"  0.05000\""},
      {"ClXNotBelowMu", Loader::cltable,
       [](const TempDir& d) {
         // Block 1 has mu = 1, and an x equal to it is refused too.
         d.write("CLtable.txt", patch(cltable(kCoarseParams), 5, 10, "  1.00000"));
       },
       "CLtable.txt, line 5, columns 10-18 (block 1, xcl of m = 0): x values must lie below "
       "their mu: \"  1.00000\""},
      {"ClMuOffTheGrid", Loader::cltable,
       [](const TempDir& d) {
         // e^0.4 = 1.4918247 rounds to 1.49182. One more unit in the last digit is 0.0000053 away,
         // just beyond the 0.000005 that rounding to five decimals can cause.
         d.write("CLtable.txt", patch(cltable(kCoarseParams), 12, 1, "  1.49183"));
       },
       "CLtable.txt, line 12, columns 1-9 (block 5 head): mu value 5 departs from the grid "
       "e^((i-1)/10) = 1.491825: \"  1.49183\""},
      {"ClNewCountTooLarge", Loader::cltable_new,
       [](const TempDir& d) {
         d.write("CLtableNew.txt", patch(cltable(kFineParams), 6, 14, "  45"));
       },
       "CLtableNew.txt, line 6, columns 14-17 (block 1 head): level count must be 0 to 44, not "
       "45: \"  45\""},
      {"ClNewMuOffTheGrid", Loader::cltable_new,
       [](const TempDir& d) {
         d.write("CLtableNew.txt", patch(cltable(kFineParams), 8, 1, "  1.05128"));
       },
       "CLtableNew.txt, line 8, columns 1-9 (block 2 head): mu value 2 departs from the grid "
       "e^((i-1)/20) = 1.051271: \"  1.05128\""},
  };
}

class TableRefusal : public ::testing::TestWithParam<Case> {};

TEST_P(TableRefusal, MessageNamesFileLineColumnsAndText) {
  const Case& c = GetParam();
  TempDir dir;
  c.write(dir);
  try {
    switch (c.loader) {
      case Loader::critical_values:
        CriticalValueTables::load(dir.path());
        break;
      case Loader::y_vs_clf:
        IntervalStatisticTable::load(dir.path() / kYvsCLfFile);
        break;
      case Loader::ymintable:
        AsymptoticTable::load(dir.path() / kYmintableFile);
        break;
      case Loader::cltable:
        ConfidenceLevelTable::load_coarse(dir.path() / kCLtableFile);
        break;
      case Loader::cltable_new:
        ConfidenceLevelTable::load_fine(dir.path() / kCLtableNewFile);
        break;
    }
    // Reached only when the load returned. FAIL returns from the test and does not throw, so the
    // handler below is not involved.
    FAIL() << "the file was accepted";
  } catch (const textio::InputError& e) {
    std::string message = e.what();
    const std::string prefix = dir.path().string() + "/";
    // rfind with position 0 tests just the start of the message. It must hold before substr, which
    // would otherwise cut at a meaningless place or throw.
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    // The whole remainder is compared, so a change to a message's wording, line or columns has to
    // be made in cases() too.
    EXPECT_EQ(message.substr(prefix.size()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TableRefusal, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The valid versions of the fixtures above load, so each refusal comes from
// its one change.
TEST(TableRefusalBaseline, UnchangedFixturesLoad) {
  TempDir dir;
  // First the lower limits: the two writes after this one replace the files with 723 and 834 whole
  // records, the fewest accepted.
  write_cmax(dir, cmaxf(), cmaxflow(), cmaxflownew());
  dir.write("CMaxfLow.txt", cmaxflow(723));
  dir.write("CMaxflowNew.txt", truncate_lines(cmaxflownew(835), 7516));  // 834 and a cut record
  const CriticalValueTables t = CriticalValueTables::load(dir.path());
  EXPECT_EQ(t.data().ntable2, 723);
  EXPECT_EQ(t.data().nmu3, 834);
  // Then the upper limits: 50, 730 and 840 records, one less than the counts refused in cases().
  write_cmax(dir, cmaxf(50), cmaxflow(730), cmaxflownew(840));
  EXPECT_EQ(CriticalValueTables::load(dir.path()).data().nmu, 50);
  EXPECT_NO_THROW(IntervalStatisticTable::load(dir.write("y_vs_CLf.txt", yvsclf(100))));
  EXPECT_NO_THROW(AsymptoticTable::load(dir.write("ymintable.txt", ymintable(-5, 5, 100, 2000))));
  // The smallest header accepted: two f columns and three z rows.
  EXPECT_NO_THROW(AsymptoticTable::load(dir.write("ymintable.txt", ymintable(-5, 5, 2, 3))));
  EXPECT_NO_THROW(
      ConfidenceLevelTable::load_coarse(dir.write("CLtable.txt", cltable(kCoarseParams))));
  EXPECT_NO_THROW(
      ConfidenceLevelTable::load_fine(dir.write("CLtableNew.txt", cltable(kFineParams))));
}

}  // namespace
}  // namespace gaplimit::tables
