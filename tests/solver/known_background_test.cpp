// Limits with a known background over the committed tables of data/: the
// root path of UpperLim never looks below its lower bound A = max(muB,
// ln(1/(1 - CL))) and never gives a negative limit, and the covering limit is
// the largest total on its grid that fup does not exclude, with or without
// its shortcuts; on closed-form tables its limit is known beforehand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gaplimit/solver/covering_limit.h"
#include "gaplimit/solver/solver_context.h"

namespace gaplimit::solver {
namespace {

using std::int64_t;

const LoadedTables& data_tables() {
  static const LoadedTables tables =
      LoadedTables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data");
  return tables;
}

// The committed tables, with the smallest trial expectation asked for.
struct Recording final : TableAccess {
  PreloadedTables inner{data_tables()};
  double lowest = HUGE_VAL;
  double critical_value(double cl, int64_t ifmin, double mu) override {
    lowest = std::min(lowest, mu);
    return inner.critical_value(cl, ifmin, mu);
  }
  double y_vs_clf(double cl, double f, int64_t& status) override {
    return inner.y_vs_clf(cl, f, status);
  }
  double conf_lev_new(int64_t m, double x, double mu, int64_t& status) override {
    return inner.conf_lev_new(m, x, mu, status);
  }
  double cinf(double y, double f, int64_t& status) override { return inner.cinf(y, f, status); }
};

enum class Shape { falling, peak };

double background_cdf(Shape shape, double x) {
  if (shape == Shape::falling) return std::expm1(-x / 0.1) / std::expm1(-1 / 0.1);
  const auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
  const double lo = phi(-0.5 / 0.05);
  const double hi = phi(0.5 / 0.05);
  return (phi((x - 0.5) / 0.05) - lo) / (hi - lo);
}

// One pseudo-experiment: Poisson(signal) events uniform in x, Poisson(muB)
// events of the background shape; FC = x, FB its background fraction.
struct Experiment {
  std::vector<double> fc;  // slots 0..N+1
  std::vector<double> fb;
  int64_t n() const { return static_cast<int64_t>(fc.size()) - 2; }
};

Experiment draw(std::mt19937_64& rng, double signal, double muB, Shape shape) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> x;
  const int ns = std::poisson_distribution<int>(signal)(rng);
  const int nb = std::poisson_distribution<int>(muB)(rng);
  for (int i = 0; i < ns; ++i) x.push_back(u(rng));
  for (int i = 0; i < nb; ++i) {
    if (shape == Shape::falling) {
      x.push_back(-0.1 * std::log1p(-u(rng) * (1 - std::exp(-10.0))));
    } else {
      double v;
      do v = std::normal_distribution<double>(0.5, 0.05)(rng);
      while (v < 0 || v > 1);
      x.push_back(v);
    }
  }
  std::sort(x.begin(), x.end());
  Experiment e;
  e.fc.push_back(0);
  e.fb.push_back(0);
  for (const double v : x) {
    e.fc.push_back(v);
    e.fb.push_back(background_cdf(shape, v));
  }
  e.fc.push_back(1);
  e.fb.push_back(1);
  return e;
}

struct Suite {
  double cl;
  double muB;
  double signal;
  Shape shape;
};
// Small signals, where fup changes sign below muB most often.
const Suite kSuite[] = {
    {0.9, 5, 2, Shape::falling},  {0.9, 5, 5, Shape::falling},  {0.9, 5, 2, Shape::peak},
    {0.95, 5, 2, Shape::falling}, {0.9, 20, 5, Shape::falling}, {0.9, 3, 1, Shape::falling},
};

// The root path looks at no total below A and gives no negative limit. Before
// the scan start was mended, about 0.8% of the cases at muB = 5 and signal 2
// (falling) came out negative: the scan started at min(mu - 1.5, 2.5), below
// muB, and took a third root there.
TEST(UpperLimWithBackground, NothingBelowTheLowerBoundAndNoNegativeLimit) {
  Recording tables;
  SolverContext ctx(tables);
  std::mt19937_64 rng(20261221);
  int64_t scanned = 0;
  for (const Suite& s : kSuite) {
    for (int i = 0; i < 500; ++i) {
      Experiment e = draw(rng, s.signal, s.muB, s.shape);
      tables.lowest = HUGE_VAL;
      int64_t iflag = 0;
      const double limit = ctx.upper_limit(s.cl, 1, e.n(), e.fc, s.muB, e.fb, iflag);
      const double A = std::max(s.muB, std::log(1 / (1 - s.cl)));
      ASSERT_GE(limit, 0) << "case " << i << " muB " << s.muB << " signal " << s.signal;
      ASSERT_GE(tables.lowest, A) << "case " << i << " muB " << s.muB << " signal " << s.signal;
      if ((iflag & 192) != 192 && limit + s.muB < 15 * s.cl - 1.5) ++scanned;
    }
  }
  EXPECT_GT(scanned, 1000);  // the scan ran in most of the cases
}

// Six events of which the scan, started at 2.5 below muB = 5, found three
// further roots below muB (at 3.45, 3.45 and 4.93): the limit on the signal
// was -0.068. From A = 5 the scan looks at no total below muB.
TEST(UpperLimWithBackground, FixtureThatWasNegative) {
  Recording tables;
  SolverContext ctx(tables);
  std::vector<double> fc = {0,
                            0.011704371374763338,
                            0.031929097806979993,
                            0.19456840858984714,
                            0.3313670089646501,
                            0.48621126332016207,
                            0.49747654986961198,
                            1};
  std::vector<double> fb(fc.size());
  for (std::size_t i = 0; i < fc.size(); ++i) fb[i] = background_cdf(Shape::falling, fc[i]);
  int64_t iflag = 0;
  const double limit =
      ctx.upper_limit(0.9, 1, static_cast<int64_t>(fc.size()) - 2, fc, 5.0, fb, iflag);
  EXPECT_GE(tables.lowest, 5.0);
  EXPECT_GT(limit, 0);
  EXPECT_EQ(iflag & 256, 0);
}

CoveringLimit covering(SolverContext& ctx, const Experiment& e, double cl, int64_t ifmin,
                       double muB, CoveringStartCache* cache = nullptr, bool shortcuts = true) {
  const CoveringCase c{cl, ifmin, e.n(), e.fc, muB, e.fb};
  // Runs narrower than 0.05 may remain above the limit (no reference is
  // given: the tolerance is absolute).
  CoveringOptions options;
  options.tolerance = 0.05;
  options.shortcuts = shortcuts;
  return covering_limit(ctx, c, cache, options);
}

void expect_same(const CoveringLimit& a, const CoveringLimit& b) {
  EXPECT_EQ(a.limit, b.limit);
  EXPECT_EQ(a.total, b.total);
  EXPECT_EQ(a.found, b.found);
  EXPECT_EQ(a.background_excluded, b.background_excluded);
  EXPECT_EQ(a.root_failed, b.root_failed);
  EXPECT_EQ(a.mmax, b.mmax);
  EXPECT_EQ(a.endpoints, b.endpoints);
}

// The shortcuts (the stop interval and the interval of the last evaluation,
// at single totals: these tables are no loaded ones, so no range is bounded)
// change nothing: the same limit, bit for bit, as fup at every total the walk
// looks at. And every run of allowed totals above the limit is narrower than
// the tolerance (a scan at half of it, each allowed total found measured), a
// total within the tolerance below the limit is allowed, and fupcom is left
// at the limit (its last evaluation is at the total returned).
TEST(CoveringLimit, IsTheLargestTotalNotExcluded) {
  Recording tables;
  SolverContext ctx(tables);
  CoveringStartCache cache;
  std::mt19937_64 rng(7);
  int checked = 0;
  int64_t peak_fast = 0, peak_slow = 0, other_fast = 0, other_slow = 0;
  constexpr double kTol = 0.05;
  for (const Suite& s : kSuite) {
    for (int i = 0; i < 12; ++i) {
      Experiment e = draw(rng, s.signal * (1 + i % 4), s.muB, s.shape);
      if (i == 11) e = draw(rng, 100, s.muB, s.shape);  // totals above 54.5: Cinf
      const int64_t ifmin = i % 3 == 2 ? 4 : 1;
      SCOPED_TRACE(::testing::Message() << "muB " << s.muB << " case " << i << " N " << e.n());
      const CoveringLimit slow = covering(ctx, e, s.cl, ifmin, s.muB, nullptr, false);
      const CoveringLimit fast = covering(ctx, e, s.cl, ifmin, s.muB, &cache);
      expect_same(fast, slow);
      EXPECT_LE(fast.evaluations, slow.evaluations);
      (s.shape == Shape::peak ? peak_fast : other_fast) += fast.evaluations;
      (s.shape == Shape::peak ? peak_slow : other_slow) += slow.evaluations;
      EXPECT_GE(fast.limit, 0);
      const double A = std::max(s.muB, std::log(1 / (1 - s.cl)));
      EXPECT_EQ(fast.background_excluded, ctx.fup(A, 1) > 0);
      if (!fast.found) {
        EXPECT_EQ(fast.limit, 0);
        continue;
      }
      ++checked;
      const double B = 4 * std::sqrt(static_cast<double>(e.n())) + static_cast<double>(e.n()) + 5;
      bool allowed_below = false;
      for (int j = 0; j <= 20; ++j) {
        const double mu = std::max(A, fast.total - kTol * j / 20);
        allowed_below = allowed_below || ctx.fup(mu, 1) <= 0;
      }
      EXPECT_TRUE(allowed_below);
      for (double mu = fast.total + kTol; mu < B; mu += kTol / 2) {
        if (ctx.fup(mu, 1) > 0) continue;
        double lo = mu, hi = mu;
        while (ctx.fup(lo - kTol / 100, 1) <= 0) lo -= kTol / 100;
        while (ctx.fup(hi + kTol / 100, 1) <= 0) hi += kTol / 100;
        ASSERT_LT(hi - lo, kTol) << "allowed from " << lo << " to " << hi;
      }
      EXPECT_NEAR(fast.limit, fast.total - s.muB, 1e-12);
    }
  }
  EXPECT_GT(checked, 40);
  // The shortcuts do their work, also where a peaked background leaves the
  // events far from the peak at background fractions of 0 or 1.
  EXPECT_LT(5 * peak_fast, peak_slow);
  EXPECT_LT(5 * other_fast, other_slow);
}

// Threads sharing one cache get what one thread gets without it.
TEST(CoveringLimit, SharedCacheAcrossThreads) {
  std::vector<Experiment> cases;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 40; ++i) cases.push_back(draw(rng, 5, 5, Shape::falling));
  std::vector<CoveringLimit> alone(cases.size()), shared(cases.size());
  {
    PreloadedTables tables(data_tables());
    SolverContext ctx(tables);
    for (std::size_t i = 0; i < cases.size(); ++i) alone[i] = covering(ctx, cases[i], 0.9, 1, 5);
  }
  CoveringStartCache cache;
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < 4; ++t) {
      pool.emplace_back([&, t] {
        PreloadedTables tables(data_tables());
        SolverContext ctx(tables);
        for (std::size_t i = t; i < cases.size(); i += 4)
          shared[i] = covering(ctx, cases[i], 0.9, 1, 5, &cache);
      });
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same(shared[i], alone[i]);
  }
}

