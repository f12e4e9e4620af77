// gaplimit sensitivity --shard I/N and sensitivity-merge: the merged report
// and limits are the bytes of one run whatever the shards and their order, in
// process and as separate processes at once; damaged, foreign, missing and
// doubled shard files are refused naming the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/sensitivity_report.h"
#include "driver/subcommand.h"
#include "tests/driver/command_line_runner.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace gaplimit::driver {
namespace {

namespace fs = std::filesystem;
using gaplimit::testing::finish;
using gaplimit::testing::Outcome;
using gaplimit::testing::read_text;
using gaplimit::testing::run;
using gaplimit::testing::start;
using gaplimit::testing::TempDir;

// Checks that a sensitivity run split into shards and merged again gives the same bytes as the run
// done at once. The tests run shards that write limits files, pass these files to
// sensitivity-merge and compare its output with that of an unsplit run. Other tests alter such
// files or mix files of different runs and expect status 2 with a message naming the cause. They
// rely on the layout of a shard file: a header line, a line starting "# run", one line per
// experiment and an end line.
const std::string kFixtures = GAPLIMIT_TEST_DIR "/fixtures/";
const std::string kExamples = GAPLIMIT_SOURCE_DIR "/examples/";

// Takes the first list by value, so the shared argument lists stay as they are and the copy can be
// extended and returned.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The run most tests split. Its 20 experiments and seed 11 fix numbers used further down, such as
// experiment 10 being the first of shard 1/2.
const std::vector<std::string> kFractions{
    "sensitivity", "--fractions", "--mu-background", "5", "--experiments", "20",
    "--seed",      "11",          "--threads",       "2"};

TEST(ExperimentBlocks, SplitTheExperimentsInOrderWithoutGapOrOverlap) {
  // The values include no experiments at all and fewer experiments than shards, where some blocks
  // have to be empty.
  for (const std::uint64_t experiments : {0u, 1u, 7u, 20u, 1001u}) {
    for (const std::size_t count : {1u, 2u, 3u, 7u, 25u}) {
      std::uint64_t next = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const ExperimentBlock b = experiment_block({i, count}, experiments);
        // Each block must start where the one before ended, which rules out both a gap and an
        // overlap; last is one past the block's end.
        ASSERT_EQ(b.first, next) << experiments << " in " << count << ", shard " << i;
        // Together with the next check, this allows block sizes to differ by at most one: 20 in 3
        // gives blocks of 6 or 7, and 7 in 25 gives blocks of 0 or 1.
        ASSERT_LE(b.last - b.first, experiments / count + 1);
        ASSERT_GE(b.last - b.first, experiments / count);
        next = b.last;
      }
      EXPECT_EQ(next, experiments) << experiments << " in " << count;
    }
  }
}

