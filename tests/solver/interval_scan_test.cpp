// The scan of fup's intervals on a pool, and with the intervals of value 0
// left out, against the single loop over all: the same best value, m,
// status, Cvals and stop, bit for bit, where the stops and the ties fall in
// the first run, in the middle or at the end.
#include "gaplimit/solver/interval_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::solver {
namespace {

// Table functions of few distinct values (so that many intervals tie), with
// a status that changes from m to m, and the unusable status 2 at one m.
struct FakeLevels {
  std::int64_t unusable_at = -1;
  double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) const {
    status = m == unusable_at ? 2 : m % 3 == 0 ? 1 : 0;
    return x < 0.1 * mu ? 0.0 : static_cast<double>((m * 7919) % 13) / 13;
  }
  double cinf(double y, double f, std::int64_t& status) const {
    status = y > 0 ? 1 : 0;
    return f < 0.1 ? 0.0 : std::floor(std::fabs(std::sin(y * 17)) * 8) / 8;
  }
};

struct ScanCase {
  std::string label;
  std::vector<double> gaps;
  double mu;
  std::int64_t unusable_at = -1;
};

std::vector<ScanCase> cases() {
  const std::int64_t n = 6000;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 0.999);
  std::vector<double> random(static_cast<std::size_t>(n + 1));
  for (double& f : random) f = u(rng);
  random.back() = 1;
  std::vector<ScanCase> out;
  for (const double mu : {20.0, 54.5, 300.0}) {
    const std::string at = " at mu " + std::to_string(mu);
    out.push_back({"random" + at, random, mu});
    out.push_back({"unusable in the first run" + at, random, mu, 4});
    out.push_back({"unusable in the middle" + at, random, mu, 3001});
    std::vector<double> stop = random;
    stop[2500] = 1;
    out.push_back({"f = 1 in the middle" + at, stop, mu});
    out.push_back({"f = 1 before an unusable value" + at, stop, mu, 4000});
    // Nothing above fmin before the last runs, and a not-a-number gap.
    std::vector<double> late = random;
    for (std::size_t m = 0; m < 5000; ++m) late[m] = 0.01;
    late[5500] = std::numeric_limits<double>::quiet_NaN();
    out.push_back({"only late intervals" + at, late, mu});
  }
  return out;
}

struct Outcome {
  IntervalScan scan;
  std::int64_t status, mmax;
  std::array<double, 10> cvals;
};

Outcome run(const ScanCase& c, ThreadPool* pool) {
  FakeLevels levels{c.unusable_at};
  Outcome o{{}, 77, -3, {}};
  o.cvals.fill(-9);
  o.scan = scan_intervals(
      levels, [&](std::int64_t m) { return c.gaps[static_cast<std::size_t>(m)]; },
      static_cast<std::int64_t>(c.gaps.size()) - 1, c.mu, 0.02, 54.5, o.status, o.mmax, &o.cvals,
      pool);
  return o;
}

void expect_same(const Outcome& o, const Outcome& want) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(o.scan.cbest),
            std::bit_cast<std::uint64_t>(want.scan.cbest));
  EXPECT_EQ(o.scan.unusable, want.scan.unusable);
  EXPECT_EQ(o.status, want.status);
  EXPECT_EQ(o.mmax, want.mmax);
  for (std::size_t m = 0; m < 10; ++m) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(o.cvals[m]), std::bit_cast<std::uint64_t>(want.cvals[m]))
        << "m = " << m;
  }
}

TEST(IntervalScan, PoolGivesTheSingleLoopsOutcome) {
  ThreadPool three(3), many(8);
  for (const ScanCase& c : cases()) {
    SCOPED_TRACE(c.label);
    const Outcome one = run(c, nullptr);
    for (ThreadPool* pool : {&three, &many}) expect_same(run(c, pool), one);
  }
  // The cases reach what they are built for.
  EXPECT_GT(run(cases()[0], nullptr).mmax, 0);
  EXPECT_TRUE(run(cases()[1], nullptr).scan.unusable);
  EXPECT_EQ(run(cases()[1], nullptr).status, 5);
  EXPECT_FALSE(run(cases()[4], nullptr).scan.unusable);  // f = 1 ends the scan first
}

// Levels whose intervals from zero_at on give the value 0 where f < 1 (with
// a status that still changes from m to m), as zero_from promises.
struct ZeroTailLevels : FakeLevels {
  std::int64_t zero_at = 0;
  double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) const {
    const double c = FakeLevels::conf_lev_new(m, x, mu, status);
    return m >= zero_at && x < mu ? 0.0 : c;
  }
};
struct ZeroTailScan : ZeroTailLevels {
  std::int64_t zero_from(double) const { return zero_at; }
};

// Leaving the intervals of value 0 out gives what evaluating them gives.
TEST(IntervalScan, IntervalsOfValueZeroLeftOut) {
  const std::int64_t n = 6000;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0, 0.999);
  std::vector<double> random(static_cast<std::size_t>(n + 1));
  for (double& f : random) f = u(rng);
  struct Case {
    std::string label;
    std::vector<double> gaps;
    std::int64_t zero_at;
  };
  std::vector<Case> cases;
  std::vector<double> ends = random;
  ends.back() = 1;
  cases.push_back({"f = 1 at the end", ends, 300});
  cases.push_back({"from m = 3 (Cvals stay)", ends, 3});
  cases.push_back({"from beyond the end", ends, n + 5});
  cases.push_back({"from the last interval", ends, n});
  std::vector<double> early = random;
  early[4000] = 1;
  cases.push_back({"f = 1 after the start", early, 300});
  cases.push_back({"f = 1 before the start", early, 4500});
  cases.push_back({"no f = 1", random, 300});
  std::vector<double> low_end = random;
  for (std::size_t m = 5000; m < low_end.size(); ++m) low_end[m] = 0.01;
  low_end[5200] = std::numeric_limits<double>::quiet_NaN();
  cases.push_back({"nothing above fmin at the end", low_end, 300});
  std::vector<double> none = random;
  for (std::size_t m = 200; m < none.size(); ++m) none[m] = 0.0;
  cases.push_back({"nothing above fmin from the start on", none, 300});
  ThreadPool pool(4);
  for (const Case& c : cases) {
    for (const double mu : {20.0, 300.0}) {
      for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
        SCOPED_TRACE(c.label + " at mu " + std::to_string(mu) + (p ? " on a pool" : ""));
        const auto scan = [&](auto& levels) {
          Outcome o{{}, 77, -3, {}};
          o.cvals.fill(-9);
          o.scan = scan_intervals(
              levels, [&](std::int64_t m) { return c.gaps[static_cast<std::size_t>(m)]; }, n, mu,
              0.02, 54.5, o.status, o.mmax, &o.cvals, p);
          return o;
        };
        ZeroTailScan levels;
        levels.zero_at = c.zero_at;
        expect_same(scan(levels), scan(static_cast<ZeroTailLevels&>(levels)));
      }
    }
  }
}

}  // namespace
}  // namespace gaplimit::solver
