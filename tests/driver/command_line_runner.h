#pragma once
// The command line run in process, with input as its standard input.
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"

namespace gaplimit::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline Outcome run(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "gaplimit");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::istringstream in(input);
  std::ostringstream out, err;
  Outcome r;
  r.status = driver::run_command_line(static_cast<int>(argv.size()), argv.data(), {in, out, err});
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace gaplimit::testing
