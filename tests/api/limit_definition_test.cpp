// The public limit is the largest total the data do not exclude: it never
// falls when an event is added, it does not depend on how the root path's
// bracket happens to lie, and it is the batch program's answer bit for bit
// wherever fup crosses zero once.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "coverage/missed_runs.h"
#include "gaplimit/api/internal.h"
#include "gaplimit/gaplimit.h"
#include "gaplimit/solver/covering_limit.h"
#include "gaplimit/solver/interval_scan.h"
#include "gaplimit/solver/solver_context.h"

namespace gaplimit {
namespace {

namespace fs = std::filesystem;

const Tables& data_tables() {
  static const Tables t = Tables::load(fs::path(GAPLIMIT_SOURCE_DIR) / "data");
  return t;
}

Options with_data() {
  Options o;
  o.tables = data_tables();
  o.threads = 1;
  return o;
}

std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

// The root finder's tolerance at mu.
double tolerance(double mu) {
  return 2 * solver::kEps * (std::fabs(mu) + 1);
}

std::vector<double> sorted_uniforms(std::mt19937_64& g, std::size_t n) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> x(n);
  for (double& v : x) v = u(g);
  std::sort(x.begin(), x.end());
  return x;
}

// fup's crossings between A and B on a grid of 0.01, from a context loaded
// with the case (no background).
int sign_changes(const std::vector<double>& events, double cl) {
  solver::PreloadedTables access(data_tables().loaded().tables);
  solver::SolverContext context(access);
  std::vector<double> fc = {0};
  fc.insert(fc.end(), events.begin(), events.end());
  fc.push_back(1);
  const auto n = static_cast<std::int64_t>(events.size());
  solver::CoveringOptions o;
  o.reference = std::nullopt;
  const solver::CoveringCase c{cl, 1, n, fc, 0, fc};
  solver::covering_limit(context, c, nullptr, o);  // loads the case into fupcom
  const double A = std::log(1 / (1 - cl));
  const double B = 4 * std::sqrt(static_cast<double>(n)) + static_cast<double>(n) + 5;
  int changes = 0;
  double before = context.fup(A, 1);
  for (int k = 1; A + 0.01 * k <= B; ++k) {
    const double now = context.fup(A + 0.01 * k, 1);
    if ((before > 0) != (now > 0)) ++changes;
    before = now;
  }
  return changes;
}

// The sets from the report of a limit that fell when an event was added. The
// first: fup crosses zero once near 7.73. An eighth event at 0.8204, outside
// the empty interval that sets the limit, leaves fup crossing near 7.44, 7.56
// and 7.73; the root path's bracket led it to 7.4331.
TEST(LimitDefinition, AnEventOutsideTheDecidingIntervalDoesNotLowerTheLimit) {
  const std::vector<double> seven = {0.1605, 0.1784, 0.2084, 0.2241, 0.7946, 0.8485, 0.9325};
  std::vector<double> eight = seven;
  eight.push_back(0.8204);
  std::sort(eight.begin(), eight.end());
  const Result a = upper_limit(seven, with_data());
  const Result b = upper_limit(eight, with_data());
  EXPECT_NEAR(a.mu, 7.7276, 1e-4);
  EXPECT_FALSE(a.root_path_differs);
  EXPECT_GE(b.mu, a.mu - tolerance(a.mu));
  EXPECT_NEAR(b.mu, 7.7276, 1e-3);
  EXPECT_TRUE(b.root_path_differs);
  EXPECT_NEAR(b.root_path_mu, 7.4331, 1e-4);
  ASSERT_FALSE(b.further_roots.empty());
  EXPECT_EQ(bits(b.further_roots.back()), bits(b.root_path_mu));
  EXPECT_EQ(b.status, 0);  // the status word keeps its meanings
  EXPECT_NE(brief_report(b).find("root path gives 7.43306"), std::string::npos) << brief_report(b);
}

// Four events and a falling known background of 5: the background alone is
// excluded, larger totals are not. The words say both, and the limit is not 0.
TEST(LimitDefinition, BackgroundAloneExcludedBesideALimit) {
  Options o = with_data();
  o.background = Background{
      5.0, {0.7378377872921602, 0.9562672548360985, 0.9865611770971987, 0.9972167084308109}};
  const Result r = upper_limit(std::vector<double>{0.13386640674676745, 0.3128665910467658,
                                                   0.4306280204141778, 0.5867985714381407},
                               o);
  EXPECT_GT(r.mu, 1);
  EXPECT_TRUE(r.background_excluded);
  EXPECT_FALSE(r.all_totals_excluded);
  EXPECT_EQ(r.status & 192, 0);
  EXPECT_EQ(r.root_path_mu, 0.0);  // the root path stops at the background
  EXPECT_TRUE(r.root_path_differs);
  EXPECT_TRUE(r.further_roots.empty());  // its 0 is no crossing
  const std::vector<std::string> lines = status_report(r);
  const auto has = [&](const std::string& words) {
    return std::find(lines.begin(), lines.end(), words) != lines.end();
  };
  EXPECT_TRUE(has("  192    every total from the background up excluded (the limit is 0): no"));
  EXPECT_TRUE(has("         background alone excluded: yes"));
  EXPECT_NE(brief_report(r).find("the background alone is excluded, larger totals are not"),
            std::string::npos);
}

// 48 sorted uniforms (numpy default_rng(280).random(48)): fup jumps below 0
// at mu = 54.5 and totals up to 58 are not excluded; the root path stopped
// below 54.5 once 1.0 was appended.
TEST(LimitDefinition, TotalsAboveTheSwitchAt54_5AreLookedAt) {
  const std::vector<double> x = {
      0.011687188055047648, 0.01945776390911158, 0.027785338521906344, 0.03129638559412229,
      0.05516319155428007,  0.05973598982214112, 0.0730640375307613,   0.07508104749974076,
      0.08506794695594389,  0.11349484380740893, 0.15137734557014992,  0.17554469366590442,
      0.21073297596347063,  0.24520636354767744, 0.24954861732121725,  0.270436669018182,
      0.31875157860705783,  0.32992890786979523, 0.3320176277745971,   0.33405588565416144,
      0.33979811902228074,  0.3487110148914564,  0.35649822363853023,  0.4150428655065205,
      0.4264107601156417,   0.4333335248165546,  0.43472999366165,     0.5318317803078759,
      0.5568263490745027,   0.6475390461222703,  0.6502409465837118,   0.6633108963199839,
      0.7167672054975343,   0.7228931567439019,  0.7281135570904317,   0.7418678051809673,
      0.7443993130964097,   0.7692576146830523,  0.7700247230789955,   0.7795446941424683,
      0.812976156971205,    0.8341705142730793,  0.835912512079225,    0.8382767899924191,
      0.8793700812746179,   0.9041820326872225,  0.9351103387773956,   0.9975579903434202};
  std::vector<double> with_one = x;
  with_one.push_back(1.0);
  const Result a = upper_limit(x, with_data());
  const Result b = upper_limit(with_one, with_data());
  EXPECT_NEAR(a.mu, 57.99, 0.01);
  EXPECT_NEAR(b.root_path_mu, 54.21, 0.01);
  EXPECT_TRUE(b.root_path_differs);
  EXPECT_GE(b.mu, a.mu - tolerance(a.mu));
  EXPECT_GT(b.mu, 54.5);
}

// One more event, anywhere, never lowers the limit beyond the root tolerance:
// seeded sets of 1 to 54 events, half of them 38 to 54 (where totals above
// 54.5 matter), at CL 0.9 and 0.95.
TEST(LimitDefinition, OneMoreEventNeverLowersTheLimit) {
  std::mt19937_64 g(20261221);
  std::uniform_int_distribution<int> small(1, 37), large(38, 54);
  std::uniform_real_distribution<double> u(0, 1);
  int differs = 0;
  for (int trial = 0; trial < 240; ++trial) {
    const auto n = static_cast<std::size_t>(trial % 2 ? large(g) : small(g));
    const std::vector<double> x = sorted_uniforms(g, n);
    std::vector<double> more = x;
    more.push_back(u(g));
    std::sort(more.begin(), more.end());
    Options o = with_data();
    o.cl = trial % 3 == 0 ? 0.95 : 0.9;
    const Result a = upper_limit(x, o);
    const Result b = upper_limit(more, o);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " N " << n << " CL " << o.cl);
    EXPECT_GE(b.mu, a.mu - tolerance(a.mu))
        << "root path " << a.root_path_mu << " then " << b.root_path_mu;
    differs += a.root_path_differs + b.root_path_differs;
  }
  // The construction is put to work: some root paths stop at a lower crossing.
  EXPECT_GT(differs, 0);
}

