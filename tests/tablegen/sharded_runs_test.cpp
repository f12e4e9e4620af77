// Tables computed in shards: writers of one record at once,
// and files that are the bytes of a one-machine run whatever the shards and
// their order, in process and as separate processes running at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tablegen/generator.h"
#include "tablegen/manifest.h"
#include "tablegen/record_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace gaplimit::tablegen {
namespace {

namespace fs = std::filesystem;
using gaplimit::testing::finish;
using gaplimit::testing::output_of;
using gaplimit::testing::start;
using gaplimit::testing::TempDir;

RunOptions tiny(const fs::path& root) {
  RunOptions o;
  o.threads = 2;
  o.seed = 7;
  o.scale = 1e-5;
  o.data_dir = root / "data";
  o.work_dir = root / "work";
  o.progress = false;
  return o;
}

RunSummary run(const std::string& command, const RunOptions& options) {
  const TableSpec* table = find_table(command);
  if (table == nullptr) throw std::runtime_error("no table " + command);
  std::ostringstream log;
  return run_table(*table, options, log);
}

// Temporary files left in the work directory (a writer that did not clean up).
std::size_t temporaries(const fs::path& work) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    if (e.path().filename().string().find(".tmp.") != std::string::npos) ++n;
  }
  return n;
}

TEST(RecordStore, WritersOfOneRecordAtOnceNeverShowAPartialRecord) {
  TempDir dir("shards-writers");
  const RecordStore store(dir.path() / "r", "run\n");
  // Large enough that a write takes longer than a rename.
  std::vector<double> values(200'000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.5;
  std::atomic<int> writing{4};
  std::atomic<int> partial{0};
  std::atomic<int> seen{0};
  std::vector<std::string> errors(5);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        try {
          for (int k = 0; k < 30; ++k) store.save(7, values);
        } catch (const std::exception& e) {
          errors[static_cast<std::size_t>(t)] = e.what();
        }
        --writing;
      });
    }
    threads.emplace_back([&] {
      while (writing.load() > 0) {
        try {
          const auto loaded = store.load(7);
          if (!loaded) continue;
          ++seen;
          if (*loaded != values) ++partial;
        } catch (const std::exception& e) {
          errors[4] = e.what();
          ++partial;
        }
      }
    });
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(partial.load(), 0);
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(store.load(7).value(), values);
  EXPECT_EQ(temporaries(dir.path()), 0u);

  // What a writer killed mid-way leaves is not a record.
  {
    std::ofstream half(dir.path() / "r" / "r000003.bin.tmp.host.123.0", std::ios::binary);
    half << "GLREC001";
  }
  EXPECT_FALSE(store.has(3));
  EXPECT_FALSE(store.load(3).has_value());
}

TEST(ShardedRun, WritesTheOneMachineFileWhateverTheShardsAndTheirOrder) {
  const struct {
    const char* command;
    std::size_t count;                // N
    std::vector<std::size_t> shards;  // the shards run, in this order; the rest is left
  } cases[] = {
      {"cltable-new", 1, {0}},
      {"cltable-new", 4, {3, 1, 0, 2}},
      {"cltable-new", 64, {63, 0, 44, 45}},  // more shards than records: some hold none
      {"cltable", 3, {1}},                   // the file run computes the other two shards
      {"ymintable", 5, {4, 3, 2, 1, 0}},
      {"cmaxflow-new", 2, {1, 0}},  // reads CLtable.txt and CLtableNew.txt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " in " + std::to_string(c.count) + " shards");
    TempDir dir(std::string("shards-") + c.command);
    const RunOptions whole = tiny(dir.path() / "whole");
    RunOptions sharded = tiny(dir.path() / "sharded");
    const TableSpec& table = *find_table(c.command);
    for (const auto& input : table.inputs) {
      for (const TableSpec* maker : table_registry()) {
        if (maker->file == input) run(maker->command, whole);
      }
      fs::create_directories(sharded.data_dir);
      fs::copy_file(whole.data_dir / input, sharded.data_dir / input);
    }
    run(c.command, whole);

    std::size_t by_shards = 0;
    for (const std::size_t i : c.shards) {
      sharded.shard = Shard{i, c.count};
      const RunSummary s = run(c.command, sharded);
      EXPECT_EQ(s.computed, s.records) << "shard " << i;
      by_shards += s.computed;
      // A shard writes neither the file nor the manifest.
      EXPECT_FALSE(fs::exists(sharded.data_dir / table.file));
      EXPECT_FALSE(fs::exists(sharded.data_dir / kManifestFile));
    }
    sharded.shard.reset();
    const RunSummary assembled = run(c.command, sharded);
    EXPECT_EQ(assembled.computed, assembled.records - by_shards);
    EXPECT_EQ(read_file(sharded.data_dir / table.file), read_file(whole.data_dir / table.file));

    // The manifest counts every record once and lists the shards that ran.
    const nlohmann::json generation =
        read_manifest(sharded.data_dir)["files"][table.file]["generation"];
    EXPECT_EQ(generation.value("records_computed", 0u), assembled.records) << generation.dump();
    std::size_t listed = 0;
    for (const auto& report : generation["shards"]) {
      if (report.value("records_computed", 0u) > 0) ++listed;
    }
    std::size_t nonempty = 0;
    for (const std::size_t i : c.shards)
      if (i < assembled.records) ++nonempty;
    EXPECT_EQ(listed, nonempty) << generation.dump();
  }
}

