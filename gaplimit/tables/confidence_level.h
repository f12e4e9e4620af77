#pragma once
// ConfLev: confidence level of an interval holding m events with expected
// content x, for mu expected in all (CLtable.txt).
#include <cstdint>

namespace gaplimit {

// Process-wide shell: loads CLtable.txt from the working directory on first use.
double ConfLev(std::int64_t m, double x, double mu, std::int64_t& status);

}  // namespace gaplimit
