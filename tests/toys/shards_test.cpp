// The shards' experiments: every experiment in exactly one block, in order.
#include "gaplimit/toys/shards.h"

#include <gtest/gtest.h>

namespace gaplimit::toys {
namespace {

TEST(ExperimentBlock, SplitsTheExperimentsInOrderWithoutGaps) {
  for (const std::uint64_t experiments : {0ull, 1ull, 7ull, 1000ull, 1001ull}) {
    for (const std::size_t count : {1u, 2u, 3u, 7u, 10u}) {
      std::uint64_t next = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const ExperimentBlock b = experiment_block(Shard{i, count}, experiments);
        // Starting where the previous block ended rules out gaps and overlaps; the check after the
        // loop adds that the last block reaches the end.
        EXPECT_EQ(b.first, next);
        EXPECT_GE(b.last, b.first);
        // With 1 experiment on 10 shards the bound is 0 + 1, and nine blocks are empty with first
        // equal to last.
        EXPECT_LE(b.last - b.first, experiments / count + 1);
        next = b.last;
      }
      EXPECT_EQ(next, experiments);
    }
  }
  const ExperimentBlock b = experiment_block(Shard{1, 3}, 10);  // 4, 3, 3
  EXPECT_EQ(b.first, 4u);
  EXPECT_EQ(b.last, 7u);
}

}  // namespace
}  // namespace gaplimit::toys
