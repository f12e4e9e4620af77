// The weighted gaps from the lines near their envelope against the kernel of
// one m (itself checked against the definition in max_gaps_test), bit for
// bit, at many w inside the range and outside it, on cases built to put many
// lines near the top at once.
#include "gaplimit/gaps/weighted_gap_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps {
namespace {

using Positions = std::vector<double>;

std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

Positions sorted_uniform(std::int64_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  Positions p(static_cast<std::size_t>(n + 2));
  for (double& x : p) x = u(rng);
  std::sort(p.begin(), p.end());
  p.front() = 0;
  p.back() = 1;
  return p;
}

Positions evenly_spaced(std::int64_t n) {
  Positions p(static_cast<std::size_t>(n + 2));
  for (std::size_t i = 0; i < p.size(); ++i) {
    p[i] = static_cast<double>(i) / static_cast<double>(n + 1);
  }
  return p;
}

struct EnvelopeCase {
  const char* label;
  Positions fc, fb;
  double w_lo, w_hi;
};

std::vector<EnvelopeCase> cases() {
  std::mt19937_64 rng(2718);
  std::vector<EnvelopeCase> out;
  const std::int64_t n = 300;
  out.push_back(
      {"random, narrow range", sorted_uniform(n, rng), sorted_uniform(n, rng), 0.0095, 0.0105});
  out.push_back({"random, wide range", sorted_uniform(n, rng), sorted_uniform(n, rng), 1e-3, 1.0});
  out.push_back({"random, w above 1", sorted_uniform(n, rng), sorted_uniform(n, rng), 1.5, 3.0});
  out.push_back(
      {"random, negative w", sorted_uniform(n, rng), sorted_uniform(n, rng), -0.2, -0.01});
  // Every line of an m the same up to rounding: all lines tie.
  out.push_back({"evenly spaced, both", evenly_spaced(n), evenly_spaced(n), 0.01, 0.02});
  {
    // The same signal and background positions: every line is flat in w.
    const Positions p = sorted_uniform(n, rng);
    out.push_back({"background equals signal", p, p, 0.001, 0.5});
  }
  {
    // Ties: few distinct positions, so that many intervals have equal length.
    Positions c = sorted_uniform(n, rng), b = sorted_uniform(n, rng);
    for (double& x : c) x = std::floor(x * 16) / 16;
    for (double& x : b) x = std::floor(x * 16) / 16;
    c.back() = b.back() = 1;
    out.push_back({"ties", c, b, 0.01, 0.2});
  }
  {
    // Lines one rounding apart: background positions a hair off the signal's.
    const Positions c = sorted_uniform(n, rng);
    Positions b = c;
    for (std::size_t i = 1; i + 1 < b.size(); i += 2) b[i] = std::nextafter(b[i], 2.0);
    out.push_back({"lines an ulp apart", c, b, 0.1, 0.9});
  }
  {
    // Long steps of one nominal length among short ones of another, both
    // added up in floating point: the intervals that hold the most long steps
    // tie up to a rounding or two, so that which of them holds the largest
    // rounded value changes with w.
    const auto steps = [](std::int64_t count, double shorter, double longer) {
      Positions p{0};
      for (std::int64_t i = 1; i <= count; ++i)
        p.push_back(p.back() + (i % 29 == 0 ? longer : shorter));
      p.push_back(1);
      return p;
    };
    out.push_back({"rounding ties", steps(n, 0.001, 0.05), steps(n, 0.0013, 0.03), 0.05, 0.95});
    out.push_back(
        {"rounding ties, narrow", steps(n, 0.001, 0.05), steps(n, 0.0013, 0.03), 0.4, 0.41});
  }
  {
    // Unsorted positions: negative differences everywhere.
    Positions c = sorted_uniform(n, rng), b = sorted_uniform(n, rng);
    std::shuffle(c.begin() + 1, c.end() - 1, rng);
    out.push_back({"unsorted", c, b, 0.001, 0.1});
  }
  {
    // Not finite: left to the kernel entirely.
    Positions c = sorted_uniform(n, rng), b = sorted_uniform(n, rng);
    c[5] = std::numeric_limits<double>::quiet_NaN();
    b[9] = std::numeric_limits<double>::infinity();
    out.push_back({"not finite", c, b, 0.001, 0.1});
  }
  return out;
}

// Every vector width this processor runs.
std::vector<Isa> isas() {
  std::vector<Isa> out;
  for (const Isa isa : {Isa::baseline, Isa::avx2, Isa::avx512}) {
    if (detail::runs(isa)) out.push_back(isa);
  }
  return out;
}

// Also with the first pass of the pruned kernels from any size on (and its
// seeds at random, many no line of their m), where the positions ascend and w
// lies in 0..1: the lines kept, and the m left to the kernel, are then those
// of the plain pass in every case here (they could differ only where several
// lines hold a largest value at an end).
TEST(WeightedGapEnvelope, EqualsKernelAtEveryWInsideAndOutside) {
  ThreadPool pool(3);
  std::vector<EnvelopeCase> all = cases();
  {
    std::mt19937_64 rng(4);
    all.push_back({"random, narrow range, more events", sorted_uniform(1100, rng),
                   sorted_uniform(1100, rng), 0.095, 0.104});
  }
  for (const EnvelopeCase& c : all) {
    const auto n = static_cast<std::int64_t>(c.fc.size()) - 2;
    std::mt19937_64 seed_rng(5);
    std::vector<std::uint32_t> seeds(static_cast<std::size_t>(n + 1));
    for (auto& i : seeds)
      i = static_cast<std::uint32_t>(seed_rng() % static_cast<std::uint64_t>(n + 3));
    std::pair<std::size_t, std::int64_t> plain;
    for (const Isa isa : isas()) {
      for (const std::int64_t min_pruned : {kWeightedPruneMinEvents, std::int64_t{0}}) {
        for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
          SCOPED_TRACE(std::string(c.label) + ", " + isa_name(isa) + (p ? ", pool" : "") +
                       (min_pruned == 0 ? ", pruned" : ""));
          WeightedGapEnvelope env(c.fc, c.fb, c.w_hi, c.w_lo, isa,  // either order
                                  min_pruned == 0 ? std::span<const std::uint32_t>(seeds)
                                                  : std::span<const std::uint32_t>(),
                                  min_pruned);
          std::vector<double> ws = {c.w_lo, c.w_hi, std::nextafter(c.w_lo, -10.0),
                                    std::nextafter(c.w_hi, 10.0), 2 * c.w_hi - c.w_lo};
          std::mt19937_64 rng(1);
          std::uniform_real_distribution<double> u(c.w_lo, c.w_hi);
          for (int k = 0; k < 60; ++k) ws.push_back(u(rng));
          for (const double w : ws) {
            for (std::int64_t m = 0; m <= n; ++m) {
              ASSERT_EQ(bits(env.gap(m, w, p)), bits(max_gap_weighted(c.fc, c.fb, m, w)))
                  << "m = " << m << ", w = " << w;
            }
          }
          if (std::string(c.label) == "random, narrow range") {
            // Over a narrow range about one line per m remains.
            EXPECT_LT(env.lines_kept(), static_cast<std::size_t>(3 * (n + 1)));
            EXPECT_LT(env.direct_m(), 20);
          }
          if (std::string(c.label) == "not finite") {
            EXPECT_FALSE(env.covers(c.w_lo));
          }
          // The first pass's lines decide both.
          if (min_pruned != 0) plain = {env.lines_kept(), env.direct_m()};
          EXPECT_EQ(env.lines_kept(), plain.first);
          EXPECT_EQ(env.direct_m(), plain.second);
        }
      }
    }
  }
}

