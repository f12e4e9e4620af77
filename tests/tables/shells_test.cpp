// The process-wide shells: loading from the working directory at the first
// call, the switch entries and their reloads, the fatal messages of CMaxinf
// and the exit status after a bad table file. Every case runs in a child
// process (a death test) so that it starts from the program's initial state;
// the parent never calls a shell. A child works in its own copy of the fixtures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "gaplimit/numerics/incomplete_gamma.h"
#include "gaplimit/tables/asymptotic_confidence.h"
#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_level.h"
#include "gaplimit/tables/confidence_level_new.h"
#include "gaplimit/tables/confidence_level_table.h"
#include "gaplimit/tables/critical_value.h"
#include "gaplimit/tables/critical_value_tables.h"
#include "gaplimit/tables/interval_statistic.h"
#include "gaplimit/tables/interval_statistic_table.h"
#include "tests/tables/fixtures.h"

namespace gaplimit::tables {
namespace {

using ::testing::ExitedWithCode;
using testing::TempDir;

// The message of a table that cannot be opened: the program's own, with where
// the tables are looked for.
std::string missing_table(const std::string& file) {
  std::string escaped;
  // The result is used as a death test pattern, so each dot of the file name is escaped and
  // matches a dot only: CMaxfLow.txt turns into CMaxfLow\.txt.
  for (char c : file) escaped += c == '.' ? std::string("\\.") : std::string(1, c);
  return "^gaplimit: " + escaped +
         ": cannot open the file for reading; the seven tables are read from the working "
         "directory, .*: copy them there from data/ of the gaplimit source tree\n$";
}

// Checks made in the child; finish() ends it with status 0 when all held,
// otherwise with status 1 after printing them (EXPECT_EXIT shows them).
class ChildChecks {
 public:
  // Works in a private copy of the fixture files (inside dir, so that the
  // parent's TempDir removes it), free to remove or rewrite them.
  explicit ChildChecks(const std::filesystem::path& dir) {
    // EXPECT_EXIT matches its pattern against standard error only, so standard output is joined to
    // it before a shell can print.
    dup2(STDERR_FILENO, STDOUT_FILENO);  // messages on standard output become visible
    const std::filesystem::path own = dir / ("child-" + std::to_string(getpid()));
    std::filesystem::create_directory(own);
    // The directory just made, and those left by earlier children, are entries of dir too; the
    // test for regular files skips them.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file())
        std::filesystem::copy_file(entry.path(), own / entry.path().filename());
    }
    // The shells open their tables relative to the working directory, so this has to come before
    // the first shell call.
    std::filesystem::current_path(own);
  }
  // The comparison is exact because a shell must hand on the evaluator's number unrounded. Written
  // as a negated ==, it also records a NaN on either side as a failure.
  void equal(double got, double want, const std::string& what) {
    if (!(got == want)) failures_ << what << ": got " << got << ", want " << want << "\n";
  }
  void equal(std::int64_t got, std::int64_t want, const std::string& what) {
    if (got != want) failures_ << what << ": got " << got << ", want " << want << "\n";
  }
  void near(double got, double want, double tol, const std::string& what) {
    if (!(std::abs(got - want) <= tol)) {
      failures_ << what << ": got " << got << ", want " << want << " within " << tol << "\n";
    }
  }
  // Lets a child stop with finish() before a shell call that is expected to end the process; the
  // failures noted so far would not be printed after it.
  bool failed() const { return !failures_.str().empty(); }
  // Only this call reports the failures; a child that ends some other way loses them. _Exit runs
  // no exit handlers and need not flush the streams, hence the explicit flushes before it.
  [[noreturn]] void finish() {
    std::string f = failures_.str();
    std::fflush(stdout);
    std::cerr << f << std::flush;
    std::_Exit(f.empty() ? 0 : 1);
  }

