// Limits through the C++ API for the Python tests: one case per input line,
//   cl ifmin expected_background n x_1 .. x_n [fb_1 .. fb_n when the background is not 0]
// and one output line per case: the limit in hexadecimal floating point, the
// status word and the interval's two indices. A case the API refuses gives
// "error <message>".
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gaplimit/gaplimit.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    gaplimit::Options options;
    double background = 0;
    std::size_t n = 0;
    if (!(in >> options.cl >> options.ifmin >> background >> n)) continue;
    std::vector<double> x(n), fb(background != 0 ? n : 0);
    for (double& v : x) in >> v;
    for (double& v : fb) in >> v;
    if (background != 0) options.background = gaplimit::Background{background, fb};
    try {
      const gaplimit::Result r = gaplimit::upper_limit(x, options);
      std::printf("%a %lld %lld %lld\n", r.mu, static_cast<long long>(r.status),
                  static_cast<long long>(r.interval.lower_index),
                  static_cast<long long>(r.interval.upper_index));
    } catch (const std::exception& e) {
      std::printf("error %s\n", e.what());
    }
  }
}
