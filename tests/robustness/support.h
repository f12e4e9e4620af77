#pragma once
// What the robustness tests share: a temporary working directory, the real
// programs run in it as child processes, and a set of small table files.
//
// The fixture tables are as small as their layouts allow and make the limit of
// a case known in closed form: every critical value is 0.9; both
// confidence-level tables hold two levels (0.001 and 0.002) per m and mu, at
// x = mu/2 and x = 0.998 mu (far enough below mu that the interpolation in
// ln mu keeps them below it between grid values), so an interval with at most
// half the expected signal gets at most about 0.001 and the whole range the
// Poisson bound P(n > m). The case "events at 0.5 and 1.0" then has the
// classical Poisson limit for one event, P(n <= 1) = 0.1 at mu = 3.88972: the
// event at 1.0 leaves an interval with one event that holds the whole range.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace gaplimit::robustness {

using gaplimit::testing::TempDir;

struct RunResult {
  std::optional<int> exit_status;  // when the program exited
  std::optional<int> signal;       // when a signal ended it
  std::string out;                 // standard output
  std::string err;                 // standard error
};

// A started program in dir, with standard output and error going to files
// there ("stdout.txt", "stderr.txt").
class Child {
 public:
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::filesystem::path& dir);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // True once the program has ended (the result is then kept).
  bool finished();
  RunResult wait();

 private:
  RunResult collect(int status);

  pid_t pid_ = -1;
  std::filesystem::path dir_;
  std::optional<RunResult> result_;
};

RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir);

// The batch program under test.
std::filesystem::path gaplimit_program();

struct FixtureOptions {
  int ncl = 21;  // CL levels of CMaxf.txt: CL 0.9 uses levels 20 and 21
  int nfmin = 1;
};

// File name -> content of the seven tables.
std::map<std::string, std::string> fixture_tables(const FixtureOptions& options = {});
void write_tables(const TempDir& dir, const std::map<std::string, std::string>& tables);

// One ULinput case: scale 1, the tag, scale 1, then n events at i/n
// (i = 1..n, the last at 1.0 ends the list), closed by a slash.
std::string case_line(double tag, int n);

// The input that makes the first cases load every table: 2 events (all the
// CMaxinf tables and both confidence-level tables), 54 events (ymintable.txt,
// through a trial mu above 54.5), 60 events (y_vs_CLf.txt, in the iteration).
std::string loading_input();

// Lines of a text without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Changes of a file's text for the malformed cases.
std::string cut_lines(const std::string& text, std::size_t keep);  // the first `keep` lines
std::string replace_line(const std::string& text, std::size_t index, const std::string& line);
std::string replace_columns(const std::string& text, std::size_t line, std::size_t first_column,
                            const std::string& field);  // 1-based columns
std::string with_crlf(const std::string& text);
std::string without_final_newline(const std::string& text);

}  // namespace gaplimit::robustness
