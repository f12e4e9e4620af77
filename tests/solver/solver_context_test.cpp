// The solver's logic on table functions given in closed form, so that every
// limit, root and status bit is known beforehand.
#include "gaplimit/solver/solver_context.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gaplimit/textio/fixed_format.h"

namespace gaplimit::solver {
namespace {

using std::int64_t;

struct ConfCall {
  int64_t m;
  double x;
  double mu;
};
struct CinfCall {
  double y;
  double f;
};

// The four table functions as closed forms. By default only the largest gap
// counts: ConfLevNew(0, x, mu) = 1 - e^-x (the probability of no event in
// an interval of expected content x is e^-x), every other m gives 0, and the
// critical value is 0.9, or 0 below mu = 1.6 as CMaxinf gives. fup is then
// 1 - e^(-f(0) mu) - 0.9, whose root is ln(10)/f(0).
struct FakeTables final : TableAccess {
  std::function<double(double mu)> crit = [](double mu) { return mu < 1.6 ? 0.0 : 0.9; };
  std::function<double(int64_t m, double x, double mu, int64_t& status)> conf =
      [](int64_t m, double x, double, int64_t& status) {
        status = 0;
        return m == 0 ? 1 - std::exp(-x) : 0.0;
      };
  std::function<double(double y, double f, int64_t& status)> asym = [](double, double,
                                                                       int64_t& status) {
    status = 0;
    return 0.0;
  };
  std::function<double(double cmax, double f, int64_t m, int64_t& status)> ystat =
      [](double, double, int64_t, int64_t& status) {
        status = 0;
        return 1.0;
      };

  int64_t crit_calls = 0;
  std::vector<ConfCall> conf_calls;
  std::vector<CinfCall> cinf_calls;
  const FupCom* com = nullptr;  // to tell ystat which interval it serves