TEST(SensitivityShards, MergeGivesTheReportAndLimitsOfOneRun) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::size_t count;
    // The order in which shards are run and handed to the merge; it has to name each index below
    // count once. With 20 shards of 20 experiments the split is as fine as the command allows.
    std::vector<std::size_t> order;
  } cases[] = {
      {"one shard", kFractions, 1, {0}},
      {"three, out of order", kFractions, 3, {2, 0, 1}},
      {"seven of uneven size", kFractions, 7, {6, 5, 4, 3, 2, 1, 0}},
      {"one shard per experiment", kFractions, 20, {19, 3,  0,  1,  2,  4,  5,  6,  7,  8,
                                                    9,  10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"spectra, known background",
       {"sensitivity", "--spectrum", kExamples + "recoil_spectrum.csv", "--range", "1,10",
        "--efficiency", kExamples + "efficiency.csv", "--background-spectrum",
        kFixtures + "flat.txt", "--mu-background", "6", "--known-background", "--experiments", "15",
        "--cl", "0.95", "--ifmin", "2"},
       4,
       {1, 3, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("sensitivity-merge");
    // The unsplit run is the reference, once as JSON with a limits file and once as the summary,
    // since both reports are compared after the merge.
    const Outcome json = run(with(c.args, {"--json", "--limits", dir.file("one.txt")}));
    const Outcome summary = run(c.args);
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(summary.status, 0) << summary.err;

    std::vector<std::string> files;
    for (const std::size_t i : c.order) {
      const std::string shard = std::to_string(i) + "/" + std::to_string(c.count);
      files.push_back(dir.file("shard" + std::to_string(i) + ".txt"));
      const Outcome r = run(with(c.args, {"--shard", shard, "--limits", files.back()}));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("shard " + shard), std::string::npos) << r.out;
    }
    const Outcome merged_json =
        run(with({"sensitivity-merge", "--json", "--limits", dir.file("merged.txt")}, files));
    ASSERT_EQ(merged_json.status, 0) << merged_json.err;
    EXPECT_EQ(merged_json.out, json.out);
    EXPECT_EQ(read_text(dir.file("merged.txt")), read_text(dir.file("one.txt")));
    // Merges the same files in the opposite order, so the result must not depend on the order of
    // the arguments.
    std::reverse(files.begin(), files.end());
    const Outcome merged_summary = run(with({"sensitivity-merge"}, files));
    ASSERT_EQ(merged_summary.status, 0) << merged_summary.err;
    EXPECT_EQ(merged_summary.out, summary.out);
  }
}

TEST(SensitivityShards, ShardsAsProcessesAtOnceMergeToOneRun) {
  TempDir dir("sensitivity-processes");
  const std::string exe = std::string(GAPLIMIT_BINARY_DIR) + "/driver/gaplimit";
  std::vector<std::string> files;
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < 4; ++i) {
    files.push_back(dir.file("s" + std::to_string(i)));
    std::vector<std::string> args = kFractions;
    // start() is handed a whole command line with the program first, while run() gets only the
    // subcommand and its arguments.
    args.insert(args.begin(), exe);
    // The process is started without waiting for it, so the four shards can write into one
    // directory at the same time.
    pids.push_back(start(with(args, {"--shard", std::to_string(i) + "/4", "--limits", files[i]})));
  }
  // All four must have ended before the directory is counted and the files are merged.
  for (const pid_t pid : pids) EXPECT_EQ(finish(pid), 0);
  // The four files and no temporaries.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(files[0]).parent_path()))
    ++entries;
  // Any leftover working file beside the results would raise this count.
  EXPECT_EQ(entries, 4u);
  const Outcome merged = run(with({"sensitivity-merge", "--json"}, files));
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, run(with(kFractions, {"--json"})).out);
}

