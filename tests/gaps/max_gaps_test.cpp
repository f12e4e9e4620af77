#include "gaplimit/gaps/max_gaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps {
namespace {

// The definition, written independently of the kernel: the largest of the
// differences P(i+m+1) - P(i), and 0.
double definition(const std::vector<double>& p, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(p.size()) - 2;
  std::vector<double> d{0.0};
  for (std::int64_t i = 0; i <= n - m; ++i) {
    const double diff = p[static_cast<std::size_t>(i + m + 1)] - p[static_cast<std::size_t>(i)];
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
        want = std::max(want, (fb[hi] - fb[lo]) * w + (1 - w) * (fc[hi] - fc[lo]));
      }
      EXPECT_EQ(max_gap_weighted(fc, fb, m, w), want);
      EXPECT_EQ(detail::max_gap_weighted_baseline(fc, fb, m, w), want);
    }
  }
}

// Every vector width this processor runs, on one thread and on pools of 2, 3
// and 4 with no lower size limit, against the definition bit for bit (sign of
// zero included), on sorted, unsorted and adversarial positions.
std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

std::vector<Isa> isas() {
  std::vector<Isa> out;
  for (const Isa isa : {Isa::baseline, Isa::avx2, Isa::avx512}) {
    if (detail::runs(isa)) out.push_back(isa);
  }
  return out;
}

// Positions 0..n+1 of a kind: 0 sorted, 1 unsorted, 2 many ties, 3 with
// not-a-number, infinite, negative and signed-zero entries.
std::vector<double> make_positions(std::int64_t n, int kind, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> p(static_cast<std::size_t>(n + 2));
  for (double& x : p) x = u(rng);
  if (kind == 2) {
    for (double& x : p) x = std::floor(x * 8) / 8;  // few distinct values
  }
  if (kind != 1) std::sort(p.begin(), p.end());
  if (kind == 3) {
    const double specials[] = {kNaN,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               -0.0,
                               -0.25,
                               2.0};
    for (std::size_t k = 0; k < p.size(); k += 3) p[k] = specials[(k / 3) % 6];
  }
  p.front() = 0;
  p.back() = 1;
  return p;
}

TEST(MaxGaps, EveryWidthAndThreadCountEqualsDefinition) {
  std::mt19937_64 rng(99);
  ThreadPool pool2(2), pool3(3), pool4(4);
  ThreadPool* pools[] = {nullptr, &pool2, &pool3, &pool4};
  for (const std::int64_t n : {1, 2, 7, 8, 23, 24, 25, 31, 64, 97, 250}) {
    for (int kind = 0; kind < 4; ++kind) {
      const std::vector<double> p = make_positions(n, kind, rng);
      std::vector<double> want(static_cast<std::size_t>(n + 1));
      for (std::int64_t m = 0; m <= n; ++m) want[static_cast<std::size_t>(m)] = definition(p, m);
      for (const Isa isa : isas()) {
        for (ThreadPool* pool : pools) {
          SCOPED_TRACE(testing::Message()
                       << "n = " << n << ", kind " << kind << ", " << isa_name(isa) << ", threads "
                       << (pool ? pool->size() : 1));
          std::vector<double> f(want.size() + 1, -7.0);
          detail::max_gaps_isa(p, f, isa, pool, 0);
          for (std::size_t m = 0; m < want.size(); ++m) {
            ASSERT_EQ(bits(f[m]), bits(want[m])) << "m = " << m;
          }
          EXPECT_EQ(f.back(), -7.0);  // nothing written past f(N)
        }
      }
    }
  }
}

// The definition of the weighted form, written independently of the kernel.
double weighted_definition(const std::vector<double>& fc, const std::vector<double>& fb,
                           std::int64_t m, double w) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const double v = 1 - w;
  double best = 0;
  for (std::int64_t i = 0; i <= n - m; ++i) {
    const auto lo = static_cast<std::size_t>(i);
    const auto hi = static_cast<std::size_t>(i + m + 1);
    const double d = (fb[hi] - fb[lo]) * w + v * (fc[hi] - fc[lo]);
    if (d > best) best = d;  // a not-a-number is never larger
  }
  return best;
}