 private:
  std::ostringstream failures_;
};

// Made-up values that depend on level k, column j and record c, so a lookup can be checked by
// hand: level 21, column 1, record 57 gives 0.9 + 0.042 + 0.001 + 0.0057 = 0.9487.
double cmax_low(int k, int j, int c) {
  return 0.9 + 0.002 * k + 0.001 * j + 0.0001 * c;
}
// Level 41 at record 113 gives 0.95 + 0.0205 + 0.00113 = 0.97163. Table 2 holds 0.9487 for the
// same CL 0.9 and mu 3, so the answer shows which table was used.
double cmax_new(int k, int c) {
  return 0.95 + 0.0005 * k + 0.00001 * c;
}

// shift is added to every value of the file, so the answers from two versions differ by a known
// amount. Four mu records are the fewest that the loader accepts.
std::string cmaxf_text(double shift) {
  testing::CMaxfSpec s;
  s.mus = {40, 80, 160, 320};
  s.value = [shift](int k, int j, int i) { return 1.0 + shift + 0.002 * k + 0.001 * j + 0.01 * i; };
  return testing::cmaxf_text(s);
}

void write_cmax(const TempDir& dir, double shift) {
  dir.write("CMaxf.txt", cmaxf_text(shift));
  dir.write("CMaxfLow.txt", testing::cmaxflow_text(40, 7, 730, cmax_low));
  dir.write("CMaxflowNew.txt", testing::cmaxflownew_text(840, cmax_new));
}

class CMaxinfShell : public ::testing::Test {
 protected:
  void SetUp() override { write_cmax(dir_, 0.0); }
  TempDir dir_;
};

TEST_F(CMaxinfShell, LoadsAtTheFirstCallAndAnswersAsTheEvaluator) {
  // Loaded from an explicit directory, this evaluator is the reference. It uses none of the
  // shells' state, so the child's first CMaxinf call still finds its tables unread.
  const CriticalValueTables pure = CriticalValueTables::load(dir_.path());
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        for (double mu : {1.0, 1.6, 3.0, 12.0, 12.05, 54.5, 100.0, 1000.0}) {
          CriticalValueError err;
          checks.equal(CMaxinf(0.9, 2, mu), pure.evaluate(0.9, 2, mu, err),
                       "mu " + std::to_string(mu));
        }
        checks.finish();
      },
      ExitedWithCode(0), "");
}

TEST_F(CMaxinfShell, IfminAndClFailuresEndTheProcessWithStatusZero) {
  struct Case {
    double cl;
    std::int64_t ifmin;
    double mu;
    const char* line;
  };
  // Which CL is accepted depends on mu: 0.9951 is refused at mu 20 but answered at mu 12 in the
  // last child of this test, while 0.9975 is refused at mu 12 as well.
  const Case cases[] = {
      {0.9, 0, 20.0, "        0 is outside the allowed range of Ifmin values"},
      {0.9, 8, 3.0, "        8 is outside the allowed range of Ifmin values"},
      {0.9951, 1, 20.0, "   0.9951 is outside the allowed range of CL values"},
      {0.9975, 1, 12.0, "   0.9975 is outside the allowed range of CL values"},
  };
  // A refusal ends the process with status 0, so each case needs its own child, and a call that
  // returns is made to exit with 1 to tell the two apart.
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          ChildChecks checks(dir_.path());
          CMaxinf(c.cl, c.ifmin, c.mu);
          std::cerr << "CMaxinf returned";
          std::_Exit(1);
        },
        ExitedWithCode(0), std::string("^") + c.line + "\n$");
  }
  // Table 3 spaces its levels 0.0025 apart and 0.9951 lies 0.0001 above level 79, hence the weight
  // 0.0001 / 0.0025 = 0.04. The result is 0.99783 + 0.04 * 0.0005 = 0.99785.
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        // Level 79 (0.995) and 80 with weight 0.04, at record 833.
        checks.near(CMaxinf(0.9951, 1, 12.0), 0.96 * cmax_new(79, 833) + 0.04 * cmax_new(80, 833),
                    1e-12, "accepted by table 3");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

// In the second child the order matters: the rewritten CMaxf.txt must stay unnoticed until
// UseNewCMax is called and count from the next CMaxinf on. The stream that rewrites it is a
// temporary, so the file is closed before that call.
TEST_F(CMaxinfShell, UseNewCMaxSwitchesTableThreeAndReloads) {
  // Off before the first call: CMaxflowNew.txt is not read at all, and
  // table 2 answers at mu = 3 (record 57).
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        std::filesystem::remove("CMaxflowNew.txt");
        checks.equal(UseNewCMax(false), 0.0, "UseNewCMax");
        checks.near(CMaxinf(0.9, 1, 3.0), cmax_low(21, 1, 57), 1e-12, "table 2 at mu 3");
        checks.finish();
      },
      ExitedWithCode(0), "");
  // On again after a load: every file is read again.
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        checks.near(CMaxinf(0.9, 1, 3.0), cmax_new(41, 113), 1e-12, "table 3 at mu 3");
        const double before = CMaxinf(0.9, 1, 100.0);
        std::ofstream("CMaxf.txt") << cmaxf_text(0.5);
        checks.equal(CMaxinf(0.9, 1, 100.0), before, "no reload without the switch");
        checks.equal(UseNewCMax(true), 0.0, "UseNewCMax");
        checks.near(CMaxinf(0.9, 1, 100.0) - before, 0.5, 1e-12, "reloaded CMaxf.txt");
        UseNewCMax(false);
        checks.near(CMaxinf(0.9, 1, 3.0), cmax_low(21, 1, 57), 1e-12,
                    "table 3 no longer consulted");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

