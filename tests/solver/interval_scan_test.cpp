// The scan of fup's intervals on a pool against the single loop: the same
// best value, m, status, Cvals and stop, bit for bit, where the stops and the
// ties fall in the first run, in the middle or at the end.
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

#include "gaplimit/solver/thread_pool.h"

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

TEST(IntervalScan, PoolGivesTheSingleLoopsOutcome) {
  ThreadPool three(3), many(8);
  for (const ScanCase& c : cases()) {
    SCOPED_TRACE(c.label);
    const Outcome one = run(c, nullptr);
    for (ThreadPool* pool : {&three, &many}) {
      const Outcome o = run(c, pool);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(o.scan.cbest),
                std::bit_cast<std::uint64_t>(one.scan.cbest));
      EXPECT_EQ(o.scan.unusable, one.scan.unusable);
      EXPECT_EQ(o.status, one.status);
      EXPECT_EQ(o.mmax, one.mmax);
      for (std::size_t m = 0; m < 10; ++m) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(o.cvals[m]),
                  std::bit_cast<std::uint64_t>(one.cvals[m]))
            << "m = " << m;
      }
    }
  }
  // The cases reach what they are built for.
  EXPECT_GT(run(cases()[0], nullptr).mmax, 0);
  EXPECT_TRUE(run(cases()[1], nullptr).scan.unusable);
  EXPECT_EQ(run(cases()[1], nullptr).status, 5);
  EXPECT_FALSE(run(cases()[4], nullptr).scan.unusable);  // f = 1 ends the scan first
}

}  // namespace
}  // namespace gaplimit::solver
