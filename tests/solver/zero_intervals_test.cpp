// fup over the real tables leaves out the intervals whose confidence level is
// +0 (the Poisson bound far beyond the tables): the same limits, roots,
// statuses, Cvals, mmax and gaps, bit for bit, as fup evaluating every
// interval, for uniform, clustered and skewed events, mu below and above
// 54.5, Ifmin 1 to 3, scans that end before the last interval, with and
// without background, on one thread and on a pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/solver/solver_context.h"

namespace gaplimit::solver {
namespace {

using std::int64_t;

// The real tables, either as they are or posing as stand-ins (so that fup
// evaluates every interval), counting the confidence-level calls.
struct Counted final : TableAccess {
  PreloadedTables& base;
  bool known;
  int64_t conf_calls = 0;
  Counted(PreloadedTables& b, bool k) : base(b), known(k) {}
  double critical_value(double cl, int64_t ifmin, double mu) override {
    return base.critical_value(cl, ifmin, mu);
  }
  double y_vs_clf(double cl, double f, int64_t& status) override {
    return base.y_vs_clf(cl, f, status);
  }
  double conf_lev_new(int64_t m, double x, double mu, int64_t& status) override {
    ++conf_calls;
    return base.conf_lev_new(m, x, mu, status);
  }
  double cinf(double y, double f, int64_t& status) override { return base.cinf(y, f, status); }
  bool is_conf_lev_new() const override { return known; }
};

struct Case {
  std::string label;
  std::vector<double> fc;  // slots 0..N+1
  double muB = 0;
  std::vector<double> fb;
};

std::vector<double> sorted_positions(int64_t n, std::mt19937_64& rng, double power, double scale) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> p(static_cast<std::size_t>(n + 2), 0.0);
  for (int64_t i = 1; i <= n; ++i) p[static_cast<std::size_t>(i)] = scale * std::pow(u(rng), power);
  std::sort(p.begin() + 1, p.end() - 1);
  p.back() = 1;
  return p;
}

std::vector<Case> cases(int64_t n) {
  std::mt19937_64 rng(2027);
  std::vector<Case> out;
  out.push_back({"uniform", sorted_positions(n, rng, 1, 1), 0, {}});
  out.push_back({"clustered in [0, 0.5]", sorted_positions(n, rng, 1, 0.5), 0, {}});
  out.push_back({"skewed towards 0", sorted_positions(n, rng, 3, 1), 0, {}});
  // Events at 0 and 1: f(m) = 1 before m = N, where the scan ends.
  std::vector<double> ends = sorted_positions(n, rng, 1, 0.5);
  for (std::size_t i = 1; i <= 5; ++i) ends[i] = 0;
  for (std::size_t i = ends.size() - 4; i + 1 < ends.size(); ++i) ends[i] = 1;
  out.push_back({"events at 0 and 1", ends, 0, {}});
  out.push_back({"clustered with a background", sorted_positions(n, rng, 1, 0.5), 2.0,
                 sorted_positions(n, rng, 1, 1)});
  return out;
}

// What a call leaves: its value and the blocks.
struct State {
  double value = 0;
  int64_t iflag = 0;
  int64_t status = 0, mmax = 0, ncalls = 0;
  std::array<double, 10> cvals{};
  std::vector<double> f;
  UpperLimCom ulc{};
  State(double v, int64_t flag, const SolverContext& ctx)
      : value(v),
        iflag(flag),
        status(ctx.fupcom().status),
        mmax(ctx.fupcom().mmax),
        ncalls(ctx.fupcom().ncalls),
        cvals(ctx.fupcom().Cvals),
        f(ctx.fupcom().f.begin(), ctx.fupcom().f.begin() + ctx.fupcom().N + 1),
        ulc(ctx.upperlimcom()) {}
};

void expect_same(const State& got, const State& want) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.value), std::bit_cast<std::uint64_t>(want.value))
      << got.value << " against " << want.value;
  EXPECT_EQ(got.iflag, want.iflag);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.mmax, want.mmax);
  EXPECT_EQ(got.ncalls, want.ncalls);
  for (std::size_t m = 0; m < 10; ++m) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.cvals[m]),
              std::bit_cast<std::uint64_t>(want.cvals[m]))
        << "Cvals(" << m << ")";
  }
  ASSERT_EQ(got.f.size(), want.f.size());
  for (std::size_t m = 0; m < got.f.size(); ++m) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.f[m]), std::bit_cast<std::uint64_t>(want.f[m]))
        << "f(" << m << ")";
  }
  EXPECT_EQ(got.ulc.Endpoints, want.ulc.Endpoints);
  EXPECT_EQ(got.ulc.ExtraRoots[0], want.ulc.ExtraRoots[0]);
  EXPECT_EQ(got.ulc.ExtraRoots[1], want.ulc.ExtraRoots[1]);
}

