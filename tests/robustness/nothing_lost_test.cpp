// Nothing is lost: a run that fails in the middle of ULinput, or is killed,
// leaves every line it wrote in ULoutput, whole (35 characters and a line end).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace gaplimit::robustness {
namespace {

constexpr std::size_t kLine = 36;  // 35 characters and the line end

std::string ten_cases() {
  std::string text;
  for (int k = 1; k <= 10; ++k) text += case_line(k, 2 + k % 3);
  return text;
}

std::string output_of(const std::string& input, RunResult* result = nullptr) {
  TempDir dir;
  write_tables(dir, fixture_tables());
  dir.write("ULinput", input);
  dir.write("ULoutput", "");
  const RunResult r = run(gaplimit_program(), {}, dir.path());
  if (result != nullptr) *result = r;
  return dir.read("ULoutput");
}

TEST(NothingLost, AFailureInTheEleventhCaseKeepsTheTenLinesBeforeIt) {
  RunResult good;
  const std::string reference = output_of(ten_cases(), &good);
  ASSERT_EQ(good.exit_status, 0) << good.err;
  ASSERT_EQ(reference.size(), 10 * kLine);

  RunResult bad;
  const std::string output = output_of(ten_cases() + "1 11 1 0.5 abc /\n", &bad);
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.err, "gaplimit: ULinput, line 11, columns 12-14: not a number: \"abc\"\n");
  EXPECT_EQ(output, reference);
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ASSERT_GT(n, 0) << "writing to the program's input: " << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
}

// ULinput is a pipe: five cases go in, and once their five lines are in
// ULoutput (each line is written when its case is done) heavier cases follow
// and the program is killed while it works on them.
TEST(NothingLost, AKilledRunLeavesWholeLines) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 120s;  // against a hang only
  std::signal(SIGPIPE, SIG_IGN);
  const std::string first = case_line(1, 2);
  const std::string expected_first = lines_of(output_of(first)).at(0);

  TempDir dir;
  write_tables(dir, fixture_tables());
  dir.write("ULoutput", "");
  const std::string fifo = (dir.path() / "ULinput").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Child child(gaplimit_program(), {}, dir.path());

  int fd = -1;
  while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    ASSERT_EQ(errno, ENXIO);  // the program has not opened it yet
    ASSERT_FALSE(child.finished());
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(1ms);
  }
  std::string five;
  for (int k = 0; k < 5; ++k) five += first;
  write_all(fd, five);
  while (std::filesystem::file_size(dir.path() / "ULoutput") < 5 * kLine) {
    ASSERT_FALSE(child.finished()) << child.wait().err;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the five lines never came";
    std::this_thread::sleep_for(1ms);
  }
  // 318-event cases, as many as the pipe takes at once (up to 100).
  const std::string heavy = case_line(2, 318);
  for (int k = 0; k < 100; ++k) {
    if (::write(fd, heavy.data(), heavy.size()) != static_cast<ssize_t>(heavy.size())) break;
  }
  ASSERT_EQ(kill(child.pid(), SIGKILL), 0);
  const RunResult r = child.wait();
  close(fd);
  EXPECT_EQ(r.signal, SIGKILL);

  const std::string output = dir.read("ULoutput");
  EXPECT_EQ(output.size() % kLine, 0u) << output;
  const std::vector<std::string> lines = lines_of(output);
  ASSERT_GE(lines.size(), 5u);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    EXPECT_EQ(lines[n].size(), kLine - 1) << n;
    if (n < 5) {
      EXPECT_EQ(lines[n], expected_first);
    } else {
      EXPECT_EQ(lines[n].substr(12, 7), "  2.000") << lines[n];
      EXPECT_EQ(lines[n].substr(23, 4), " 318") << lines[n];
    }
  }
}

}  // namespace
}  // namespace gaplimit::robustness