TEST_F(CMaxinfShell, BadTableFileEndsTheProcessWithItsMessage) {
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        std::filesystem::remove("CMaxfLow.txt");
        CMaxinf(0.9, 1, 20.0);
        std::_Exit(0);
      },
      ExitedWithCode(2), missing_table("CMaxfLow.txt"));
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        std::ofstream("CMaxf.txt") << "  40   7\n 0.800 0.8x5\n";
        CMaxinf(0.9, 1, 20.0);
        std::_Exit(0);
      },
      ExitedWithCode(2),
      "^CMaxf.txt, line 2, columns 7-12 \\(cllev, fminval\\): malformed real field: \" 0.8x5\"\n$");
}

// Small tables for the other four shells.
using testing::levels_data;

class OtherShells : public ::testing::Test {
 protected:
  // The coarse and the fine table are built with different arguments, 0.9 and 0.8, so that their
  // answers can be told apart where a test checks the routing.
  void SetUp() override {
    dir_.write("CLtable.txt", testing::cltable_text(levels_data(kCoarseParams, 0.9)));
    dir_.write("CLtableNew.txt", testing::cltable_text(levels_data(kFineParams, 0.8)));
    dir_.write("y_vs_CLf.txt",
               testing::yvsclf_text(100, [](int k, int i) { return 0.01 * k + 0.01 * i; }));
    dir_.write("ymintable.txt", testing::ymintable_text(-5, 5, 100, 100, [](int k, int i) {
                 return 1.0 - 0.005 * k - 0.001 * i;
               }));
    // Held by pointer because the evaluators can only be built once the files exist. They read the
    // parent's files and stay unchanged when a child rewrites its copy.
    coarse_ = std::make_unique<ConfidenceLevelTable>(
        ConfidenceLevelTable::load_coarse(dir_.path() / kCLtableFile));
    fine_ = std::make_unique<ConfidenceLevelTable>(
        ConfidenceLevelTable::load_fine(dir_.path() / kCLtableNewFile));
  }
  // ConfLevNew against the evaluator that must answer.
  static void expect_same(ChildChecks& checks, const ConfidenceLevelTable& want, std::int64_t m,
                          double x, double mu, const std::string& what) {
    // The statuses are compared in a separate statement, after both calls have finished. Starting
    // from -1, a status that the shell leaves unset shows up whenever the evaluator sets another
    // value.
    std::int64_t s1 = -1;
    std::int64_t s2 = -1;
    checks.equal(ConfLevNew(m, x, mu, s1), want.evaluate(m, x, mu, s2), what);
    checks.equal(s1, s2, what + " status");
  }
  TempDir dir_;
  std::unique_ptr<ConfidenceLevelTable> coarse_, fine_;
};

TEST_F(OtherShells, YvsClfAndCinfLoadAtTheFirstCall) {
  const IntervalStatisticTable ys = IntervalStatisticTable::load(dir_.path() / kYvsCLfFile);
  const AsymptoticTable ci = AsymptoticTable::load(dir_.path() / kYmintableFile);
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        for (double f : {0.005, 0.01, 0.3, 1.0}) {
          // 0.005 lies below 0.01, where the evaluator of Cinf leaves its table for the power law
          // and reports status 4, so statuses are compared along with values.
          std::int64_t s1 = -1;
          std::int64_t s2 = -1;
          checks.equal(y_vs_CLf(0.93, f, s1), ys.evaluate(0.93, f, s2), "y_vs_CLf");
          checks.equal(s1, s2, "y_vs_CLf status");
          checks.equal(Cinf(0.4, f, s1), ci.evaluate(0.4, f, s2), "Cinf");
          checks.equal(s1, s2, "Cinf status");
        }
        checks.finish();
      },
      ExitedWithCode(0), "");
  // One file is removed and the other kept, so the failure comes from the table of the shell being
  // called. status may stay uninitialised because the process ends before it is read.
  for (const char* file : {"y_vs_CLf.txt", "ymintable.txt"}) {
    EXPECT_EXIT(
        {
          ChildChecks checks(dir_.path());
          std::filesystem::remove(file);
          std::int64_t status;
          std::string(file) == "y_vs_CLf.txt" ? y_vs_CLf(0.9, 0.5, status) : Cinf(0.0, 0.5, status);
          std::_Exit(0);
        },
        ExitedWithCode(2), missing_table(file));
  }
}

