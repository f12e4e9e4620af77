// The streams: their layout over Philox, independence of the experiments, the
// uniform's range, and golden values of every draw.
#include "gaplimit/toys/stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <vector>

namespace gaplimit::toys {
namespace {

TEST(Stream, WordsAreThePhiloxBlocksInCounterOrder) {
  const std::uint64_t seed = 12345, experiment = 77;
  Stream s(seed, kSensitivityStream, 0, experiment);
  r123::Philox4x64::key_type key{{seed, kSensitivityStream}};
  for (std::uint64_t block = 0; block < 3; ++block) {
    const auto words = r123::Philox4x64()({{block, experiment, 0, 0}}, key);
    for (int w = 0; w < 4; ++w)
      EXPECT_EQ(s.bits(), words.v[w]) << "block " << block << " word " << w;
  }
}

TEST(Stream, DependsOnSeedDomainRecordAndExperiment) {
  Stream a(1, 5, 0, 2), b(1, 5, 0, 2), other_seed(2, 5, 0, 2), other_experiment(1, 5, 0, 3),
      other_domain(1, 6, 0, 2), other_record(1, 5, 1, 2);
  std::set<std::uint64_t> firsts;
  for (int k = 0; k < 10; ++k) {
    const auto x = a.bits();
    EXPECT_EQ(x, b.bits());
    firsts.insert(x);
  }
  EXPECT_EQ(firsts.size(), 10u);
  Stream c(1, 5, 0, 2);
  const auto first = c.bits();
  EXPECT_NE(first, other_seed.bits());
  EXPECT_NE(first, other_experiment.bits());
  EXPECT_NE(first, other_domain.bits());
  EXPECT_NE(first, other_record.bits());
}

TEST(Stream, UniformIsInsideTheOpenInterval) {
  Stream s(0, 0, 0, 0);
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
  EXPECT_LT(lo, 1e-3);
  EXPECT_GT(hi, 1 - 1e-3);
}

// The draws of the streams the shipped tables, the sensitivity runs and the
// coverage runs were made from, as they were first written down: a change here
// changes every table and every published sensitivity.
std::uint64_t bits_of(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

TEST(Stream, DrawsKeepTheirGoldenValues) {
  Stream s(7, 0x1234, 3, 5);
  for (const std::uint64_t want :
       {0x3fcb29527cd819f6ull, 0x3fd815cb642cb69dull, 0x3fedbd3f2e153cdaull, 0x3f6823cdd4f36380ull,
        0x3fe247751106a528ull})
    EXPECT_EQ(bits_of(s.uniform()), want);
  for (const std::uint64_t want :
       {0x4002754d9a044f95ull, 0x3ff19c74153ad2fcull, 0x3fea9975e374b468ull})
    EXPECT_EQ(bits_of(s.exponential()), want);
  for (const std::uint64_t want :
       {0x3fd6226c0244d7dfull, 0x3fed456e9f3c01beull, 0x3fd33217f1728f72ull, 0xbfb7c83fbf716dcbull,
        0xbfeec749adb14f66ull})
    EXPECT_EQ(bits_of(s.normal()), want);
  Stream sensitivity(12345, kSensitivityStream, 0, 77);
  for (const std::uint64_t want :
       {0x3fe7d42e12a3ce20ull, 0x3fe026296d5c6eecull, 0x3fe4d92b4495baa6ull})
    EXPECT_EQ(bits_of(sensitivity.uniform()), want);
}

TEST(Stream, ExperimentKeyGivesTheExperimentsStream) {
  const ExperimentKey key{7, 0x1234, 3};
  Stream a = key.stream(5), b(7, 0x1234, 3, 5);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(a.bits(), b.bits());
}

TEST(Stream, UniformsAreTheUniformsOneByOne) {
  // Every start within a block and every length across zero to three blocks:
  // the same bits, and the same draw after them.
  for (int before = 0; before < 4; ++before) {
    for (std::size_t count = 0; count <= 13; ++count) {
      Stream bulk(7, 0x1234, 3, 5), plain(7, 0x1234, 3, 5);
      for (int k = 0; k < before; ++k) EXPECT_EQ(bits_of(bulk.uniform()), bits_of(plain.uniform()));
      std::vector<double> out(count);
      bulk.uniforms(out);
      for (const double u : out) EXPECT_EQ(bits_of(u), bits_of(plain.uniform()));
      EXPECT_EQ(bits_of(bulk.uniform()), bits_of(plain.uniform()))
          << "after " << before << " + " << count;
    }
  }
}

}  // namespace
}  // namespace gaplimit::toys