TEST(MaxGaps, WeightedEveryWidthAndThreadCountEqualsDefinition) {
  std::mt19937_64 rng(5);
  ThreadPool pool3(3);
  for (const std::int64_t n : {1, 5, 16, 17, 40, 77, 200}) {
    for (int kind = 0; kind < 4; ++kind) {
      const std::vector<double> fc = make_positions(n, kind, rng);
      const std::vector<double> fb = make_positions(n, kind == 3 ? 0 : kind, rng);
      for (const double w : {0.0, 1e-3, 0.3, 1.0, 2.5, -0.5}) {
        std::vector<double> want(static_cast<std::size_t>(n + 1));
        for (std::int64_t m = 0; m <= n; ++m) {
          want[static_cast<std::size_t>(m)] = weighted_definition(fc, fb, m, w);
        }
        for (const Isa isa : isas()) {
          SCOPED_TRACE(testing::Message() << "n = " << n << ", kind " << kind << ", w = " << w
                                          << ", " << isa_name(isa));
          for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &pool3}) {
            // All m at once, and in two ranges that split a block.
            std::vector<double> f(want.size(), -7.0);
            const std::int64_t cut = n / 3;
            detail::max_gaps_weighted_isa(fc, fb, w, 0, cut, f, isa, pool, 0);
            detail::max_gaps_weighted_isa(fc, fb, w, cut, n + 1, f, isa, pool, 0);
            for (std::size_t m = 0; m < want.size(); ++m) {
              ASSERT_EQ(bits(f[m]), bits(want[m])) << "m = " << m;
              ASSERT_EQ(
                  bits(detail::max_gap_weighted_isa(fc, fb, static_cast<std::int64_t>(m), w, isa)),
                  bits(want[m]))
                  << "m = " << m;
            }
          }
        }
      }
    }
  }
}

// Sorted positions of a kind for the pruned kernels: 0 uniform, 1 all in
// [0, 0.5] (the largest interval is always the last), 2 few distinct values,
// 3 evenly spaced (every line of an m about as long as the largest), 4 a
// cluster of signed zeros at the bottom.
std::vector<double> sorted_positions(std::int64_t n, int kind, std::mt19937_64& rng) {
  std::vector<double> p = make_positions(n, kind == 2 ? 2 : 0, rng);
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    if (kind == 1) p[i] *= 0.5;
    if (kind == 3) p[i] = static_cast<double>(i) / static_cast<double>(n + 1);
    if (kind == 4 && i < p.size() / 4) p[i] = i % 2 == 0 ? 0.0 : -0.0;
  }
  return p;
}

// The pruned kernels, from any size on, against the definition bit for bit on
// every width and on a pool, the weighted one with its short runs and with
// the long runs of large cases; the weights outside 0..1 take the plain
// blocks.
TEST(MaxGaps, PrunedEqualsDefinition) {
  std::mt19937_64 rng(42);
  ThreadPool pool3(3);
  for (const std::int64_t n : {280, 700, 1500}) {
    for (int kind = 0; kind < 5; ++kind) {
      const std::vector<double> fc = sorted_positions(n, kind, rng);
      const std::vector<double> fb = sorted_positions(n, (kind + 1) % 5, rng);
      for (const double w : {-1.0, 0.0, 0.01, 0.5, 1.0, 1.5}) {
        std::vector<double> want(static_cast<std::size_t>(n + 1));
        for (std::int64_t m = 0; m <= n; ++m) {
          want[static_cast<std::size_t>(m)] =
              w < 0 ? definition(fc, m) : weighted_definition(fc, fb, m, w);
        }
        for (const Isa isa : isas()) {
          for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &pool3}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", kind " << kind << ", w = " << w
                                            << ", " << isa_name(isa) << (pool ? ", pool" : ""));
            for (const std::int64_t long_runs : {kWeightedLongRunEvents, std::int64_t{0}}) {
              std::vector<double> f(want.size(), -7.0);
              if (w < 0) {
                detail::max_gaps_isa(fc, f, isa, pool, 0, 0);
              } else {
                detail::max_gaps_weighted_isa(fc, fb, w, 0, n + 1, f, isa, pool, 0, 0, std::nullopt,
                                              long_runs);
              }
              for (std::size_t m = 0; m < want.size(); ++m) {
                ASSERT_EQ(bits(f[m]), bits(want[m]))
                    << "m = " << m << ", long runs from " << long_runs;
              }
            }
          }
        }
      }
    }
  }
}

// Above the size where threads start, the default entry points on the
// hardware's threads give what one thread gives.
TEST(MaxGaps, LargeCaseOnAllThreadsEqualsOneThread) {
  std::mt19937_64 rng(3);
  const std::int64_t n = kParallelMinEvents + 37;
  const std::vector<double> fc = make_positions(n, 0, rng);
  const std::vector<double> fb = make_positions(n, 2, rng);
  ThreadPool pool(0);
  std::vector<double> one(static_cast<std::size_t>(n + 1)), many(one.size());
  max_gaps(fc, one);
  max_gaps(fc, many, &pool);
  EXPECT_EQ(one, many);
  for (std::int64_t m = 0; m <= n; m += 97) {
    EXPECT_EQ(one[static_cast<std::size_t>(m)], max_gap_plain(fc, m));
  }
  max_gaps_weighted(fb, fc, 0.01, 0, n + 1, one);
  max_gaps_weighted(fb, fc, 0.01, 0, n + 1, many, &pool);
  EXPECT_EQ(one, many);
  for (std::int64_t m = 0; m <= n; m += 97) {
    EXPECT_EQ(one[static_cast<std::size_t>(m)], weighted_definition(fb, fc, m, 0.01));
  }
}

}  // namespace
}  // namespace gaplimit::gaps