  double critical_value(double, int64_t, double mu) override {
    ++crit_calls;
    return crit(mu);
  }
  double y_vs_clf(double cmax, double f, int64_t& status) override {
    // The iteration asks in ascending m; find m from the gap.
    int64_t m = 0;
    while (com != nullptr && m + 1 < static_cast<int64_t>(kSlots) &&
           com->f[static_cast<std::size_t>(m)] != f)
      ++m;
    return ystat(cmax, f, m, status);
  }
  double conf_lev_new(int64_t m, double x, double mu, int64_t& status) override {
    conf_calls.push_back({m, x, mu});
    return conf(m, x, mu, status);
  }
  double cinf(double y, double f, int64_t& status) override {
    cinf_calls.push_back({y, f});
    return asym(y, f, status);
  }
};

const double kLn10 = std::log(10.0);
constexpr double kSentinel = -7;

struct Outcome {
  double limit;
  int64_t iflag;
  UpperLimCom upper;
  std::string out;  // standard output during the call
};

// One call of upper_limit on fresh blocks whose ExtraRoots and Endpoints hold
// sentinels, so that what the call leaves alone shows.
Outcome solve(FakeTables& tables, std::vector<double> fc, double muB = 0,
              std::vector<double> fb = {}, int64_t ifmin = 1, double cl = 0.9) {
  SolverContext ctx(tables);
  tables.com = &ctx.fupcom();
  ctx.upperlimcom().ExtraRoots = {kSentinel, kSentinel};
  ctx.upperlimcom().Endpoints = {-7, -7};
  const auto n = static_cast<int64_t>(fc.size()) - 2;
  if (fb.empty()) fb.assign(fc.size(), 0.0);
  Outcome r{};
  r.iflag = -99;
  ::testing::internal::CaptureStdout();
  r.limit = ctx.upper_limit(cl, ifmin, n, fc, muB, fb, r.iflag);
  r.out = ::testing::internal::GetCapturedStdout();
  r.upper = ctx.upperlimcom();
  return r;
}

// Positions 0, p(1..N), 1 (slots 0 and N+1 are written by the solver anyway).
std::vector<double> events(std::vector<double> p) {
  p.insert(p.begin(), 0.0);
  p.push_back(1.0);
  return p;
}

TEST(UpperLimChecks, FatalArgumentsThrowTheirLine) {
  struct Case {
    int64_t n;
    double cl;
    int64_t ifmin;
    const char* message;
  };
  const Case cases[] = {
      {150000, 0.9, 1, "150000, the number of events, is above 149999"},
      {150000, 0.5, 0, "150000, the number of events, is above 149999"},  // first check first
      {-1, 0.9, 1, "-1, the number of events, is negative"},
      {1, 0.7999, 1, "0.7999 is out of the permissible confidence level range."},
      {1, 0.9951, 1, "0.9951 is out of the permissible confidence level range."},
      {1, 0.5, 0, "0.5 is out of the permissible confidence level range."},
      {1, 0.9, 0, "0 is out of the permissible value selecting fmin."},
      {1, 0.9, 8, "8 is out of the permissible value selecting fmin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeTables tables;
    SolverContext ctx(tables);
    std::vector<double> fc(3, 0.5);
    int64_t iflag = 0;
    try {
      ctx.upper_limit(c.cl, c.ifmin, c.n, fc, 0, {}, iflag);
      ADD_FAILURE() << "accepted";
    } catch (const FatalArgumentError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The largest N passes the checks. With a background the gaps are made in
// fup; with every event at 1 the first interval already holds the whole
// range (or, up to 54.5, is unusable), so an evaluation costs O(N).
TEST(UpperLimChecks, LargestNumberOfEventsIsAccepted) {
  FakeTables tables;
  tables.conf = [](int64_t, double, double, int64_t& status) {
    status = 2;
    return -1.0;
  };
  std::vector<double> fc(static_cast<std::size_t>(kMaxEvents) + 2, 1.0);
  std::vector<double> fb(fc.size(), 1.0);
  SolverContext ctx(tables);
  int64_t iflag = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(ctx.upper_limit(0.9, 1, kMaxEvents, fc, 1.0, fb, iflag));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(iflag & 64, 64);  // the unusable value left status 5
  EXPECT_EQ(fc.back(), 1.0);
  EXPECT_EQ(ctx.fupcom().FBcopy[static_cast<std::size_t>(kMaxEvents) + 1], 1.0);
}

TEST(UpperLimChecks, NoEventsGiveThePoissonLimitForZero) {
  for (const double cl : {0.8, 0.9, 0.995}) {
    FakeTables tables;
    SolverContext ctx(tables);
    ctx.upperlimcom().Endpoints = {3, 4};
    std::vector<double> fc = {0.5, 0.5};
    int64_t iflag = -1;
    const double limit = ctx.upper_limit(cl, 1, 0, fc, 0, {}, iflag);
    // P(no event | mu) = e^-mu = 1 - CL.
    EXPECT_DOUBLE_EQ(limit, -std::log1p(-cl)) << cl;
    EXPECT_EQ(iflag, 0);
    EXPECT_EQ(ctx.upperlimcom().Endpoints, (std::array<int64_t, 2>{0, 0}));
    EXPECT_EQ(fc, (std::vector<double>{0, 1}));
  }
  FakeTables tables;
  EXPECT_EQ(solve(tables, {0, 1}).limit, 2.302585092994046);
}

TEST(UpperLimChecks, NotANumberConfidenceLevelPassesTheCheck) {
  FakeTables tables;
  const Outcome r = solve(tables, {0, 1}, 0, {}, 1, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(r.limit));
  EXPECT_EQ(r.iflag, 0);
}

// The root-finding path, N = 1 without and with background.
TEST(RootPath, CaseTable) {
  auto bump = [](double mu) {  // excluded again between 2.0 and 2.2
    if (mu < 1.6) return 0.0;
    return mu >= 2.0 && mu < 2.2 ? 0.0 : 0.9;
  };
  struct Case {
    const char* label;
    double position;  // FC(1)
    double muB;
    double background;  // FB(1)
    std::function<double(double)> crit;
    double limit;
    int64_t iflag;
    std::array<double, 2> extra;
    std::array<int64_t, 2> endpoints;
  };
  const Case cases[] = {
      // Scan from 2.34: the only sign change is the limit itself.
      {"one root", 0.6, 0, 0, nullptr, kLn10 / 0.6, 0, {kSentinel, kSentinel}, {0, 1}},
      // Scan from 1.38: sign changes at 1.6 (the critical value starts) and
      // at the limit. The main root is the limit.
      {"two further roots", 0.2, 0, 0, nullptr, kLn10 / 0.8, 256, {1.6, kLn10 / 0.8}, {1, 2}},
      {"three further roots", 0.2, 0, 0, bump, 2.2, 256, {1.6, 2.0}, {1, 2}},
      // x(mu) = 0.5 + 0.8 (mu - 1) in the interval above the event.
      {"background", 0.2, 1, 0.5, nullptr, (kLn10 - 0.5) / 0.8, 0, {kSentinel, kSentinel}, {1, 2}},
      // At mu = muB = 5 the background alone puts 4 events into the gap.
      {"background excluded", 0.2, 5, 0.2, nullptr, 0, 192, {kSentinel, kSentinel}, {-7, -7}},
      {"root finder fails",
       0.6,
       0,
       0,
       [](double) { return 0.0; },
       0,
       64,
       {kSentinel, kSentinel},
       {0, 1}},
      // A failed main search gives 0, not -muB: no limit is negative.
      {"root finder fails with background",
       0.6,
       0.5,
       0.5,
       [](double) { return 2.0; },
       0,
       64,
       {kSentinel, kSentinel},
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTables tables;
    if (c.crit) tables.crit = c.crit;
    const Outcome r = solve(tables, events({c.position}), c.muB, events({c.background}));
    EXPECT_NEAR(r.limit, c.limit, 1e-3);
    EXPECT_EQ(r.iflag, c.iflag);
    EXPECT_NEAR(r.upper.ExtraRoots[0], c.extra[0], 1e-3);
    EXPECT_NEAR(r.upper.ExtraRoots[1], c.extra[1], 1e-3);
    EXPECT_EQ(r.upper.Endpoints, c.endpoints);
    if (c.iflag == 64) {
      EXPECT_NE(r.out.find(" ***** Modified RZERO ... F(A) AND F(B) HAVE THE SAME SIGN"),
                std::string::npos)
          << r.out;
    }
  }
}

// Bounds of the main search: A = ln(1/(1 - CL)) (or muB if larger), B =
// 4 sqrt(N) + N + 5; RZERO's first two evaluations are at A and B.
TEST(RootPath, SearchBounds) {
  for (const double muB : {0.0, 3.0}) {
    FakeTables tables;
    std::vector<double> seen;
    tables.crit = [&seen](double mu) {
      seen.push_back(mu);
      return mu < 1.6 ? 0.0 : 0.9;
    };
    solve(tables, events({0.1, 0.2, 0.3, 0.4}), muB, events({0.1, 0.2, 0.3, 0.4}));
    const std::size_t first = muB > 0 ? 1 : 0;  // after the test of the background alone
    ASSERT_GT(seen.size(), first + 2);
    EXPECT_EQ(seen[first], muB > 0 ? muB : 2.302585092994046);
    EXPECT_EQ(seen[first + 1], 4 * 2.0 + 4 + 5);
  }
}

// A status above 4 left by the last evaluation of the main search adds 64
// while the root stands.
TEST(RootPath, UnusableValueAtTheRootAddsBit64) {
  FakeTables tables;
  const double root = kLn10 / 0.6;
  tables.conf = [root](int64_t m, double x, double mu, int64_t& status) {
    status = std::fabs(mu - root) < 0.01 ? 2 : 0;
    return m == 0 ? 1 - std::exp(-x) : 0.0;
  };
  const Outcome r = solve(tables, events({0.6}));
  EXPECT_NEAR(r.limit, root, 0.02);
  EXPECT_EQ(r.iflag & 64, 64);
}

// The scan steps by repeated addition of 0.01 from min(2.5, mu - 1.5) and
// stops after 300 steps, 3.0 above its start.
TEST(RootPath, ScanGrid) {
  FakeTables tables;
  std::vector<double> seen;
  tables.crit = [&seen](double mu) {
    seen.push_back(mu);
    return mu < 1.6 ? 0.0 : 0.9;
  };
  const double root = kLn10 / 0.25;  // 9.21: the scan runs from 2.5 to 5.5
  const Outcome r = solve(tables, events({0.25, 0.5, 0.75}));
  EXPECT_NEAR(r.limit, root, 1e-3);
  double b = 2.5;
  std::vector<double> grid{b};
  for (int i = 0; i < 300; ++i) grid.push_back(b += 0.01);
  ASSERT_GE(seen.size(), grid.size());
  const std::vector<double> tail(seen.end() - static_cast<std::ptrdiff_t>(grid.size()), seen.end());
  EXPECT_EQ(tail, grid);
}

// Tables in closed form that any number of threads may call: values that
// move with mu and m (so that the chosen m, the statuses and Cvals differ
// from call to call) about 0.5 - 0.4 sin(3 mu) below mu = 20 and 0.9 above,
// where Cinf also gives 0.9; the critical value is 0.5. fup then changes sign
// near the zeros of sin(3 mu) below 20 and is positive above; with single,
// the values are about 0.5 + 0.4 tanh(mu - 4), with one root. Calls with mu
// in (2.9, 2.95) print a line at m = 999, 1999, ... The iteration fails at once (status 3), so the
// root path answers.
struct WaveTables final : TableAccess {
  bool single = false;
  double critical_value(double, int64_t, double mu) override { return mu < 1.6 ? 0.0 : 0.5; }
  double y_vs_clf(double, double, int64_t& status) override {
    status = 3;
    return 1.0;
  }
  double conf_lev_new(int64_t m, double, double mu, int64_t& status) override {
    status = mu > 3.0 ? 1 : 0;
    if (m % 1000 == 999 && mu > 2.9 && mu < 2.95) {
      textio::write_line("m = " + std::to_string(m) + " at mu " + std::to_string(mu));
    }
    const double wave = single ? 0.4 * std::tanh(mu - 4) : mu < 20 ? -0.4 * std::sin(3 * mu) : 0.4;
    const auto r = static_cast<double>(m % 7 + 1);
    return 0.5 + wave - 0.05 * std::fabs(std::sin(mu * r)) - 0.001 * static_cast<double>(m % 5);
  }
  double cinf(double, double, int64_t& status) override {
    status = 0;
    return 0.9;
  }
  bool serves_threads() const override { return true; }
};

// Without a background, the scan for further roots on a pool finds fup at
// every step at once and applies the steps in turn: the limit, the further
// roots, the blocks and the printed lines are those of the scan call by call.
// The sine gives three further roots, and the scan stops there; with one root
// it runs to its end, so that its last step leaves the blocks; Ifmin 7 leaves
// Cvals alone (no gap of m <= 9 exceeds 0.5).
TEST(RootPath, ScanOnAPoolIsTheScanCallByCall) {
  const int64_t n = 4000;  // a pool from 2000 events on
  std::vector<double> fc(static_cast<std::size_t>(n + 2));
  for (int64_t i = 1; i <= n; ++i)
    fc[static_cast<std::size_t>(i)] = static_cast<double>(i) / (n + 1);
  struct Run {
    double limit = 0;
    int64_t iflag = 0;
    FupCom fup{};
    UpperLimCom upper{};
    std::string out;
  };
  const auto run = [&](bool single, int64_t ifmin, unsigned threads) {
    WaveTables tables;
    tables.single = single;
    SolverOptions options;
    options.threads = threads;
    SolverContext ctx(tables, options);
    ctx.fupcom().Cvals.fill(kSentinel);
    ctx.fupcom().mmax = -3;
    std::vector<double> c = fc, b(fc.size(), 0.0);
    Run r;
    ::testing::internal::CaptureStdout();
    r.limit = ctx.upper_limit(0.9, ifmin, n, c, 0.0, b, r.iflag);
    r.out = ::testing::internal::GetCapturedStdout();
    r.fup = ctx.fupcom();
    r.upper = ctx.upperlimcom();
    return r;
  };
  for (const auto& [single, ifmin] : {std::pair{false, 1}, {true, 1}, {true, 7}}) {
    SCOPED_TRACE(std::string(single ? "one root" : "sine") + ", Ifmin " + std::to_string(ifmin));
    const Run one = run(single, ifmin, 1);
    const Run pooled = run(single, ifmin, 4);
    // The case reaches the scan.
    EXPECT_GT(one.limit, 2.5);
    EXPECT_LT(one.limit, 12.0);
    EXPECT_NE(one.out.find("999 at mu 2.9"), std::string::npos) << one.out;
    EXPECT_EQ(one.iflag & 256, single ? 0 : 256);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(pooled.limit), std::bit_cast<std::uint64_t>(one.limit));
    EXPECT_EQ(pooled.iflag, one.iflag);
    EXPECT_EQ(pooled.out, one.out);
    for (std::size_t r = 0; r < 2; ++r) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(pooled.upper.ExtraRoots[r]),
                std::bit_cast<std::uint64_t>(one.upper.ExtraRoots[r]));
    }
    EXPECT_EQ(pooled.upper.Endpoints, one.upper.Endpoints);
    EXPECT_EQ(pooled.fup.status, one.fup.status);
    EXPECT_EQ(pooled.fup.mmax, one.fup.mmax);
    EXPECT_EQ(pooled.fup.ncalls, one.fup.ncalls);
    for (std::size_t m = 0; m < 10; ++m) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(pooled.fup.Cvals[m]),
                std::bit_cast<std::uint64_t>(one.fup.Cvals[m]))
          << "Cvals(" << m << ")";
    }
  }
}

struct IterationRun {
  Outcome run;
  int64_t conf_calls;
};

// N = 127 events at i/128: every gap f(m) = (m + 1)/128 exactly.
std::vector<double> binary_grid() {
  std::vector<double> p;
  for (int i = 1; i <= 127; ++i) p.push_back(i / 128.0);
  return events(p);
}

// Outside a converged iteration the root path answers; with a critical value
// of 2 below mu = 80 and 0 above, its root is 80.
void crit_step_at_80(FakeTables& t) {
  t.crit = [](double mu) { return mu < 80 ? 2.0 : 0.0; };
  t.conf = [](int64_t, double, double, int64_t& status) {
    status = 0;
    return 0.5;
  };
  t.asym = [](double, double, int64_t& status) {
    status = 0;
    return 0.5;
  };
}

TEST(Iteration, ConvergesWithStatusBits) {
  FakeTables tables;
  tables.ystat = [](double, double, int64_t m, int64_t& status) {
    status = m == 0 ? 2 : (m == 5 ? 1 : 0);
    return 1.0;
  };
  const Outcome r = solve(tables, binary_grid());
  // y = 1 for every interval: m = 0 needs s = 1 expected events in 1/128.
  EXPECT_EQ(r.limit, 128.0);
  EXPECT_EQ(r.iflag, 4 | 8 | 16 * 2);
  EXPECT_EQ(r.upper.Endpoints, (std::array<int64_t, 2>{0, 1}));
  EXPECT_TRUE(tables.conf_calls.empty());  // fup is never called
  EXPECT_EQ(tables.crit_calls, 2);         // two passes
}

// The estimate of each interval is the expected count s with (s - m)/sqrt(s)
// = y, divided by f(m); the limit is the smallest.
TEST(Iteration, LimitIsTheSmallestEstimate) {
  FakeTables tables;
  auto y_of = [](double f) { return 1 + 3 * f; };
  tables.ystat = [y_of](double, double f, int64_t, int64_t& status) {
    status = 0;
    return y_of(f);
  };
  const std::vector<double> fc = binary_grid();
  const Outcome r = solve(tables, fc);
  double best = 1e300;
  for (int m = 0; m <= 127; ++m) {
    const double f = (m + 1) / 128.0;
    const double y = y_of(f);
    const double t = (y + std::sqrt(y * y + 4 * m)) / 2;  // t = sqrt(s) solves t^2 - y t - m = 0
    best = std::min(best, t * t / f);
  }
  EXPECT_NEAR(r.limit, best, 1e-12 * best);
  EXPECT_EQ(r.iflag, 0);
}

TEST(Iteration, LeavesForTheRootPath) {
  struct Case {
    const char* label;
    std::vector<double> fc;
    std::function<double(double cmax, double f, int64_t m, int64_t& status)> ystat;
    int64_t iflag;
    const char* message;
  };
  int64_t passes = 0;
  const Case cases[] = {
      {"54 events leave at once", events(std::vector<double>(54, 0.5)), nullptr, 0, ""},
      // y = 0.5 gives 0.25 * 128 = 32 < 54.5 after the first pass.
      {"estimate below 54.5", binary_grid(),
       [](double, double, int64_t, int64_t& s) {
         s = 0;
         return 0.5;
       },
       0, ""},
      // Alternating estimates never settle: bit 1 after five passes.
      {"no convergence", binary_grid(),
       [&passes](double, double, int64_t m, int64_t& s) {
         if (m == 0) ++passes;
         s = 0;
         return passes % 2 == 0 ? 1.0 : 2.0;
       },
       1, ""},
      // A status above 2 abandons the iteration; the bits already or-ed stay.
      {"status above 2", binary_grid(),
       [](double, double, int64_t m, int64_t& s) {
         s = m == 5 ? 1 : (m == 7 ? 3 : 0);
         return 1.0;
       },
       4, "y_vs_CLf returned with status 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTables tables;
    crit_step_at_80(tables);
    if (c.ystat) tables.ystat = c.ystat;
    const Outcome r = solve(tables, c.fc);
    EXPECT_NEAR(r.limit, 80, 80 * 2e-4);
    EXPECT_EQ(r.iflag, c.iflag);
    EXPECT_EQ(r.out, c.message);
  }
}

// The iteration's pass on a pool against the single loop, with table
// functions of f alone (so safe on many threads): the smallest estimate lies
// at the first f(m) >= t, a status above 2 ends the pass at the first
// f(m) >= u, statuses 1 and 2 come from bands of f (1 at the end). Limit, Iflag, status,
// mmax and the lines written (the final assembly's with its f and y, the
// failure's) are the same.
TEST(Iteration, PoolGivesTheSingleLoopsPass) {
  struct PureTables final : TableAccess {
    double t = 0, u = 2;
    double critical_value(double, int64_t, double mu) override { return mu < 80 ? 2.0 : 0.0; }
    double y_vs_clf(double, double f, int64_t& status) override {
      status = f >= u ? 3 : (f > 0.2 && f < 0.25) || f > 0.9999 ? 1 : (f > 0.8 && f < 0.81) ? 2 : 0;
      return f < t ? 5.0 : 0.0;
    }
    double conf_lev_new(int64_t, double, double, int64_t& status) override {
      status = 0;
      return 0.5;
    }
    double cinf(double, double, int64_t& status) override {
      status = 0;
      return 0.5;
    }
  };
  const int64_t n = 5000;
  std::vector<double> fc(static_cast<std::size_t>(n + 2));
  for (std::size_t i = 0; i < fc.size(); ++i) fc[i] = static_cast<double>(i) / (n + 1);
  ThreadPool three(3), many(8);
  for (const double t : {0.001, 0.5, 0.999}) {
    for (const double u : {0.002, 0.3, 0.7, 0.9995, 2.0}) {
      SCOPED_TRACE("t = " + std::to_string(t) + ", u = " + std::to_string(u));
      std::vector<std::string> seen;
      for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &three, &many}) {
        PureTables tables;
        tables.t = t;
        tables.u = u;
        SolverOptions options;
        options.debug = true;
        options.pool = pool;
        SolverContext ctx(tables, options);
        std::vector<double> c = fc, b(fc.size());
        int64_t iflag = 0;
        ::testing::internal::CaptureStdout();
        const double limit = ctx.upper_limit(0.9, 1, n, c, 0.0, b, iflag);
        std::string out = ::testing::internal::GetCapturedStdout();
        if (u > 1) {
          // Both bands met, the last interval's status, the first m at t.
          EXPECT_EQ(iflag, 4 | 8);
          EXPECT_EQ(ctx.fupcom().status, 1);
          int64_t m = 0;
          while (ctx.fupcom().f[static_cast<std::size_t>(m)] < t) ++m;
          EXPECT_EQ(ctx.fupcom().mmax, m);
        }
        seen.push_back(std::to_string(std::bit_cast<std::uint64_t>(limit)) + " " +
                       std::to_string(iflag) + " " + std::to_string(ctx.fupcom().status) + " " +
                       std::to_string(ctx.fupcom().mmax) + " " +
                       (ctx.last_from_iteration() ? "iteration\n" : "root\n") + out);
      }
      EXPECT_EQ(seen[1], seen[0]);
      EXPECT_EQ(seen[2], seen[0]);
      // Without a failure the iteration answers; with one the line says so.
      const bool fails = u < 1;
      EXPECT_EQ(seen[0].find("iteration") != std::string::npos, !fails) << seen[0];
      EXPECT_EQ(seen[0].find("with status 3") != std::string::npos, fails) << seen[0];
    }
  }
}

// fup on a case written into the block by hand.
struct FupFixture {
  FakeTables tables;
  SolverContext ctx{tables};
  FupFixture(std::vector<double> gaps, int64_t ifmin = 1) {
    FupCom& com = ctx.fupcom();
    com.N = static_cast<int64_t>(gaps.size()) - 1;
    com.CL = 0.9;
    com.Ifmin = ifmin;
    com.mucut = kMuCut;
    com.muB = 0;
    com.fmin = kFmin;
    std::copy(gaps.begin(), gaps.end(), com.f.begin());
    com.Cvals.fill(kSentinel);
    tables.com = &com;
  }
};

TEST(Fup, ConfLevNewUpTo54_5AndCinfAbove) {
  FupFixture fx({0.25, 0.5, 1});
  fx.tables.conf = [](int64_t, double, double, int64_t& s) {
    s = 0;
    return 0.5;
  };
  fx.ctx.fup(54.5, 1);
  ASSERT_EQ(fx.tables.conf_calls.size(), 3u);
  EXPECT_TRUE(fx.tables.cinf_calls.empty());
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(fx.tables.conf_calls[static_cast<std::size_t>(m)].m, m);
    EXPECT_EQ(fx.tables.conf_calls[static_cast<std::size_t>(m)].x,
              fx.ctx.fupcom().f[static_cast<std::size_t>(m)] * 54.5);
    EXPECT_EQ(fx.tables.conf_calls[static_cast<std::size_t>(m)].mu, 54.5);
  }
  const double above = std::nextafter(54.5, 100.0);
  fx.tables.conf_calls.clear();
  fx.ctx.fup(above, 1);
  EXPECT_TRUE(fx.tables.conf_calls.empty());
  ASSERT_EQ(fx.tables.cinf_calls.size(), 3u);
  const double f[] = {0.25, 0.5, 1};
  for (int m = 0; m < 3; ++m) {
    const CinfCall& call = fx.tables.cinf_calls[static_cast<std::size_t>(m)];
    EXPECT_EQ(call.f, f[m]);
    EXPECT_NEAR(call.y, (m - f[m] * above) / std::sqrt(above * f[m]), 1e-14);
  }
}

