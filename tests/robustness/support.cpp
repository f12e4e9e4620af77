/*
 * Runs a program as a child process in a given directory and builds the table files and input text
 * such a run reads. Child starts the program in its constructor with output going to two files
 * there; when the process has ended, its wait status and those files become one stored RunResult
 * that finished() and wait() share. The directory must therefore outlive the run. Tables are
 * assembled in memory as fixed-width text, keyed by file name, and written out by write_tables
 * before a program starts. The text helpers at the end return changed copies, so one fixture can
 * serve many variants.
 */
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace gaplimit::robustness {

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::filesystem::path& dir)
    : dir_(dir) {
  // The argument strings and paths are built before fork because the child must not allocate. The
  // pointers are taken only once argv_text is complete, since growing it could move the strings.
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (dir / "stdout.txt").string();
  const std::string err = (dir / "stderr.txt").string();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A program that reads standard input gets end of file at once instead of waiting on the
    // test's own input.
    const int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(in, 0) < 0 ||
        chdir(dir.c_str()) != 0) {
      // _exit skips the exit handlers and stdio buffers copied from the parent. Status 127 means
      // that the setup or execv failed, so the program itself never ran.
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
}

Child::~Child() {
  // A stored result means the process is already reaped and its pid may belong to another one, so
  // it must not be signalled. Otherwise a test that leaves early kills and reaps its child here.
  if (!result_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

RunResult Child::collect(int status) {
  RunResult r;
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = testing::read_text(dir_ / "stdout.txt");
  r.err = testing::read_text(dir_ / "stderr.txt");
  return r;
}

// With WNOHANG, waitpid gives 0 while the program runs. The call that sees the end also reaps it,
// so the result has to be kept: a later waitpid on that pid would fail.
bool Child::finished() {
  if (result_) return true;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) result_ = collect(status);
  return result_.has_value();
}

RunResult Child::wait() {
  if (!result_) {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) throw std::runtime_error("waitpid failed");
    result_ = collect(status);
  }
  return *result_;
}

RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir) {
  Child child(program, args, dir);
  return child.wait();
}

std::filesystem::path gaplimit_program() {
  return std::filesystem::path(GAPLIMIT_BINARY_DIR) / "driver" / "gaplimit";
}

namespace {

std::string fixed(double v, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  // The width in printf is only a minimum. A longer number, such as 100000 in F9.5, would shift
  // all later columns, so it throws instead.
  if (static_cast<int>(std::string(buf).size()) != w) {
    throw std::logic_error(std::string("fixture value too wide: ") + buf);
  }
  return buf;
}

std::string integer(std::int64_t v, int w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*lld", w, static_cast<long long>(v));
  return buf;
}

// One read of values in fields Fw.d, per_line to a line.
void put(std::string& out, const std::vector<double>& v, int w, int d, std::size_t per_line) {
  // The last line is closed even when it is short: 21 values at 10 per line give lines of 10, 10
  // and 1. An empty vector writes nothing.
  for (std::size_t n = 0; n < v.size(); ++n) {
    out += fixed(v[n], w, d);
    if ((n + 1) % per_line == 0 || n + 1 == v.size()) out += '\n';
  }
}

// Three ranges with steps 0.025, 0.05 and 0.1 that join without a gap: c = 177 gives 6.0 and 178
// gives 6.05; 297 gives 12.0 and 298 gives 12.1. The last record, 723, is at 54.6.
double table2_mu(int c) {
  if (c <= 177) return (c + 63) / 40.0;
  if (c <= 297) return (c - 57) / 20.0;
  return (c - 177) / 10.0;
}

std::vector<double> small_levels(std::size_t count) {
  std::vector<double> v(count);
  for (std::size_t k = 0; k < count; ++k) v[k] = 0.001 * static_cast<double>(k + 1);
  return v;
}

// A confidence-level block: two levels for every m, at mu/2 and 0.998 mu.
void put_block(std::string& out, double mu, int mt, int count_width, std::size_t per_line) {
  out += fixed(mu, 9, 5);
  for (int m = 0; m <= mt; ++m) out += integer(2, count_width);
  out += '\n';
  for (int m = 0; m <= mt; ++m) put(out, {mu / 2, 0.998 * mu}, 9, 5, per_line);
}

// Logarithmic grid from 1, rounded to the five decimals that get printed, so the x values of a
// block derive from the same mu the file shows. With 10 steps, i = 41 gives 54.59815.
double grid(int i, double steps) {
  return std::round(std::exp((i - 1) / steps) * 1e5) / 1e5;
}

}  // namespace

