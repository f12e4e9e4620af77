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

const std::string kFixtures = GAPLIMIT_TEST_DIR "/fixtures/";
const std::string kExamples = GAPLIMIT_SOURCE_DIR "/examples/";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kFractions{
    "sensitivity", "--fractions", "--mu-background", "5", "--experiments", "20",
    "--seed",      "11",          "--threads",       "2"};

TEST(ExperimentBlocks, SplitTheExperimentsInOrderWithoutGapOrOverlap) {
  for (const std::uint64_t experiments : {0u, 1u, 7u, 20u, 1001u}) {
    for (const std::size_t count : {1u, 2u, 3u, 7u, 25u}) {
      std::uint64_t next = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const ExperimentBlock b = experiments_of({i, count}, experiments);
        ASSERT_EQ(b.first, next) << experiments << " in " << count << ", shard " << i;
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
    std::vector<std::size_t> order;
  } cases[] = {
      {"one shard", kFractions, 1, {0}},
      {"three, out of order", kFractions, 3, {2, 0, 1}},
      {"seven of uneven size", kFractions, 7, {6, 5, 4, 3, 2, 1, 0}},
      {"more shards than experiments", kFractions, 25, {24, 3,  0,  1,  2,  4,  5,  6,  7,
                                                        8,  9,  10, 11, 12, 13, 14, 15, 16,
                                                        17, 18, 19, 20, 21, 22, 23}},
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
    args.insert(args.begin(), exe);
    pids.push_back(start(with(args, {"--shard", std::to_string(i) + "/4", "--limits", files[i]})));
  }
  for (const pid_t pid : pids) EXPECT_EQ(finish(pid), 0);
  // The four files and no temporaries.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(files[0]).parent_path()))
    ++entries;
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
  ASSERT_EQ(run({"sensitivity", "--fractions", "--mu-background", "5", "--experiments", "20",
                 "--seed", "12", "--shard", "1/3", "--limits", other})
                .status,
            0);
  const std::string other_count = dir.file("other-count");
  ASSERT_EQ(run(with(kFractions, {"--shard", "1/4", "--limits", other_count})).status, 0);
  // A shard cut short (no end line), one with a damaged line, and a stranger.
  const std::string text = read_text(shards[1]);
  const std::string cut = dir.file("cut");
  std::ofstream(cut) << text.substr(0, text.rfind("# end"));
  std::string bad_text = text;
  bad_text.replace(bad_text.find('\n', bad_text.find("# run")) + 1, 1, "x");
  const std::string damaged = dir.file("damaged");
  std::ofstream(damaged) << bad_text;
  const std::string stranger = dir.file("stranger");
  std::ofstream(stranger) << "# experiment limit (seed 11)\n0 1.5\n";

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
  EXPECT_FALSE(fs::exists(dir.file("x")));
}

}  // namespace
}  // namespace gaplimit::driver