TEST(WeightedGapEnvelope, KnowsItsRange) {
  std::mt19937_64 rng(8);
  Positions c = sorted_uniform(100, rng), b = sorted_uniform(100, rng);
  const WeightedGapEnvelope env(c, b, 0.01, 0.02);
  EXPECT_EQ(env.events(), 100);
  EXPECT_TRUE(env.covers(0.015));
  EXPECT_FALSE(env.covers(0.03));
  EXPECT_FALSE(env.covers(std::numeric_limits<double>::quiet_NaN()));
}

// The calls of a root search closing in on its root (the trial mu of a
// real solve with muB = 3 at N = 3000), with a scan that stops early, and a
// change of case in the middle: every gap as the kernel gives it, and the
// envelope built once the calls have closed in. Also where the kernel prunes
// (N = 4100, muB = N / 10): far calls on the pruning kernel, a close one that
// starts the seeded kernel afresh, one from its lines, a step of 4% that
// builds the envelope from pruned passes, calls inside it and one outside.
TEST(WeightedGaps, FollowsTheCallsOfARootSearch) {
  struct Search {
    std::int64_t n;
    double muB;
    std::vector<double> mus;
  };
  const Search searches[] = {
      {3000,
       3,
       {3, 3, 3224.1, 1613.5, 3205.3, 3010.2, 3190.4, 3150.7, 3140.2, 3139.9, 3139.95, 3139.95, 2.4,
        3139.9}},
      {4100,
       410,
       {4500, 4500, 9000, 4300, 4350, 4360, 4530, 4400, 4410, 4405, 4405, 3000, 4402, 4401}},
  };
  for (const Search& s : searches) {
    std::mt19937_64 rng(77);
    const std::int64_t n = s.n;
    const Positions c1 = sorted_uniform(n, rng), b1 = sorted_uniform(n, rng);
    const Positions c2 = sorted_uniform(n, rng), b2 = sorted_uniform(n, rng);
    ThreadPool pool(4);
    for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
      WeightedGaps gaps;
      std::uint64_t id = 0;
      for (const auto& [fc, fb] : {std::pair{&c1, &b1}, std::pair{&c2, &b2}}) {
        int k = 0;
        ++id;
        for (const double mu : s.mus) {
          gaps.prepare(id, *fc, *fb, s.muB, mu, p);
          // Every third call stops after a few m, as a scan stopped by an
          // unusable value does.
          const std::int64_t last = ++k % 3 == 0 ? 5 : n;
          for (std::int64_t m = 0; m <= last; ++m) {
            ASSERT_EQ(bits(gaps.gap(m)), bits(max_gap_weighted(*fc, *fb, m, s.muB / mu)))
                << "N = " << n << ", mu = " << mu << ", m = " << m;
          }
        }
        ASSERT_NE(gaps.envelope(), nullptr) << "N = " << n;
      }
    }
  }
}