// No events: the all-events interval is the only one, fup(mu) = 1 - e^-mu -
// CMaxinf(mu), and the limit is its root less muB (0 when it lies below A).
TEST(CoveringLimit, NoEvents) {
  Recording tables;
  SolverContext ctx(tables);
  for (const double muB : {0.5, 1.0, 3.0}) {
    SCOPED_TRACE(muB);
    const Experiment e{{0, 1}, {0, 1}};
    const CoveringLimit r = covering(ctx, e, 0.9, 1, muB);
    // Bisection of the closed form over the critical value of the tables.
    const auto g = [&](double mu) { return -std::expm1(-mu) - tables.critical_value(0.9, 1, mu); };
    const double A = std::max(muB, std::log(10.0));
    double lo = A;
    double hi = 10;
    ASSERT_GT(g(hi), 0);
    if (g(lo) > 0) {
      EXPECT_FALSE(r.found);
      EXPECT_TRUE(r.background_excluded);
      EXPECT_EQ(r.limit, 0);
      continue;
    }
    for (int i = 0; i < 100; ++i) (g(0.5 * (lo + hi)) > 0 ? hi : lo) = 0.5 * (lo + hi);
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.background_excluded);
    EXPECT_NEAR(r.total, lo, 1e-3 * lo);
    EXPECT_NEAR(r.limit, lo - muB, 1e-3 * lo);
    EXPECT_EQ(r.mmax, 0);
    EXPECT_EQ(r.endpoints, (std::array<int64_t, 2>{0, 1}));
  }
}

