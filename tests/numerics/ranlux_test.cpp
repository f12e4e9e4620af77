#include "gaplimit/numerics/ranlux.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace gaplimit {
namespace {

using numerics::Ranlux;
using State = std::array<std::int32_t, 25>;

constexpr float kTwom24 = 1.0f / 16777216.0f;

// A generator whose messages are collected instead of printed.
struct Quiet {
  std::vector<std::string> lines;
  Ranlux gen{[this](std::string_view line) { lines.emplace_back(line); }};
  Quiet() = default;
  Quiet(const Quiet&) = delete;

  std::vector<float> take(std::int32_t n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    gen.generate(v.data(), n);
    return v;
  }
  State save() const {
    State s{};
    gen.save(s.data());
    return s;
  }
};

const std::string kDefaultLine1 = " RANLUX DEFAULT INITIALIZATION:    314159265";
const std::string kDefaultLine2 = " RANLUX DEFAULT LUXURY LEVEL =   3      p = 223";
const std::int32_t kDefaultStart[5] = {9056646, 12776696, 1011656, 13354708, 5139066};

// The process-wide entry points; the only test that touches them.
TEST(RanluxShell, DefaultStartThroughTheEntryPoints) {
  std::int32_t level = -9, seed = -9, k1 = -9, k2 = -9;
  RLUXAT(level, seed, k1, k2);
  EXPECT_EQ((std::array{level, seed, k1, k2}), (std::array{3, 0, 0, 0}));

  float v[5];
  testing::internal::CaptureStdout();
  RANLUX(v, 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kDefaultLine1 + "\n" + kDefaultLine2 + "\n");
  for (int k = 0; k < 5; ++k) EXPECT_EQ(v[k], static_cast<float>(kDefaultStart[k]) * kTwom24);

  RLUXAT(level, seed, k1, k2);
  EXPECT_EQ((std::array{level, seed, k1, k2}), (std::array{3, 314159265, 5, 0}));
  State state{};
  RLUXUT(state.data());
  EXPECT_EQ(state[24], -3050519);  // i24 19, j24 5, in24 5, level 3, borrow set

  // Save, draw, restore, draw again: the same numbers.
  float first[30], again[30];
  RANLUX(first, 30);
  testing::internal::CaptureStdout();
  RLUXIN(state.data());
  RLUXGO(3, 314159265, 5, 0);  // and the other way back to the same point
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" FULL INITIALIZATION OF RANLUX WITH 25 INTEGERS:\n"), std::string::npos);
  RANLUX(again, 30);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(first[k], again[k]) << k;
}

TEST(Ranlux, BeforeInitialisationReportsLevel3AndZeros) {
  Quiet q;
  std::int32_t r[4];
  q.gen.at(r[0], r[1], r[2], r[3]);
  EXPECT_EQ((std::array{r[0], r[1], r[2], r[3]}), (std::array{3, 0, 0, 0}));
  EXPECT_TRUE(q.lines.empty());
}

TEST(Ranlux, EmptyCallOnlyRunsThePendingInitialisation) {
  Quiet q;
  q.take(0);
  EXPECT_EQ(q.lines, (std::vector<std::string>{kDefaultLine1, kDefaultLine2}));
  const State before = q.save();
  q.take(0);
  std::int32_t r[4];
  q.gen.at(r[0], r[1], r[2], r[3]);
  EXPECT_EQ((std::array{r[0], r[1], r[2], r[3]}), (std::array{3, 314159265, 0, 0}));
  EXPECT_EQ(q.save(), before);
}

TEST(Ranlux, SameSequenceFromEveryWayToTheDefault) {
  Quiet reference;
  const auto want = reference.take(300);
  for (auto [level, seed] : {std::array{3, 0}, std::array{223, 314159265}, std::array{-5, -7}}) {
    Quiet q;
    q.gen.go(level, seed, 0, 0);
    EXPECT_EQ(q.take(300), want) << level << " " << seed;
  }
}

TEST(Ranlux, GoldenStartAtLevel1) {
  Quiet q;
  q.gen.go(1, 12345, 0, 0);
  EXPECT_EQ(q.lines,
            (std::vector<std::string>{
                " RANLUX LUXURY LEVEL SET BY RLUXGO : 1     P=  48",
                " RANLUX INITIALIZED BY RLUXGO FROM SEEDS       12345           0           0"}));
  const double want[5] = {0.07540631, 0.14675230, 0.62305766, 0.93518561, 0.83672810};
  const auto got = q.take(5);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(got[k], want[k], 5.1e-9) << k;
}

