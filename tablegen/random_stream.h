#pragma once
// Counter-based random streams: Philox4x64-10 keyed by (seed, table) with the
// counter (draw block, experiment, record, 0). Every (record, experiment) pair
// owns its own stream, so a result never depends on which thread computed it
// or in which order.
#include <Random123/philox.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace gaplimit::tablegen {

class RandomStream {
 public:
  RandomStream(std::uint64_t seed, std::uint64_t table, std::uint64_t record,
               std::uint64_t experiment)
      : key_{{seed, table}}, ctr_{{0, experiment, record, 0}} {}

  // Uniform on the open interval (0, 1) with 53 random bits.
  double uniform() {
    if (next_ == 4) refill();
    return (static_cast<double>(block_.v[next_++] >> 11) + 0.5) * 0x1p-53;
  }

  double exponential() { return -std::log(uniform()); }

  // Standard normal (Box-Muller); the second value of each pair is kept for
  // the next call.
  double normal() {
    if (have_spare_) {
      have_spare_ = false;
      return spare_;
    }
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double phase = 2.0 * std::numbers::pi * uniform();
    spare_ = r * std::sin(phase);
    have_spare_ = true;
    return r * std::cos(phase);
  }

 private:
  void refill() {
    block_ = r123::Philox4x64()(ctr_, key_);
    ++ctr_.v[0];
    next_ = 0;
  }

  r123::Philox4x64::key_type key_;
  r123::Philox4x64::ctr_type ctr_;
  r123::Philox4x64::ctr_type block_{};
  unsigned next_ = 4;
  bool have_spare_ = false;
  double spare_ = 0.0;
};

}  // namespace gaplimit::tablegen
