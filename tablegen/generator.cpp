#include "tablegen/generator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "gaplimit/toys/runner.h"
#include "tablegen/manifest.h"
#include "tablegen/progress.h"
#include "tablegen/record_store.h"

namespace gaplimit::tablegen {
namespace {

std::vector<TableSpec>& registry_storage() {
  static std::vector<TableSpec> specs;
  return specs;
}

// The inputs' checksums: a job made from other inputs is another run.
nlohmann::json input_sums(const TableSpec& table, const std::filesystem::path& data_dir) {
  nlohmann::json sums = nlohmann::json::object();
  for (const auto& input : table.inputs) {
    const auto path = data_dir / input;
    if (!std::filesystem::exists(path)) {
      throw std::runtime_error(table.command + " needs " + path.string() +
                               ": generate it first (gaplimit-tables all runs them in order)");
    }
    sums[input] = sha256_file(path);
  }
  return sums;
}

nlohmann::json timing_of(const RunSummary& summary) {
  return {{"records_computed", summary.computed},
          {"threads", summary.threads},
          {"seconds", std::round(summary.seconds * 10.0) / 10.0},
          {"experiments_per_second_per_core", std::round(summary.rate_per_core())}};
}

// A shard's timing beside the records it computed, shard-<I>-of-<N>.json.
std::string shard_report_name(const Shard& shard) {
  return "shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".json";
}

void save_shard_report(const std::filesystem::path& dir, const Shard& shard,
                       const RunSummary& summary) {
  nlohmann::json report = timing_of(summary);
  report["shard"] = shard.text();
  report["host"] = host_name();
  write_file_atomically(dir / shard_report_name(shard), report.dump() + "\n");
}

// The reports the shards left, by shard.
nlohmann::json shard_reports(const std::filesystem::path& dir) {
  std::vector<std::pair<std::pair<std::size_t, std::size_t>, nlohmann::json>> found;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    const std::string name = file.path().filename().string();
    if (!name.starts_with("shard-") || !name.ends_with(".json")) continue;
    try {
      nlohmann::json report = nlohmann::json::parse(read_file(file.path()));
      const Shard shard = parse_shard(report.value("shard", std::string()));
      found.push_back({{shard.count, shard.index}, std::move(report)});
    } catch (const std::exception&) {
      // Timing only: a report that cannot be read is left out of the manifest.
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::json reports = nlohmann::json::array();
  for (auto& [key, report] : found) reports.push_back(std::move(report));
  return reports;
}

}  // namespace

std::string fingerprint_of(const nlohmann::json& run) {
  return sha256_hex(run.dump(2) + "\n").substr(0, 12);
}

TableRegistrar::TableRegistrar(TableSpec table) {
  registry_storage().push_back(std::move(table));
}

std::vector<const TableSpec*> table_registry() {
  std::vector<const TableSpec*> specs;
  for (const auto& s : registry_storage()) specs.push_back(&s);
  std::stable_sort(specs.begin(), specs.end(),
                   [](const TableSpec* a, const TableSpec* b) { return a->order < b->order; });
  return specs;
}

const TableSpec* find_table(std::string_view command) {
  for (const auto& s : registry_storage()) {
    if (s.command == command) return &s;
  }
  return nullptr;
}

std::filesystem::path record_dir(const std::string& label, const std::filesystem::path& work_dir,
                                 const nlohmann::json& run) {
  return work_dir / (label + "-" + fingerprint_of(run));
}

namespace {

// Computes the records of job that store lacks (those the shard holds), on
// `threads` threads.
void compute_missing(const TableJob& job, const RecordStore& store, const std::string& label,
                     const Shard& shard, unsigned threads, bool progress, RunSummary& summary) {
  const std::size_t count = job.record_count();
  std::size_t held = 0;
  std::vector<std::size_t> todo;
  double total_cost = 0.0;
  double done_cost = 0.0;
  for (std::size_t r = 0; r < count; ++r) {
    if (!shard.holds(r)) continue;
    ++held;
    const double c = job.record_cost(r);
    total_cost += c;
    if (store.has(r)) {
      done_cost += c;
    } else {
      todo.push_back(r);
    }
  }
  // Largest first keeps the threads busy to the end.
  std::stable_sort(todo.begin(), todo.end(), [&](std::size_t a, std::size_t b) {
    return job.record_cost(a) > job.record_cost(b);
  });

  summary.records = held;
  summary.computed = todo.size();
  summary.threads = toys::thread_count(threads, todo.size());
  ProgressBar bar(shard.count > 1 ? label + " " + shard.text() : label, total_cost, held, done_cost,
                  held - todo.size(), progress && !todo.empty());
  const auto compute_start = std::chrono::steady_clock::now();
  toys::run_experiments(
      0, todo.size(), summary.threads,
      [&](std::uint64_t slot, unsigned) { store.save(todo[slot], job.compute_record(todo[slot])); },
      [&](std::uint64_t slot) { bar.advance(job.record_cost(todo[slot])); });
  bar.finish();
  summary.compute_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - compute_start).count();
  for (const std::size_t r : todo) summary.experiments += job.record_experiments(r);
}

}  // namespace

std::vector<Payload> compute_records(const TableJob& job, const std::string& label,
                                     const std::filesystem::path& work_dir,
                                     const nlohmann::json& run, unsigned threads, bool progress,
                                     RunSummary& summary) {
  const RecordStore store(record_dir(label, work_dir, run), run.dump(2) + "\n");
  compute_missing(job, store, label, Shard{}, threads, progress, summary);
  const std::size_t count = job.record_count();
  std::vector<Payload> records(count);
  for (std::size_t r = 0; r < count; ++r) {
    auto loaded = store.load(r);
    if (!loaded)
      throw std::runtime_error("record " + std::to_string(r) + " vanished from " +
                               store.dir().string());
    records[r] = std::move(*loaded);
  }
  return records;
}

bool is_trial(const TableSpec& table, const RunOptions& options) {
  return options.scale != 1.0 ||
         (options.experiments != 0 && options.experiments < table.default_experiments);
}

RunSummary run_table(const TableSpec& table, const RunOptions& options, std::ostream& log) {
  const auto wall_start = std::chrono::steady_clock::now();
  if (!(options.scale >= kMinScale && options.scale <= kMaxScale))
    throw std::invalid_argument("scale " + std::to_string(options.scale) + " is outside 1e-6..100");
  if (options.experiments > static_cast<std::uint64_t>(kMaxExperiments))
    throw std::invalid_argument("experiments " + std::to_string(options.experiments) +
                                " is above 10000000000");
  JobContext context;
  context.seed = options.seed;
  context.stream = table.stream;
  context.experiments =
      options.experiments != 0
          ? options.experiments
          : std::max<std::uint64_t>(
                1, static_cast<std::uint64_t>(std::llround(
                       static_cast<double>(table.default_experiments) * options.scale)));
  context.data_dir = options.data_dir;
  context.threads = options.threads;
  const nlohmann::json inputs = input_sums(table, options.data_dir);
  const std::unique_ptr<TableJob> job = table.make(context);

  nlohmann::json run{{"generator", kGeneratorVersion},
                     {"table", table.command},
                     {"file", table.file},
                     {"seed", context.seed},
                     {"stream", context.stream},
                     {"experiments", context.experiments},
                     {"parameters", job->parameters()},
                     {"inputs", inputs}};
  RunSummary summary;
  if (options.shard) {
    const RecordStore store(record_dir(table.command, options.work_dir, run), run.dump(2) + "\n");
    compute_missing(*job, store, table.command, *options.shard, options.threads, options.progress,
                    summary);
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    // Counted as the shard's records, all in the store now: a run that was
    // killed before this point wrote no report, and its records count here.
    const auto report = store.dir() / shard_report_name(*options.shard);
    if (summary.computed > 0 || !std::filesystem::exists(report)) {
      RunSummary counted = summary;
      counted.computed = summary.records;
      save_shard_report(store.dir(), *options.shard, counted);
    }
    log << table.file << " shard " << options.shard->text() << ": " << summary.records << " of "
        << job->record_count() << " records (" << summary.computed << " computed now, "
        << summary.records - summary.computed << " kept), "
        << ProgressBar::format_duration(summary.seconds) << " on " << summary.threads << " threads";
    if (summary.computed > 0) {
      log << ", " << static_cast<long long>(summary.rate_per_core())
          << " experiments per second per core";
    }
    log << "; a run without --shard writes the file when every shard has finished\n";
    return summary;
  }
  const std::vector<Payload> records = compute_records(*job, table.command, options.work_dir, run,
                                                       options.threads, options.progress, summary);
  const std::size_t count = records.size();
  Report report;
  std::ostringstream content;
  job->write(records, content, report);
  std::filesystem::create_directories(options.data_dir);
  const auto out_path = options.data_dir / table.file;
  write_file_atomically(out_path, content.str());
  if (table.verify) table.verify(out_path);

  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  if (options.manifest) {
    nlohmann::json entry = run;
    entry.erase("file");
    entry["file_parameters"] = job->file_parameters();
    entry["records"] = count;
    entry["sha256"] = sha256_hex(content.str());
    entry["report"] = report;
    entry["fingerprint"] = fingerprint_of(run);
    if (is_trial(table, options)) entry["trial"] = true;
    // Timing of the last run; a resumed run counts only what it computed.
    entry["last_run"] = timing_of(summary);
    // The run that computed the records; kept while a later run only rewrites the file.
    // Records computed by shards: their reports, and this run's share if any.
    const nlohmann::json previous =
        read_manifest(options.data_dir)["files"].value(table.file, nlohmann::json::object());
    const nlohmann::json shards = shard_reports(record_dir(table.command, options.work_dir, run));
    if (!shards.empty()) {
      std::size_t by_shards = 0;
      for (const auto& s : shards) by_shards += s.value("records_computed", 0u);
      entry["generation"] = {{"records_computed", by_shards + summary.computed},
                             {"shards", shards}};
      if (summary.computed > 0) entry["generation"]["assembly"] = entry["last_run"];
    } else if (summary.computed == 0 && previous.value("fingerprint", "") == entry["fingerprint"] &&
               previous.contains("generation")) {
      entry["generation"] = previous["generation"];
    } else if (summary.computed > 0) {
      entry["generation"] = entry["last_run"];
    }
    update_manifest(options.data_dir, table.file, entry);
  }
  log << table.file << ": " << count << " records (" << summary.computed << " computed now, "
      << count - summary.computed << " kept), " << ProgressBar::format_duration(summary.seconds)
      << " on " << summary.threads << " threads";
  if (summary.computed > 0) {
    log << ", " << static_cast<long long>(summary.rate_per_core())
        << " experiments per second per core";
  }
  log << "\n";
  for (const auto& line : report) log << "  " << line << "\n";
  return summary;
}

}  // namespace gaplimit::tablegen
