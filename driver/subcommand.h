#pragma once
// The subcommands of the gaplimit command line. Each is a class that declares
// its options on the command line's CLI11 app and runs after a successful
// parse; command_line.cpp lists them. A refusal is a CommandError (or any
// gaplimit exception): its message goes to standard error after "gaplimit: ",
// and the exit status is 2.
//
// Adding one: a file <name>_command.cpp with a Subcommand and its
// make_<name>_command(), declared below, listed in subcommands() in
// command_line.cpp and in driver/CMakeLists.txt. The inputs they share
// (event files, the signal and background spectra with their options) are in
// command_inputs.h, the reports (summary, JSON) in result_report.h.
#include <CLI/CLI.hpp>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <vector>

namespace gaplimit::driver {

// The streams a subcommand reads and writes ("-" reads `in`).
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// A refused argument or input: the message names the option or the file, the
// line and the value.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Subcommand {
 public:
  virtual ~Subcommand() = default;
  // Adds the subcommand and its options to app; returns it.
  virtual CLI::App* declare(CLI::App& app) = 0;
  // Runs it once the command line is parsed; returns the exit status.
  virtual int run(const Streams& streams) = 0;
};

// gaplimit limit: the upper limit for one list of events.
std::unique_ptr<Subcommand> make_limit_command();

// gaplimit sensitivity: the median limit and its bands over background-only
// pseudo-experiments.
std::unique_ptr<Subcommand> make_sensitivity_command();

// gaplimit sensitivity-merge: the same from the limits files of the shards of
// one run.
std::unique_ptr<Subcommand> make_sensitivity_merge_command();

// gaplimit spectrum: the recoil spectrum of a WIMP on a target.
std::unique_ptr<Subcommand> make_spectrum_command();

// gaplimit exclusion: the cross-section limit at each WIMP mass.
std::unique_ptr<Subcommand> make_exclusion_command();

}  // namespace gaplimit::driver
