// The draws: Poisson inversion against Boost.Math and its golden counts, the
// arrivals of the sensitivity study's experiments, the signal-only
// experiment's layout.
#include "gaplimit/toys/draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <boost/math/distributions/poisson.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace gaplimit::toys {
namespace {

TEST(PoissonInverse, AgreesWithBoostAtAnyMu) {
  // mu = 800 and 4437: exp(-mu) underflows, the sum in logs does not.
  for (const double mu : {1.6, 12.0875, 54.5, 800.0, 4437.0}) {
    const PoissonInverse inverse(mu);
    const boost::math::poisson_distribution<double> law(mu);
    for (const double u : {1e-9, 0.01, 0.3, 0.5, 0.77, 0.999, 1 - 1e-9}) {
      // The smallest n with u <= P(N <= n).
      const std::size_t n = inverse(u);
      // The relative slack of 1e-12 absorbs rounding where a u falls almost exactly on a step of
      // the distribution function. This check and the next one pin n from both sides, so a count
      // one too small or one too large fails.
      EXPECT_GE(boost::math::cdf(law, static_cast<double>(n)), u * (1 - 1e-12))
          << "mu " << mu << " u " << u;
      // At n = 0 there is no smaller count to test, and the unsigned n - 1 would wrap around.
      if (n > 0) {
        EXPECT_LT(boost::math::cdf(law, static_cast<double>(n - 1)), u * (1 + 1e-12))
            << "mu " << mu << " u " << u;
      }
    }
  }
}

// Counts the tables' experiments were drawn with: the sum over 10^5 uniforms
// tells any change of a distribution function entry that moves a count.
TEST(PoissonInverse, KeepsItsGoldenCounts) {
  const struct {
    double mu;
    std::uint64_t sum;
  } cases[] = {
      {0.5, 49802}, {3.0, 299436}, {54.5, 5446639}, {1000.0, 99985571}, {20000.0, 1999935232}};
  for (const auto& c : cases) {
    const PoissonInverse inverse(c.mu);
    // Restarting the same stream for every mu gives all cases identical uniforms, so adding or
    // reordering cases leaves the other sums as they are.
    Stream s(9, 0x77, 1, 3);
    std::uint64_t sum = 0;
    for (int k = 0; k < 100000; ++k) sum += inverse(s.uniform());
    EXPECT_EQ(sum, c.sum) << "mu " << c.mu;
  }
}

TEST(PoissonInverse, HoldsZeroAndRefusesWhatItCannotTabulate) {
  const PoissonInverse none(0.0);
  EXPECT_EQ(none(0.5), 0u);
  // 1 - 1e-16 rounds to the largest double below 1, so even the extreme upper tail has to give 0
  // when mu is 0.
  EXPECT_EQ(none(1 - 1e-16), 0u);
  for (const double mu : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e9,
                          PoissonInverse::kMaxMu * 1.5})
    EXPECT_THROW(PoissonInverse{mu}, std::invalid_argument) << mu;
  // The limit is inclusive: kMaxMu itself must build, while 1.5 times it is refused above.
  EXPECT_NO_THROW(PoissonInverse{PoissonInverse::kMaxMu});
}

TEST(DrawArrivals, KeepsTheSensitivityStudysGoldenExperiment) {
  Stream s(3, kSensitivityStream, 0, 11);
  std::vector<double> t;
  draw_arrivals(s, 7.5, t);
  const std::uint64_t want[] = {0x3fb927a4d040d61d, 0x3fc0a66e026245cf, 0x3fd62e5f878828f1,
                                0x3fdca3345ae8b496, 0x3fdf90d99a7e84ae, 0x3fe83fa5267bf3f0};
  // Has to be an ASSERT: with more arrivals than expected, the loop would read past the end of
  // want.
  ASSERT_EQ(t.size(), std::size(want));
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>(t[i]), want[i]);
  Stream none(3, kSensitivityStream, 0, 11);
  // t still holds the six arrivals from above and must be emptied, or the check below could see
  // those.
  t.clear();
  draw_arrivals(none, 0.0, t);
  EXPECT_TRUE(t.empty());
}

TEST(DrawArrivals, CountIsPoissonAndTimesAreUniform) {
  // 20000 experiments at mu = 4: mean count 4 (sigma 0.014), mean time 1/2.
  double count = 0, time = 0, events = 0;
  std::vector<double> t;
  for (std::uint64_t e = 0; e < 20000; ++e) {
    Stream s(1, 2, 0, e);
    t.clear();
    draw_arrivals(s, 4.0, t);
    count += static_cast<double>(t.size());
    for (const double x : t) {
      ASSERT_GT(x, 0.0);
      ASSERT_LE(x, 1.0);
      time += x;
      ++events;
    }
  }
  // Both tolerances are wide in sigma: 0.07 is about 5 times 0.014, and 0.01 is about 10 times the
  // 0.001 expected for the mean of some 80000 uniform times.
  EXPECT_NEAR(count / 20000, 4.0, 0.07);
  EXPECT_NEAR(time / events, 0.5, 0.01);
}

TEST(DrawUniformExperiment, HasTheEndsAndSortedEvents) {
  const PoissonInverse count(30.0);
  std::vector<double> positions;
  for (std::uint64_t e = 0; e < 50; ++e) {
    Stream s(4, 5, 6, e);
    // A twin of s replays its first uniform, which fixes that the count is drawn before any
    // position.
    Stream again(4, 5, 6, e);
    draw_uniform_experiment(s, count, positions);
    const std::size_t n = count(again.uniform());
    ASSERT_EQ(positions.size(), n + 2);
    EXPECT_EQ(positions.front(), 0.0);
    EXPECT_EQ(positions.back(), 1.0);
    for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_LE(positions[i - 1], positions[i]);
  }
}

// Uniform, all in one bucket, repeated values and values next to 1.
TEST(SortUniforms, GivesStdSortsOrder) {
  for (const std::size_t n :
       {0u, 1u, 2u, 11u, 12u, 13u, 47u, 48u, 255u, 256u, 257u, 511u, 512u, 5000u}) {
    for (int shape = 0; shape < 4; ++shape) {
      Stream stream(5, 6, n, static_cast<std::uint64_t>(shape));
      std::vector<double> u(n);
      for (double& v : u) {
        const double r = stream.uniform();
        // Shape 2 has only eight possible values, 0.0625 to 0.9375 in steps of 0.125 (r = 0.5
        // gives round(3.5) / 8 + 0.0625 = 0.5625), so any n above 8 must repeat some. Shape 3
        // spans only a few neighbouring doubles below 1.
        v = shape == 0   ? r
            : shape == 1 ? 0.25 + 1e-9 * r
            : shape == 2 ? std::round(r * 7.0) / 8.0 + 0.0625
                         : std::nextafter(1.0, 0.0) - 1e-15 * r;
      }
      std::vector<double> want = u;
      std::sort(want.begin(), want.end());
      sort_uniforms(u);
      ASSERT_EQ(u, want) << "n " << n << " shape " << shape;
    }
  }
}

}  // namespace
}  // namespace gaplimit::toys
