#pragma once
// The run of gaplimit sensitivity and the limits files of its shards
// (--shard I/N), which sensitivity-merge reads.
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
// The file is written under a temporary name and renamed when whole. Lines
// may end with CR LF (a file that went through another system).
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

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
  // The inputs by content: "sha256:<hex>" of each file (runs before content
  // hashes: the path), so that an edited file is another run and the same
  // file by another path is the same run.
  std::string background_spectrum;  // empty: shaped like the signal
  std::string signal;               // the signal's files and range, or "fractions"
  // The same by the paths given, for the report; not part of the identity.
  std::string background_path;
  std::string signal_paths;

  // One line of JSON; two runs with the same identity() give the same limits.
  std::string description() const;
  // The description without the paths.
  std::string identity() const;
  // Throws CommandError naming `where` when text is not such a line.
  static SensitivityRun from_description(const std::string& text, const std::string& where);
};

// The largest limit a shard file may hold: no limit on at most 149,999
// events comes near it, so a larger one is damage.
inline constexpr double kLargestLimit = 1e6;

// The experiments of shard I of N: E/N or E/N + 1 of them, in index order,
// the first E mod N shards one more; [first, last).
using toys::experiment_block;
using toys::ExperimentBlock;

// Writes text to the file at path for --limits: through a symbolic link to
// its target, under a temporary name in the target's directory renamed over
// it when whole. What is there and is not a regular file (a directory, a
// device) is refused. option names the option in messages.
void replace_file(const std::string& path, const std::string& text, const std::string& option);

// What replace_file will meet, found before the long work that comes first:
// refuses, as it would, what is not a regular file, and a directory where
// its temporary file cannot be made (made and removed at once), naming the
// option, the path and the reason.
void check_writable(const std::string& path, const std::string& option);

void write_shard_limits(const std::string& path, const SensitivityRun& run,
                        const textio::Shard& shard, const std::vector<double>& limits);

// One shard file as read; refuses, naming the file and line, what is not a
// complete shard file: a bad header or run line, an index out of order, a
// limit that is not a finite number from 0 to kLargestLimit, N above the
// run's experiments, a missing end line.
struct ShardFile {
  std::string path;
  textio::Shard shard;
  SensitivityRun run;
  ExperimentBlock block;
  std::vector<double> limits;
};
ShardFile read_shard_file(std::istream& in, const std::string& path);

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