class ZeroIntervals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = new PreloadedTables(
        LoadedTables::load(std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data"));
  }
  static void TearDownTestSuite() { delete tables_; }
  static PreloadedTables* tables_;

  // upper_limit, then fup at a grid of mu around 12 and 54.5, in a context
  // that leaves intervals out (known) or not.
  static std::vector<State> run(const Case& c, int64_t ifmin, bool known, unsigned threads,
                                bool with_limit, int64_t& conf_calls) {
    Counted counted(*tables_, known);
    SolverOptions options;
    options.threads = threads;
    SolverContext ctx(counted, options);
    const auto n = static_cast<int64_t>(c.fc.size()) - 2;
    std::vector<State> out;
    std::vector<double> fc = c.fc, fb = c.fb.empty() ? std::vector<double>(c.fc.size()) : c.fb;
    if (with_limit) {
      ctx.fupcom().Cvals.fill(-1);
      int64_t iflag = 0;
      const double limit = ctx.upper_limit(0.9, ifmin, n, fc, c.muB, fb, iflag);
      out.emplace_back(limit, iflag, ctx);
    } else {
      gaps::max_gaps(fc, std::span<double>(ctx.fupcom().f).first(static_cast<std::size_t>(n + 1)));
    }
    ctx.load_case(0.9, ifmin, n, fc, c.muB, fb);
    for (const double mu : {0.5, 1.0, 2.3, 5.0, 9.55, 12.0, std::nextafter(12.0, 13.0), 30.0, 54.5,
                            std::nextafter(54.5, 55.0), 100.0, 1000.0}) {
      ctx.fupcom().Cvals.fill(-1);
      const double value = ctx.fup(mu, 2);
      out.emplace_back(value, 0, ctx);
    }
    conf_calls = counted.conf_calls;
    return out;
  }
};
PreloadedTables* ZeroIntervals::tables_ = nullptr;

TEST_F(ZeroIntervals, SameAsEvaluatingEveryInterval) {
  const int64_t n = 1200;
  int64_t left_out = 0, all = 0;
  for (const Case& c : cases(n)) {
    for (int64_t ifmin = 1; ifmin <= 3; ++ifmin) {
      SCOPED_TRACE(c.label + ", Ifmin " + std::to_string(ifmin));
      int64_t fast_calls = 0, plain_calls = 0;
      const auto fast = run(c, ifmin, true, 1, true, fast_calls);
      const auto plain = run(c, ifmin, false, 1, true, plain_calls);
      for (std::size_t k = 0; k < fast.size(); ++k) {
        SCOPED_TRACE(k == 0 ? std::string("the limit") : "fup call " + std::to_string(k));
        expect_same(fast[k], plain[k]);
      }
      left_out += plain_calls - fast_calls;
      all += plain_calls;
    }
  }
  // Most intervals of these scans lie beyond the zero shape.
  EXPECT_GT(left_out, all / 2);
}

// On a pool the intervals are scanned in runs unless few are left to evaluate.
TEST_F(ZeroIntervals, SameOnAPool) {
  const int64_t n = 2500;
  for (const Case& c : cases(n)) {
    SCOPED_TRACE(c.label);
    int64_t calls = 0;
    const auto plain = run(c, 1, false, 1, false, calls);
    for (const bool known : {true, false}) {
      const auto pooled = run(c, 1, known, 4, false, calls);
      for (std::size_t k = 0; k < plain.size(); ++k) {
        SCOPED_TRACE("fup call " + std::to_string(k) + (known ? "" : ", every interval"));
        expect_same(pooled[k], plain[k]);
      }
    }
  }
}

// The promise itself, on the tables: from zero_confidence_from on every
// interval short of the whole range gets +0, without status 2.
TEST_F(ZeroIntervals, ConfidenceIsZeroFromThereOn) {
  for (const double mu : {1e-3, 0.5, 1.0, 2.3, 9.55, 12.0, 30.0, 54.5, 54.6, 300.0}) {
    const int64_t from = zero_confidence_from(*tables_, mu);
    SCOPED_TRACE("mu = " + std::to_string(mu) + ", from m = " + std::to_string(from));
    ASSERT_LE(from, 2000);
    for (int64_t m = from; m <= kMaxEvents; m += m < from + 3000 ? 1 : 997) {
      for (const double f : {-0.5, 0.0, 1e-300, 0.3, 0.999, std::nextafter(1.0, 0.0)}) {
        int64_t status = -1;
        const double c = tables_->conf_lev_new(m, f * mu, mu, status);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(c), 0u) << "m = " << m << ", f = " << f;
        ASSERT_TRUE(status == 0 || status == 1) << status;
      }
    }
  }
  Counted stand_in(*tables_, false);
  EXPECT_EQ(zero_confidence_from(stand_in, 9.55), std::numeric_limits<int64_t>::max());
  for (const double mu : {0.0, -1.0, std::nan("")}) {
    EXPECT_EQ(zero_confidence_from(*tables_, mu), std::numeric_limits<int64_t>::max());
  }
}

}  // namespace
}  // namespace gaplimit::solver
