#pragma once
// RANLUX: Luescher's luxury subtract-with-borrow generator (lags 24 and 10,
// 24-bit fractions). The five entry points share one process-wide state; the
// class Ranlux holds one such state and can be used on its own.
//
// M. Luescher, Comput. Phys. Commun. 79 (1994) 100; F. James, ibid. 111.
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace gaplimit {

void RANLUX(float* vec, std::int32_t n);  // vec[0..n-1]
void RLUXGO(std::int32_t level, std::int32_t seed, std::int32_t k1, std::int32_t k2);
void RLUXAT(std::int32_t& level, std::int32_t& seed, std::int32_t& k1, std::int32_t& k2);
void RLUXUT(std::int32_t* state);        // state[0..24]
void RLUXIN(const std::int32_t* state);  // state[0..24]

namespace numerics {

// One generator state (a plain value: copy it to fork the sequence). Messages go
// to the sink, by default a line on standard output each.
//
// State vector (save/restore): elements 0..23 the 24 lagged values as integers
// in 0..16777215, element 24 = i24 + 100 j24 + 10000 in24 + 1000000 luxlev,
// negated when the borrow is set.
class Ranlux {
 public:
  using MessageSink = std::function<void(std::string_view)>;

  Ranlux();
  explicit Ranlux(MessageSink sink);

  // RANLUX: the next n numbers in (0, 1) into vec[0..n-1]; the default
  // initialisation (seed 314159265, level 3) runs first if none has.
  void generate(float* vec, std::int32_t n);
  // RLUXGO: luxury level (0..4, or p in 24..2000), seed, and k1 + 1e9 k2 numbers
  // to step over, as RLUXAT reported them.
  void go(std::int32_t level, std::int32_t seed, std::int32_t k1, std::int32_t k2);
  // RLUXAT.
  void at(std::int32_t& level, std::int32_t& seed, std::int32_t& k1, std::int32_t& k2) const;
  // RLUXUT: the 25-element state vector.
  void save(std::int32_t* state) const;
  // RLUXIN. A vector that save() cannot have written (a lagged value outside
  // 0..16777215, i24 or j24 outside 1..24 or j24 not 14 places behind i24, in24
  // outside 0..23) is rejected with a message: false, and the generator is left
  // exactly as it was.
  bool restore(const std::int32_t* state);

  // One subtract-with-borrow step, without luxury skipping or low-bit fill: the
  // new lagged value, a multiple of 2^-24 in [0, 1).
  float step();

 private:
  void seed_from(std::int32_t s);
  void message(std::string_view line) const;

  MessageSink sink_;
  bool notyet_ = true;
  std::int32_t luxlev_ = 3;
  std::int32_t nskip_ = 0;
  std::array<float, 25> seeds_{};        // [1..24]
  std::array<std::int32_t, 25> next_{};  // [1..24]: predecessor index
  std::int32_t i24_ = 24;
  std::int32_t j24_ = 10;
  float carry_ = 0.0f;
  std::int32_t in24_ = 0;
  std::int32_t kount_ = 0;
  std::int32_t mkount_ = 0;
  std::int32_t inseed_ = 0;
  float twom24_ = 0.0f;
  float twom12_ = 0.0f;
};

}  // namespace numerics
}  // namespace gaplimit
