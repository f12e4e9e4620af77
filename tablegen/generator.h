#pragma once
// The table generator's framework. A table is a list of records, a pure
// computation per record and a writer that assembles the file from all
// records. run_table() computes the missing records on many threads, keeps
// each finished record in a work directory (an interrupted run resumes where
// it stopped), writes the file and records it in the manifest.
//
// A run with a shard computes only that shard's records into the work
// directory, which runs on many machines may share, and writes nothing else;
// a run without one then writes the file from them. The records do not depend
// on who computed them, so the file is the same bytes whatever the shards.
//
// run_tables() runs several tables on one pool of threads over the graph of
// their inputs: a table starts when the files it reads are written, and the
// tables others wait for go first, so that no thread idles in a table's tail.
// A costly record whose experiments can be split is computed in chunks on
// several threads and merged in chunk order; a chunk computes exactly the
// experiments the whole record would, so the record is the same bytes
// whatever the chunks and the threads.
//
// Adding a table is adding one file to tablegen/jobs/: a TableJob subclass and
// a static TableRegistrar holding its TableSpec.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gaplimit/textio/shard.h"

namespace gaplimit::tablegen {

using textio::parse_shard;
using textio::Shard;

// The generator and its version, the project's (CMakeLists.txt, given to
// this target as GAPLIMIT_PROJECT_VERSION): in every file's first line, the
// manifest and the fingerprint of every run's records.
inline constexpr std::string_view kGeneratorVersion = "gaplimit-tables " GAPLIMIT_PROJECT_VERSION;

using Payload = std::vector<double>;

// What a table's job is built from.
struct JobContext {
  std::uint64_t seed = 0;          // first Philox key word
  std::uint64_t stream = 0;        // second Philox key word: the table's own
  std::uint64_t experiments = 0;   // the table's unit (per record, per event count, ...)
  std::filesystem::path data_dir;  // where the job's input files are read
  unsigned threads = 1;            // a writer may use them too
};

// Lines for the run's report (accuracy figures, checks); they are printed and
// kept in the manifest.
using Report = std::vector<std::string>;

class TableJob {
 public:
  virtual ~TableJob() = default;
  // Everything the records depend on besides seed and experiments (grids,
  // sizes); part of the work directory's fingerprint and of the manifest.
  virtual nlohmann::json parameters() const = 0;
  // What only the writer uses (levels, rounding); in the manifest, not in the
  // fingerprint, so that changing it reuses the records.
  virtual nlohmann::json file_parameters() const { return nlohmann::json::object(); }
  virtual std::size_t record_count() const = 0;
  // Relative cost of a record, for the schedule (largest first) and the time
  // estimate.
  virtual double record_cost(std::size_t record) const {
    (void)record;
    return 1.0;
  }
  // Experiments (or paths) a record simulates, for the throughput figure.
  virtual double record_experiments(std::size_t record) const = 0;
  // Called from many threads at once; the result must depend only on the
  // record index and the job's parameters.
  virtual Payload compute_record(std::size_t record) const = 0;
  // A record that can be split: its experiments 0..units-1, of which
  // compute_chunk computes [first, last), and merge_chunks makes the record
  // from the chunks of consecutive ranges in order, the same bytes as
  // compute_record. 0 (the default): the record is computed whole.
  virtual std::uint64_t record_units(std::size_t record) const {
    (void)record;
    return 0;
  }
  virtual Payload compute_chunk(std::size_t record, std::uint64_t first, std::uint64_t last) const;
  virtual Payload merge_chunks(std::size_t record, std::vector<Payload> chunks) const;
  // Assembles the file; records[r] is record r. Throws std::runtime_error when
  // the content would break the file's invariants.
  virtual void write(const std::vector<Payload>& records, std::ostream& out,
                     Report& report) const = 0;
};

struct TableSpec {
  std::string command;  // subcommand, e.g. "cltable"
  std::string file;     // file written into the data directory
  std::string summary;  // one line for --help
  int order = 0;        // `all` runs the tables by increasing order
  std::uint64_t stream = 0;
  std::uint64_t default_experiments = 0;
  std::string experiments_unit;     // what --experiments counts, for --help
  std::vector<std::string> inputs;  // data-directory files the job reads
  std::function<std::unique_ptr<TableJob>(const JobContext&)> make;
  // Loads a written file in the routine that reads it; throws on failure.
  std::function<void(const std::filesystem::path&)> verify;
};

struct TableRegistrar {
  explicit TableRegistrar(TableSpec table);
};

// Every registered table, by increasing order.
std::vector<const TableSpec*> table_registry();
const TableSpec* find_table(std::string_view command);

struct RunOptions {
  unsigned threads = 1;
  std::uint64_t seed = 1;
  std::uint64_t experiments = 0;  // 0: the table's default times scale; at most kMaxExperiments
  double scale = 1.0;             // multiplies the default (tiny runs: 1e-5), kMinScale..kMaxScale
  std::filesystem::path data_dir = "data";
  std::filesystem::path work_dir = "build-tablegen-work";
  bool progress = true;
  bool manifest = true;  // record the file in data_dir/manifest.json
  // Only this shard's records, into the work directory; no file, no manifest.
  std::optional<Shard> shard;
};

// The bounds of RunOptions::experiments and ::scale.
inline constexpr std::int64_t kMaxExperiments = 10'000'000'000;
inline constexpr double kMinScale = 1e-6;
inline constexpr double kMaxScale = 100.0;

// A run whose table differs from the one of the table's default size: a
// scale other than 1, or fewer experiments than the default. Its manifest
// entry says "trial": true, which check refuses unless allowed.
bool is_trial(const TableSpec& table, const RunOptions& options);

struct RunSummary {
  std::size_t records = 0;       // of the table, or of the shard
  std::size_t computed = 0;      // this run; the others were kept from before
  std::size_t split = 0;         // of those, the records computed in chunks
  std::size_t chunks = 0;        // and their chunks
  double seconds = 0.0;          // wall time of the whole run
  double compute_seconds = 0.0;  // from its first record started to its last finished
  double core_seconds = 0.0;     // summed over the threads while they computed its records
  double experiments = 0.0;      // simulated in this run
  unsigned threads = 0;          // of the pool it ran on
  double rate_per_core() const { return core_seconds > 0.0 ? experiments / core_seconds : 0.0; }
};

// The first 12 hex digits of the SHA-256 of what the records depend on.
std::string fingerprint_of(const nlohmann::json& run);

// Where the records of run are kept: work_dir/<label>-<fingerprint of run>.
std::filesystem::path record_dir(const std::string& label, const std::filesystem::path& work_dir,
                                 const nlohmann::json& run);

// Computes the records of job that dir work_dir/<label>-<fingerprint of run>
// lacks, on `threads` threads, and returns all of them. run describes
// everything the records depend on (kept as run.json beside them).
std::vector<Payload> compute_records(const TableJob& job, const std::string& label,
                                     const std::filesystem::path& work_dir,
                                     const nlohmann::json& run, unsigned threads, bool progress,
                                     RunSummary& summary);

// Computes what is missing, writes data_dir/table.file and its manifest entry;
// progress goes to stderr, the summary and the report lines to log. With
// options.shard, computes what the shard lacks and leaves a timing report
// beside the records (the manifest lists them when the file is written).
RunSummary run_table(const TableSpec& table, const RunOptions& options, std::ostream& log);

// The same for several tables (without a shard) on one pool of options.threads
// threads: a table starts when the tables that write its inputs have written
// them. Returns the summaries in the order of `tables`; the manifest also
// records the whole run's wall time (its "regeneration" entry).
std::vector<RunSummary> run_tables(const std::vector<const TableSpec*>& tables,
                                   const RunOptions& options, std::ostream& log);

}  // namespace gaplimit::tablegen
