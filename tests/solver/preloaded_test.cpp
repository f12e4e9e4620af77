// The whole solver over preloaded tables read from fixture files whose limits
// are known in closed form (see fixture_tables.h), and on many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "gaplimit/solver/solver_context.h"
#include "tests/solver/fixture_tables.h"

namespace gaplimit::solver {
namespace {

using std::int64_t;

class Preloaded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new gaplimit::testing::TempDir;
    gaplimit::testing::write_fixture_tables(dir_->path());
    tables_ = new LoadedTables(LoadedTables::load(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete tables_;
    delete dir_;
  }
  static gaplimit::testing::TempDir* dir_;
  static LoadedTables* tables_;
};
gaplimit::testing::TempDir* Preloaded::dir_ = nullptr;
LoadedTables* Preloaded::tables_ = nullptr;

struct Result {
  double limit = 0;
  int64_t iflag = 0;
  std::array<int64_t, 2> endpoints{};
  std::array<double, 2> extra{};
  bool operator==(const Result&) const = default;
};

struct Case {
  std::vector<double> fc;  // slots 0..N+1
  double muB = 0;
  std::vector<double> fb;
};

Result solve(SolverContext& ctx, Case c) {
  Result r;
  ctx.upperlimcom().Endpoints = {-1, -1};
  ctx.upperlimcom().ExtraRoots = {-1, -1};
  const auto n = static_cast<int64_t>(c.fc.size()) - 2;
  if (c.fb.empty()) c.fb.assign(c.fc.size(), 0.0);
  r.limit = ctx.upper_limit(0.9, 1, n, c.fc, c.muB, c.fb, r.iflag);
  r.endpoints = ctx.upperlimcom().Endpoints;
  r.extra = ctx.upperlimcom().ExtraRoots;
  return r;
}

std::vector<double> spread(int64_t n, double lo, double hi) {
  std::vector<double> p{0};
  for (int64_t i = 1; i <= n; ++i) {
    p.push_back(lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(n + 1));
  }
  p.push_back(1);
  return p;
}

// The classical Poisson upper limit: P(more than N events | mu) = 0.9. Where
// the events lie does not matter with these tables.
TEST_F(Preloaded, PoissonLimits) {
  PreloadedTables access(*tables_);
  SolverContext ctx(access);
  for (const int64_t n : {1, 2, 5, 10, 25, 40}) {
    const double want = boost::math::gamma_p_inv(static_cast<double>(n + 1), 0.9);
    for (const auto& fc : {spread(n, 0, 1), spread(n, 0.9, 0.99)}) {
      SCOPED_TRACE(::testing::Message() << "N = " << n << ", first position " << fc[1]);
      const Result r = solve(ctx, {fc, 0, {}});
      // The root finder's tolerance and GAMDIS's 1e-5.
      EXPECT_NEAR(r.limit, want, 1e-4 * (want + 1) + 5e-4);
      EXPECT_EQ(r.iflag, 0);
    }
  }
}

TEST_F(Preloaded, BackgroundIsSubtracted) {
  PreloadedTables access(*tables_);
  SolverContext ctx(access);
  const double want = boost::math::gamma_p_inv(4.0, 0.9);  // 3 events
  const Result r = solve(ctx, {spread(3, 0, 1), 1.5, spread(3, 0.2, 0.8)});
  EXPECT_NEAR(r.limit, want - 1.5, 1e-4 * (want + 1) + 5e-4);
  EXPECT_EQ(r.iflag, 0);
}

// With y(f) = (z0 + 1.7 ln f)/(1 - 0.3 ln f) the iteration converges to the
// smallest s/f(m), s the count with (s - m)/sqrt(s) = y.
TEST_F(Preloaded, IterationLimit) {
  PreloadedTables access(*tables_);
  SolverContext ctx(access);
  std::vector<double> fc{0};
  for (int i = 1; i <= 63; ++i) fc.push_back(i / 64.0);  // f(m) = (m + 1)/64 exactly
  fc.push_back(1);
  double best = 1e300;
  int64_t best_m = -1;
  for (int64_t m = 0; m <= 63; ++m) {
    const double f = static_cast<double>(m + 1) / 64;
    const double y = (10 + 1.7 * std::log(f)) / (1 - 0.3 * std::log(f));
    const double t = (y + std::sqrt(y * y + 4 * static_cast<double>(m))) / 2;
    if (t * t / f < best) best = t * t / f, best_m = m;
  }
  const Result r = solve(ctx, {fc, 0, {}});
  EXPECT_NEAR(r.limit, best, 1e-12 * best);
  EXPECT_EQ(r.iflag, 0);
  EXPECT_EQ(ctx.fupcom().mmax, best_m);
  EXPECT_EQ(r.endpoints, (std::array<int64_t, 2>{0, best_m + 1}));
}

TEST_F(Preloaded, ConfLevNewAt54_5AndCinfAbove) {
  PreloadedTables access(*tables_);
  SolverContext ctx(access);
  solve(ctx, {spread(30, 0, 1), 0, {}});
  const double plim = boost::math::gamma_p(31.0, 54.5);
  EXPECT_NEAR(ctx.fup(54.5, 1), plim - 0.9, 2e-5);
  // Every interval gets the asymptotic table's constant, read through single
  // precision.
  EXPECT_NEAR(ctx.fup(std::nextafter(54.5, 100.0), 1), static_cast<double>(0.95f) - 0.9, 1e-15);
}

TEST_F(Preloaded, CriticalValueRangeFailureThrows) {
  PreloadedTables access(*tables_);
  SolverContext ctx(access);
  solve(ctx, {spread(30, 0, 1), 0, {}});
  ctx.fupcom().CL = 0.9951;  // above the last level of the tables above mu = 12
  try {
    ctx.fup(30, 1);
    ADD_FAILURE() << "accepted";
  } catch (const CriticalValueRangeError& e) {
    EXPECT_STREQ(e.what(), "   0.9951 is outside the allowed range of CL values");
  }
}

// Contexts on several threads give bit for bit the results of one context
// working through the cases alone.
TEST_F(Preloaded, ThreadsAgreeWithSerial) {
  std::mt19937_64 rng(314159);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Case> cases;
  for (int k = 0; k < 120; ++k) {
    const int64_t n = k % 3 == 0 ? 55 + static_cast<int64_t>(u(rng) * 200)
                                 : 1 + static_cast<int64_t>(u(rng) * 40);
    Case c;
    c.fc.assign(static_cast<std::size_t>(n + 2), 0.0);
    for (auto& x : c.fc) x = u(rng) * u(rng);  // crowded low: gaps differ from case to case
    std::sort(c.fc.begin(), c.fc.end());
    if (k % 5 == 1) {
      c.muB = 0.5 + 2 * u(rng);
      c.fb.assign(c.fc.size(), 0.0);
      for (auto& x : c.fb) x = u(rng);
      std::sort(c.fb.begin(), c.fb.end());
    }
    cases.push_back(c);
  }
  // Each context sees its share of the cases in the same order alone and on
  // a thread: what a case leaves in the blocks may matter to the next one.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::vector<Result> want(cases.size());
  for (unsigned t = 0; t < threads; ++t) {
    PreloadedTables access(*tables_);
    SolverContext ctx(access);
    for (std::size_t i = t; i < cases.size(); i += threads) want[i] = solve(ctx, cases[i]);
  }
  std::vector<Result> got(cases.size());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      PreloadedTables access(*tables_);
      SolverContext ctx(access);
      for (std::size_t i = t; i < cases.size(); i += threads) got[i] = solve(ctx, cases[i]);
    });
  }
  for (auto& th : pool) th.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "case " << i << ": " << got[i].limit << " vs " << want[i].limit;
  }
}

}  // namespace
}  // namespace gaplimit::solver