TEST(Fup, IntervalsAboveFminUpToTheFirstWholeRange) {
  // fmin(7) = 0.5: 0.5 itself does not count; the loop ends at the first f = 1.
  FupFixture fx({0.25, 0.5, 0.75, 1, 1}, 7);
  fx.tables.conf = [](int64_t m, double, double, int64_t& s) {
    s = 0;
    return 0.1 * static_cast<double>(m);
  };
  fx.ctx.fupcom().mmax = 9;
  const double result = fx.ctx.fup(5, 1);
  ASSERT_EQ(fx.tables.conf_calls.size(), 2u);
  EXPECT_EQ(fx.tables.conf_calls[0].m, 2);
  EXPECT_EQ(fx.tables.conf_calls[1].m, 3);
  EXPECT_EQ(fx.ctx.fupcom().mmax, 3);
  EXPECT_DOUBLE_EQ(result, 0.3 - 0.9);
  const std::array<double, 10> cvals = {kSentinel, kSentinel, 0.2,       0.30000000000000004,
                                        kSentinel, kSentinel, kSentinel, kSentinel,
                                        kSentinel, kSentinel};
  EXPECT_EQ(fx.ctx.fupcom().Cvals, cvals);
}

TEST(Fup, NoPositiveValueKeepsMmax) {
  FupFixture fx({0.25, 1});
  fx.tables.conf = [](int64_t, double, double, int64_t& s) {
    s = 1;
    return 0.0;
  };
  fx.ctx.fupcom().mmax = 7;
  EXPECT_EQ(fx.ctx.fup(5, 1), -0.9);
  EXPECT_EQ(fx.ctx.fupcom().mmax, 7);
  EXPECT_EQ(fx.ctx.fupcom().status, 1);
  EXPECT_EQ(fx.ctx.fupcom().ncalls, 1);
  fx.ctx.fup(5, 2);
  EXPECT_EQ(fx.ctx.fupcom().ncalls, 2);
  fx.ctx.fup(5, 1);
  EXPECT_EQ(fx.ctx.fupcom().ncalls, 1);
}