// The options change only CMaxf.txt and CMaxfLow.txt; the other tables have fixed sizes.
std::map<std::string, std::string> fixture_tables(const FixtureOptions& o) {
  std::map<std::string, std::string> files;
  const std::vector<double> column(static_cast<std::size_t>(o.ncl), 0.9);

  std::string cmaxf = integer(o.ncl, 4) + integer(o.nfmin, 4) + "\n";
  for (int k = 1; k <= o.ncl; ++k) cmaxf += fixed(0.795 + 0.005 * k, 6, 3);
  for (int j = 0; j < o.nfmin; ++j) cmaxf += fixed(0.01 * j, 6, 3);
  cmaxf += '\n';
  for (const double mu : {50.0, 100.0, 500.0, 2000.0}) {
    cmaxf += fixed(mu, 9, 3) + "\n";
    for (int j = 0; j < o.nfmin; ++j) put(cmaxf, column, 9, 5, 10);
  }
  files["CMaxf.txt"] = cmaxf;

  std::string low;
  for (int c = 1; c <= 723; ++c) {
    low += fixed(table2_mu(c), 9, 3) + "\n";
    for (int j = 0; j < o.nfmin; ++j) put(low, column, 9, 5, 10);
  }
  files["CMaxfLow.txt"] = low;

  std::string fine_cmax;
  std::vector<double> levels3(80);
  for (std::size_t k = 0; k < 80; ++k) levels3[k] = 0.7975 + 0.0025 * static_cast<double>(k + 1);
  put(fine_cmax, levels3, 9, 5, 10);
  for (int c = 1; c <= 834; ++c) {
    std::vector<double> record(81, 0.9);
    record[0] = (c + 127) / 80.0;
    put(fine_cmax, record, 9, 5, 10);
  }
  files["CMaxflowNew.txt"] = fine_cmax;

  // Two columns (f = 0.5 and 1), z = 10 everywhere.
  std::string yclf = fixed(0, 9, 5) + fixed(0, 9, 5) + integer(0, 5) + integer(2, 5) +
                     integer(0, 5) + integer(0, 9) + "\n";
  for (int i = 0; i < 2; ++i) put(yclf, std::vector<double>(425, 10.0), 9, 5, 10);
  files["y_vs_CLf.txt"] = yclf;

  std::string coarse;
  put(coarse, std::vector<double>(70, 0.0), 8, 4, 70);
  put(coarse, std::vector<double>(70, 0.0), 8, 4, 70);
  put(coarse, small_levels(22), 8, 5, 22);
  for (int i = 1; i <= 41; ++i) put_block(coarse, grid(i, 10), 50, 3, 22);
  files["CLtable.txt"] = coarse;

  std::string fine;
  put(fine, small_levels(44), 9, 5, 10);
  for (int i = 1; i <= 51; ++i) put_block(fine, grid(i, 20), 5, 4, 10);
  files["CLtableNew.txt"] = fine;

  // Two columns, three rows, 0.95 everywhere, over z from -999 to 999.
  std::string ymin = fixed(-999, 9, 3) + fixed(999, 9, 3) + integer(0, 5) + integer(2, 5) +
                     integer(3, 5) + integer(0, 9) + "\n";
  for (int i = 0; i < 2; ++i) put(ymin, std::vector<double>(3, 0.95), 9, 6, 10);
  files["ymintable.txt"] = ymin;
  return files;
}

void write_tables(const TempDir& dir, const std::map<std::string, std::string>& tables) {
  for (const auto& [name, content] : tables) dir.write(name, content);
}

std::string case_line(double tag, int n) {
  std::string line = "1 " + fixed(tag, 5, 2) + " 1";
  // For n = 2 and tag 1 the line is "1  1.00 1 0.500000 1.000000 /".
  for (int i = 1; i <= n; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %.6f", static_cast<double>(i) / n);
    line += buf;
  }
  return line + " /\n";
}

std::string loading_input() {
  return case_line(1, 2) + case_line(2, 54) + case_line(3, 60);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line end adds no empty entry, while blank lines inside the text are kept.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string cut_lines(const std::string& text, std::size_t keep) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < keep; ++n) {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) return text;
    ++pos;
  }
  return text.substr(0, pos);
}

// The index counts from 0. The old line end stays in the tail, so the new line is passed without
// one; an index past the end appends it.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
  const std::string head = cut_lines(text, index);
  const std::size_t end = text.find('\n', head.size());
  const std::string tail = end == std::string::npos ? "" : text.substr(end);
  return head + line + tail;
}

std::string replace_columns(const std::string& text, std::size_t line, std::size_t first_column,
                            const std::string& field) {
  std::string current = lines_of(text).at(line - 1);
  // A short line is padded with blanks so that the field lands in its columns. Only as many
  // columns as the field has are overwritten, and a line number outside the text throws from at().
  if (current.size() < first_column - 1 + field.size()) {
    current.resize(first_column - 1 + field.size(), ' ');
  }
  current.replace(first_column - 1, field.size(), field);
  return replace_line(text, line - 1, current);
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string without_final_newline(const std::string& text) {
  if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
  return text;
}

}  // namespace gaplimit::robustness
