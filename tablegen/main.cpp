// gaplimit-tables: generates the table files in data/ and checks them.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tablegen/accuracy.h"
#include "tablegen/generator.h"
#include "tablegen/manifest.h"

int main(int argc, char** argv) {
  using namespace gaplimit::tablegen;
  CLI::App app{
      "Generates the tables of gaplimit in a data directory, resumably; records "
      "every file in its manifest.json."};
  app.require_subcommand(1);
  app.fallthrough();
  RunOptions options;
  options.threads = std::max(1u, std::thread::hardware_concurrency());
  bool quiet = false;
  app.add_option("-j,--threads", options.threads, "worker threads")->capture_default_str();
  app.add_option("--seed", options.seed, "random seed (each table adds its own stream key)")
      ->capture_default_str();
  app.add_option("-n,--experiments", options.experiments,
                 "experiments (the table's unit, see its help); 0 for its default")
      ->capture_default_str();
  app.add_option("--scale", options.scale,
                 "multiplies every table's default number of experiments (e.g. 1e-5 for a "
                 "quick trial)")
      ->capture_default_str();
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
    sub->callback([&chosen, table] { chosen.push_back(table); });
  }
  app.add_subcommand("all", "every table, in the order their inputs need")->callback([&chosen] {
    for (const TableSpec* table : table_registry()) chosen.push_back(table);
  });
  bool check = false;
  app.add_subcommand("check",
                     "verifies the files of the data directory against its manifest "
                     "and that each loads in its routine")
      ->callback([&check] { check = true; });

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

  CLI11_PARSE(app, argc, argv);
  options.progress = !quiet;
  if (options.threads == 0) options.threads = 1;
  if (*shard_option) {
    try {
      options.shard = parse_shard(shard_text);
    } catch (const std::invalid_argument& e) {
      std::cerr << "gaplimit-tables: " << e.what() << "\n";
      return 2;
    }
    // A table's inputs are files that earlier tables write only when assembled.
    if (chosen.size() != 1) {
      std::cerr << "gaplimit-tables: --shard applies to one table at a time\n";
      return 2;
    }
  }
  try {
    if (check) return check_data(options.data_dir, std::cout) ? 0 : 1;
    if (accuracy) {
      accuracy_options.data_dir = options.data_dir;
      accuracy_options.work_dir = options.work_dir;
      accuracy_options.threads = options.threads;
      accuracy_options.progress = options.progress;
      return report_accuracy(accuracy_options, std::cout) ? 0 : 1;
    }
    if (chosen.size() > 1 && options.experiments != 0) {
      std::cerr << "gaplimit-tables: --experiments applies to one table at a time\n";
      return 2;
    }
    for (const TableSpec* table : chosen) run_table(*table, options, std::cout);
  } catch (const std::exception& e) {
    std::cerr << "gaplimit-tables: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