TEST(Ranlux, GoMessages) {
  const struct {
    std::int32_t level, seed, k1, k2;
    std::vector<std::string> lines;
  } cases[] = {
      {100,
       7,
       0,
       0,
       {" RANLUX P-VALUE SET BY RLUXGO TO:  100",
        " RANLUX INITIALIZED BY RLUXGO FROM SEEDS           7           0           0"}},
      {10,
       7,
       0,
       0,
       {" RANLUX ILLEGAL LUXURY RLUXGO:      10",
        " RANLUX LUXURY LEVEL SET BY RLUXGO : 4     P= 389",
        " RANLUX INITIALIZED BY RLUXGO FROM SEEDS           7           0           0"}},
      {2001,
       0,
       0,
       0,
       {" RANLUX ILLEGAL LUXURY RLUXGO:    2001",
        " RANLUX LUXURY LEVEL SET BY RLUXGO : 4     P= 389",
        " RANLUX INITIALIZED BY RLUXGO FROM DEFAULT SEED"}},
      {-5,
       -3,
       0,
       0,
       {" RANLUX LUXURY LEVEL SET BY RLUXGO : 3     P= 223",
        " Illegal initialization by RLUXGO, negative input seed",
        " RANLUX INITIALIZED BY RLUXGO FROM DEFAULT SEED"}},
      {1,
       1,
       30,
       0,
       {" RANLUX LUXURY LEVEL SET BY RLUXGO : 1     P=  48",
        " RANLUX INITIALIZED BY RLUXGO FROM SEEDS           1          30           0",
        "  Error in RESTARTING with RLUXGO:",
        "  The values          1         30          0 cannot occur at luxury level    1"}},
      {0,
       1,
       30,
       0,
       {" RANLUX LUXURY LEVEL SET BY RLUXGO : 0     P=  24",
        " RANLUX INITIALIZED BY RLUXGO FROM SEEDS           1          30           0"}},
  };
  for (const auto& c : cases) {
    Quiet q;
    q.gen.go(c.level, c.seed, c.k1, c.k2);
    EXPECT_EQ(q.lines, c.lines) << "level " << c.level;
  }
}

TEST(Ranlux, PValueLevelSkipsItsCount) {
  Quiet q;
  q.gen.go(100, 99, 0, 0);
  std::int32_t level, seed, k1, k2;
  q.take(24 * 3 + 5);
  q.gen.at(level, seed, k1, k2);
  EXPECT_EQ(level, 100);
  EXPECT_EQ(k1, 3 * 100 + 5);  // three groups of p = 100 generated, five delivered
}

