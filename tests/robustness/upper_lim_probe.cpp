// upper_lim_probe N CL Ifmin: UpperLim on N events spread evenly over (0, 1),
// without background, in the working directory; prints the limit and Iflag.
// A failed argument check ends the process inside UpperLim, before the print.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gaplimit/solver/upper_lim.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: upper_lim_probe N CL Ifmin\n");
    return 64;
  }
  const std::int64_t n = std::strtoll(argv[1], nullptr, 10);
  const double cl = std::strtod(argv[2], nullptr);
  const std::int64_t ifmin = std::strtoll(argv[3], nullptr, 10);
  const auto slots = static_cast<std::size_t>(n < 0 ? 2 : n + 2);
  std::vector<double> fc(slots);
  std::vector<double> fb(slots);
  for (std::size_t i = 1; i + 1 < slots; ++i) {
    fc[i] = static_cast<double>(i) / static_cast<double>(slots - 1);
  }
  std::int64_t iflag = -1;
  const double mu = gaplimit::UpperLim(cl, ifmin, n, fc, 0.0, fb, iflag);
  std::printf("limit %.6f Iflag %lld\n", mu, static_cast<long long>(iflag));
  return 0;
}