// Where fup crosses zero once between A and B, the limit is the batch
// program's, bit for bit (the root path's, below 55 events).
TEST(LimitDefinition, ASingleCrossingGivesTheRootPathsLimitBitForBit) {
  std::mt19937_64 g(42);
  int single = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const auto n = static_cast<std::size_t>(1 + trial % 40);
    const std::vector<double> x = sorted_uniforms(g, n);
    if (sign_changes(x, 0.9) != 1) continue;
    ++single;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " N " << n);
    const Result r = upper_limit(x, with_data());
    EXPECT_FALSE(r.root_path_differs);
    EXPECT_EQ(bits(r.mu), bits(r.root_path_mu));
  }
  EXPECT_GE(single, 20);
}

// The search over the case UpperLim has just loaded (its gaps, or with a
// background its copies of the positions, read in place) is the search over
// a case loaded afresh, bit for bit.
TEST(LimitDefinition, TheCaseUpperLimLoadedIsReadInPlace) {
  solver::PreloadedTables access(data_tables().loaded().tables);
  std::mt19937_64 g(7);
  int compared = 0;
  for (int trial = 0; trial < 24; ++trial) {
    const auto n = static_cast<std::size_t>(1 + (trial * 7) % 60);
    const double mub = trial % 2 ? 3.0 : 0.0;
    std::vector<double> fc = {0};
    const std::vector<double> x = sorted_uniforms(g, n);
    fc.insert(fc.end(), x.begin(), x.end());
    fc.push_back(1);
    std::vector<double> fb = {0};
    for (const double v : x) fb.push_back(v * v);
    fb.push_back(1);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " N " << n << " muB " << mub);
    solver::SolverContext loaded(access);
    const solver::SupremumLimit s =
        solver::supremum_limit(loaded, 0.9, 1, static_cast<std::int64_t>(n), fc, mub, fb);
    solver::SolverContext fresh(access);
    solver::CoveringOptions o;
    if ((s.root_path_status & 192) != 0) continue;  // UpperLim gave no root: no reference
    ++compared;
    o.reference = s.root_path_limit + mub;
    o.reference_is_root = !loaded.last_from_iteration();
    // The interval the root path ended at, which supremum_limit hands on as
    // the walk's first candidate (the walk, and so the last bits, follow it).
    {
      solver::SolverContext root_path(access);
      std::vector<double> fc2 = fc, fb2 = fb;
      std::int64_t iflag = 0;
      root_path.upper_limit(0.9, 1, static_cast<std::int64_t>(n), fc2, mub, fb2, iflag);
      const std::int64_t mmax = root_path.fupcom().mmax;
      if (mmax >= 0 && mmax <= static_cast<std::int64_t>(n)) o.candidate = mmax;
    }
    const solver::CoveringCase c{0.9, 1, static_cast<std::int64_t>(n), fc, mub, mub ? fb : fc};
    const solver::CoveringLimit again = solver::covering_limit(fresh, c, nullptr, o);
    EXPECT_EQ(bits(again.limit), bits(s.search.limit));
    EXPECT_EQ(again.reference_kept, s.search.reference_kept);
    EXPECT_EQ(again.background_excluded, s.search.background_excluded);
  }
  EXPECT_GE(compared, 20);
}