// Closed-form tables: only the widest gap counts, ConfLevNew(0, x) = 1 - e^-x,
// and the critical value is given per test. One event at FC = 0.2, FB = 0.5,
// muB = 5: the gap above it holds x(mu) = 2.5 + 0.8 (mu - 5) expected events.
struct ClosedForm final : TableAccess {
  std::function<double(double)> crit;
  double critical_value(double, int64_t, double mu) override { return crit(mu); }
  double y_vs_clf(double, double, int64_t& status) override {
    status = 0;
    return 1;
  }
  double conf_lev_new(int64_t m, double x, double, int64_t& status) override {
    status = 0;
    return m == 0 ? -std::expm1(-x) : 0.0;
  }
  // Above 54.5 the same gap: y = -sqrt(x) for m = 0 (f < 1 here).
  double cinf(double y, double f, int64_t& status) override {
    status = 0;
    return f < 1 && y < 0 ? -std::expm1(-y * y) : 0.0;
  }
};

TEST(CoveringLimit, ClosedFormCases) {
  struct Case {
    const char* label;
    std::function<double(double)> crit;
    double total;  // the covering limit's total; 0: none
    bool background_excluded;
    double upperlim;  // UpperLim's limit
    int64_t iflag;
  };
  const Case cases[] = {
      // 1 - e^-2.5 = 0.918 excludes the background alone; from 5.5 to 7 the
      // critical value 0.99 allows every total (x(7) = 4.1 < ln 100).
      {"allowed above the background", [](double mu) { return mu >= 5.5 && mu < 7 ? 0.99 : 0.9; },
       7, true, 0, 192},
      // Critical value 0.99 throughout: x = ln 100 at mu = 5 + (ln 100 - 2.5)/0.8.
      {"nested", [](double) { return 0.99; }, 5 + (std::log(100.0) - 2.5) / 0.8, false,
       (std::log(100.0) - 2.5) / 0.8, 0},
      {"everything excluded", [](double) { return 0.9; }, 0, true, 0, 192},
      // Nothing excluded below 30: B = 10 moves up to 15, 25, 45.
      {"bracket moves up", [](double mu) { return mu < 30 ? 2.0 : 0.9; }, 30, false, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClosedForm tables;
    tables.crit = c.crit;
    SolverContext ctx(tables);
    const Experiment e{{0, 0.2, 1}, {0, 0.5, 1}};
    const CoveringLimit r = covering(ctx, e, 0.9, 1, 5);
    EXPECT_EQ(r.found, c.total > 0);
    EXPECT_EQ(r.background_excluded, c.background_excluded);
    EXPECT_NEAR(r.limit, c.total > 0 ? c.total - 5 : 0, 2e-3);
    if (c.total > 0) {
      EXPECT_NEAR(r.total, c.total, 2e-3);
      EXPECT_EQ(r.mmax, 0);
      EXPECT_EQ(r.endpoints, (std::array<int64_t, 2>{1, 2}));  // the gap above the event
    }
    std::vector<double> fc = e.fc, fb = e.fb;
    int64_t iflag = 0;
    ::testing::internal::CaptureStdout();  // a failed root search writes its line
    const double limit = ctx.upper_limit(0.9, 1, 1, fc, 5, fb, iflag);
    ::testing::internal::GetCapturedStdout();
    EXPECT_NEAR(limit, c.upperlim, 2e-3);
    EXPECT_EQ(iflag, c.iflag);
  }
}

// A background above the root path's upper bound 4 sqrt(N) + N + 5 = 10: the
// search starts one step above A = 20 and moves up from there.
TEST(CoveringLimit, BackgroundAboveTheRootPathsBound) {
  ClosedForm tables;
  tables.crit = [](double mu) { return mu < 25 ? 2.0 : 0.9; };
  SolverContext ctx(tables);
  const Experiment e{{0, 0.2, 1}, {0, 0.5, 1}};
  const CoveringLimit r = covering(ctx, e, 0.9, 1, 20);
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.background_excluded);
  EXPECT_NEAR(r.total, 25, 2e-3);
  EXPECT_NEAR(r.limit, 5, 2e-3);
}

