#pragma once
// Counter-based random streams for pseudo-experiments: Philox4x64-10 keyed by
// (seed, domain), counter (block, experiment, record, 0). Experiment e of
// record r owns the stream (seed, domain, r, e) whole, so its draws do not
// depend on which thread computes it, on the other experiments, or on how
// the experiments are split between runs. The domains are in domains.h.
#include <Random123/philox.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

#include "gaplimit/toys/domains.h"

namespace gaplimit::toys {

class Stream {
 public:
  Stream(std::uint64_t seed, std::uint64_t domain, std::uint64_t record, std::uint64_t experiment)
      : key_{{seed, domain}}, ctr_{{0, experiment, record, 0}} {}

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
  double uniform() { return to_uniform(bits()); }

  // out[k] = uniform() for k = 0, 1, ... in turn: the same values and the same
  // state afterwards, the whole blocks drawn without the per-word look at
  // the block in hand.
  void uniforms(std::span<double> out) {
    std::size_t k = 0;
    for (; k < out.size() && next_ < 4; ++k) out[k] = uniform();
    // Here either out is full or the block in hand is used up (next_ == 4),
    // so the next word is word 0 of block ctr_.
    auto ctr = ctr_;
    for (; k + 4 <= out.size(); k += 4) {
      const auto block = r123::Philox4x64()(ctr, key_);
      ++ctr.v[0];
      for (std::size_t j = 0; j < 4; ++j) out[k + j] = to_uniform(block.v[j]);
    }
    ctr_ = ctr;
    for (; k < out.size(); ++k) out[k] = uniform();
  }

  // Exponential of mean 1, -log(uniform).
  double exponential() { return -std::log(uniform()); }

  // Standard normal (Box-Muller); the second value of each pair is kept for
  // the next call.
  double normal() {
    if (have_spare_) {
      have_spare_ = false;
      return spare_;
    }
    double first = 0;
    const double u = uniform();
    box_muller(u, uniform(), first, spare_);
    have_spare_ = true;
    return first;
  }

  // The pair of normals that normal() makes of the uniforms u and v, in the
  // order it returns them.
  static void box_muller(double u, double v, double& first, double& second) {
    const double r = std::sqrt(-2.0 * std::log(u));
    const double phase = 2.0 * std::numbers::pi * v;
    first = r * std::cos(phase);
    second = r * std::sin(phase);
  }

 private:
  static double to_uniform(std::uint64_t word) {
    return (static_cast<double>(word >> 11) + 0.5) * 0x1p-53;
  }

  r123::Philox4x64::key_type key_;
  r123::Philox4x64::ctr_type ctr_;
  r123::Philox4x64::ctr_type block_{};
  unsigned next_ = 4;
  bool have_spare_ = false;
  double spare_ = 0.0;
};

// Where a family's experiments draw: stream(e) is experiment e's.
struct ExperimentKey {
  std::uint64_t seed = 0;
  std::uint64_t domain = 0;
  std::uint64_t record = 0;
  Stream stream(std::uint64_t experiment) const { return {seed, domain, record, experiment}; }
};

}  // namespace gaplimit::toys