// Data sets in which the search before the walk over ranges left a run of
// allowed totals at least the tolerance wide above the limit, found by
// gaplimit-missed-runs (seed 7; set, CL, Ifmin, background): iterations'
// answers kept 0.01 to 0.03 below their crossing (N 60 to 169), runs of 0.001
// to 0.012 between grid totals (N 1, 6, 54), and one with a known background.
// A fine scan of fup above each limit (at half the tolerance 1e-4 (1 + limit),
// each allowed total found measured at a tenth of that) finds no run as wide
// as the tolerance.
TEST(LimitDefinition, NoRunOfAllowedTotalsAsWideAsTheToleranceIsLeft) {
  struct Missed {
    std::uint64_t set;
    double cl;
    std::int64_t ifmin;
    bool background;
  };
  const Missed cases[] = {{5, 0.9, 1, false},   {38, 0.9, 1, false},  {61, 0.9, 1, false},
                          {772, 0.9, 1, false}, {44, 0.95, 4, false}, {1196, 0.95, 4, false},
                          {5, 0.8, 2, false},   {351, 0.8, 2, false}, {772, 0.9, 1, true}};
  solver::PreloadedTables access(data_tables().loaded().tables);
  for (const Missed& m : cases) {
    const coverage::DataSet d = coverage::data_set(7, m.set, m.background);
    SCOPED_TRACE(::testing::Message() << "set " << m.set << " N " << d.n << " CL " << m.cl
                                      << " Ifmin " << m.ifmin << " muB " << d.mub);
    solver::SolverContext context(access);
    std::vector<double> fc = d.fc, fb = d.fb;
    const solver::SupremumLimit r =
        solver::supremum_limit(context, m.cl, m.ifmin, d.n, fc, d.mub, fb);
    solver::SolverContext scanner(access);
    std::vector<double> fc2 = d.fc, fb2 = d.fb;
    std::int64_t iflag = 0;
    scanner.upper_limit(m.cl, m.ifmin, d.n, fc2, d.mub, fb2, iflag);
    scanner.load_case(m.cl, m.ifmin, d.n, fc2, d.mub, fb2, true);
    const double total = r.limit + d.mub;
    const double tol = 1e-4 * (1 + r.limit);
    const auto [a, b] = solver::root_bracket(m.cl, d.n, d.mub);
    const coverage::AllowedRun run = coverage::first_allowed_run(
        scanner, std::max(total, a) + tol, std::max(a, b) + 1, tol / 2, total);
    if (run.found) {
      EXPECT_LT(run.width(), tol) << "allowed from " << run.lo << " to " << run.hi
                                  << " above the limit " << r.limit;
    }
  }
}

