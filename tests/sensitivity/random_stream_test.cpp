// The sensitivity streams: their layout over Philox, independence of the
// experiments, and the uniform's range.
#include "gaplimit/sensitivity/random_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace gaplimit::sensitivity {
namespace {

// Fixes the layout that makes a stream reproducible: the key holds the seed and the stream
// constant, the counter holds the block and the experiment. Changing either place changes every
// drawn number.
TEST(RandomStream, WordsAreThePhiloxBlocksInCounterOrder) {
  const std::uint64_t seed = 12345, experiment = 77;
  RandomStream s(seed, experiment);
  r123::Philox4x64::key_type key{{seed, kSensitivityStream}};
  for (std::uint64_t block = 0; block < 3; ++block) {
    // Each block is computed directly from its counter, so the sixth call of bits() must be word 1
    // of block 1.
    const auto words = r123::Philox4x64()({{block, experiment, 0, 0}}, key);
    for (int w = 0; w < 4; ++w)
      EXPECT_EQ(s.bits(), words.v[w]) << "block " << block << " word " << w;
  }
}

TEST(RandomStream, DependsOnlyOnSeedAndExperiment) {
  RandomStream a(1, 2), b(1, 2), other_seed(2, 2), other_experiment(1, 3);
  std::set<std::uint64_t> firsts;
  for (int k = 0; k < 10; ++k) {
    const auto x = a.bits();
    EXPECT_EQ(x, b.bits());
    firsts.insert(x);
  }
  EXPECT_EQ(firsts.size(), 10u);
  // `a` has already advanced ten words, so comparing first words takes a fresh stream.
  RandomStream c(1, 2);
  const auto first = c.bits();
  EXPECT_NE(first, other_seed.bits());
  EXPECT_NE(first, other_experiment.bits());
}

TEST(RandomStream, UniformIsInsideTheOpenInterval) {
  RandomStream s(0, 0);
  double lo = 1, hi = 0, sum = 0;
  const int n = 100000;
  for (int k = 0; k < n; ++k) {
    const double u = s.uniform();
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
    sum += u;
  }
  // Mean of 1e5 uniforms: sigma 0.0009; 5 sigma leaves a chance below 1e-6.
  EXPECT_NEAR(sum / n, 0.5, 0.0046);
  // About 100 of the 1e5 draws are expected below 1e-3, and as many above 1 - 1e-3, so a miss at
  // either end is practically impossible.
  EXPECT_LT(lo, 1e-3);
  EXPECT_GT(hi, 1 - 1e-3);
}

}  // namespace
}  // namespace gaplimit::sensitivity
