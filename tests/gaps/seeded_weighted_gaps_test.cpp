// The weighted gaps started from the lines of an earlier w against the
// definition, bit for bit, on every width and on a pool, whatever the lines
// it starts from: none, those of the w before in a root search, the very
// lines of this w, and indices at random (many of them no line of their m).
#include "gaplimit/gaps/seeded_weighted_gaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps {
namespace {

using Positions = std::vector<double>;

std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

// Sorted positions 0..n+1: 0 uniform, 1 clustered in a tenth of the range,
// 2 on a coarse grid (many lines tie), 3 evenly spaced, 4 in the lower half
// (the last line of every m is its largest), 5 in the upper half (the first).
Positions positions(std::int64_t n, int kind, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  Positions p(static_cast<std::size_t>(n + 2));
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double x = u(rng);
    p[i] = kind == 1   ? (x < 0.5 ? 0.45 + 0.1 * u(rng) : x)
           : kind == 2 ? std::floor(x * 64) / 64
           : kind == 3 ? static_cast<double>(i) / static_cast<double>(n + 1)
           : kind == 4 ? 0.5 * x
           : kind == 5 ? 0.5 + 0.5 * x
                       : x;
  }
  std::sort(p.begin(), p.end());
  p.front() = 0;
  p.back() = 1;
  return p;
}

// The definition, rounded as written.
double definition(const Positions& fc, const Positions& fb, std::int64_t m, double w) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const double v = 1 - w;
  double best = 0;
  for (std::int64_t i = 0; i <= n - m; ++i) {
    const auto lo = static_cast<std::size_t>(i);
    const auto hi = static_cast<std::size_t>(i + m + 1);
    const double d = (fb[hi] - fb[lo]) * w + v * (fc[hi] - fc[lo]);
    if (d > best) best = d;
  }
  return best;
}

double line_value(const Positions& fc, const Positions& fb, std::int64_t m, std::uint32_t i,
                  double w) {
  const auto hi = static_cast<std::size_t>(i) + static_cast<std::size_t>(m) + 1;
  return (fb[hi] - fb[i]) * w + (1 - w) * (fc[hi] - fc[i]);
}

TEST(SeededWeightedGaps, EqualsDefinitionFromAnyStart) {
  std::mt19937_64 rng(314);
  ThreadPool pool3(3);
  std::vector<Isa> isas;
  for (const Isa isa : {Isa::baseline, Isa::avx2, Isa::avx512}) {
    if (detail::runs(isa)) isas.push_back(isa);
  }
  // A root search's w, then a jump, then back; 0 and 1 are the ends of the
  // range where the kernel prunes.
  const double ws[] = {1.0, 0.0961, 0.175, 0.0965, 0.1013, 0.09661, 0.0, 0.5, 0.09661};
  for (const std::int64_t n : {300, 1200}) {
    for (int kind = 0; kind < 6; ++kind) {
      const Positions fc = positions(n, kind, rng),
                      fb = positions(n, kind < 4 ? (kind + 1) % 4 : kind, rng);
      const auto size = static_cast<std::size_t>(n + 1);
      for (const Isa isa : isas) {
        for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &pool3}) {
          for (const std::int64_t long_runs : {kWeightedLongRunEvents, std::int64_t{0}}) {
            for (const std::size_t sample : {std::size_t{0}, std::size_t{64}}) {
              std::vector<std::uint32_t> chained(size, kNoLine);
              for (const double w : ws) {
                SCOPED_TRACE(testing::Message()
                             << "n = " << n << ", kind " << kind << ", w = " << w << ", "
                             << isa_name(isa) << (pool ? ", pool" : "") << ", long runs from "
                             << long_runs << ", sample " << sample);
                std::vector<double> want(size);
                for (std::int64_t m = 0; m <= n; ++m)
                  want[static_cast<std::size_t>(m)] = definition(fc, fb, m, w);
                std::vector<std::uint32_t> random(size);
                std::uniform_int_distribution<std::uint32_t> any(0, static_cast<std::uint32_t>(n));
                for (auto& i : random) i = any(rng) % 7 == 0 ? kNoLine : any(rng);
                // The chain of the search, then its lines again at the same w.
                for (int start = 0; start < 3; ++start) {
                  std::vector<std::uint32_t> lines = start == 2 ? random : chained;
                  const std::vector<std::uint32_t> before = lines;
                  std::vector<double> f(size, -7.0);
                  seeded_gaps_weighted(fc, fb, w, 0, n + 1, f, lines, pool, sample, isa, 0,
                                       long_runs);
                  for (std::int64_t m = 0; m <= n; ++m) {
                    const auto k = static_cast<std::size_t>(m);
                    ASSERT_EQ(bits(f[k]), bits(want[k])) << "start " << start << ", m = " << m;
                    // A line written is one of m that has the gap (none when
                    // no line beats 0).
                    if (lines[k] == before[k]) continue;
                    if (lines[k] == kNoLine) {
                      ASSERT_EQ(bits(f[k]), bits(0.0)) << "m = " << m;
                    } else {
                      ASSERT_LE(lines[k], static_cast<std::uint32_t>(n - m)) << "m = " << m;
                      ASSERT_EQ(bits(line_value(fc, fb, m, lines[k], w)), bits(f[k]))
                          << "m = " << m;
                    }
                  }
                  if (start < 2) chained = lines;
                }
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace gaplimit::gaps
