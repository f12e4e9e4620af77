#pragma once
// Cinf: confidence level of an interval in the large-mu limit (ymintable.txt).
#include <cstdint>

namespace gaplimit {

double Cinf(double y, double f, std::int64_t& status);

}  // namespace gaplimit
