// The sensitivity study: its pseudo-experiments, its limits against a loop
// over upper_limit, and shards that merge to the same bits as one run.
#include "gaplimit/sensitivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace gaplimit {
namespace {

// Draws 4000 experiments from one seed, with the index selecting the experiment, and checks each
// one's shape before testing the moments of the counts.
TEST(PseudoExperiments, CountsArePoissonAndPositionsAscend) {
  const PseudoExperiments model(7.5);
  const int n = 4000;
  double sum = 0, sum2 = 0;
  for (int i = 0; i < n; ++i) {
    const PseudoExperiment e = model.draw(11, static_cast<std::uint64_t>(i));
    ASSERT_EQ(e.positions, e.background_fractions) << "shaped like the signal: the same fractions";
    ASSERT_TRUE(std::is_sorted(e.positions.begin(), e.positions.end()));
    for (double x : e.positions) ASSERT_TRUE(x > 0 && x <= 1) << x;
    const auto k = static_cast<double>(e.positions.size());
    sum += k;
    sum2 += k * k;
  }
  // Mean and variance of 4000 Poisson(7.5) counts: standard errors 0.043 and
  // about 0.2; 5 of them leave a chance below 1e-6.
  const double mean = sum / n, variance = sum2 / n - mean * mean;
  EXPECT_NEAR(mean, 7.5, 5 * 0.0433);
  // The variance of a Poisson sample variance is about (7.5 + 2 * 7.5^2) / 4000 = 0.03, a standard
  // error of 0.17, rounded up here to 0.2.
  EXPECT_NEAR(variance, 7.5, 5 * 0.2);
}

TEST(PseudoExperiments, MapGivesTheSignalFractions) {
  // The map turns a background fraction u into a position. u * u is increasing on [0, 1], so the
  // events keep their order and can be compared index by index.
  const PseudoExperiments plain(20.0), squared(20.0, [](double u) { return u * u; });
  for (std::uint64_t i = 0; i < 20; ++i) {
    const PseudoExperiment a = plain.draw(5, i), b = squared.draw(5, i);
    ASSERT_EQ(a.background_fractions, b.background_fractions) << "same stream, same events";
    for (std::size_t k = 0; k < a.positions.size(); ++k)
      EXPECT_EQ(b.positions[k], a.positions[k] * a.positions[k]);
  }
  // A mean of zero is accepted and gives an experiment without events.
  EXPECT_TRUE(PseudoExperiments(0.0).draw(1, 1).positions.empty());
}

TEST(PseudoExperiments, Refusals) {
  // 2e5 is finite and positive but still refused: the mean has an upper bound as well.
  for (double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 2e5})
    EXPECT_THROW(PseudoExperiments{bad}, InvalidArgument) << bad;
  // Doubling takes every u above 0.5 out of the range. The constructor cannot see this, so the
  // refusal comes from draw().
  const PseudoExperiments outside(5.0, [](double u) { return 2 * u; });
  bool threw = false;
  // One draw may have no event above 0.5, with chance e^-2.5 = 0.08 at mean 5. Ten such draws in a
  // row have a chance near 1e-11.
  for (std::uint64_t i = 0; i < 10 && !threw; ++i) {
    try {
      outside.draw(0, i);
    } catch (const InvalidArgument&) {
      threw = true;
    }
  }
  EXPECT_TRUE(threw);
}

// Options shared by the study tests. The seed 42 is repeated in the reference loop's
// model.draw(42, i), so the two must change together; keep_limits makes the single limits
// available for comparison.
SensitivityOptions options(std::uint64_t experiments, bool known, unsigned threads) {
  SensitivityOptions o;
  o.experiments = experiments;
  o.seed = 42;
  o.known_background = known;
  o.keep_limits = true;
  o.limit.threads = threads;
  return o;
}

// The parameter says whether the background is known to the limit.
class Study : public ::testing::TestWithParam<bool> {};