TEST(SensitivityShards, RefusesWhatIsNotOneWholeRun) {
  TempDir dir("sensitivity-refusals");
  std::vector<std::string> shards;
  for (std::size_t i = 0; i < 3; ++i) {
    shards.push_back(dir.file("s" + std::to_string(i)));
    ASSERT_EQ(
        run(with(kFractions, {"--shard", std::to_string(i) + "/3", "--limits", shards[i]})).status,
        0);
  }
  const std::string other = dir.file("other-seed");
  // The same shard, 1/3, of a run that differs only in its seed, so the refusal has to come from
  // comparing the runs and not their shard numbers.
  ASSERT_EQ(run({"sensitivity", "--fractions", "--mu-background", "5", "--experiments", "20",
                 "--seed", "12", "--shard", "1/3", "--limits", other})
                .status,
            0);
  const std::string other_count = dir.file("other-count");
  ASSERT_EQ(run(with(kFractions, {"--shard", "1/4", "--limits", other_count})).status, 0);
  // A shard cut short (no end line), one with a damaged line, and a stranger.
  const std::string text = read_text(shards[1]);
  const std::string cut = dir.file("cut");
  // Drops everything from the end line on. The limits before it are whole, so only the missing end
  // shows that the file is incomplete.
  std::ofstream(cut) << text.substr(0, text.rfind("# end"));
  std::string bad_text = text;
  bad_text.replace(bad_text.find('\n', bad_text.find("# run")) + 1, 1, "x");
  const std::string damaged = dir.file("damaged");
  std::ofstream(damaged) << bad_text;
  const std::string stranger = dir.file("stranger");
  // Made like the limits file of an unsplit run, which the merge must not take for a shard.
  std::ofstream(stranger) << "# experiment limit (seed 11)\n0 1.5\n";

  // Shard indices start at 0, so leaving out the second of three files is reported as 1/3, and 3/3
  // is out of range. 0/21 is well formed but exceeds the 20 experiments of the run.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } refused[] = {
      {{"sensitivity-merge", shards[0], shards[2]}, "1 of the 3 shards are missing: 1/3"},
      {{"sensitivity-merge", shards[0], shards[1], shards[1], shards[2]}, "given twice"},
      {{"sensitivity-merge", shards[0], other, shards[2]}, "shards of different runs"},
      {{"sensitivity-merge", shards[0], other_count, shards[2]}, "one shard count"},
      {{"sensitivity-merge", shards[0], cut, shards[2]}, "cut: incomplete"},
      {{"sensitivity-merge", shards[0], damaged, shards[2]}, "damaged, line 3"},
      {{"sensitivity-merge", stranger}, "stranger, line 1: not a shard file"},
      {{"sensitivity-merge", dir.file("absent")}, "cannot open"},
      {with(kFractions, {"--shard", "3/3", "--limits", dir.file("x")}), "I must be below N"},
      {with(kFractions, {"--shard", "0/21", "--limits", dir.file("x")}),
       "--shard 0/21: more shards than the 20 experiments"},
      {with(kFractions, {"--shard", "1/", "--limits", dir.file("x")}), "expected I/N"},
      {with(kFractions, {"--shard", "0/2"}), "--limits"},
      {with(kFractions, {"--shard", "0/2", "--limits", dir.file("x"), "--json"}), "--json"},
  };
  for (const auto& c : refused) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Several refused commands name this path for their limits, and none of them may leave a file
  // there.
  EXPECT_FALSE(fs::exists(dir.file("x")));
}