// Both ways of resuming, at several levels, over stretches that cross groups and
// calls of odd lengths.
TEST(Ranlux, ResumingContinuesTheUninterruptedSequence) {
  for (std::int32_t level : {0, 1, 3, 4, 100}) {
    SCOPED_TRACE(level);
    Quiet run;
    run.gen.go(level, 4711, 0, 0);
    std::int32_t lengths[] = {1, 23, 7, 50, 24, 3, 200, 17};
    for (std::int32_t n : lengths) run.take(n);
    std::int32_t lv, sd, k1, k2;
    run.gen.at(lv, sd, k1, k2);
    const State state = run.save();
    std::vector<float> want;
    for (std::int32_t n : lengths) {
      const auto part = run.take(n);
      want.insert(want.end(), part.begin(), part.end());
    }
    const auto total = static_cast<std::int32_t>(want.size());

    Quiet by_count;
    by_count.gen.go(lv, sd, k1, k2);
    EXPECT_EQ(by_count.take(total), want);

    Quiet by_state;
    ASSERT_TRUE(by_state.gen.restore(state.data()));
    EXPECT_EQ(by_state.take(total), want);
    std::int32_t r[4];
    by_state.gen.at(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(r[1], -1);  // the seed after a restore
  }
}

// The engine of the standard library with the same recurrence:
// x(i) = x(i - 10) - x(i - 24) - c mod 2^24. Its text state is the 24 words from
// the oldest, x(i - 24), to the newest, then the carry; ours holds the oldest at
// i24 and the newer ones at i24 - 1, i24 - 2, ... (cyclically). libstdc++ adds
// the index of the oldest word in its ring buffer after the carry (0 here).
using StdBase = std::subtract_with_carry_engine<std::uint_fast32_t, 24, 10, 24>;

// The 24 words of a standard engine's text state from the oldest, and its carry.
struct StdWords {
  std::uint_fast32_t oldest_first[24];
  bool carry;
};

StdWords parse_std_state(const StdBase& base) {
  std::ostringstream out;
  out << base;
  std::istringstream in(out.str());
  std::uint_fast32_t raw[24];
  for (auto& w : raw) in >> w;
  int carry = 0;
  std::size_t ring = 0;
  in >> carry;
  if (!(in >> ring)) ring = 0;
  StdWords words{};
  for (std::size_t k = 0; k < 24; ++k) words.oldest_first[k] = raw[(ring + k) % 24];
  words.carry = carry != 0;
  return words;
}

std::string std_state_text(const State& state) {
  const std::int32_t packed = std::abs(state[24]);
  const std::int32_t i24 = packed % 100;
  std::ostringstream text;
  for (std::int32_t k = 0; k < 24; ++k) {
    const std::int32_t slot = ((i24 - 1 - k) % 24 + 24) % 24;  // 0-based
    text << state[static_cast<std::size_t>(slot)] << ' ';
  }
  text << (state[24] < 0 ? 1 : 0);
  return text.str();
}

TEST(Ranlux, RawStepsMatchTheStandardEngine) {
  Quiet q;
  q.gen.go(0, 12345, 0, 0);
  std::istringstream text(std_state_text(q.save()) + " 0");
  StdBase base;
  text >> base;
  ASSERT_TRUE(text);
  for (int k = 0; k < 100000; ++k) {
    const float uni = q.gen.step();
    const auto want = base();
    ASSERT_EQ(static_cast<std::uint_fast32_t>(uni * 16777216.0f), want) << "step " << k;
  }
  // The same state, and the borrow shows as the sign of the last element.
  const StdWords words = parse_std_state(base);
  EXPECT_EQ(q.save()[24] < 0, words.carry);
  EXPECT_EQ(std_state_text(q.save()), [&] {
    std::ostringstream t;
    for (auto w : words.oldest_first) t << w << ' ';
    t << (words.carry ? 1 : 0);
    return t.str();
  }());
}

// Delivered numbers at a luxury level: the first 24 of every p raw values, the ones
// below 2^-12 filled up with the next lag-10 value times 2^-24.
template <std::size_t P>
void expect_delivered_like_std(std::int32_t level, std::int32_t seed, int count) {
  Quiet q;
  q.gen.go(level, seed, 0, 0);
  // The base state, libstdc++'s ring index, then the position in the block.
  std::istringstream text(std_state_text(q.save()) + " 0 0");
  std::discard_block_engine<StdBase, P, 24> engine;
  text >> engine;
  ASSERT_TRUE(text);
  const auto got = q.take(count);
  for (int k = 0; k < count; ++k) {
    const auto raw = engine();
    float want = static_cast<float>(raw) * kTwom24;
    if (raw < 4096) {
      const StdWords words = parse_std_state(engine.base());
      const float lag = static_cast<float>(words.oldest_first[14]) * kTwom24;  // x(i - 9)
      want = want + kTwom24 * lag;
      if (want == 0.0f) want = kTwom24 * kTwom24;
    }
    ASSERT_EQ(got[static_cast<std::size_t>(k)], want) << "level " << level << " number " << k;
    ASSERT_GT(got[static_cast<std::size_t>(k)], 0.0f);
    ASSERT_LT(got[static_cast<std::size_t>(k)], 1.0f);
  }
}

TEST(Ranlux, DeliveredNumbersMatchTheStandardDiscardBlock) {
  expect_delivered_like_std<24>(0, 1, 50000);
  expect_delivered_like_std<223>(3, 314159265, 50000);
  expect_delivered_like_std<389>(4, 987654321, 50000);
  expect_delivered_like_std<100>(100, 5, 20000);
}

// 200000 numbers at level 3: the mean within 5 standard errors of 1/2 and the
// variance within 5 of 1/12. A sound generator fails either with probability
// below 1.2e-6; the seed is fixed, so the outcome is too.
TEST(Ranlux, MomentsOfAFixedSeedRun) {
  Quiet q;
  q.gen.go(3, 2024, 0, 0);
  const int n = 200000;
  const auto v = q.take(n);
  double sum = 0.0, sum2 = 0.0;
  for (float x : v) {
    sum += x;
    sum2 += static_cast<double>(x) * x;
  }
  const double mean = sum / n;
  const double var = sum2 / n - mean * mean;
  EXPECT_NEAR(mean, 0.5, 5.0 * std::sqrt(1.0 / 12.0 / n));
  EXPECT_NEAR(var, 1.0 / 12.0, 5.0 * std::sqrt(1.0 / 180.0 / n));
}

TEST(Ranlux, RestoreMessagesAndLevels) {
  Quiet src;
  src.gen.go(2, 77, 0, 0);
  src.take(10);
  State state = src.save();
  const auto tail = std::abs(state[24]) % 1000000;
  const struct {
    std::int32_t luxlev;
    std::string line;
  } cases[] = {
      {2, " RANLUX LUXURY LEVEL SET BY RLUXIN TO:  2"},
      {300, " RANLUX P-VALUE SET BY RLUXIN TO:  300"},
      {2147, " RANLUX P-VALUE SET BY RLUXIN TO: 2147"},
      {7, " RANLUX ILLEGAL LUXURY RLUXIN:     7"},
  };
  for (const auto& c : cases) {
    State s = state;
    s[24] = (state[24] < 0 ? -1 : 1) * (tail + 1000000 * c.luxlev);
    Quiet q;
    ASSERT_TRUE(q.gen.restore(s.data()));
    ASSERT_EQ(q.lines.size(), 7u);
    EXPECT_EQ(q.lines[0], " FULL INITIALIZATION OF RANLUX WITH 25 INTEGERS:");
    std::string first = "     ";
    for (std::size_t k = 0; k < 5; ++k)
      first += std::string(12 - std::to_string(s[k]).size(), ' ') + std::to_string(s[k]);
    EXPECT_EQ(q.lines[1], first);
    EXPECT_EQ(q.lines[6], c.line);
    std::int32_t r[4];
    q.gen.at(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(r[0], c.luxlev == 7 ? 4 : c.luxlev);
  }
}

// A vector that RLUXUT cannot have written is refused, with a message, and the
// generator goes on exactly as before.
TEST(Ranlux, RestoreRejectsImpossibleStates) {
  Quiet src;
  src.gen.go(3, 31, 0, 0);
  src.take(40);
  const State good = src.save();
  const std::int32_t sign = good[24] < 0 ? -1 : 1;
  const std::int32_t mag = std::abs(good[24]);
  const std::int32_t lux = mag / 1000000 * 1000000;
  auto packed = [&](std::int32_t i24, std::int32_t j24, std::int32_t in24) {
    return sign * (i24 + 100 * j24 + 10000 * in24 + lux);
  };
  const struct {
    const char* what;
    std::size_t element;
    std::int32_t value;
  } cases[] = {
      {"seed word -1", 3, -1},
      {"seed word 2^24", 0, 16777216},
      {"seed word INT32_MIN", 23, std::numeric_limits<std::int32_t>::min()},
      {"i24 = 0", 24, packed(0, 10, 0)},
      {"i24 = 25", 24, packed(25, 11, 0)},
      {"j24 = 0", 24, packed(14, 0, 0)},
      {"j24 = 99", 24, packed(24, 99, 0)},
      {"j24 not 14 behind i24", 24, packed(24, 11, 0)},
      {"in24 = 24", 24, packed(24, 10, 24)},
      {"in24 = 99", 24, packed(24, 10, 99)},
      {"packed INT32_MIN", 24, std::numeric_limits<std::int32_t>::min()},
      {"packed 0", 24, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Quiet q;
    q.gen.go(4, 5, 0, 0);
    q.take(7);
    Quiet twin;
    twin.gen.go(4, 5, 0, 0);
    twin.take(7);
    q.lines.clear();
    State bad = good;
    bad[c.element] = c.value;
    EXPECT_FALSE(q.gen.restore(bad.data()));
    ASSERT_EQ(q.lines.size(), 7u);
    EXPECT_EQ(q.lines[6], " RANLUX STATE REJECTED BY RLUXIN, ELEMENT" +
                              std::string(c.element + 1 < 10 ? "  " : " ") +
                              std::to_string(c.element + 1) + " =" +
                              std::string(12 - std::to_string(c.value).size(), ' ') +
                              std::to_string(c.value) + ", GENERATOR UNCHANGED");
    EXPECT_EQ(q.save(), twin.save());
    EXPECT_EQ(q.take(500), twin.take(500));
  }
  // A rejected vector does not count as an initialisation either.
  Quiet fresh;
  State bad = good;
  bad[0] = -1;
  EXPECT_FALSE(fresh.gen.restore(bad.data()));
  fresh.lines.clear();
  fresh.take(1);
  EXPECT_EQ(fresh.lines, (std::vector<std::string>{kDefaultLine1, kDefaultLine2}));
}

}  // namespace
}  // namespace gaplimit