// Where the kernel prunes and the calls do not close in (no envelope), the
// gaps of the w before the last serve a call that comes back to it, also when that call's scan
// stopped early and the next goes on; a new case at a w of the old one is not served them, nor the
// old case's word that its positions ascend (the third case's do not: the kernel must not prune
// there).
TEST(WeightedGaps, ComesBackToTheWBeforeTheLast) {
  std::mt19937_64 rng(79);
  const std::int64_t n = 4100;
  ASSERT_GE(n, kWeightedPruneMinEvents);
  const Positions c1 = sorted_uniform(n, rng), b1 = sorted_uniform(n, rng);
  const Positions c2 = sorted_uniform(n, rng), b2 = sorted_uniform(n, rng);
  const Positions c3 = [&c1] {
    Positions c = c1;
    std::reverse(c.begin() + 1000, c.begin() + 3000);
    return c;
  }();
  const double muB = 400;
  // mu, and the last m the scan asks for; no three calls in a row within the
  // factor in w from which the envelope is built.
  const std::pair<double, std::int64_t> calls[] = {{4300, 40},  {2150, n},   {4300, n},
                                                   {2150, 9},   {8600.5, n}, {2150, n},
                                                   {8600.5, n}, {8600.5, 3}, {4300, n}};
  WeightedGaps gaps;
  std::uint64_t id = 0;
  for (const auto& [fc, fb] : {std::pair{&c1, &b1}, std::pair{&c2, &b2}, std::pair{&c3, &b1}}) {
    ++id;
    for (const auto& [mu, last] : calls) {
      gaps.prepare(id, *fc, *fb, muB, mu, nullptr);
      for (std::int64_t m = 0; m <= last; m += 1 + m / 50) {
        ASSERT_EQ(bits(gaps.gap(m)), bits(max_gap_weighted(*fc, *fb, m, muB / mu)))
            << "case " << id << ", mu = " << mu << ", m = " << m;
      }
    }
    if (fc != &c3) {
      EXPECT_EQ(gaps.envelope(), nullptr);
    }
  }
}

// fup reads the case from its block: a new case written over the old one
// under a new identity, with the same N and the same trial mu, must not be
// served the old gaps.
TEST(WeightedGaps, ANewCaseInTheSameArraysAtTheSameMu) {
  std::mt19937_64 rng(78);
  const std::int64_t n = 500;
  Positions fc = sorted_uniform(n, rng), fb = sorted_uniform(n, rng);
  const Positions c2 = sorted_uniform(n, rng), b2 = sorted_uniform(n, rng);
  WeightedGaps gaps;
  for (int k = 0; k < 5; ++k) {  // enough calls at one w for the envelope too
    gaps.prepare(1, fc, fb, 2.0, 600.0, nullptr);
    for (std::int64_t m = 0; m <= n; ++m) gaps.gap(m);
  }
  std::copy(c2.begin(), c2.end(), fc.begin());
  std::uint64_t id = 1;
  for (const bool background_too : {false, true}) {
    if (background_too) std::copy(b2.begin(), b2.end(), fb.begin());
    gaps.prepare(++id, fc, fb, 2.0, 600.0, nullptr);
    for (std::int64_t m = 0; m <= n; ++m) {
      ASSERT_EQ(bits(gaps.gap(m)), bits(max_gap_weighted(fc, fb, m, 2.0 / 600.0))) << "m = " << m;
    }
  }
}

}  // namespace
}  // namespace gaplimit::gaps