TEST(CoveringLimit, RejectsCasesOutsideItsRange) {
  Recording tables;
  SolverContext ctx(tables);
  const std::vector<double> p = {0, 0.5, 1};
  const std::vector<double> shorter = {0, 0.5};
  const CoveringCase cases[] = {
      {0.79, 1, 1, p, 5, p},      {0.996, 1, 1, p, 5, p},     {0.9, 0, 1, p, 5, p},
      {0.9, 8, 1, p, 5, p},       {0.9, 1, -1, p, 5, p},      {0.9, 1, 150000, p, 5, p},
      {0.9, 1, 1, p, -1, p},      {0.9, 1, 1, p, NAN, p},     {0.9, 1, 1, p, INFINITY, p},
      {0.9, 1, 1, shorter, 5, p}, {0.9, 1, 1, p, 5, shorter}, {NAN, 1, 1, p, 5, p},
  };
  for (const CoveringCase& c : cases) {
    EXPECT_THROW(covering_limit(ctx, c), std::invalid_argument);
  }
  const CoveringCase fine{0.9, 1, 1, p, 5, p};
  CoveringOptions no_tolerance;
  no_tolerance.tolerance = 0;
  EXPECT_THROW(covering_limit(ctx, fine, nullptr, no_tolerance), std::invalid_argument);
  EXPECT_NO_THROW(covering_limit(ctx, fine));
  // 0: an unknown background.
  EXPECT_NO_THROW(covering_limit(ctx, CoveringCase{0.9, 1, 1, p, 0, p}));
}

}  // namespace
}  // namespace gaplimit::solver
