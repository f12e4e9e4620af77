#include "driver/command_line.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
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

}  // namespace

int run_command_line(int argc, const char* const* argv, const Streams& streams) {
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
  for (auto& c : commands) declared.push_back(c->declare(app));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e, streams.out, streams.err);  // --help, --version
    }
    streams.err << "gaplimit: " << e.what() << "\n"
                << "Run gaplimit --help (or gaplimit <command> --help) for the options.\n";
    return 2;
  }
  try {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (declared[i]->parsed()) return commands[i]->run(streams);
    }
    return 2;  // require_subcommand holds this off
  } catch (const std::exception& e) {
    streams.out.flush();
    streams.err << "gaplimit: " << e.what() << std::endl;
    return 2;
  }
}

}  // namespace gaplimit::driver
