#pragma once
// Which pseudo-experiments shard I/N of a run holds: a block of consecutive
// experiments (the sensitivity study, whose shard files hold one range each).
// The table generator stripes its records instead (Shard::holds: record mod
// N = I), since its costly records sit together.
#include <cstdint>

#include "gaplimit/textio/shard.h"

namespace gaplimit::toys {

using textio::Shard;

// Experiments [first, last).
struct ExperimentBlock {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Shard I/N's block of `experiments`: N nearly equal blocks in order, the
// first experiments % N one longer.
inline ExperimentBlock experiment_block(const Shard& shard, std::uint64_t experiments) {
  const std::uint64_t each = experiments / shard.count;
  const std::uint64_t extra = experiments % shard.count;
  const std::uint64_t first = shard.index * each + (shard.index < extra ? shard.index : extra);
  return {first, first + each + (shard.index < extra ? 1 : 0)};
}

}  // namespace gaplimit::toys
