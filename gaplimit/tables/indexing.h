#pragma once
// Helpers shared by the table evaluators, their shells and the generator's
// bounds on them.
#include <cmath>
#include <cstdint>
#include <limits>

namespace gaplimit::tables {

// The integer part, truncated toward zero, of an index formula. NaN and values
// beyond the 64-bit range give the most negative integer (what the hardware
// conversion yields), so the range tests and clamps that follow the formula
// see an index below every table instead of undefined behaviour.
inline std::int64_t truncate_index(double v) {
  if (v > -9.2e18 && v < 9.2e18) return static_cast<std::int64_t>(v);
  return std::numeric_limits<std::int64_t>::min();
}

// 1/f, with f = 0 giving an infinity of f's sign instead of a division by zero.
inline double reciprocal(double f) {
  if (f == 0.0) return std::copysign(std::numeric_limits<double>::infinity(), f);
  return 1.0 / f;
}

}  // namespace gaplimit::tables
