#pragma once
// Counter-based random streams for pseudo-experiments: Philox4x64-10 keyed by
// (seed, kSensitivityStream), counter (block, experiment, 0, 0). Experiment i
// owns the stream (seed, i) whole, so its draws do not depend on which thread
// computes it, on the other experiments, or on how the range of experiments
// is split between runs.
#include <Random123/philox.h>

#include <cstdint>

namespace gaplimit::sensitivity {

// Second key word of every sensitivity stream ("sens" in ASCII), so that they
// never meet the table generator's streams for the same seed.
inline constexpr std::uint64_t kSensitivityStream = 0x73656e73;

class RandomStream {
 public:
  RandomStream(std::uint64_t seed, std::uint64_t experiment)
      : key_{{seed, kSensitivityStream}}, ctr_{{0, experiment, 0, 0}} {}

  // The next 64 random bits: the words of block 0, then of block 1, ...
  std::uint64_t bits() {
    if (next_ == 4) {
      block_ = r123::Philox4x64()(ctr_, key_);
      ++ctr_.v[0];
      next_ = 0;
    }
    return block_.v[next_++];
  }

  // Uniform on the open interval (0, 1): the top 53 bits, plus one half.
  double uniform() { return (static_cast<double>(bits() >> 11) + 0.5) * 0x1p-53; }

 private:
  r123::Philox4x64::key_type key_;
  r123::Philox4x64::ctr_type ctr_;
  r123::Philox4x64::ctr_type block_{};
  unsigned next_ = 4;
};

}  // namespace gaplimit::sensitivity
