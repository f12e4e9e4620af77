// gaplimit. Without arguments, the batch job: reads the cases of ULinput and
// writes one line per case to ULoutput, both in the working directory. With
// arguments, the command line (gaplimit --help).
#include <iostream>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "driver/descriptor_input.h"
#include "driver/subcommand.h"

int main(int argc, char** argv) {
  if (argc <= 1) return gaplimit::driver::run(std::cerr);
  gaplimit::driver::DescriptorInput stdin_buffer(0);
  std::istream in(&stdin_buffer);
  return gaplimit::driver::run_command_line(argc, argv, {in, std::cout, std::cerr});
}
