/*
 * Runs table jobs on worker threads, keeps each record in a store as soon as it is computed, and
 * writes a table's file once its records are there. run_tables() makes one Plan per table, whose
 * after list names the plans that write its inputs. Schedule prepares a plan when those are
 * finished, cuts costly records into chunks and hands tasks to the workers by priority. The
 * calling thread alone runs prepare and done, so jobs are made and files written there. The record
 * directory is named by a fingerprint of the run description, so an interrupted run computes only
 * what is missing.
 */
#include "tablegen/generator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "gaplimit/parallel/parallel_for.h"
#include "tablegen/manifest.h"
#include "tablegen/progress.h"
#include "tablegen/record_store.h"

namespace gaplimit::tablegen {
namespace {

// A static inside a function is made on first use, so a TableRegistrar can run during static
// initialization in whatever order the source files come. find_table() and table_registry() return
// pointers into this vector, so all tables must be registered before those are called.
std::vector<TableSpec>& registry_storage() {
  static std::vector<TableSpec> specs;
  return specs;
}

// The inputs' checksums: a job made from other inputs is another run.
nlohmann::json input_sums(const TableSpec& table, const std::filesystem::path& data_dir) {
  nlohmann::json sums = nlohmann::json::object();
  for (const auto& input : table.inputs) {
    const auto path = data_dir / input;
    // Called from prepare_table(), when the plans that write the inputs are done, so a missing
    // file here is one this run does not make.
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
          {"core_seconds", std::round(summary.core_seconds)},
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
  // Keyed by count, then index, as numbers: directory order is unspecified, and by name shard 10
  // would come before shard 2.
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
  // The JSON library keeps object keys sorted, so the same run gives the same text whatever the
  // order of insertion. This is the text the record store is opened with; the first 12 hex digits
  // of its sum name the directory.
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

// The default ignores the range and returns the finished record, which agrees with a
// merge_chunks() that accepts a single chunk. A job that offers more than one unit per record has
// to override both.
Payload TableJob::compute_chunk(std::size_t record, std::uint64_t first, std::uint64_t last) const {
  (void)first;
  (void)last;
  return compute_record(record);
}

Payload TableJob::merge_chunks(std::size_t record, std::vector<Payload> chunks) const {
  if (chunks.size() != 1)
    throw std::logic_error("record " + std::to_string(record) + " cannot be merged from chunks");
  return std::move(chunks.front());
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A record is split when it costs more than this share of its table: the
// chunks then keep every thread busy to the end of the schedule.
constexpr double kChunksPerTable = 256.0;

// One table (or one job) of a schedule. The schedule fills todo, the bar and
// the summary; `prepare` makes the job once the plans it depends on are done,
// `done` runs when its last record is kept. Both run on the calling thread.
struct Plan {
  std::string label;
  Shard shard;
  std::vector<std::size_t> after;  // plans that must be done first
  std::function<void(Plan&)> prepare;
  std::function<void(Plan&)> done;
  // Set by prepare.
  const TableJob* job = nullptr;
  std::optional<RecordStore> store;
  // Filled by the schedule.
  int priority = 0;  // larger first
  std::unique_ptr<ProgressBar> bar;
  RunSummary summary;
  Clock::time_point started;
  std::size_t records_left = 0;
  struct Partial {
    // Counts down to 0 as chunks arrive, in whatever order; chunks is sized by the first arrival
    // and filled by index.
    std::size_t left = 0;
    std::vector<Payload> chunks;
  };
  std::map<std::size_t, Partial> partial;  // records computed in chunks
  bool finished = false;
};

struct Task {
  std::size_t plan = 0;
  std::size_t record = 0;
  std::size_t chunk = 0;
  std::size_t chunks = 1;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  double cost = 0.0;
};

// Runs plans on the parallel layer's workers: a plan's records (or their
// chunks) become tasks when the plans it waits for are done; a free worker
// takes the task of the highest priority, and within a plan the costliest
// first. The calling thread prepares and finishes the plans.
class Schedule {
 public:
  Schedule(std::vector<Plan>& plans, unsigned threads, bool progress)
      : plans_(plans), threads_(std::max(1u, threads)), progress_(progress) {}

  // Prepares the plans that wait for nothing, then alternates between finishing completed plans
  // and starting those they release. An exception is held back until the workers have stopped and
  // been waited for, because they use this object.
  void run() {
    std::optional<parallel::Workers> workers;
    std::exception_ptr error;
    try {
      for (std::size_t p = 0; p < plans_.size(); ++p) {
        if (plans_[p].after.empty()) start(p);
      }
      workers.emplace(worker_count(), [this](unsigned) { work(); });
      std::size_t finished = 0;
      for (const Plan& plan : plans_) finished += plan.finished;
      while (finished < plans_.size()) {
        std::size_t p = 0;
        {
          std::unique_lock lock(mutex_);
          main_wake_.wait(lock, [&] { return failed_ || !completed_.empty(); });
          if (failed_) break;
          p = completed_.front();
          completed_.erase(completed_.begin());
        }
        // Runs without the lock, so the workers go on with other plans' tasks while this thread
        // writes a file.
        finish(p);
        ++finished;
        for (std::size_t q = 0; q < plans_.size(); ++q) {
          // start() makes the bar, so a plan that has one is already started and must not be
          // started twice.
          if (plans_[q].finished || plans_[q].bar) continue;
          const auto& after = plans_[q].after;
          if (std::find(after.begin(), after.end(), p) == after.end()) continue;
          if (std::all_of(after.begin(), after.end(),
                          [&](std::size_t d) { return plans_[d].finished; })) {
            start(q);
          }
        }
      }
    } catch (...) {
      error = std::current_exception();
    }
    {
      // Set under the mutex: a worker that has just tested its condition and is about to wait
      // would otherwise miss the wake-up.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_wake_.notify_all();
    // A worker's failure first (it ended the loop above), then this thread's.
    if (workers) workers->wait();
    if (error) std::rethrow_exception(error);
  }

 private:
  // One plan alone gets no more threads than it has tasks.
  unsigned worker_count() {
    // Several plans get all the threads, since plans not yet started may bring more tasks than are
    // queued now. For one plan the count relies on start() having run before the workers are made.
    if (plans_.size() != 1) return threads_;
    std::lock_guard lock(mutex_);
    return parallel::thread_count(threads_, std::max<std::size_t>(1, ready_.size()));
  }

  // Prepares plan p and queues its missing records (or announces it done).
  void start(std::size_t p) {
    Plan& plan = plans_[p];
    plan.prepare(plan);
    const TableJob& job = *plan.job;
    std::size_t held = 0;
    std::size_t kept = 0;
    // Costs include the records already kept, so that the bar and the chunk size refer to the
    // whole plan rather than to what is left.
    double total_cost = 0.0;
    double done_cost = 0.0;
    std::vector<Task> tasks;
    for (std::size_t r = 0; r < job.record_count(); ++r) {
      if (!plan.shard.holds(r)) continue;
      ++held;
      const double c = job.record_cost(r);
      total_cost += c;
      if (plan.store->has(r)) {
        done_cost += c;
        ++kept;
      } else {
        tasks.push_back({.plan = p, .record = r, .cost = c});
      }
    }
    std::vector<Task> split;
    for (const Task& t : tasks) {
      const std::uint64_t units = job.record_units(t.record);
      // One chunk should cost about 1/256 of the plan's total: with a total of 2560 the share is
      // 10, and a record of cost 35 is cut into ceil(3.5) = 4 chunks, one of cost 10 not at all.
      // The number never exceeds the units, so no chunk is empty.
      const double share = total_cost / kChunksPerTable;
      const double wanted = share > 0.0 ? std::ceil(t.cost / share) : 1.0;
      const std::uint64_t chunks =
          units > 1 && wanted > 1.0
              ? static_cast<std::uint64_t>(std::min(wanted, static_cast<double>(units)))
              : 1;
      if (chunks > 1) {
        // No lock is needed yet: no worker can reach this plan before its tasks are queued below.
        plan.partial[t.record] = {static_cast<std::size_t>(chunks), {}};
        ++plan.summary.split;
        plan.summary.chunks += static_cast<std::size_t>(chunks);
      }
      for (std::uint64_t c = 0; c < chunks; ++c) {
        Task part = t;
        part.chunk = static_cast<std::size_t>(c);
        part.chunks = static_cast<std::size_t>(chunks);
        // Integer bounds that meet without gap or overlap: 10 units in 4 chunks start at 0, 2, 5
        // and 7 and end at 10.
        part.first = units * c / chunks;
        part.last = units * (c + 1) / chunks;
        part.cost = t.cost / static_cast<double>(chunks);
        split.push_back(part);
      }
    }
    plan.summary.records = held;
    plan.summary.computed = tasks.size();

    plan.summary.threads =
        plans_.size() == 1 ? parallel::thread_count(threads_, split.size()) : threads_;
    for (const Task& t : tasks) plan.summary.experiments += job.record_experiments(t.record);
    plan.records_left = tasks.size();
    plan.bar = std::make_unique<ProgressBar>(
        plan.shard.count > 1 ? plan.label + " " + plan.shard.text() : plan.label, total_cost, held,
        done_cost, kept, progress_ && !tasks.empty(), stderr, plans_.size() == 1);
    plan.started = Clock::now();
    {
      std::lock_guard lock(mutex_);
      if (tasks.empty()) {
        completed_.push_back(p);
      } else {
        ready_.insert(ready_.end(), split.begin(), split.end());
        // Highest priority, then costliest, then chunk order, at the back.
        std::sort(ready_.begin(), ready_.end(), [this](const Task& a, const Task& b) {
          const int pa = plans_[a.plan].priority;
          const int pb = plans_[b.plan].priority;
          if (pa != pb) return pa < pb;
          if (a.cost != b.cost) return a.cost < b.cost;
          // Reversed, since the lower record and the lower chunk belong nearer the back, where the
          // next task is taken.
          if (a.record != b.record) return a.record > b.record;
          return a.chunk > b.chunk;
        });
      }
    }
    main_wake_.notify_all();
    work_wake_.notify_all();
  }

  void finish(std::size_t p) {
    Plan& plan = plans_[p];
    plan.bar->finish();
    plan.summary.compute_seconds = seconds_since(plan.started);
    plan.finished = true;
    // Dependent plans are started only after this returns, so the file they read as input is in
    // place by then.
    if (plan.done) plan.done(plan);
  }

  // A worker's loop: takes a task, computes outside the lock, stores a record once it is whole and
  // reports the plan when that was its last.
  void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        work_wake_.wait(lock, [&] { return stop_ || !ready_.empty(); });
        if (stop_) return;
        task = ready_.back();
        ready_.pop_back();
      }
      try {
        const auto begun = Clock::now();
        // Read without the lock: job and store were set before the task was queued under the
        // mutex.
        Plan& plan = plans_[task.plan];
        const TableJob& job = *plan.job;
        std::optional<Payload> record;
        if (task.chunks == 1) {
          record = job.compute_record(task.record);
        } else {
          Payload chunk = job.compute_chunk(task.record, task.first, task.last);
          std::vector<Payload> chunks;
          {
            std::lock_guard lock(mutex_);
            Plan::Partial& part = plan.partial[task.record];
            if (part.chunks.empty()) part.chunks.resize(task.chunks);
            part.chunks[task.chunk] = std::move(chunk);
            // The worker that brings the last chunk takes them all and merges after the lock is
            // released, so the others need not wait for it. The erase ends the life of part, so it
            // comes last.
            if (--part.left == 0) {
              chunks = std::move(part.chunks);
              plan.partial.erase(task.record);
            }
          }
          if (!chunks.empty()) record = job.merge_chunks(task.record, std::move(chunks));
        }
        // Saved before records_left is lowered, because the calling thread may load every record
        // as soon as the plan counts as completed.
        if (record) plan.store->save(task.record, *record);
        plan.bar->advance(task.cost, record ? 1 : 0);
        const double spent = seconds_since(begun);
        bool last = false;
        {
          std::lock_guard lock(mutex_);
          plan.summary.core_seconds += spent;
          if (record && --plan.records_left == 0) {
            completed_.push_back(task.plan);
            last = true;
          }
        }
        if (last) main_wake_.notify_all();
      } catch (...) {
        // The exception reaches run() through the workers' wait.
        {
          std::lock_guard lock(mutex_);
          // Both flags are set: failed_ takes the calling thread out of its loop, stop_ ends the
          // other workers after their current task.
          failed_ = true;
          stop_ = true;
        }
        main_wake_.notify_all();
        work_wake_.notify_all();
        throw;
      }
    }
  }

  std::vector<Plan>& plans_;
  unsigned threads_;
  bool progress_;
  // Guards ready_, completed_, failed_ and stop_, and in the plans what the workers change:
  // partial, records_left and the core seconds.
  std::mutex mutex_;
  std::condition_variable work_wake_;
  std::condition_variable main_wake_;
  std::vector<Task> ready_;  // the next task at the back
  std::vector<std::size_t> completed_;
  bool failed_ = false;  // a worker's task threw
  bool stop_ = false;
};

// Records 0..count-1, all of which the store must hold.
std::vector<Payload> load_records(const RecordStore& store, std::size_t count) {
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

}  // namespace

// Runs one job as a schedule of a single plan without done, then reads all records back from the
// store, in record order, those of earlier runs included.
std::vector<Payload> compute_records(const TableJob& job, const std::string& label,
                                     const std::filesystem::path& work_dir,
                                     const nlohmann::json& run, unsigned threads, bool progress,
                                     RunSummary& summary) {
  std::vector<Plan> plans(1);
  plans[0].label = label;
  plans[0].prepare = [&](Plan& plan) {
    plan.job = &job;
    plan.store.emplace(record_dir(label, work_dir, run), run.dump(2) + "\n");
  };
  Schedule(plans, threads, progress).run();
  summary = plans[0].summary;
  return load_records(*plans[0].store, job.record_count());
}

// Any scale other than 1 makes a trial, even a larger one, while a given number of experiments
// does so only when below the default: 2000000 against a default of 1000000 is no trial at scale
// 1.
bool is_trial(const TableSpec& table, const RunOptions& options) {
  return options.scale != 1.0 ||
         (options.experiments != 0 && options.experiments < table.default_experiments);
}

namespace {

void check_sizes(const RunOptions& options) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(options.scale >= kMinScale && options.scale <= kMaxScale))
    throw std::invalid_argument("scale " + std::to_string(options.scale) + " is outside 1e-6..100");
  if (options.experiments > static_cast<std::uint64_t>(kMaxExperiments))
    throw std::invalid_argument("experiments " + std::to_string(options.experiments) +
                                " is above 10000000000");
}

// What a table's run keeps between its preparation and its end.
struct TableRun {
  const TableSpec* table = nullptr;
  JobContext context;
  // Owned here while the Plan holds a plain pointer, so the runs have to outlive the schedule.
  std::unique_ptr<TableJob> job;
  nlohmann::json run;
  Clock::time_point started;
};

// Makes the job (its inputs must be present now) and opens its record store.
void prepare_table(TableRun& t, const RunOptions& options, Plan& plan) {
  const TableSpec& table = *t.table;
  t.started = Clock::now();
  t.context.seed = options.seed;
  t.context.stream = table.stream;
  // A given number wins over the scale. The scaled one is at least 1: a default of 1000 at scale
  // 1e-4 rounds to 0 and becomes 1.
  t.context.experiments =
      options.experiments != 0
          ? options.experiments
          : std::max<std::uint64_t>(
                1, static_cast<std::uint64_t>(std::llround(
                       static_cast<double>(table.default_experiments) * options.scale)));
  t.context.data_dir = options.data_dir;
  t.context.threads = options.threads;
  // Comes before make(), so a missing input is reported with the table that needs it.
  const nlohmann::json inputs = input_sums(table, options.data_dir);
  t.job = table.make(t.context);
  // Threads and shard are left out, so the shards of a table and runs with other thread counts
  // share one record directory. Adding a field here gives every table a new fingerprint, and its
  // stored records are no longer found.
  t.run = {{"generator", kGeneratorVersion},
           {"table", table.command},
           {"file", table.file},
           {"seed", t.context.seed},
           {"stream", t.context.stream},
           {"experiments", t.context.experiments},
           {"parameters", t.job->parameters()},
           {"inputs", inputs}};
  plan.job = t.job.get();
  plan.store.emplace(record_dir(table.command, options.work_dir, t.run), t.run.dump(2) + "\n");
}

std::string split_note(const RunSummary& summary) {
  if (summary.split == 0) return "";
  return "; " + std::to_string(summary.split) + " of them in " + std::to_string(summary.chunks) +
         " chunks";
}

void finish_shard(const TableRun& t, const RunOptions& options, Plan& plan, std::ostream& log) {
  RunSummary& summary = plan.summary;
  summary.seconds = seconds_since(t.started);
  const Shard& shard = *options.shard;
  // Counted as the shard's records, all in the store now: a run that was
  // killed before this point wrote no report, and its records count here.
  const auto report = plan.store->dir() / shard_report_name(shard);
  // When everything was already stored and a report exists, it is left alone and keeps the timing
  // of the run that did the work.
  if (summary.computed > 0 || !std::filesystem::exists(report)) {
    RunSummary counted = summary;
    counted.computed = summary.records;
    save_shard_report(plan.store->dir(), shard, counted);
  }
  log << t.table->file << " shard " << shard.text() << ": " << summary.records << " of "
      << t.job->record_count() << " records (" << summary.computed << " computed now, "
      << summary.records - summary.computed << " kept" << split_note(summary) << "), "
      << ProgressBar::format_duration(summary.seconds) << " on " << summary.threads << " threads";
  if (summary.computed > 0) {
    log << ", " << static_cast<long long>(summary.rate_per_core())
        << " experiments per second per core";
  }
  log << "; a run without --shard writes the file when every shard has finished\n";
}

// Writes the file from all records, its manifest entry and the log lines.
void finish_table(const TableRun& t, const RunOptions& options, Plan& plan, std::ostream& log) {
  const TableSpec& table = *t.table;
  RunSummary& summary = plan.summary;
  const std::size_t count = t.job->record_count();
  const std::vector<Payload> records = load_records(*plan.store, count);
  Report report;
  // The file is built in memory first, so a writer that throws leaves the file in the data
  // directory as it was.
  std::ostringstream content;
  t.job->write(records, content, report);
  std::filesystem::create_directories(options.data_dir);
  const auto out_path = options.data_dir / table.file;
  write_file_atomically(out_path, content.str());
  // Runs on the file in place and before the manifest is touched, so a failed check leaves the old
  // entry.
  if (table.verify) table.verify(out_path);

  summary.seconds = seconds_since(t.started);
  if (options.manifest) {
    nlohmann::json entry = t.run;
    // The file name is the key of the entry. The fingerprint below is taken from t.run, which
    // still has it, and so matches the name of the record directory.
    entry.erase("file");
    entry["file_parameters"] = t.job->file_parameters();
    entry["records"] = count;
    entry["sha256"] = sha256_hex(content.str());
    entry["report"] = report;
    entry["fingerprint"] = fingerprint_of(t.run);
    if (is_trial(table, options)) entry["trial"] = true;
    // Timing of the last run; a resumed run counts only what it computed.
    entry["last_run"] = timing_of(summary);
    // The run that computed the records; kept while a later run only rewrites the file.
    // Records computed by shards: their reports, and this run's share if any.
    const nlohmann::json previous =
        read_manifest(options.data_dir)["files"].value(table.file, nlohmann::json::object());
    const nlohmann::json shards = shard_reports(plan.store->dir());
    // Three sources for generation, in order: shard reports, whose counts are added to this run's
    // (30 + 30 by shards and 4 now give 64); the previous entry, when nothing was computed and the
    // fingerprint is the same; else this run, if it computed anything.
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
      << count - summary.computed << " kept" << split_note(summary) << "), "
      << ProgressBar::format_duration(summary.seconds) << " on " << summary.threads << " threads";
  if (summary.computed > 0) {
    log << ", " << static_cast<long long>(summary.rate_per_core())
        << " experiments per second per core";
  }
  log << "\n";
  for (const auto& line : report) log << "  " << line << "\n";
  log.flush();
}

// Tables others wait for (directly or not) first, the most waited for
// first; among equals the later ones, whose records are the larger and
// cannot all be split, so that the earlier ones' small records fill the tail.
void set_priorities(std::vector<Plan>& plans, const std::vector<const TableSpec*>& tables) {
  const std::size_t n = plans.size();
  // waiting[p] is the number of plans that need p, directly or through others. If B reads A, C
  // reads B and D stands alone, A has 2, B 1, C and D 0; with D later in table order than C the
  // priorities are C 0, D 1, B 2, A 3.
  std::vector<int> waiting(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    // Plans that reach p through their inputs.
    std::vector<bool> reach(n, false);
    bool grew = true;
    // Repeats until a pass adds nothing, since a plan may come before the one it depends on in the
    // list.
    while (grew) {
      grew = false;
      for (std::size_t q = 0; q < n; ++q) {
        if (reach[q]) continue;
        for (const std::size_t d : plans[q].after) {
          if (d == p || reach[d]) {
            reach[q] = true;
            grew = true;
            break;
          }
        }
      }
    }
    waiting[p] = static_cast<int>(std::count(reach.begin(), reach.end(), true));
  }
  std::vector<std::size_t> by(n);
  std::iota(by.begin(), by.end(), 0);
  std::stable_sort(by.begin(), by.end(), [&](std::size_t a, std::size_t b) {
    if (waiting[a] != waiting[b]) return waiting[a] < waiting[b];
    return tables[a]->order < tables[b]->order;
  });
  for (std::size_t i = 0; i < n; ++i) plans[by[i]].priority = static_cast<int>(i);
}

}  // namespace

std::vector<RunSummary> run_tables(const std::vector<const TableSpec*>& tables,
                                   const RunOptions& options, std::ostream& log) {
  const auto wall_start = Clock::now();
  check_sizes(options);
  if (options.shard && tables.size() != 1)
    throw std::invalid_argument("a shard applies to one table at a time");
  const std::size_t n = tables.size();
  std::vector<TableRun> runs(n);
  // Both vectors get their final size here: the callbacks and the schedule refer to their
  // elements, which must not move.
  std::vector<Plan> plans(n);
  for (std::size_t p = 0; p < n; ++p) {
    runs[p].table = tables[p];
    Plan& plan = plans[p];
    plan.label = tables[p]->command;
    if (options.shard) plan.shard = *options.shard;
    // The tables of this run that write the inputs; the other inputs must exist.
    for (const auto& input : tables[p]->inputs) {
      for (std::size_t q = 0; q < n; ++q) {
        if (q != p && tables[q]->file == input) plan.after.push_back(q);
      }
    }
    // p is captured by value because the loop variable is gone when the callbacks run; the rest
    // lives until run() returns.
    plan.prepare = [&runs, &options, p](Plan& self) { prepare_table(runs[p], options, self); };
    plan.done = [&runs, &options, &log, p](Plan& self) {
      if (options.shard) {
        finish_shard(runs[p], options, self, log);
      } else {
        finish_table(runs[p], options, self, log);
      }
    };
  }
  set_priorities(plans, tables);
  Schedule(plans, options.threads, options.progress).run();
  std::vector<RunSummary> summaries;
  double core_seconds = 0.0;
  for (const Plan& plan : plans) {
    summaries.push_back(plan.summary);
    core_seconds += plan.summary.core_seconds;
  }
  if (n > 1) {
    const double wall = seconds_since(wall_start);
    if (options.manifest) {
      nlohmann::json tables_run = nlohmann::json::array();
      for (const TableSpec* t : tables) tables_run.push_back(t->file);
      record_regeneration(options.data_dir, {{"files", tables_run},
                                             {"threads", options.threads},
                                             {"seconds", std::round(wall * 10.0) / 10.0},
                                             {"core_seconds", std::round(core_seconds)}});
    }
    log << n << " tables in " << ProgressBar::format_duration(wall) << " on " << options.threads
        << " threads (" << static_cast<long long>(std::llround(core_seconds))
        << " core-seconds of records computed now)\n";
  }
  return summaries;
}

RunSummary run_table(const TableSpec& table, const RunOptions& options, std::ostream& log) {
  return run_tables({&table}, options, log).front();
}

}  // namespace gaplimit::tablegen