// A limit line that reads as a number but cannot be a limit (a NaN would
// break the sort of the quantiles), and a header whose shard count exceeds
// the run's experiments (the merge would look for that many shards), are
// damage, named with the file and line; CR LF line ends are read as LF.
TEST(SensitivityShards, RefusesDamagedLimitsAndReadsCrLf) {
  TempDir dir("sensitivity-limits");
  std::vector<std::string> shards;
  // Two shards split the 20 experiments into 0 to 9 and 10 to 19, so the first limit line of the
  // second file belongs to experiment 10.
  for (std::size_t i = 0; i < 2; ++i) {
    shards.push_back(dir.file("s" + std::to_string(i)));
    ASSERT_EQ(
        run(with(kFractions, {"--shard", std::to_string(i) + "/2", "--limits", shards[i]})).status,
        0);
  }
  const std::string text = read_text(shards[1]);
  const std::size_t third = text.find('\n', text.find("# run")) + 1;  // line 3: "10 <limit>"
  const std::size_t value = text.find(' ', third) + 1;
  // The positions value and end enclose the number alone, so a bad one can be put in while the
  // index and the line end stay intact.
  const std::size_t end = text.find('\n', value);
  // Each of these reads as a floating-point number, so checking the syntax alone would let them
  // pass; 1e300 is finite but far above the limit of 1e+06.
  for (const char* bad : {"nan", "inf", "-1", "1e300", "-0.5"}) {
    const std::string file = dir.file(std::string("bad-") + bad);
    std::ofstream(file) << text.substr(0, value) + bad + text.substr(end);
    const Outcome r = run({"sensitivity-merge", shards[0], file});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find(file + ", line 3: the limit "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of experiment 10 is not a number from 0 to 1e+06"), std::string::npos)
        << r.err;
  }
  // With the background unknown no limit lies below that of no events,
  // ln(1/(1 - CL)); 5e-324 and -0 are damage too.
  for (const char* bad : {"5e-324", "-0", "0", "2.3"}) {
    // A prefix of its own keeps these files apart from those above, and the one for 2.3 is read
    // again below.
    const std::string file = dir.file(std::string("low-") + bad);
    std::ofstream(file) << text.substr(0, value) + bad + text.substr(end);
    const Outcome r = run({"sensitivity-merge", shards[0], file});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find(file + ", line 3: the limit "), std::string::npos) << r.err;
  }
  const std::string low = dir.file("low-2.3");
  // At CL 0.9 the bound is ln(1/0.1) = ln 10 = 2.302585..., so 2.3 is too low by less than 0.003.
  // The message gives the bound in full, since rounded it would look equal to the value refused.
  EXPECT_NE(run({"sensitivity-merge", shards[0], low})
                .err.find("lies below 2.302585092994046, the limit of no events at CL 0.9 with "
                          "the background unknown"),
            std::string::npos);
  std::string huge = text;
  // The first "1/2" in the text is the shard in the header line. The run still has 20 experiments,
  // so the count alone contradicts the rest of the file.
  huge.replace(huge.find("1/2"), 3, "1/3000000000000");
  std::ofstream(dir.file("huge")) << huge;
  const Outcome h = run({"sensitivity-merge", shards[0], dir.file("huge")});
  EXPECT_EQ(h.status, 2);
  EXPECT_NE(h.err.find("huge, line 1: shard 1/3000000000000 of a run of 20 experiments"),
            std::string::npos)
      << h.err;

  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Binary mode keeps the library from translating the line ends written here.
  std::ofstream(dir.file("crlf"), std::ios::binary) << crlf;
  const Outcome merged = run({"sensitivity-merge", "--json", shards[0], dir.file("crlf")});
  ASSERT_EQ(merged.status, 0) << merged.err;
  // The file with CR LF has to give the same report, byte for byte, as a run that was never split.
  EXPECT_EQ(merged.out, run(with(kFractions, {"--json"})).out);
  // A stray CR beyond the line end's is shown, not left invisible.
  std::string bad_crlf = crlf;
  // Searches from the start of the line of experiment 10 for its line end and puts one more CR
  // before it, giving CR CR LF. Taking off one CR as part of the line end leaves the other behind
  // the number.
  bad_crlf.insert(bad_crlf.find("\r\n", bad_crlf.find("\n10 ") + 1), "\r");
  std::ofstream(dir.file("bad-crlf"), std::ios::binary) << bad_crlf;
  const std::string said = run({"sensitivity-merge", shards[0], dir.file("bad-crlf")}).err;
  EXPECT_NE(said.find("bad-crlf, line 3: \"10 "), std::string::npos) << said;
  // The doubled backslash means that the message must show the stray character as a visible
  // backslash and r.
  EXPECT_NE(said.find("\\r\" is not an experiment index and its limit"), std::string::npos) << said;
}

