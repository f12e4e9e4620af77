// The generator: record store, tiny runs of every table that load in their
// routines, byte-identical files on 1 and 4 threads, resuming, the manifest
// check, the inversion round trip through the table routines, and the program.
#include "tablegen/generator.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_level_table.h"
#include "gaplimit/tables/interval_statistic_table.h"
#include "tablegen/manifest.h"
#include "tablegen/record_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace gaplimit::tablegen {
namespace {

namespace fs = std::filesystem;
using gaplimit::testing::output_of;
using gaplimit::testing::TempDir;

// The tiny size of each table: a few hundred experiments per record.
RunOptions tiny(const fs::path& root, unsigned threads) {
  RunOptions o;
  o.threads = threads;
  o.seed = 5;
  o.scale = 1e-5;
  o.data_dir = root / "data";
  o.work_dir = root / "work";
  o.progress = false;
  return o;
}

void run(const std::string& command, const RunOptions& options) {
  const TableSpec* table = find_table(command);
  ASSERT_NE(table, nullptr) << command;
  std::ostringstream log;
  run_table(*table, options, log);
}

TEST(RecordStore, KeepsRecordsAndRefusesDamageAndOtherRuns) {
  TempDir dir("tablegen-store");
  RecordStore store(dir.path() / "r", "run A\n");
  EXPECT_FALSE(store.load(3).has_value());
  store.save(3, {1.5, -2.0, 1e300});
  EXPECT_EQ(store.load(3).value(), (std::vector<double>{1.5, -2.0, 1e300}));
  // A reopened store finds the record; another run's description is refused.
  EXPECT_TRUE(RecordStore(dir.path() / "r", "run A\n").has(3));
  EXPECT_THROW(RecordStore(dir.path() / "r", "run B\n"), std::runtime_error);
  // A truncated file is named in the error, never read as a record.
  fs::resize_file(dir.path() / "r" / "r000003.bin", 20);
  try {
    (void)store.load(3);
    FAIL() << "a damaged record was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("r000003.bin"), std::string::npos) << e.what();
  }
  // A count of 2^61 + 1 values in a file of one: 8 times it wraps to 8.
  store.save(4, {2.5});
  {
    std::fstream f(dir.path() / "r" / "r000004.bin",
                   std::ios::in | std::ios::out | std::ios::binary);
    const std::uint64_t crafted = (std::uint64_t{1} << 61) + 1;
    f.seekp(16);
    f.write(reinterpret_cast<const char*>(&crafted), 8);
  }
  try {
    (void)store.load(4);
    FAIL() << "a crafted count was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("r000004.bin: wrong size"), std::string::npos) << e.what();
  }
}

TEST(Generator, EveryTableAtTinySizeLoadsAndChecks) {
  TempDir dir("tablegen-all");
  const RunOptions options = tiny(dir.path(), 4);
  for (const TableSpec* table : table_registry()) run(table->command, options);
  std::ostringstream out;
  EXPECT_TRUE(check_data(options.data_dir, out, true)) << out.str();
  for (const TableSpec* table : table_registry()) {
    EXPECT_NE(out.str().find("ok      " + table->file), std::string::npos) << out.str();
  }
  // Tiny tables are trials: the check that guards the shipped tables refuses
  // every one of them (y_vs_CLf.txt, which draws nothing, too: it was made at
  // scale 1e-5).
  std::ostringstream strict;
  EXPECT_FALSE(check_data(options.data_dir, strict));
  for (const TableSpec* table : table_registry()) {
    EXPECT_NE(strict.str().find("FAILED  " + table->file + ": made by a trial run"),
              std::string::npos)
        << strict.str();
  }

  // Cinf(y_vs_CLf(c, f), f) = c at every level and column, through the routines.
  const auto cinf = tables::AsymptoticTable::load(options.data_dir / tables::kYmintableFile);
  const auto inverse = tables::IntervalStatisticTable::load(options.data_dir / tables::kYvsCLfFile);
  double worst = 0.0;
  for (std::int64_t i = 1; i <= cinf.nf(); ++i) {
    const double f = static_cast<double>(i) / static_cast<double>(cinf.nf());
    for (std::int64_t k = 1; k <= tables::IntervalStatisticTable::kLevels; ++k) {
      const double c = tables::IntervalStatisticTable::level(k);
      std::int64_t s1 = -1;
      std::int64_t s2 = -1;
      const double back = cinf.evaluate(inverse.evaluate(c, f, s1), f, s2);
      ASSERT_EQ(s1, 0);
      ASSERT_EQ(s2, 0);
      worst = std::max(worst, std::abs(back - c));
    }
  }
  // Five decimals of z times the steepest slope of a column (a tiny table is
  // steeper than the real one).
  EXPECT_LT(worst, 1e-4);

  // A file changed after it was made fails the check.
  {
    std::ofstream edit(options.data_dir / tables::kCLtableNewFile, std::ios::app);
    edit << " ";
  }
  std::ostringstream again;
  EXPECT_FALSE(check_data(options.data_dir, again, true));
  EXPECT_NE(again.str().find("FAILED  CLtableNew.txt"), std::string::npos) << again.str();
}

// What a run killed after its first table leaves: a manifest that lists only
// the table present. Every other table is named missing and the check fails.
TEST(Generator, CheckNamesEveryTableTheManifestLacks) {
  TempDir dir("tablegen-missing");
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const TableSpec* first = table_registry().front();
  { std::ofstream(data / first->file) << "1 2 3\n"; }
  nlohmann::json entry = {{"sha256", sha256_file(data / first->file)}};
  update_manifest(data, first->file, entry);
  // A table on disk that no run recorded is named too.
  const TableSpec* second = table_registry().at(1);
  { std::ofstream(data / second->file) << "4\n"; }
  std::ostringstream out;
  EXPECT_FALSE(check_data(data, out, true)) << out.str();
  EXPECT_NE(out.str().find("ok      " + first->file), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("FAILED  " + second->file + ": not in the manifest"), std::string::npos)
      << out.str();
  for (const TableSpec* table : table_registry()) {
    if (table == first || table == second) continue;
    EXPECT_NE(out.str().find("FAILED  " + table->file + ": missing"), std::string::npos)
        << out.str();
  }
  // A manifest of no files names them all.
  fs::remove(data / kManifestFile);
  update_manifest(data, "other.txt", entry);
  std::ostringstream none;
  EXPECT_FALSE(check_data(data, none, true));
  EXPECT_NE(none.str().find("FAILED  " + first->file), std::string::npos) << none.str();
}

TEST(Generator, FilesDoNotDependOnTheThreadCount) {
  TempDir dir("tablegen-threads");
  for (const std::string command : {"cltable-new", "cltable", "ymintable"}) {
    const RunOptions one = tiny(dir.path() / "one", 1);
    const RunOptions four = tiny(dir.path() / "four", 4);
    run(command, one);
    run(command, four);
    const std::string file = find_table(command)->file;
    EXPECT_EQ(read_file(one.data_dir / file), read_file(four.data_dir / file)) << file;
  }
}

// One pool for every table, chunked records, 4 threads: the files of each
// table run alone on one thread, byte for byte; and a record merged from
// uneven chunks (one of a single experiment) is the record computed whole.
TEST(Generator, ScheduleAndChunksGiveTheFilesOfTablesRunAlone) {
  TempDir dir("tablegen-schedule");
  const RunOptions alone = tiny(dir.path() / "alone", 1);
  for (const TableSpec* table : table_registry()) run(table->command, alone);
  const RunOptions pooled = tiny(dir.path() / "pooled", 4);
  std::ostringstream log;
  const std::vector<RunSummary> summaries = run_tables(table_registry(), pooled, log);
  std::size_t split = 0;
  for (const RunSummary& s : summaries) split += s.split;
  EXPECT_GT(split, 0u) << log.str();
  for (const TableSpec* table : table_registry()) {
    EXPECT_EQ(read_file(alone.data_dir / table->file), read_file(pooled.data_dir / table->file))
        << table->file;
  }
  EXPECT_TRUE(read_manifest(pooled.data_dir).contains("regeneration"));

  for (const std::string command : {"cltable", "cmaxflow-new", "cmaxf"}) {
    const TableSpec* table = find_table(command);
    JobContext context;
    context.seed = 5;
    context.stream = table->stream;
    context.experiments = 61;
    context.data_dir = pooled.data_dir;
    const std::unique_ptr<TableJob> job = table->make(context);
    for (const std::size_t r : {std::size_t{0}, job->record_count() - 1}) {
      const std::uint64_t units = job->record_units(r);
      ASSERT_GT(units, 3u) << command;
      std::vector<Payload> chunks;
      for (const auto& [first, last] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
               {0, 1}, {1, units / 3}, {units / 3, units}}) {
        chunks.push_back(job->compute_chunk(r, first, last));
      }
      EXPECT_EQ(job->merge_chunks(r, std::move(chunks)), job->compute_record(r))
          << command << " record " << r;
    }
  }
}

