// Limits with a known background on the tables in data/: the gaps that every
// call of fup hands to the tables are those of the one-m kernel at that call's
// w = muB / mu, whatever serves them (the blocked kernel, its threads, the
// envelope of the later calls), and the results do not depend on the thread
// count.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/solver/solver_context.h"
#include "tests/solver/fixture_tables.h"

namespace gaplimit::solver {
namespace {

namespace fs = std::filesystem;
using gaplimit::testing::sorted_uniform;

// The tables in data/, with every fup call's gaps written down.
class Recording final : public TableAccess {
 public:
  explicit Recording(const LoadedTables& t) : inner_(t) {}
  struct Gap {
    double mu;
    std::int64_t m;
    double f;  // f(m), or f(m) mu for ConfLevNew
    bool times_mu;
  };
  std::vector<Gap> gaps;
  std::vector<double> mus;

  double critical_value(double cl, std::int64_t ifmin, double mu) override {
    mus.push_back(mu);
    next_m_ = 0;
    return inner_.critical_value(cl, ifmin, mu);
  }
  double y_vs_clf(double cl, double f, std::int64_t& status) override {
    return inner_.y_vs_clf(cl, f, status);
  }
  double conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) override {
    gaps.push_back({mu, m, x, true});
    next_m_ = m + 1;
    return inner_.conf_lev_new(m, x, mu, status);
  }
  double cinf(double y, double f, std::int64_t& status) override {
    // fup evaluates m = 0, 1, ... in turn, and with fmin 0 skips none whose
    // gap is above 0 (all here).
    gaps.push_back({mus.back(), next_m_++, f, false});
    return inner_.cinf(y, f, status);
  }

 private:
  PreloadedTables inner_;
  std::int64_t next_m_ = 0;
};

bool have_tables() {
  const fs::path data = fs::path(GAPLIMIT_SOURCE_DIR) / "data";
  for (const char* name : {"CMaxf.txt", "CMaxfLow.txt", "CMaxflowNew.txt", "y_vs_CLf.txt",
                           "CLtable.txt", "CLtableNew.txt", "ymintable.txt"}) {
    if (!fs::exists(data / name)) return false;
  }
  return true;
}

struct Outcome {
  double limit;
  std::int64_t iflag;
  std::array<std::int64_t, 2> endpoints;
  std::int64_t mmax;
  std::vector<double> f;
  bool operator==(const Outcome&) const = default;
};

TEST(BackgroundLimits, GapsOfEveryCallAreTheKernelsOnAnyThreadCount) {
  if (!have_tables()) GTEST_SKIP() << "data/ lacks a table";
  const LoadedTables tables = LoadedTables::load(fs::path(GAPLIMIT_SOURCE_DIR) / "data");
  struct Case {
    std::int64_t n;
    double muB;
  };
  for (const Case c : {Case{3000, 3.0}, Case{400, 0.7}, Case{40, 2.0}}) {
    const std::vector<double> fc0 = sorted_uniform(c.n, 11), fb0 = sorted_uniform(c.n, 12);
    std::vector<Outcome> outcomes;
    for (const unsigned threads : {1u, 4u, 0u}) {
      SCOPED_TRACE(::testing::Message() << "N = " << c.n << ", threads " << threads);
      Recording rec(tables);
      SolverOptions options;
      options.threads = threads;
      SolverContext ctx(rec, options);
      std::vector<double> fc = fc0, fb = fb0;
      std::int64_t iflag = 0;
      const double limit = ctx.upper_limit(0.9, 1, c.n, fc, c.muB, fb, iflag);
      ASSERT_GT(rec.mus.size(), 5u);
      for (const Recording::Gap& g : rec.gaps) {
        const double want = gaps::max_gap_weighted(fc, fb, g.m, c.muB / g.mu);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(g.f),
                  std::bit_cast<std::uint64_t>(g.times_mu ? want * g.mu : want))
            << "mu = " << g.mu << ", m = " << g.m;
      }
      const auto& com = ctx.fupcom();
      outcomes.push_back({limit, iflag, ctx.upperlimcom().Endpoints, com.mmax,
                          std::vector<double>(com.f.begin(), com.f.begin() + c.n + 1)});
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    EXPECT_EQ(outcomes[0], outcomes[2]);
  }
}

}  // namespace
}  // namespace gaplimit::solver