// Events at an end, ties and skewed sets keep the search's shortcuts: fup's
// scan is known to reach every interval short of those that must span an
// event within 1e-9 of 0 or 1, so ranges are still shown excluded by one
// interval, and the search needs about as many whole evaluations of fup as
// for a uniform set (before, one such event made it evaluate every grid
// total). 2,000 events, without and with a known background.
TEST(LimitDefinition, EventsAtTheEndsKeepTheShortcuts) {
  solver::PreloadedTables access(data_tables().loaded().tables);
  std::mt19937_64 g(3);
  const std::vector<double> uniform = sorted_uniforms(g, 2000);
  std::vector<double> ends = uniform, ties = uniform, skewed = uniform;
  ends.front() = 0;
  ends.back() = 1;
  for (double& x : ties) x = std::round(x * 1000) / 1000;
  for (double& x : skewed) x = std::pow(x, 5.6);
  std::sort(skewed.begin(), skewed.end());
  for (const double mub : {0.0, 200.0}) {
    std::int64_t base = 0;
    const std::vector<const std::vector<double>*> sets = {&uniform, &ends, &ties, &skewed};
    for (std::size_t k = 0; k < sets.size(); ++k) {
      const std::vector<double>* x = sets[k];
      SCOPED_TRACE(::testing::Message() << "set " << k << " muB " << mub);
      std::vector<double> fc = {0};
      fc.insert(fc.end(), x->begin(), x->end());
      fc.push_back(1);
      std::vector<double> fb = {0};
      fb.insert(fb.end(), uniform.begin(), uniform.end());
      fb.push_back(1);
      solver::SolverContext context(access);
      const solver::SupremumLimit r =
          solver::supremum_limit(context, 0.9, 1, 2000, fc, mub, mub > 0 ? fb : fc);
      EXPECT_GT(r.search.bounded, 0);
      if (x == &uniform) base = r.search.evaluations;
      EXPECT_LE(r.search.evaluations, base + 8);
    }
  }
}

