// The median and the 1 sigma band of 200 experiments with 10 background
// events, at full precision, as gaplimit sensitivity --json gives them.
#include <cstdio>

#include "gaplimit/sensitivity.h"

int main() {
  gaplimit::SensitivityOptions o;
  o.experiments = 200;
  const auto s = gaplimit::expected_sensitivity(gaplimit::PseudoExperiments(10.0), o);
  std::printf("%.17g %.17g %.17g\n", s.median(), s.band(1).first, s.band(1).second);
}