TEST(Generator, ResumesFromTheRecordsItKept) {
  TempDir dir("tablegen-resume");
  const RunOptions options = tiny(dir.path(), 3);
  run("cltable-new", options);
  const std::string first = read_file(options.data_dir / "CLtableNew.txt");
  // Lose the file and some records, as an interrupted run would.
  fs::remove(options.data_dir / "CLtableNew.txt");
  std::size_t removed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(options.work_dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("r0000") && (name[5] - '0') % 2 == 0) {
      fs::remove(entry.path());
      ++removed;
    }
  }
  ASSERT_GT(removed, 0u);
  std::ostringstream log;
  const RunSummary s = run_table(*find_table("cltable-new"), options, log);
  EXPECT_EQ(s.computed, removed);
  EXPECT_EQ(read_file(options.data_dir / "CLtableNew.txt"), first);
}

TEST(Generator, TableThatNeedsAMissingInputSaysWhich) {
  TempDir dir("tablegen-input");
  try {
    run("y-vs-clf", tiny(dir.path(), 1));
    FAIL() << "ran without its input";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("ymintable.txt"), std::string::npos) << e.what();
  }
}

TEST(Program, GeneratesAndChecks) {
  TempDir dir("tablegen-program");
  const std::string exe = std::string(GAPLIMIT_BINARY_DIR) + "/tablegen/gaplimit-tables";
  const std::string where =
      " --data " + (dir.path() / "d").string() + " --work " + (dir.path() / "w").string();
  const auto sh = [](const std::string& cmd) {
    const int raw = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  EXPECT_EQ(sh(exe + " cltable-new -n 200 -j 2 -q" + where), 0);
  // One table of seven: the check passes it and names the six missing.
  int status = -1;
  const std::string said = output_of(exe + " check --allow-trial" + where, status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find("ok      CLtableNew.txt"), std::string::npos) << said;
  EXPECT_NE(said.find("FAILED  CMaxf.txt: missing"), std::string::npos) << said;
  EXPECT_EQ(sh(exe + " check" + where), 1);  // -n 200 is a trial
  EXPECT_NE(sh(exe + " check --data " + (dir.path() / "nothing").string()), 0);
  EXPECT_EQ(sh(exe + " no-such-table" + where), 2);
}

// Every refusal ends with status 2 and says what is allowed, before any work;
// a trial run without --data writes nothing (the shipped data/ of the working
// directory is never its default).
TEST(Program, RefusesAbsurdSizesAndTrialsWithoutAData) {
  TempDir dir("tablegen-refusals");
  const std::string exe = std::string(GAPLIMIT_BINARY_DIR) + "/tablegen/gaplimit-tables";
  const std::string work = (dir.path() / "w").string();
  const struct {
    const char* args;
    const char* says;
  } refused[] = {
      {"cltable --scale -1", "outside 1e-6..100"},
      {"cltable --scale nan", "--scale: nan is not a finite number"},
      {"cltable --scale inf", "--scale: inf is not a finite number"},
      {"cltable --scale 1e30", "outside 1e-6..100"},
      {"cltable --scale -1e-5", "outside 1e-6..100"},
      {"cltable --scale 0", "outside 1e-6..100"},
      {"cltable --scale 1e-300", "--scale 1e-300 is outside 1e-6..100"},
      {"cltable --scale 0x1p-3", "not a number"},
      {"cltable -n -5", "-5 is not a whole number from 0 to 10000000000"},
      {"cltable -n 20000000000", "not a whole number from 0 to 10000000000"},
      {"cltable -n 0x10", "--experiments"},
      {"cltable --seed -1", "--seed: -1 is not a whole number"},
      {"cltable -j -1", "--threads: -1 is not a whole number"},
      {"cltable -n 1e3", "--experiments"},
      {"cltable --bogus", "--bogus"},
      {"cltable --scale 1e-5", "--data"},
      {"cltable-new -n 200", "--data"},
  };
  for (const auto& c : refused) {
    int status = -1;
    const std::string said = output_of(
        "cd " + dir.path().string() + " && " + exe + " " + c.args + " -q --work " + work, status);
    EXPECT_EQ(status, 2) << c.args << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.args << ": " << said;
    EXPECT_FALSE(fs::exists(work)) << c.args;
    EXPECT_FALSE(fs::exists(dir.path() / "data")) << c.args;
  }
  int status = -1;
  EXPECT_NE(output_of(exe + " --help", status).find("Exit status"), std::string::npos);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace gaplimit::tablegen