// Ranges of totals excluded at once by the bounds of the tables leave the
// limit where the walk over single totals a tolerance apart finds it: limits
// within twice the tolerance of each other (the same bits where both keep the
// reference), the same found and failure. With UpperLim's answer as the reference and without one;
// sets of 40 to 700 events (totals above 54.5), uniform or with a cluster, at
// several levels and Ifmin.
TEST(LimitDefinition, RunsExcludedByTableBoundsChangeNothing) {
  solver::PreloadedTables access(data_tables().loaded().tables);
  std::mt19937_64 g(29);
  std::uniform_real_distribution<double> u(0, 1);
  std::int64_t bounded = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const auto n = static_cast<std::int64_t>(40 + (trial * 97) % 660);
    std::vector<double> x = sorted_uniforms(g, static_cast<std::size_t>(n));
    if (trial % 3 == 0) {
      for (std::size_t i = 0; i < x.size(); i += 2) x[i] = 0.3 + 0.1 * u(g);
      std::sort(x.begin(), x.end());
    }
    std::vector<double> fc = {0};
    fc.insert(fc.end(), x.begin(), x.end());
    fc.push_back(1);
    const double cl = trial % 4 == 0 ? 0.95 : trial % 4 == 1 ? 0.99 : 0.9;
    const std::int64_t ifmin = 1 + trial % 4;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " N " << n);
    for (const bool with_reference : {true, false}) {
      solver::CoveringLimit runs, each;
      for (const bool range_bounds : {true, false}) {
        solver::SolverContext context(access);
        solver::CoveringOptions o;
        o.range_bounds = range_bounds;
        solver::CoveringLimit& r = range_bounds ? runs : each;
        if (with_reference) {
          std::vector<double> copy = fc;
          const solver::SupremumLimit s =
              solver::supremum_limit(context, cl, ifmin, n, copy, 0, copy, nullptr, o);
          r = s.search;
        } else {
          const solver::CoveringCase c{cl, ifmin, n, fc, 0, fc};
          r = solver::covering_limit(context, c, nullptr, o);
        }
      }
      EXPECT_EQ(each.bounded, 0);
      bounded += runs.bounded;
      // Each walk leaves runs narrower than t, and the root finder that ends
      // it has the tolerance t.
      EXPECT_NEAR(runs.limit, each.limit, 2 * runs.tolerance);
      EXPECT_EQ(runs.found, each.found);
      EXPECT_EQ(runs.root_failed, each.root_failed);
      if (runs.reference_kept && each.reference_kept) {
        EXPECT_EQ(bits(runs.limit), bits(each.limit));
      }
    }
  }
  EXPECT_GT(bounded, 200);
}

// Above its top the search looks at nothing: the top is B = 4 sqrt(N) + N + 5
// (or one step above A), moved up as A + 2 (B - A) until the interval holding
// all events excludes it, and from there that interval excludes every total,
// for every level, Ifmin and N looked at, up to 10 times the top.
TEST(LimitDefinition, EveryTotalAboveTheTopIsExcludedByAllEvents) {
  solver::PreloadedTables tables(data_tables().loaded().tables);
  for (const double cl : {0.8, 0.85, 0.9, 0.95, 0.99, 0.995}) {
    const double A = std::log(1 / (1 - cl));
    for (std::int64_t ifmin = 1; ifmin <= 7; ++ifmin) {
      for (const std::int64_t n : {0, 1, 2, 5, 10, 20, 30, 40, 50, 54, 55, 60, 100, 1000, 10000}) {
        const auto excluded = [&](double mu) {
          std::int64_t status = 0;
          const double c = solver::interval_confidence(tables, n, 1.0, mu, solver::kMuCut, status);
          return c - tables.critical_value(cl, ifmin, mu) > 1e-9;
        };
        double top =
            std::max(4 * std::sqrt(static_cast<double>(n)) + static_cast<double>(n) + 5, A + 0.05);
        while (!excluded(top)) top = A + 2 * (top - A);
        for (double mu = top; mu <= 10 * top; mu *= 1.003) {
          ASSERT_TRUE(excluded(mu))
              << "CL " << cl << " Ifmin " << ifmin << " N " << n << " mu " << mu << " top " << top;
        }
      }
    }
  }
}

}  // namespace
}  // namespace gaplimit
