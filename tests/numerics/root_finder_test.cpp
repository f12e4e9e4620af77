/*
 * Drives RZERO through a recording wrapper, so that each test can check the root and error it
 * returns, the text it prints and the exact sequence of evaluations it makes. A test builds a
 * Recorder around a plain function and passes it to solve, which captures standard output during
 * the call and returns the results. The Recorder keeps the evaluations in call order, and the
 * checks read its log afterwards. Successful searches end with a call of kind 3 and a positive
 * errest; failed ones have no such call, a zero xroot and a negative errest.
 */
#include "gaplimit/numerics/root_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace gaplimit {
namespace {

// Captured output is compared with these in full, line end included, so extra output fails a test
// too.
const std::string kSameSign = " ***** Modified RZERO ... F(A) AND F(B) HAVE THE SAME SIGN\n";
const std::string kTooMany = " ***** Modified RZERO ... TOO MANY FUNCTION CALLS\n";

// Wraps a function and records every evaluation with its call-kind flag.
struct Recorder {
  std::function<double(double)> f;
  struct Call {
    double x;
    std::int64_t kind;
    double value;
  };
  std::vector<Call> calls;

  // The returned callable holds a pointer to this Recorder, which must therefore stay alive and in
  // place while it is used. The kind is logged but not passed on to f, so it cannot affect the
  // values.
  RootFunction function() {
    return [this](double x, std::int64_t kind) {
      const double v = f(x);
      calls.push_back({x, kind, v});
      return v;
    };
  }
  std::vector<std::int64_t> kinds() const {
    std::vector<std::int64_t> k;
    for (const auto& c : calls) k.push_back(c.kind);
    return k;
  }
};

struct Result {
  double xroot = 0.0;
  double errest = 0.0;
  std::string out;
};

Result solve(Recorder& rec, double a, double b, double tol, std::int64_t maxcalls) {
  Result r;
  testing::internal::CaptureStdout();
  RZERO(a, b, r.xroot, r.errest, tol, maxcalls, rec.function());
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// A successful search: first flag 1, search flags 2, one final flag 3 at xroot,
// errest the absolute tolerance there, and the known root within it.
void expect_success(const Recorder& rec, const Result& r, double root, double tol) {
  EXPECT_EQ(r.out, "");
  // Guards front() and back() below. The assertion returns only from this helper, and the calling
  // test carries on.
  ASSERT_GE(rec.calls.size(), 3u);
  EXPECT_EQ(rec.calls.front().kind, 1);
  for (std::size_t i = 1; i + 1 < rec.calls.size(); ++i) EXPECT_EQ(rec.calls[i].kind, 2) << i;
  EXPECT_EQ(rec.calls.back().kind, 3);
  EXPECT_EQ(rec.calls.back().x, r.xroot);
  // Compared exactly, so the expression must round as RZERO's does. For xroot 1.5 and tol 1e-6 it
  // gives 2.5e-6.
  EXPECT_EQ(r.errest, (std::fabs(r.xroot) + 1.0) * tol);
  EXPECT_LE(std::fabs(r.xroot - root), r.errest) << r.xroot;
}

TEST(Rzero, FindsKnownRoots) {
  // The step function is never zero, so there the search can only close in on the change of sign.
  // Two other cases have their root exactly on an end of the interval.
  const struct {
    const char* name;
    std::function<double(double)> f;
    double a, b, root;
  } cases[] = {
      {"x^2 - 2", [](double x) { return x * x - 2.0; }, 0.0, 2.0, std::sqrt(2.0)},
      {"x^2 - 2 reversed", [](double x) { return x * x - 2.0; }, 2.0, 0.0, std::sqrt(2.0)},
      {"step at 0.3", [](double x) { return x < 0.3 ? -1.0 : 1.0; }, 0.0, 1.0, 0.3},
      {"zero at lower end", [](double x) { return x; }, 0.0, 1.0, 0.0},
      {"zero at upper end", [](double x) { return x - 1.0; }, -3.0, 1.0, 1.0},
      {"exp(x) - 10", [](double x) { return std::exp(x) - 10.0; }, -5.0, 40.0, std::log(10.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (double tol : {1e-6, 1e-10}) {
      // A fresh log for each tolerance, since calls would otherwise pile up across runs.
      Recorder rec{c.f, {}};
      const Result r = solve(rec, c.a, c.b, tol, 500);
      expect_success(rec, r, c.root, tol);
    }
  }
}

TEST(Rzero, ReversedEndsGiveTheSameSearch) {
  Recorder forward{[](double x) { return std::cos(x) - x; }, {}};
  // Copies the bare function, not the recording wrapper, so the two logs stay separate.
  Recorder reverse{forward.f, {}};
  const Result r1 = solve(forward, 0.0, 1.0, 1e-9, 500);
  const Result r2 = solve(reverse, 1.0, 0.0, 1e-9, 500);
  EXPECT_EQ(r1.xroot, r2.xroot);
  EXPECT_EQ(r1.errest, r2.errest);
  ASSERT_EQ(forward.calls.size(), reverse.calls.size());
  for (std::size_t i = 0; i < forward.calls.size(); ++i) {
    EXPECT_EQ(forward.calls[i].x, reverse.calls[i].x);
  }
}

TEST(Rzero, EmptyIntervalAtARoot) {
  Recorder rec{[](double x) { return x - 1.5; }, {}};
  const Result r = solve(rec, 1.5, 1.5, 1e-6, 500);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.xroot, 1.5);
  EXPECT_EQ(r.errest, (1.5 + 1.0) * 1e-6);
  EXPECT_EQ(rec.kinds(), (std::vector<std::int64_t>{1, 2, 3}));
}

// The half-width, 1e-12, is already below the absolute tolerance near 1, (1 + 1) * 1e-10 = 2e-10,
// so no search step beyond the two ends is expected.
TEST(Rzero, NarrowIntervalFinishesAtItsMidpoint) {
  Recorder rec{[](double x) { return x - 1.0; }, {}};
  const double a = 1.0 - 1e-12;
  const double b = 1.0 + 1e-12;
  const Result r = solve(rec, a, b, 1e-10, 500);
  EXPECT_EQ(r.xroot, 0.5 * (b + a));
  EXPECT_EQ(rec.kinds(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(r.errest, (std::fabs(r.xroot) + 1.0) * 1e-10);
}

TEST(Rzero, SameSignFailsAtOnce) {
  Recorder rec{[](double x) { return x * x + 1.0; }, {}};
  const Result r = solve(rec, -1.0, 3.0, 1e-6, 500);
  EXPECT_EQ(r.out, kSameSign);
  EXPECT_EQ(r.xroot, 0.0);
  // Minus twice the interval's width: 3 - (-1) = 4 gives -8.
  EXPECT_EQ(r.errest, -2.0 * 4.0);
  EXPECT_EQ(rec.kinds(), (std::vector<std::int64_t>{1, 2}));
}

// -2 * (B - A) would be -0 here, which a caller reads as success.
TEST(Rzero, SameSignOnAnEmptyIntervalIsStillAFailure) {
  Recorder rec{[](double) { return 2.0; }, {}};
  const Result r = solve(rec, 0.7, 0.7, 1e-6, 500);
  EXPECT_EQ(r.out, kSameSign);
  EXPECT_EQ(r.xroot, 0.0);
  EXPECT_EQ(r.errest, -1.0);
  EXPECT_EQ(rec.kinds(), (std::vector<std::int64_t>{1, 2}));
}

TEST(Rzero, TooManyCallsReportsHalfTheBracket) {
  for (std::int64_t maxcalls : {1, 3, 10, 30}) {
    SCOPED_TRACE(maxcalls);
    // A step with tol 0 never settles within the first 50 or so evaluations, and
    // takes no side step (errest stays above tolabs = 0).
    Recorder rec{[](double x) { return x < 1.0 / 3.0 ? -1.0 : 1.0; }, {}};
    const Result r = solve(rec, 0.0, 1.0, 0.0, maxcalls);
    EXPECT_EQ(r.out, kTooMany);
    EXPECT_EQ(r.xroot, 0.0);
    // The bracket at the failure: the evaluated points nearest the step on each
    // side, the failing evaluation not taken in.
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    // Stops before the last call, the one that exceeded the limit. With maxcalls 1 there are four
    // calls, and the first three define the bracket.
    for (std::size_t i = 0; i + 1 < rec.calls.size(); ++i) {
      const auto& c = rec.calls[i];
      if (c.value < 0) lo = std::max(lo, c.x);
      if (c.value >= 0) hi = std::min(hi, c.x);
    }
    // If the bracket had shrunk to [0, 0.5], for example, errest would be -0.25.
    EXPECT_EQ(r.errest, -0.5 * (hi - lo));
    EXPECT_LT(r.errest, 0.0);
    // The two starting evaluations and maxcalls + 1 counted ones, none final.
    EXPECT_EQ(static_cast<std::int64_t>(rec.calls.size()), maxcalls + 3);
    const auto kinds = rec.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 3), 0);
  }
}

}  // namespace
}  // namespace gaplimit
