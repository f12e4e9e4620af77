#pragma once
// The gaplimit command line (with arguments; without any, gaplimit is the
// batch job): gaplimit --help, --version, and the subcommands of
// subcommand.h.
#include <iosfwd>

namespace gaplimit::driver {

struct Streams;  // subcommand.h

// Parses argv[1..argc-1] and runs the subcommand named. Returns the exit
// status: 0 on success and for --help and --version, 2 for a refused
// argument or input (reported on err after "gaplimit: ").
int run_command_line(int argc, const char* const* argv, const Streams& streams);

}  // namespace gaplimit::driver
