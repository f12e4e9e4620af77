#pragma once
// What gaplimit sensitivity prints and writes, from the limits of one run or
// of merged shards: the summary, the JSON object, the file of every limit,
// and the limits files of shards (--shard I/N) that sensitivity-merge reads.
//
// Shard file: a header line, the run's description, one line per experiment
// of the shard (its index and its limit, the shortest decimal that reads back
// as the same double), and an end line, so that a file cut short is refused:
//
//   # gaplimit sensitivity limits, shard 1/4: experiments 5 to 9 of 20
//   # run {"cl":0.9,"experiments":20,...}
//   5 2.4402...
//   ...
//   # end
//
// (a shard that has none, when N > E: "... shard 24/25: no experiments of 20").
// The file is written under a temporary name and renamed when whole.
#include <cstdint>
#include <string>
#include <vector>

#include "gaplimit/sensitivity.h"
#include "gaplimit/textio/shard.h"
#include "gaplimit/toys/shards.h"

namespace gaplimit::driver {

// Everything that decides the limits of a run, and what the report shows.
struct SensitivityRun {
  std::uint64_t experiments = 1000;
  std::uint64_t seed = 0;
  double cl = 0.9;
  int ifmin = 1;
  double mu_background = 0;
  bool known_background = false;
  std::string background_spectrum;  // empty: shaped like the signal
  std::string signal;               // the signal's files and range, or "fractions"

  // One line of JSON; two runs with the same line give the same limits.
  std::string description() const;
  // Throws CommandError naming `where` when text is not such a line.
  static SensitivityRun from_description(const std::string& text, const std::string& where);
};

std::string sensitivity_summary(const Sensitivity& s, const SensitivityRun& run);
std::string sensitivity_json(const Sensitivity& s, const SensitivityRun& run);
// --limits: "# experiment limit (seed S)", then "index limit" lines.
void write_limits(const std::string& path, const std::vector<double>& limits,
                  const SensitivityRun& run);

// The experiments of shard I of N: E/N or E/N + 1 of them, in index order,
// the first E mod N shards one more; [first, last).
using toys::ExperimentBlock;
inline ExperimentBlock experiments_of(const textio::Shard& shard, std::uint64_t experiments) {
  return toys::experiment_block(shard, experiments);
}

void write_shard_limits(const std::string& path, const SensitivityRun& run,
                        const textio::Shard& shard, const std::vector<double>& limits);

// The limits of a whole run from the files of all its shards, in any order,
// by experiment index. Refuses, naming the files: a file that is not a
// complete shard file, shards of different runs or counts, a shard given
// twice, a shard missing.
struct MergedLimits {
  SensitivityRun run;
  std::vector<double> limits;
};
MergedLimits merge_shard_limits(const std::vector<std::string>& paths);

}  // namespace gaplimit::driver
