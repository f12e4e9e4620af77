#pragma once
// RANLUX: Luescher's luxury subtract-with-borrow generator (lags 24 and 10,
// 24-bit fractions). The five entry points share one process-wide state; the
// class Ranlux holds one such state and can be used on its own.
#include <cstdint>

namespace gaplimit {

void RANLUX(float* vec, std::int32_t n);  // vec[0..n-1]
void RLUXGO(std::int32_t level, std::int32_t seed, std::int32_t k1, std::int32_t k2);
void RLUXAT(std::int32_t& level, std::int32_t& seed, std::int32_t& k1, std::int32_t& k2);
void RLUXUT(std::int32_t* state);        // state[0..24]
void RLUXIN(const std::int32_t* state);  // state[0..24]

}  // namespace gaplimit