TEST_P(Study, LimitsAreThoseOfUpperLimitOnEachExperiment) {
  const bool known = GetParam();
  // With the square root as map, positions differ from background fractions, so mixing up the two
  // would change the limits with a known background.
  const PseudoExperiments model(9.0, [](double u) { return std::sqrt(u); });
  const Sensitivity s = expected_sensitivity(model, options(40, known, 3));
  ASSERT_EQ(s.limits.size(), 40u);
  std::vector<double> want;
  for (std::uint64_t i = 0; i < 40; ++i) {
    PseudoExperiment e = model.draw(42, i);
    Options o;
    // The expected background must equal the model's mean of 9.0, as the study takes it from the
    // model.
    if (known) o.background = Background{9.0, e.background_fractions};
    want.push_back(upper_limit(e.positions, o).mu);
  }
  // Compares in experiment order and without tolerance, so three threads must leave each limit in
  // its own slot.
  EXPECT_EQ(s.limits, want);
  std::vector<double> sorted = want;
  std::sort(sorted.begin(), sorted.end());
  // Type 7 at p = 0.5 over 40 values: halfway between the 20th and 21st.
  EXPECT_DOUBLE_EQ(s.median(), sorted[19] + 0.5 * (sorted[20] - sorted[19]));
  // The bands must nest: band(2) encloses band(1), which encloses the median.
  EXPECT_LE(s.band(2).first, s.band(1).first);
  EXPECT_LE(s.band(1).first, s.median());
  EXPECT_LE(s.median(), s.band(1).second);
  EXPECT_LE(s.band(1).second, s.band(2).second);
}

TEST_P(Study, ThreadsAndShardsGiveTheSameBits) {
  const bool known = GetParam();
  const PseudoExperiments model(12.0);
  const Sensitivity one = expected_sensitivity(model, options(50, known, 1));
  const Sensitivity many = expected_sensitivity(model, options(50, known, 4));
  EXPECT_EQ(one.limits, many.limits);

  // Three shards, merged in another order.
  const SensitivityOptions o = options(50, known, 2);
  // Ranges are half-open: [31, 50), [0, 17) and [17, 31) hold 19 + 17 + 14 = 50 experiments, each
  // once.
  std::vector<double> merged = sensitivity_limits(model, o, 31, 50);
  const auto a = sensitivity_limits(model, o, 0, 17);
  const auto b = sensitivity_limits(model, o, 17, 31);
  merged.insert(merged.end(), a.begin(), a.end());
  merged.insert(merged.end(), b.begin(), b.end());
  const Sensitivity m = summarize_limits(merged, false);
  EXPECT_EQ(m.experiments, one.experiments);
  EXPECT_EQ(m.quantiles, one.quantiles);
  // Floating-point sums depend on the order of their terms, so equal bits here require a mean that
  // does not follow the order in which shards were merged.
  EXPECT_EQ(m.mean, one.mean);
  EXPECT_TRUE(m.limits.empty());
}

INSTANTIATE_TEST_SUITE_P(Background, Study, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return param_info.param ? "known" : "unknown";
                         });

// One options object is altered step by step, and each earlier fault is repaired before the next
// is set, so that every throw has a single cause.
TEST(Study, Refusals) {
  const PseudoExperiments model(3.0);
  SensitivityOptions o = options(0, false, 1);
  EXPECT_THROW(expected_sensitivity(model, o), InvalidArgument);
  o.experiments = 5;
  // The study supplies the background itself, through known_background; one preset in the limit
  // options is refused.
  o.limit.background = Background{1.0, {}};
  EXPECT_THROW(expected_sensitivity(model, o), InvalidArgument);
  o.limit.background.reset();
  // A range whose end lies before its start is an error, not an empty shard.
  EXPECT_THROW(sensitivity_limits(model, o, 4, 2), InvalidArgument);
  o.limit.cl = 0.5;
  EXPECT_THROW(expected_sensitivity(model, o), InvalidArgument);
  EXPECT_THROW(summarize_limits({}, false), InvalidArgument);
  EXPECT_THROW(Sensitivity{}.band(3), InvalidArgument);
}

}  // namespace
}  // namespace gaplimit
