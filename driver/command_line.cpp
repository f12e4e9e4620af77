/*
 * Runs one subcommand from an argument list and settles the exit status. run_parsed builds the
 * parser, lets the subcommands declare themselves on it, checks the first word, parses, and runs
 * the subcommand that was named. Parse errors and standard exceptions from that run become a
 * message on err and status 2. run_command_line hands the status to delivered, whose flush can
 * still turn a success into a refusal.
 */
#include "driver/command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/subcommand.h"
#include "gaplimit/gaplimit.h"

namespace gaplimit::driver {
namespace {

// Every subcommand, in the order --help lists them.
std::vector<std::unique_ptr<Subcommand>> subcommands() {
  std::vector<std::unique_ptr<Subcommand>> all;
  all.push_back(make_limit_command());
  all.push_back(make_sensitivity_command());
  all.push_back(make_sensitivity_merge_command());
  all.push_back(make_spectrum_command());
  all.push_back(make_exclusion_command());
  return all;
}

constexpr std::string_view kPrefix = "gaplimit: ";
constexpr int kRefused = 2;

// The library's messages may name it already.
std::string without_prefix(std::string message) {
  while (message.starts_with(kPrefix)) message.erase(0, kPrefix.size());
  return message;
}

// Flushes out first, so results already written come before the message when both streams share a
// terminal.
int refuse(const Streams& streams, const std::string& message) {
  streams.out.flush();
  streams.err << kPrefix << without_prefix(message) << std::endl;
  return kRefused;
}

// What was written must have reached standard output: a full disk or a
// closed descriptor is an error, not a success with nothing written.
int delivered(const Streams& streams, int status) {
  // The stream keeps no reason for a failure, so errno is cleared to keep an old value out of the
  // message. When out had already failed before this flush, errno may stay 0 and the message then
  // gives no reason.
  errno = 0;
  streams.out.flush();
  if (streams.out) return status;
  const int error = errno;
  streams.err << kPrefix << "cannot write to standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n"
              << std::flush;
  return kRefused;
}

int run_parsed(int argc, const char* const* argv, const Streams& streams) {
  CLI::App app{
      "gaplimit: upper limits on the expected number of signal events from the gaps and "
      "intervals between the observed events, for data that may hold an unknown background.\n"
      "Without arguments, gaplimit is the batch job: the cases of ULinput in the working "
      "directory, one line each to ULoutput.",
      "gaplimit"};
  app.set_version_flag("--version", "gaplimit " + gaplimit::version());
  app.require_subcommand(1);
  app.get_formatter()->column_width(34);
  std::vector<std::unique_ptr<Subcommand>> commands = subcommands();
  std::vector<CLI::App*> declared;
  // declared[i] must stay the parser entry of commands[i]: the loop that runs the command uses one
  // index for both.
  for (auto& c : commands) declared.push_back(c->declare(app));

  std::string names;
  bool known = false;
  for (const CLI::App* c : declared) {
    names += (names.empty() ? "" : ", ") + c->get_name();
    known = known || (argc > 1 && c->get_name() == argv[1]);
  }
  // Checked before parsing, so a mistyped command gets the list of commands instead of a parser
  // error. An empty first argument also lands here, since its first character is the terminator
  // and not '-'.
  if (argc > 1 && argv[1][0] != '-' && !known) {
    return refuse(streams, std::string(argv[1]) + ": no such command; the commands are " + names +
                               ". gaplimit --help says more; without arguments gaplimit is the "
                               "batch job");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e, streams.out, streams.err);  // --help, --version
    }
    // Words left over: most often several values after one option.
    const bool extras = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
    streams.err << kPrefix << without_prefix(e.what())
                << (extras ? " (an option takes one value: give several as one list, as "
                             "--mass 5,10,100)"
                           : "")
                << "\n"
                << "Run gaplimit --help (or gaplimit <command> --help) for the options.\n";
    return kRefused;
  }
  try {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // require_subcommand(1) admits exactly one, so the first match is the only one.
      if (declared[i]->parsed()) return commands[i]->run(streams);
    }
    return kRefused;  // require_subcommand holds this off
  } catch (const std::exception& e) {
    return refuse(streams, e.what());
  }
}

}  // namespace

int run_command_line(int argc, const char* const* argv, const Streams& streams) {
  return delivered(streams, run_parsed(argc, argv, streams));
}

}  // namespace gaplimit::driver
