#pragma once
// y_vs_CLf: deviation y of an interval of size f at confidence level CL.
#include <cstdint>

namespace gaplimit {

// Process-wide shell: loads y_vs_CLf.txt from the working directory on first use.
double y_vs_CLf(double CL, double f, std::int64_t& status);

}  // namespace gaplimit
