// gaplimit: the batch job. Reads the cases of ULinput and writes one line per
// case to ULoutput, both in the working directory; no arguments.
#include <iostream>

#include "driver/batch.h"

int main() {
  return gaplimit::driver::run(std::cerr);
}