TEST(Fup, UnusableValueEndsTheCallWithStatus5) {
  FupFixture fx({0.25, 0.5, 1});
  fx.tables.conf = [](int64_t m, double, double, int64_t& s) {
    s = m == 1 ? 2 : 0;
    return 0.7;
  };
  fx.ctx.fupcom().ncalls = 4;
  EXPECT_EQ(fx.ctx.fup(5, 2), 0.0);
  EXPECT_EQ(fx.ctx.fupcom().status, 5);
  EXPECT_EQ(fx.ctx.fupcom().ncalls, 4);
  EXPECT_EQ(fx.tables.conf_calls.size(), 2u);
}

TEST(Fup, BackgroundAtMuBUsesTheBackgroundPositionsAlone) {
  FupFixture fx({9, 9, 9, 9});
  FupCom& com = fx.ctx.fupcom();
  com.N = 2;
  com.muB = 2.0;
  const double fc[] = {0, 0.5, 0.75, 1};
  const double fb[] = {0, 0.125, 0.25, 1};
  std::copy(std::begin(fc), std::end(fc), com.FCcopy.begin());
  std::copy(std::begin(fb), std::end(fb), com.FBcopy.begin());
  fx.ctx.fup(2.0, 1);
  EXPECT_EQ(com.f[0], 0.75);
  EXPECT_EQ(com.f[1], 0.875);
  EXPECT_EQ(com.f[2], 1.0);
  EXPECT_EQ(com.f[3], 9.0);  // beyond N: untouched
}