// A shard run killed after some records wrote no report; the run that
// finishes the shard counts them too, so the manifest still counts every
// record once.
TEST(ShardedRuns, ManifestCountsTheRecordsOfAKilledShardRun) {
  TempDir dir("shards-killed");
  RunOptions o = tiny(dir.path());
  const TableSpec& table = *find_table("cltable-new");
  o.shard = Shard{0, 2};
  const RunSummary first = run("cltable-new", o);
  ASSERT_GT(first.records, 2u);
  // As if killed after all but two records: no report, two records missing.
  std::size_t removed = 0;
  for (const auto& e : fs::recursive_directory_iterator(o.work_dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("shard-")) fs::remove(e.path());
  }
  for (const auto& e : fs::recursive_directory_iterator(o.work_dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("r") && name.ends_with(".bin") && removed < 2 && fs::remove(e.path()))
      ++removed;
  }
  ASSERT_EQ(removed, 2u);
  EXPECT_EQ(run("cltable-new", o).computed, 2u);
  o.shard = Shard{1, 2};
  run("cltable-new", o);
  o.shard.reset();
  const RunSummary assembled = run("cltable-new", o);
  EXPECT_EQ(assembled.computed, 0u);
  const nlohmann::json generation = read_manifest(o.data_dir)["files"][table.file]["generation"];
  EXPECT_EQ(generation.value("records_computed", 0u), assembled.records) << generation.dump();
}

TEST(Program, ShardsAsProcessesAtOnceWriteTheOneMachineFile) {
  TempDir dir("shards-processes");
  const std::string exe = std::string(GAPLIMIT_BINARY_DIR) + "/tablegen/gaplimit-tables";
  const std::string data = (dir.path() / "d").string();
  const std::string work = (dir.path() / "w").string();
  const std::vector<std::string> base{exe, "cltable", "--scale", "1e-5", "--seed", "3", "-j",
                                      "2", "-q",      "--data",  data,   "--work", work};
  // Four shards and a second copy of two of them, all at once: copies write
  // the same records at the same moments.
  std::vector<pid_t> pids;
  for (const char* shard : {"0/4", "1/4", "2/4", "3/4", "2/4", "0/4"}) {
    auto args = base;
    args.insert(args.end(), {"--shard", shard});
    pids.push_back(start(args));
  }
  for (const pid_t pid : pids) EXPECT_EQ(finish(pid), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "d" / "CLtable.txt"));
  EXPECT_EQ(temporaries(dir.path() / "w"), 0u);

  int status = -1;
  std::string assembly;
  for (const auto& a : base) assembly += a + " ";
  const std::string log = output_of(assembly, status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("(0 computed now, 130 kept)"), std::string::npos) << log;

  const std::string one_data = (dir.path() / "one").string();
  const std::string one_log =
      output_of(exe + " cltable --scale 1e-5 --seed 3 -j 3 -q --data " + one_data + " --work " +
                    (dir.path() / "one-work").string(),
                status);
  EXPECT_EQ(status, 0) << one_log;
  EXPECT_EQ(read_file(dir.path() / "d" / "CLtable.txt"),
            read_file(dir.path() / "one" / "CLtable.txt"));

  // Bad shard arguments end with status 2 and say why, before any work.
  const struct {
    const char* args;
    const char* says;
  } refused[] = {
      {"cltable --shard 4/4", "I must be below N"}, {"cltable --shard 1/0", "N must be at least 1"},
      {"cltable --shard -1/4", "expected I/N"},     {"cltable --shard x", "expected I/N"},
      {"all --shard 0/2", "one table at a time"},   {"check --shard 0/2", "one table at a time"},
  };
  for (const auto& c : refused) {
    const std::string said =
        output_of(exe + " " + c.args + " --data " + data + "-no --work " + work + "-no", status);
    EXPECT_EQ(status, 2) << c.args << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.args << ": " << said;
    EXPECT_FALSE(fs::exists(work + "-no")) << c.args;
  }
}

}  // namespace
}  // namespace gaplimit::tablegen