// A run is its inputs' contents: a spectrum edited between shards is another
// run, the same file by another path the same run.
TEST(SensitivityShards, RunsAreMatchedByTheContentOfTheirFiles) {
  TempDir dir("sensitivity-content");
  const std::string spectrum = dir.file("spectrum.txt");
  fs::copy_file(kFixtures + "flat.txt", spectrum);
  const auto shard = [&](const std::string& path, const std::string& s) {
    // The name is built from the shard's index and the length of the path. The two files for shard
    // 1/2 below come from paths of different length, so the second does not overwrite the first.
    const std::string file =
        dir.file("shard-" + s.substr(0, 1) + "-" + std::to_string(path.size()));
    const Outcome r = run({"sensitivity", "--spectrum", path, "--mu-background", "3",
                           "--experiments", "6", "--shard", s, "--limits", file});
    // Not an ASSERT, because a fatal assertion returns without a value and cannot be used in a
    // lambda that returns a string.
    EXPECT_EQ(r.status, 0) << r.err;
    return file;
  };
  const std::string first = shard(spectrum, "0/2");
  const std::string by_other_path =
      shard((fs::path(dir.path()) / "." / "spectrum.txt").string(), "1/2");
  const Outcome same = run({"sensitivity-merge", first, by_other_path});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("median limit"), std::string::npos);

  // A comment line adds no point to the spectrum, so this refusal shows that the file's content is
  // compared and not just the curve read from it.
  std::ofstream(spectrum, std::ios::app) << "# edited\n";
  // Path, options and shard are as valid as before, so the edit is the only thing that sets this
  // shard apart from the first.
  const std::string after_edit = shard(spectrum, "1/2");
  const Outcome edited = run({"sensitivity-merge", first, after_edit});
  EXPECT_EQ(edited.status, 2);
  EXPECT_NE(edited.err.find("shards of different runs"), std::string::npos) << edited.err;
}

// --limits writes through a symbolic link to its target and refuses what is
// not a regular file, leaving it as it was.
TEST(SensitivityShards, LimitsFileThroughLinksAndOnlyRegularFiles) {
  TempDir dir("sensitivity-links");
  fs::create_directory(dir.file("real"));
  const std::string target = dir.file("real/limits.txt");
  std::ofstream(target) << "old\n";
  // The relative target is resolved from the link's own directory, not from the working directory
  // of the test.
  fs::create_symlink("real/limits.txt", dir.file("link"));
  // A shard and a whole run write different headers, so both ways of writing the limits are tried.
  // The whole run comes last, and its file is used again at the end of this test.
  for (const bool shard : {true, false}) {
    std::vector<std::string> args = with(kFractions, {"--limits", dir.file("link")});
    if (shard) args = with(args, {"--shard", "0/2"});
    const Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Replacing the path itself, for instance by renaming a finished file onto it, would turn the
    // link into a plain file and leave the target old.
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    EXPECT_NE(
        read_text(target).find(shard ? "# gaplimit sensitivity limits" : "# experiment limit"),
        std::string::npos);
  }
  // One is a device and the other a directory, and both exist, so the refusal has to look at the
  // kind of file and not only at whether the path is there.
  for (const std::string& not_a_file : {std::string("/dev/null"), dir.file("real")}) {
    const Outcome r = run(with(kFractions, {"--limits", not_a_file, "--shard", "0/2"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--limits " + not_a_file + ": not a regular file"), std::string::npos)
        << r.err;
  }
  // The device must still be a device after the refused run, not replaced by a file of limits.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A path that cannot be written is refused before the work: these runs
  // would take days.
  const std::vector<std::string> days = {"sensitivity", "--fractions",   "--mu-background",
                                         "3",           "--experiments", "1000000000000"};
  for (const bool shard : {true, false}) {
    // The directory "none" is never created, so no file could be written there. A check made only
    // after the experiments would keep this test from ending.
    std::vector<std::string> args = with(days, {"--limits", dir.file("none/limits.txt")});
    if (shard) args = with(args, {"--shard", "0/2"});
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--limits " + dir.file("none/limits.txt") + ": cannot write in " +
                         dir.file("none") + ": No such file or directory"),
              std::string::npos)
        << r.err;
  }
  // The input is the file left by the whole run above, which is not a shard file. That the message
  // is about --limits shows that the output path is checked before the inputs are refused.
  const Outcome merge = run({"sensitivity-merge", "--limits", dir.file("real"), target});
  EXPECT_EQ(merge.status, 2);
  EXPECT_NE(merge.err.find("--limits " + dir.file("real") + ": not a regular file"),
            std::string::npos)
      << merge.err;
}

}  // namespace
}  // namespace gaplimit::driver