// A case loaded over the one before, in the same block, with the same N, muB
// and trial mu: fup finds the gaps of the new case, as a fresh context does,
// not those it prepared for the old one.
TEST(Fup, ALoadedCaseReplacesWhatWasPreparedForTheOneBefore) {
  const int64_t n = 200;
  std::vector<double> c1(n + 2), b1(n + 2), c2(n + 2), b2(n + 2);
  for (auto* v : {&c1, &b1, &c2, &b2}) v->back() = 1;
  for (int64_t i = 1; i <= n; ++i) {
    const double x = static_cast<double>(i) / (n + 1);
    c1[static_cast<std::size_t>(i)] = x * x;
    b1[static_cast<std::size_t>(i)] = x;
    c2[static_cast<std::size_t>(i)] = std::sqrt(x);
    b2[static_cast<std::size_t>(i)] = x * (2 - x);
  }
  const auto gaps_of = [&](SolverContext& ctx) {
    const auto& f = ctx.fupcom().f;
    return std::vector<double>(f.begin(), f.begin() + n + 1);
  };
  FakeTables tables;
  SolverContext ctx(tables);
  tables.com = &ctx.fupcom();
  const uint64_t first = ctx.load_case(0.9, 1, n, c1, 2.0, b1);
  for (int k = 0; k < 5; ++k) ctx.fup(40.0, k == 0 ? 1 : 2);  // enough for the envelope too
  EXPECT_NE(ctx.load_case(0.9, 1, n, c2, 2.0, b2), first);
  const double reloaded = ctx.fup(40.0, 2);

  FakeTables fresh_tables;
  SolverContext fresh(fresh_tables);
  fresh_tables.com = &fresh.fupcom();
  fresh.load_case(0.9, 1, n, c2, 2.0, b2);
  EXPECT_EQ(reloaded, fresh.fup(40.0, 1));
  EXPECT_EQ(gaps_of(ctx), gaps_of(fresh));
  EXPECT_EQ(ctx.fupcom().f[0], gaps::max_gap_weighted(c2, b2, 0, 2.0 / 40.0));
}

