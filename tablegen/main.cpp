// gaplimit-tables: generates the table files in data/ and checks them.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "driver/number_options.h"
#include "gaplimit/parallel/thread_pool.h"
#include "gaplimit/textio/number_text.h"
#include "tablegen/accuracy.h"
#include "tablegen/generator.h"
#include "tablegen/manifest.h"

// CLI11 parses the command line into the local variables by reference, and each subcommand's
// callback records what to run, so chosen, check and accuracy are settled once app.parse returns.
// Combinations that no single option can judge are tested next, each refusal returning 2 before
// any work starts. The work then runs inside a second try block, whose exceptions give exit status
// 1.
int main(int argc, char** argv) {
  using namespace gaplimit::tablegen;
  CLI::App app{
      "Generates the tables of gaplimit in a data directory, resumably; records "
      "every file in its manifest.json."};
  // Several tables may be named at once: they share the threads.
  app.require_subcommand(1, 0);
  // Subcommands copy this setting when they are created, so it must come before the add_subcommand
  // calls. It lets the shared options follow the command name, as in "cmaxf -n 500000".
  app.fallthrough();
  RunOptions options;
  options.threads = gaplimit::parallel::hardware_threads();
  bool quiet = false;
  app.add_option("-j,--threads", options.threads, "worker threads")
      ->capture_default_str()
      ->transform(gaplimit::driver::whole_number_from(0, std::numeric_limits<unsigned>::max()));
  app.add_option("--seed", options.seed, "random seed (each table adds its own stream key)")
      ->capture_default_str()
      ->transform(
          gaplimit::driver::whole_number_from(0, std::numeric_limits<std::uint64_t>::max()));
  // Read signed, so that a negative count is refused rather than wrapped.
  std::int64_t experiments = 0;
  app.add_option("-n,--experiments", experiments,
                 "experiments (the table's unit, see its help), 1 to 10^10; 0 for its default. "
                 "Below the default it is a trial run, which needs --data")
      ->capture_default_str()
      ->transform(gaplimit::driver::whole_number_from(0, kMaxExperiments));
  app.add_option("--scale", options.scale,
                 "multiplies every table's default number of experiments, 1e-6 to 100 (e.g. "
                 "1e-5 for a quick trial); other than 1 it is a trial run, which needs --data")
      ->capture_default_str()
      ->transform(gaplimit::driver::finite_number());
  // The option pointer is kept because the path alone cannot show whether the user typed it:
  // count() is nonzero even when the typed path equals the default.
  auto* data_option =
      app.add_option("--data", options.data_dir, "data directory: the tables and manifest.json")
          ->capture_default_str();
  app.add_option("--work", options.work_dir,
                 "work directory: finished records, kept until the file is made")
      ->capture_default_str();
  app.add_flag("-q,--quiet", quiet, "no progress bar");
  std::string shard_text;
  auto* shard_option =
      app.add_option("--shard", shard_text,
                     "I/N: compute only the records r with r mod N = I into the work directory "
                     "(which runs on other machines may share) and write no file; a run without "
                     "--shard then writes the file from them, computing only what is missing");

  std::vector<const TableSpec*> chosen;
  for (const TableSpec* table : table_registry()) {
    auto* sub = app.add_subcommand(table->command, table->summary + " (default " +
                                                       std::to_string(table->default_experiments) +
                                                       " " + table->experiments_unit + ")");
    // The callback runs inside app.parse, after this loop has ended, so it takes the pointer by
    // value; chosen is taken by reference and outlives the parse.
    sub->callback([&chosen, table] { chosen.push_back(table); });
  }
  app.add_subcommand("all",
                     "every table at its default size (that of data/), side by side on one pool "
                     "of threads, each as soon as the files it reads are written")
      ->callback([&chosen] {
        for (const TableSpec* table : table_registry()) chosen.push_back(table);
      });
  bool check = false;
  bool allow_trial = false;
  auto* check_command = app.add_subcommand(
      "check",
      "verifies the files of the data directory against its manifest, that each loads in its "
      "routine and that none comes from a trial run");
  check_command->add_flag("--allow-trial", allow_trial,
                          "accept tables from trial runs (--scale, or -n below the default)");
  check_command->callback([&check] { check = true; });

  bool accuracy = false;
  AccuracyOptions accuracy_options;
  auto* acc = app.add_subcommand(
      "accuracy",
      "measures the files as the routines use them against exact laws and an independent "
      "Monte Carlo (its records are kept in the work directory)");
  acc->add_option("--reference-seed", accuracy_options.seed, "seed of the reference")
      ->capture_default_str();
  acc->add_option("--reference-experiments", accuracy_options.experiments,
                  "reference experiments per event count")
      ->capture_default_str();
  acc->callback([&accuracy] { accuracy = true; });

  app.footer(
      "Exit status: 0 done (check: every file is sound); 1 a failure while running, or a "
      "file that check finds unsound; 2 a refused command line, before any work (the message "
      "says which option and what it allows).");
  const auto refuse = [](const std::string& message) {
    std::cerr << "gaplimit-tables: " << message << "\n";
    return 2;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // In CLI11 a help request is a kind of ParseError, so it must be caught first; app.exit prints
    // the help and gives 0. In the next handler it would end as a refused command line with status
    // 2.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return refuse(e.what());
  }
  // Both flags count as 0 or 1 in the sum: check alone gives 1 and passes, while check with one
  // table, or with accuracy, gives 2 and is refused.
  if ((check || accuracy) && (check + accuracy + chosen.size() > 1))
    return refuse("check and accuracy run alone, without other commands");
  // `all` beside a table names it twice.
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    // After an erase the next element has moved into place k, so k advances only when nothing was
    // removed. The first mention survives and the order is kept: A, B, A, C becomes A, B, C.
    for (std::size_t k = i + 1; k < chosen.size();) {
      if (chosen[k] == chosen[i]) {
        chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(k));
      } else {
        ++k;
      }
    }
  }
  options.progress = !quiet;
  if (options.threads == 0) options.threads = 1;
  // Zero passes and stays zero, which selects the table's default. After this test the cast to
  // unsigned cannot wrap.
  if (experiments < 0 || experiments > kMaxExperiments)
    return refuse("-n " + std::to_string(experiments) +
                  " is outside 1..10000000000 (0: the table's default)");
  options.experiments = static_cast<std::uint64_t>(experiments);
  // Written as a negated "inside the range" so that a NaN, which fails both comparisons, is
  // refused too.
  if (!(options.scale >= kMinScale && options.scale <= kMaxScale))
    return refuse("--scale " + gaplimit::textio::number_text(options.scale) +
                  " is outside 1e-6..100");
  // The option converts to true when it was given. Since check and accuracy leave chosen empty,
  // they are refused with --shard too, by the size test below.
  if (*shard_option) {
    try {
      options.shard = parse_shard(shard_text);
    } catch (const std::invalid_argument& e) {
      return refuse(e.what());
    }
    // A table's inputs are files that earlier tables write only when assembled.
    if (chosen.size() != 1) return refuse("--shard applies to one table at a time");
  }
  // The unit of the count differs between tables, so one number cannot serve several; --scale can,
  // as it multiplies each table's own default. An explicit -n 0 passes.
  if (chosen.size() > 1 && options.experiments != 0)
    return refuse("--experiments applies to one table at a time");
  // A trial makes tables unlike the shipped ones: it writes only where told.
  for (const TableSpec* table : chosen) {
    // A shard run is exempt because it only adds records to the work directory. For check and
    // accuracy chosen is empty, so this loop tests nothing.
    if (is_trial(*table, options) && !options.shard && data_option->count() == 0)
      return refuse(table->command +
                    ": a trial run (--scale other than 1, or -n below the table's default " +
                    std::to_string(table->default_experiments) +
                    ") writes its table only into a directory given by --data (--data data "
                    "replaces the shipped tables)");
  }
  try {
    if (check) return check_data(options.data_dir, std::cout, allow_trial) ? 0 : 1;
    if (accuracy) {
      // The reference has its own seed and count options, so only the directories, the thread
      // count and the progress setting carry over from the shared options.
      accuracy_options.data_dir = options.data_dir;
      accuracy_options.work_dir = options.work_dir;
      accuracy_options.threads = options.threads;
      accuracy_options.progress = options.progress;
      return report_accuracy(accuracy_options, std::cout) ? 0 : 1;
    }
    run_tables(chosen, options, std::cout);
  } catch (const std::exception& e) {
    std::cerr << "gaplimit-tables: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
