/*
 * Holds the gap kernels to exact equality with a brute-force computation. A table of small cases
 * fixes the expected gaps by hand, and seeded random positions then compare the array form, its
 * baseline and the single-m form. The weighted form, which mixes two sets of positions, is checked
 * at weights 0, 1 and 0.3.
 */
#include "gaplimit/solver/max_gaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace gaplimit::solver {
namespace {

// The definition, written independently of the kernel: the largest of the
// differences P(i+m+1) - P(i), and 0.
double definition(const std::vector<double>& p, std::int64_t m) {
  // p has N + 2 slots, so n is N, and i stops at n - m to keep i + m + 1 within the last slot.
  // With 3 slots and m = 1 only i = 0 remains, giving p[2] - p[0].
  const auto n = static_cast<std::int64_t>(p.size()) - 2;
  // The leading 0 is the floor when every difference is negative or dropped, and it keeps the
  // range for max_element non-empty.
  std::vector<double> d{0.0};
  for (std::int64_t i = 0; i <= n - m; ++i) {
    const double diff = p[static_cast<std::size_t>(i + m + 1)] - p[static_cast<std::size_t>(i)];
    // A NaN has no order against other values, which max_element relies on.
    if (!std::isnan(diff)) d.push_back(diff);
  }
  return *std::max_element(d.begin(), d.end());
}

struct GapCase {
  const char* label;
  std::vector<double> positions;  // P(0..N+1)
  std::vector<double> gaps;       // f(0..N), exact
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// In the not-a-number row, m = 0 leaves only 1 - 0.5 and m = 1 only 0.5 - 0, so both gaps are 0.5.
const GapCase kGapCases[] = {
    {"one event", {0, 0.25, 1}, {0.75, 1}},
    {"one event low", {0, 0.875, 1}, {0.875, 1}},
    // Unsorted positions are taken as they stand; negative differences are
    // never gaps.
    {"unsorted", {0, 0.75, 0.25, 1}, {0.75, 0.25, 1}},
    {"all differences negative", {0, -0.5, -0.75, -1}, {0, 0, 0}},
    {"not-a-number position", {0, kNaN, 0.5, 1}, {0.5, 0.5, 1}},
    {"binary fractions",
     {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1},
     {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1}},
};

TEST(MaxGaps, CaseTable) {
  for (const GapCase& c : kGapCases) {
    SCOPED_TRACE(c.label);
    // No gap is below 0, so an entry left unwritten keeps its -1 and fails.
    std::vector<double> f(c.gaps.size(), -1);
    max_gaps(c.positions, f);
    for (std::size_t m = 0; m < f.size(); ++m) {
      EXPECT_EQ(f[m], c.gaps[m]) << "m = " << m;
      EXPECT_EQ(max_gap_plain(c.positions, static_cast<std::int64_t>(m)), c.gaps[m]) << "m = " << m;
    }
  }
}

// Random cases of every size around the accumulator width, sorted and not.
TEST(MaxGaps, KernelEqualsDefinitionBitForBit) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> u(0, 1);
  for (std::int64_t n = 1; n <= 70; ++n) {
    std::vector<double> p(static_cast<std::size_t>(n + 2));
    for (double& x : p) x = u(rng);
    if (n % 3 != 0) std::sort(p.begin(), p.end());
    // The ends are set after the sort; the draws lie in [0, 1), so a sorted case stays sorted.
    p.front() = 0;
    p.back() = 1;
    std::vector<double> f(static_cast<std::size_t>(n + 1));
    std::vector<double> base(f.size());
    max_gaps(p, f);
    detail::max_gaps_baseline(p, base);
    for (std::int64_t m = 0; m <= n; ++m) {
      ASSERT_EQ(f[static_cast<std::size_t>(m)], definition(p, m)) << "n = " << n << ", m = " << m;
      ASSERT_EQ(base[static_cast<std::size_t>(m)], definition(p, m))
          << "n = " << n << ", m = " << m;
      ASSERT_EQ(max_gap_plain(p, m), definition(p, m)) << "n = " << n << ", m = " << m;
    }
  }
}

TEST(MaxGaps, WeightedForm) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (std::int64_t n : {1, 5, 17, 40, 77}) {
    std::vector<double> fc(static_cast<std::size_t>(n + 2));
    std::vector<double> fb(fc.size());
    for (double& x : fc) x = u(rng);
    for (double& x : fb) x = u(rng);
    std::sort(fc.begin(), fc.end());
    std::sort(fb.begin(), fb.end());
    fc.front() = fb.front() = 0;
    fc.back() = fb.back() = 1;
    for (std::int64_t m = 0; m <= n; ++m) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", m = " << m);
      // w = 0 and w = 1 are the signal and the background gaps alone.
      EXPECT_EQ(max_gap_weighted(fc, fb, m, 0.0), definition(fc, m));
      EXPECT_EQ(max_gap_weighted(fc, fb, m, 1.0), definition(fb, m));
      const double w = 0.3;
      double want = 0;
      for (std::int64_t i = 0; i <= n - m; ++i) {
        const auto lo = static_cast<std::size_t>(i);
        const auto hi = static_cast<std::size_t>(i + m + 1);
        // Rounding depends on the order of operations, so regrouping this expression could break
        // the exact comparisons below.
        want = std::max(want, (fb[hi] - fb[lo]) * w + (1 - w) * (fc[hi] - fc[lo]));
      }
      EXPECT_EQ(max_gap_weighted(fc, fb, m, w), want);
      EXPECT_EQ(detail::max_gap_weighted_baseline(fc, fb, m, w), want);
    }
  }
}

}  // namespace
}  // namespace gaplimit::solver