TEST_F(OtherShells, ConfLevLoadsEvenForAnArgumentError) {
  // m = -1 is an argument error, yet the missing file wins: the table is loaded before the error
  // is returned.
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        std::filesystem::remove("CLtable.txt");
        std::int64_t status;
        ConfLev(-1, 1.0, 5.0, status);
        std::_Exit(0);
      },
      ExitedWithCode(2), missing_table("CLtable.txt"));
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        std::int64_t s1 = -1;
        std::int64_t s2 = -1;
        checks.equal(ConfLev(-1, 1.0, 5.0, s1), -1.0, "m = -1");
        checks.equal(s1, std::int64_t{2}, "m = -1 status");
        checks.equal(ConfLev(7, 10.0, 20.0, s1), coarse_->evaluate(7, 10.0, 20.0, s2), "m = 7");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

// The cases sit on the limits of the fine table: m 5 and mu 12 are still answered by it, m 6 and
// mu 12.0001 go to the coarse one. At mu 0.5 the result is GAMDIS with m + 1 = 3 and status 1,
// without CLtable.txt.
TEST_F(OtherShells, ConfLevNewRoutesAndReadsItsTableAtTheFirstCall) {
  // The first call reads CLtableNew.txt even when it is then delegated.
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        std::filesystem::remove("CLtableNew.txt");
        std::int64_t status;
        ConfLevNew(2, 10.0, 30.0, status);
        std::_Exit(0);
      },
      ExitedWithCode(2), missing_table("CLtableNew.txt"));
  // CLtable.txt is opened at the first delegated call only.
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        std::filesystem::remove("CLtable.txt");
        expect_same(checks, *fine_, 5, 6.0, 12.0, "m 5, mu 12");
        expect_same(checks, *fine_, 0, 1.0, 3.5, "m 0, mu 3.5");
        std::int64_t status = -1;
        checks.equal(ConfLevNew(2, 0.3, 0.5, status), GAMDIS(0.5, 3.0), "mu 0.5");
        checks.equal(status, std::int64_t{1}, "mu 0.5 status");
        checks.equal(ConfLevNew(-1, 1.0, 5.0, status), -1.0, "m -1, mu 5");
        if (checks.failed()) checks.finish();
        ConfLevNew(6, 2.0, 3.0, status);  // delegated: CLtable.txt is missing
        std::_Exit(0);
      },
      ExitedWithCode(2), missing_table("CLtable.txt"));
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        expect_same(checks, *coarse_, 6, 2.0, 3.0, "m 6");
        expect_same(checks, *coarse_, 5, 6.0, 12.0001, "mu above 12");
        expect_same(checks, *coarse_, -1, 3.0, 30.0, "m -1, mu 30");
        expect_same(checks, *fine_, 3, 2.0, 4.0, "m 3");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

// The second child finally restores the 0.8 table before switching off and on. Without a fresh
// read the answer would still be that of the 0.7 table loaded earlier.
TEST_F(OtherShells, UseNewConfLStateTable) {
  // What a rewritten file holds.
  const std::string other_text = testing::cltable_text(levels_data(kFineParams, 0.7));
  // Built with 0.7 in place of 0.8, so an answer reveals whether the old or the rewritten file is
  // in memory.
  TempDir elsewhere;
  const ConfidenceLevelTable other =
      ConfidenceLevelTable::load_fine(elsewhere.write("CLtableNew.txt", other_text));
  // Off before the first call: CLtableNew.txt is never opened.
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        std::filesystem::remove("CLtableNew.txt");
        checks.equal(UseNewConfL(false), 0.0, "UseNewConfL");
        expect_same(checks, *coarse_, 2, 3.0, 5.0, "off");
        expect_same(checks, *coarse_, 2, 3.0, 5.0, "still off");
        checks.finish();
      },
      ExitedWithCode(0), "");
  // On after a load: the next call reads the file again; off and on with no
  // call between: the next call loads.
  EXPECT_EXIT(
      {
        ChildChecks checks(dir_.path());
        expect_same(checks, *fine_, 2, 3.0, 5.0, "loaded");
        std::ofstream("CLtableNew.txt") << other_text;
        expect_same(checks, *fine_, 2, 3.0, 5.0, "no reload without the switch");
        checks.equal(UseNewConfL(true), 0.0, "UseNewConfL");
        expect_same(checks, other, 2, 3.0, 5.0, "reloaded");
        UseNewConfL(false);
        expect_same(checks, *coarse_, 2, 3.0, 5.0, "switched off");
        std::ofstream("CLtableNew.txt") << testing::cltable_text(levels_data(kFineParams, 0.8));
        UseNewConfL(false);
        UseNewConfL(true);
        expect_same(checks, *fine_, 2, 3.0, 5.0, "off, on, then loaded");
        checks.finish();
      },
      ExitedWithCode(0), "");
}

}  // namespace
}  // namespace gaplimit::tables