TEST(Diagnostics, DebugLines) {
  FakeTables tables;
  SolverContext ctx(tables, SolverOptions{true, true});
  tables.com = &ctx.fupcom();
  std::vector<double> fc = binary_grid();
  std::vector<double> fb(fc.size());
  int64_t iflag = 0;
  ::testing::internal::CaptureStdout();
  ctx.upper_limit(0.9, 1, 127, fc, 0, fb, iflag);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "N, m, mu, f(m), y_vs_CLf(CMax,f(m)), fhigh, Endpoints  127    0      128.00  0.00781"
            "  1.00000  0.00781     0     1\n");

  // RZERO's first two values of the same sign, and the evaluation at a root.
  tables.crit = [](double) { return 0.0; };
  ::testing::internal::CaptureStdout();
  ctx.upper_limit(0.9, 1, 3, std::span<double>(fc).first(5), 0, fb, iflag);
  out = ::testing::internal::GetCapturedStdout();
  // The second evaluation is at B = 4 sqrt(3) + 3 + 5.
  EXPECT_NE(out.find("RZERO will fail: 14.9282032"), std::string::npos) << out;
  tables.crit = [](double mu) { return mu < 1.6 ? 0.0 : 0.9; };
  ::testing::internal::CaptureStdout();
  ctx.fup(3, 3);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("ncalls, mmax, f(mmax), CMax: ", 0), 0u) << out;
}

}  // namespace
}  // namespace gaplimit::solver
