// The public API <gaplimit/gaplimit.h>: every bad argument refused with its
// name, index and value; limits bit for bit those of UpperLim and of
// solver::SolverContext on the same case; many threads at once give the
// serial results; the tables and their errors.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gaplimit/api/internal.h"
#include "gaplimit/gaplimit.h"
#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/solver/covering_limit.h"
#include "gaplimit/solver/solver_context.h"
#include "gaplimit/solver/upper_lim.h"
#include "tests/support/temp_dir.h"

namespace gaplimit {
namespace {

namespace fs = std::filesystem;
using std::int64_t;

// The tests read the tables of the source tree, so a limit here does not depend on GAPLIMIT_DATA
// or the working directory unless a test changes them itself.
const fs::path kData = fs::path(GAPLIMIT_SOURCE_DIR) / "data";

// The tables are read on the first call and shared by all later ones. The language makes this
// initialisation safe when threads meet in it, and a load that throws surfaces in the test that
// asked for it instead of before main.
const Tables& data_tables() {
  static const Tables t = Tables::load(kData);
  return t;
}

// Replaces only the tables; whatever else the caller set in o is kept.
Options with_data(Options o = {}) {
  o.tables = data_tables();
  return o;
}

// Comparing bit patterns is stricter than == on doubles: 0.0 and -0.0 differ, and a NaN equals a
// NaN of the same bits.
std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

// ---------------------------------------------------------------- arguments

struct BadCase {
  const char* what;
  std::vector<double> positions;
  // Left empty when the fault lies in the positions. Calling an empty std::function throws, so the
  // test checks it before the call.
  std::function<void(Options&)> change;
  std::vector<std::string> message;  // each must appear in the message
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each row breaks one rule and keeps the others, so that the message can be tied to that rule.
// When adding a row with a background, give it one fraction per event unless the length is what is
// being tested.
std::vector<BadCase> bad_cases() {
  return {
      {"position not a number", {0.1, kNaN, 0.3}, {}, {"positions[1]", "nan", "not finite"}},
      {"position infinite", {0.1, 0.2, kInf}, {}, {"positions[2]", "inf", "not finite"}},
      {"position below 0", {-0.25, 0.5}, {}, {"positions[0]", "-0.25", "[0, 1]"}},
      {"position above 1", {0.5, 1.5}, {}, {"positions[1]", "1.5", "[0, 1]"}},
      {"positions descending",
       {0.1, 0.5, 0.25},
       {},
       {"positions[2]", "0.25", "positions[1]", "0.5", "ascending"}},
      {"CL below range",
       {0.5},
       [](Options& o) { o.cl = 0.79; },
       {"options.cl", "0.79", "[0.8, 0.995]"}},
      {"CL above range", {0.5}, [](Options& o) { o.cl = 0.996; }, {"options.cl", "0.996"}},
      {"CL not a number", {0.5}, [](Options& o) { o.cl = kNaN; }, {"options.cl", "nan"}},
      {"ifmin 0", {0.5}, [](Options& o) { o.ifmin = 0; }, {"options.ifmin", "= 0", "1..7"}},
      {"ifmin 8", {0.5}, [](Options& o) { o.ifmin = 8; }, {"options.ifmin", "= 8"}},
      {"too many events", std::vector<double>(150000, 0.5), {}, {"positions", "150000", "149999"}},
      {"background negative",
       {0.5},
       [](Options& o) {
         // One fraction for one event: the length is right, so only the sign of the expected count
         // can be refused.
         o.background = Background{-1, {0.5}};
       },
       {"options.background->expected", "-1", "negative"}},
      {"background infinite",
       {0.5},
       [](Options& o) {
         o.background = Background{kInf, {0.5}};
       },
       {"options.background->expected", "inf", "not finite"}},
      {"background not a number",
       {0.5},
       [](Options& o) {
         o.background = Background{kNaN, {0.5}};
       },
       {"options.background->expected", "nan"}},
      {"fractions too short",
       {0.2, 0.5},
       [](Options& o) {
         o.background = Background{1, {0.5}};
       },
       {"options.background->fractions", "1 values for 2 events"}},
      {"fractions too long",
       {0.5},
       [](Options& o) {
         o.background = Background{1, {0.1, 0.5}};
       },
       {"options.background->fractions", "2 values for 1 events"}},
      {"fractions descending",
       {0.2, 0.5, 0.7},
       [](Options& o) {
         // Three fractions for three events, all within [0, 1]; only the step from 0.6 down to 0.4
         // at index 2 is wrong.
         o.background = Background{1, {0.3, 0.6, 0.4}};
       },
       {"options.background->fractions[2]", "0.4", "fractions[1]", "0.6", "ascending"}},
      {"fraction above 1",
       {0.2, 0.5},
       [](Options& o) {
         // 0.3 then 2 is ascending and of the right length, which leaves the range as the only
         // broken rule.
         o.background = Background{1, {0.3, 2}};
       },
       {"options.background->fractions[1]", "2", "[0, 1]"}},
      {"fraction not a number",
       {0.2, 0.5},
       [](Options& o) {
         o.background = Background{1, {kNaN, 0.5}};
       },
       {"options.background->fractions[0]", "nan"}},
  };
}

// A refusal has to be an InvalidArgument and nothing else: both output streams are captured and
// must stay empty. The parts of the message are searched for separately, so their order and the
// wording between them may change freely.
TEST(ApiArguments, EachBadArgumentIsRefusedByName) {
  for (const BadCase& c : bad_cases()) {
    SCOPED_TRACE(c.what);
    Options o = with_data();
    if (c.change) c.change(o);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::string message;
    try {
      upper_limit(c.positions, o);
      // ADD_FAILURE lets the test go on, where FAIL would return with both captures still open and
      // the next capture would abort the program. The message then stays empty, so the searches
      // below fail as well.
      ADD_FAILURE() << "no exception";
    } catch (const InvalidArgument& e) {
      message = e.what();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const std::string& part : c.message) {
      EXPECT_NE(message.find(part), std::string::npos) << "'" << part << "' not in: " << message;
    }
  }
}

TEST(ApiArguments, InvalidArgumentIsAnInvalidArgument) {
  Options o = with_data();
  o.cl = 0.5;
  // EXPECT_THROW accepts derived types, so this holds as long as InvalidArgument derives from
  // std::invalid_argument and callers can catch the standard type.
  EXPECT_THROW(upper_limit(std::vector<double>{0.5}, o), std::invalid_argument);
}

// Counterpart of the refused rows: both ends of the CL and ifmin ranges are tried in all four
// combinations, without and with a background.
TEST(ApiArguments, LimitsOfTheRangesAreAccepted) {
  const std::vector<double> p = {0, 0.25, 0.25, 1};  // the ends and a tie
  for (const double cl : {0.8, 0.995}) {
    for (const int ifmin : {1, 7}) {
      Options o = with_data();
      o.cl = cl;
      o.ifmin = ifmin;
      EXPECT_NO_THROW(upper_limit(p, o));
      o.background = Background{0, {0, 0.5, 0.5, 1}};
      EXPECT_NO_THROW(upper_limit(p, o));
    }
  }
  // The largest accepted count; bad_cases() has the row with one event more. All positions are
  // equal, so ties are accepted at any length.
  EXPECT_NO_THROW(upper_limit(std::vector<double>(149999, 0.5), with_data()));
}

TEST(ApiArguments, UpperLimitsNamesTheCase) {
  // The first two cases are valid. The third descends at its index 1, so the message must carry
  // the index of the case in front of the index of the position.
  const std::vector<std::vector<double>> cases = {{0.1, 0.2}, {0.3}, {0.5, 0.4}};
  try {
    upper_limits(cases, with_data());
    FAIL() << "no exception";
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("cases[2]: positions[1] = 0.4"), std::string::npos)
        << e.what();
  }
}

// The example: 12 events that are not in order used to give a limit
// far too low with no sign of trouble. Now they are refused; in order, they
// give UpperLim's limit.
// A caller's stop flag (the Python module's, on Ctrl-C) ends one limit
// between the steps of its root search, with or without a background, on
// one thread or many; the same limit without it is untouched.
TEST(ApiInterrupt, AStopFlagEndsOneLimitBetweenItsSteps) {
  // Evenly spaced midpoints, from 0.5 / 5000 = 0.0001 to 4999.5 / 5000 = 0.9999: ascending and
  // inside [0, 1] without a sort.
  std::vector<double> events(5000);
  for (std::size_t i = 0; i < events.size(); ++i) {
    events[i] = (static_cast<double>(i) + 0.5) / static_cast<double>(events.size());
  }
  for (const unsigned threads : {1u, 4u}) {
    Options o = with_data();
    o.threads = threads;
    const Result free = upper_limit(events, o);
    // Set before the call, so the limit has to end at the first place where the flag is looked at.
    // It is declared outside both blocks to outlive the scopes that hold its address.
    std::atomic<bool> stop{true};
    {
      const parallel::StopScope scope(&stop);
      EXPECT_THROW(upper_limit(events, o), parallel::Interrupted) << threads;
      Options known = o;
      // The events double as their own fractions: same count, ascending and within [0, 1], so the
      // call gets past the argument checks and reaches the interruptible work.
      known.background = Background{100, std::vector<double>(events)};
      EXPECT_THROW(upper_limit(events, known), parallel::Interrupted) << threads;
    }
    stop = false;
    {
      const parallel::StopScope scope(&stop);
      // A flag that is registered but clear must leave the limit as it was without one.
      EXPECT_EQ(upper_limit(events, o).mu, free.mu) << threads;
    }
  }
}

TEST(ApiArguments, TwelveUnsortedEventsAreRefused) {
  const std::vector<double> unsorted = {0.872323, 0.162068, 0.795708, 0.494311, 0.550787, 0.728838,
                                        0.014026, 0.449801, 0.183249, 0.056722, 0.191903, 0.012251};
  EXPECT_THROW(upper_limit(unsorted, with_data()), InvalidArgument);
  std::vector<double> sorted = unsorted;
  std::sort(sorted.begin(), sorted.end());
  const Result r = upper_limit(sorted, with_data());
  EXPECT_GT(r.mu, 15);
  EXPECT_LT(r.mu, 18);

  // From here the solver is called directly, below the API's argument checks, to show what they
  // prevent: the same twelve events give more than 15 in order and less than 3 out of order.
  solver::PreloadedTables access(data_tables().loaded().tables);
  solver::SolverContext context(access);
  // The solver wants the ends of the range in the array too, so 12 events make 14 entries.
  std::vector<double> fc = {0};
  fc.insert(fc.end(), unsorted.begin(), unsorted.end());
  fc.push_back(1);
  int64_t iflag = 0;
  const double wrong = context.upper_limit(0.9, 1, 12, fc, 0, {}, iflag);
  EXPECT_LT(wrong, 3) << "the solver takes unsorted positions as they stand";
}

// ----------------------------------------------------- equality with solver

struct Case {
  std::vector<double> positions;
  // 0 means no background: options_of then leaves the option unset and the fractions go unused.
  double mub = 0;
  std::vector<double> fractions;
  double cl = 0.9;
  int ifmin = 1;
};

// The generator is taken by reference, so each call continues its sequence. With n = 0 nothing is
// drawn and the result is empty.
std::vector<double> sorted_uniform(std::mt19937_64& g, std::size_t n, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = u(g);
  std::sort(v.begin(), v.end());
  return v;
}

// The seed is fixed, so every call returns the same list in the same order, and tests may match
// results by index. A case that draws numbers changes the random cases after it, so new ones
// disturb least at the end.
std::vector<Case> cases() {
  std::mt19937_64 g(20240610);
  std::vector<Case> out;
  for (const std::size_t n : std::vector<std::size_t>{0, 1, 2, 3, 5, 8, 12, 20, 25, 40, 54, 55, 70,
                                                      100, 180, 400, 1500}) {
    out.push_back({sorted_uniform(g, n, 0, 1), 0, {}, 0.9, 1});
    out.push_back({sorted_uniform(g, n, 0.3, 0.9), 0, {}, 0.95, 3});
  }
  // Clusters that leave a wide gap.
  for (const std::size_t n : std::vector<std::size_t>{4, 10, 30, 90}) {
    // The first cluster ends at 0.2 at the latest and the second starts at 0.7 or later, so
    // appending b keeps the order and leaves a gap of at least about 0.5. With n = 4 the case has
    // 8 events.
    auto a = sorted_uniform(g, n, 0, 0.2);
    const auto b = sorted_uniform(g, n, 0.7, 1);
    a.insert(a.end(), b.begin(), b.end());
    out.push_back({a, 0, {}, 0.8, 5});
    out.push_back({a, 0, {}, 0.995, 7});
  }
  // With a known background.
  for (const std::size_t n : std::vector<std::size_t>{0, 1, 3, 8, 15, 30}) {
    for (const double mub : {0.5, 3.0, 12.0}) {
      // The initialisers of a braced list are evaluated from left to right, so the positions are
      // drawn before the fractions; with parentheses the order would be unspecified.
      out.push_back({sorted_uniform(g, n, 0, 1), mub, sorted_uniform(g, n, 0, 1), 0.9, 1});
    }
  }
  // Two further roots (status 256).
  out.push_back({{0.948634}, 0, {}, 0.9, 1});
  // The bit-for-bit test against SolverContext demands at least two cases with several roots, and
  // this pair is here to supply them.
  out.push_back({{0.044124}, 0, {}, 0.9, 1});
  // Background alone excluded (limit 0): many expected, none seen.
  out.push_back({{0.5}, 40, {0.5}, 0.9, 1});
  return out;
}

Options options_of(const Case& c) {
  Options o = with_data();
  o.cl = c.cl;
  o.ifmin = c.ifmin;
  // A zero background is left out altogether, which with_context matches by handing the solver a
  // zero count and zero fractions.
  if (c.mub != 0) o.background = Background{c.mub, c.fractions};
  return o;
}

struct Reference {
  double mu;
  int64_t iflag;
  // Indices into fc, not into the positions: 0 is the left end of the range, 1 the first event and
  // N + 1 the right end.
  std::array<int64_t, 2> endpoints;
  std::array<double, 2> extra;
  // Kept so that expect_same can turn the endpoint indices into positions.
  std::vector<double> fc;
  double root_path = 0;
  int64_t root_path_status = 0;
};

// v with 0 before it and 1 after it, as UpperLim takes its arrays.
std::vector<double> between_0_and_1(const std::vector<double>& v) {
  // The result is two entries longer than v; an empty v gives {0, 1}.
  std::vector<double> out = {0};
  out.insert(out.end(), v.begin(), v.end());
  out.push_back(1);
  return out;
}

// The API's limit is solver::supremum_limit's, with or without a background.
Reference with_context(const Case& c) {
  // The context is built on access, so access is declared first and destroyed last.
  solver::PreloadedTables access(data_tables().loaded().tables);
  solver::SolverContext context(access);  // fresh, zero-filled blocks
  Reference ref;
  const auto n = static_cast<int64_t>(c.positions.size());
  ref.fc = between_0_and_1(c.positions);
  // Without a background the fractions are zeros throughout, the last entry included, and not a
  // list framed by 0 and 1; the length must still be that of fc.
  std::vector<double> fb =
      c.mub != 0 ? between_0_and_1(c.fractions) : std::vector<double>(ref.fc.size(), 0);
  const solver::SupremumLimit r =
      solver::supremum_limit(context, c.cl, c.ifmin, n, ref.fc, c.mub, fb);
  ref.mu = r.limit;
  ref.iflag = r.status;
  ref.endpoints = r.endpoints;
  ref.extra = r.extra_roots;
  ref.root_path = r.root_path_limit;
  ref.root_path_status = r.root_path_status;
  return ref;
}

// Checks a Result against the solver's raw output, including the rules by which the API derives
// its interval and its list of further roots.
void expect_same(const Result& r, const Reference& ref, const Case& c) {
  const auto n = static_cast<int64_t>(c.positions.size());
  EXPECT_EQ(bits(r.mu), bits(ref.mu)) << r.mu << " vs " << ref.mu;
  EXPECT_EQ(r.status, ref.iflag);
  EXPECT_EQ(r.events, n);
  if (n == 0) {
    // With no events the only interval is the whole range, whatever endpoints the solver reports.
    EXPECT_TRUE(r.has_interval);
    EXPECT_EQ(r.interval.lower_index, 0);
    EXPECT_EQ(r.interval.upper_index, 1);
    EXPECT_EQ(r.interval.events, 0);
  } else if ((r.status & 192) == 192) {
    // Both bits of 192 = 64 + 128 must be set for this branch. 64 alone is a failed root search
    // and is handled below, where an interval is still expected.
    EXPECT_FALSE(r.has_interval);
  } else {
    ASSERT_TRUE(r.has_interval);
    EXPECT_EQ(r.interval.lower_index, ref.endpoints[0]);
    EXPECT_EQ(r.interval.upper_index, ref.endpoints[1]);
    EXPECT_EQ(r.interval.lower, ref.fc[static_cast<std::size_t>(ref.endpoints[0])]);
    EXPECT_EQ(r.interval.upper, ref.fc[static_cast<std::size_t>(ref.endpoints[1])]);
    // The endpoints are boundaries and do not count as contents: endpoints 2 and 5 enclose events
    // 3 and 4, and 5 - 2 - 1 = 2.
    EXPECT_EQ(r.interval.events, ref.endpoints[1] - ref.endpoints[0] - 1);
  }
  EXPECT_EQ(bits(r.root_path_mu), bits(ref.root_path));
  // A comparison of values, not bits, so limits of 0.0 and -0.0 would not count as different.
  EXPECT_EQ(r.root_path_differs, r.mu != r.root_path_mu);
  const std::size_t extra = (ref.iflag & 256) ? 2 : 0;
  // The root path's limit joins the list only if it differs from the reported one and its own
  // status is not the exclusion, 192. With bit 256 set as well the list has 2 + 1 = 3 entries, the
  // root path's last.
  const bool root_listed = r.root_path_differs && (ref.root_path_status & 192) != 192;
  // Must be an ASSERT, because the lines below index the vector. It leaves only this helper; the
  // calling test carries on.
  ASSERT_EQ(r.further_roots.size(), extra + (root_listed ? 1 : 0));
  if (extra) {
    EXPECT_EQ(bits(r.further_roots[0]), bits(ref.extra[0]));
    EXPECT_EQ(bits(r.further_roots[1]), bits(ref.extra[1]));
  }
  if (root_listed) {
    EXPECT_EQ(bits(r.further_roots.back()), bits(ref.root_path));
  }
}

TEST(ApiEquality, LimitsAreThoseOfSolverContextBitForBit) {
  int excluded = 0, several = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(::testing::Message() << "N " << c.positions.size() << " muB " << c.mub << " CL "
                                      << c.cl << " ifmin " << c.ifmin);
    const Result r = upper_limit(c.positions, options_of(c));
    expect_same(r, with_context(c), c);
    // Adds 0 or 1 per case.
    excluded += r.background_excluded;
    several += r.several_roots;
  }
  // These floors keep the list honest: without an excluded case and cases with several roots, the
  // matching branches of expect_same would never run and the test would still pass.
  EXPECT_GE(excluded, 1);
  EXPECT_GE(several, 2);
}

// UpperLim on the process-wide blocks, whose tables come from the working
// directory (here the source tree's data/), for every case without a
// background: its limit is root_path_mu, bit for bit, and the API's limit
// wherever the root path does not differ.
TEST(ApiEquality, LimitsAreThoseOfUpperLimBitForBit) {
  // The working directory belongs to the whole process, so it is remembered here and put back
  // after the loop for the tests that follow.
  const fs::path before = fs::current_path();
  fs::current_path(kData);
  for (const Case& c : cases()) {
    if (c.mub != 0) continue;
    SCOPED_TRACE(::testing::Message() << "N " << c.positions.size() << " muB " << c.mub);
    const auto n = static_cast<int64_t>(c.positions.size());
    std::vector<double> fc = {0};
    fc.insert(fc.end(), c.positions.begin(), c.positions.end());
    fc.push_back(1);
    std::vector<double> fb = {0};
    fb.insert(fb.end(), c.fractions.begin(), c.fractions.end());
    fb.push_back(1);
    if (c.mub == 0) fb.assign(fc.size(), 0);
    int64_t iflag = 0;
    // No valid index is -7, so endpoints left over from the previous case cannot pass for those of
    // this one.
    upperlimcom.Endpoints = {-7, -7};
    const double mu = UpperLim(c.cl, c.ifmin, n, fc, c.mub, fb, iflag);
    const Result r = upper_limit(c.positions, options_of(c));
    EXPECT_EQ(bits(r.root_path_mu), bits(mu));
    if (r.root_path_differs) {
      // Where the two paths part, the API's limit must be the larger one. The checks below would
      // then compare an interval and status that belong to different limits, so they are skipped.
      EXPECT_GT(r.mu, mu);
      continue;
    }
    EXPECT_EQ(bits(r.mu), bits(mu));
    EXPECT_EQ(r.status, iflag);
    if (n > 0 && !r.background_excluded) {
      EXPECT_EQ(r.interval.lower_index, upperlimcom.Endpoints[0]);
      EXPECT_EQ(r.interval.upper_index, upperlimcom.Endpoints[1]);
    }
    if (iflag & 256) {
      // upperlimcom is shared by the whole process and holds the results of the latest UpperLim
      // call, so its roots are read before the next case overwrites them.
      ASSERT_EQ(r.further_roots.size(), 2u);
      EXPECT_EQ(bits(r.further_roots[0]), bits(upperlimcom.ExtraRoots[0]));
      EXPECT_EQ(bits(r.further_roots[1]), bits(upperlimcom.ExtraRoots[1]));
    }
  }
  fs::current_path(before);
}

// The background-free case of 25 events from the overview, and N = 0.
TEST(ApiEquality, KnownValues) {
  const Result empty = upper_limit(std::vector<double>{}, with_data());
  // This is ln 10, the Poisson mean at which seeing no event has probability 0.1, as expected for
  // a confidence level of 0.9.
  EXPECT_EQ(bits(empty.mu), bits(2.302585092994046));
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.events, 0);
  EXPECT_EQ(empty.interval.lower, 0.0);
  EXPECT_EQ(empty.interval.upper, 1.0);
}

// ------------------------------------------------------------- status bits

TEST(ApiStatus, EachBitHasItsMember) {
  struct Bits {
    int64_t status;
    bool not_converged;
    int iteration;
    int chosen;
    bool failed;
    bool excluded;
    bool several;
  };
  // The two-bit fields are expected shifted down: 8 + 4 gives 12 / 4 = 3 for the iterations, and
  // 32 + 8 gives 8 / 4 = 2 there and 32 / 16 = 2 for the chosen interval. 64 alone means a failed
  // search, but 192 means exclusion and not failure. The row 256 + 64 + 1 shows that the flags
  // combine.
  const Bits table[] = {
      {0, false, 0, 0, false, false, false},         {1, true, 0, 0, false, false, false},
      {4, false, 1, 0, false, false, false},         {8 + 4, false, 3, 0, false, false, false},
      {16, false, 0, 1, false, false, false},        {32 + 8, false, 2, 2, false, false, false},
      {64, false, 0, 0, true, false, false},         {192, false, 0, 0, false, true, false},
      {256 + 64 + 1, true, 0, 0, true, false, true}, {256, false, 0, 0, false, false, true},
  };
  for (const Bits& b : table) {
    SCOPED_TRACE(b.status);
    Result r;
    // Only the status is filled in, so every member checked below has to follow from it alone.
    r.status = b.status;
    api::decode_status(r);
    EXPECT_EQ(r.iteration_not_converged, b.not_converged);
    EXPECT_EQ(r.iteration_statuses, b.iteration);
    EXPECT_EQ(r.chosen_interval_status, b.chosen);
    EXPECT_EQ(r.root_search_failed, b.failed);
    EXPECT_EQ(r.all_totals_excluded, b.excluded);
    EXPECT_EQ(r.several_roots, b.several);
  }
}

// With a known background: the covering limit, never negative, with the
// background's exclusion reported also where a larger total is allowed (the
// case that UpperLim's root path gives the limit 0 with 192). A background of
// 0 is none.
TEST(ApiKnownBackground, CoveringLimitAndTheExclusionFlag) {
  std::mt19937_64 g(5);
  std::poisson_distribution<int> signal(2), background(5);
  std::uniform_real_distribution<double> u(0, 1);
  int excluded_with_limit = 0, excluded_without = 0;
  for (int i = 0; i < 300; ++i) {
    // A falling background, density exp(-x / 0.1) on [0, 1].
    std::vector<double> x;
    for (int k = signal(g); k > 0; --k) x.push_back(u(g));
    for (int k = background(g); k > 0; --k) {
      // Inverts the distribution function (1 - exp(-10 x)) / (1 - exp(-10)). For u = 0.5 the
      // logarithm is taken of about 0.50002, which gives x = 0.0693. log1p keeps the digits of
      // small x.
      x.push_back(-0.1 * std::log1p(-u(g) * (1 - std::exp(-10.0))));
    }
    std::sort(x.begin(), x.end());
    // The expected count, 5, is the mean of the Poisson draw above, so the background told to the
    // solver is the one simulated.
    Case c{x, 5, {}, 0.9, 1};
    // The same distribution function at each event, signal events included: 0 at v = 0, about 0.5
    // at v = 0.0693 and 1 at v = 1. Both expm1 values are negative, so the quotient is positive,
    // and it rises with v, so sorted events give sorted fractions.
    for (const double v : x) c.fractions.push_back(std::expm1(-v / 0.1) / std::expm1(-10.0));
    SCOPED_TRACE(i);
    const Result r = upper_limit(c.positions, options_of(c));
    expect_same(r, with_context(c), c);
    EXPECT_GE(r.mu, 0);
    // The conditional picks which of the two counters is incremented: excluded with the limit 0
    // and status 192, or excluded while a larger total is still allowed.
    if (r.background_excluded) ((r.status & 192) == 192 ? excluded_without : excluded_with_limit)++;
    if ((r.status & 192) == 192) {
      EXPECT_TRUE(r.background_excluded);
      EXPECT_EQ(r.mu, 0);
    } else {
      EXPECT_TRUE(r.has_interval);
    }
  }
  // Both kinds of exclusion have to turn up among the 300 experiments, or the checks above would
  // not have covered them.
  EXPECT_GE(excluded_with_limit, 1);
  EXPECT_GE(excluded_without, 1);

  const std::vector<double> p = {0.2, 0.6};
  Options none = with_data();
  Options zero = with_data();
  zero.background = Background{0, {0.1, 0.3}};
  const Result a = upper_limit(p, none);
  const Result b = upper_limit(p, zero);
  EXPECT_EQ(bits(a.mu), bits(b.mu));
  EXPECT_EQ(a.status, b.status);
}

TEST(ApiStatus, BackgroundAloneExcludedGivesZeroAndNoInterval) {
  Options o = with_data();
  // One event where 40 are expected: a Poisson count that low has a probability of about 41
  // exp(-40), or 2e-16, even without any signal.
  o.background = Background{40, {0.5}};
  const Result r = upper_limit(std::vector<double>{0.5}, o);
  EXPECT_EQ(r.mu, 0);
  EXPECT_EQ(r.status & 192, 192);
  EXPECT_TRUE(r.background_excluded);
  // Bit 64 is set within 192, yet it must not be read as a failed search here.
  EXPECT_FALSE(r.root_search_failed);
  EXPECT_FALSE(r.has_interval);
}

// ------------------------------------------------------------------ threads

std::vector<Result> serial(const std::vector<Case>& cs) {
  // One call after the other, in the order of cs, as the reference for the concurrent runs.
  std::vector<Result> out;
  for (const Case& c : cs) out.push_back(upper_limit(c.positions, options_of(c)));
  return out;
}

void expect_equal(const Result& a, const Result& b) {
  EXPECT_EQ(bits(a.mu), bits(b.mu));
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.interval.lower_index, b.interval.lower_index);
  EXPECT_EQ(a.interval.upper_index, b.interval.upper_index);
  EXPECT_EQ(a.has_interval, b.has_interval);
  EXPECT_EQ(bits(a.root_path_mu), bits(b.root_path_mu));
  EXPECT_EQ(a.root_path_differs, b.root_path_differs);
  EXPECT_EQ(a.background_excluded, b.background_excluded);
  // Guards the indexing below; a mismatch ends this helper but not the test that called it.
  ASSERT_EQ(a.further_roots.size(), b.further_roots.size());
  for (std::size_t i = 0; i < a.further_roots.size(); ++i) {
    EXPECT_EQ(bits(a.further_roots[i]), bits(b.further_roots[i]));
  }
}

// Sixteen threads, each through every case in its own order, at once.
TEST(ApiThreads, ManyThreadsAtOnceGiveTheSerialResults) {
  const std::vector<Case> cs = cases();
  const std::vector<Result> want = serial(cs);
  constexpr int kThreads = 16;
  // Sized in full beforehand, so each thread writes only to elements of its own row. No vector
  // grows while the threads run, and no lock is needed.
  std::vector<std::vector<Result>> got(kThreads, std::vector<Result>(cs.size()));
  {
    // A jthread joins when destroyed, so the end of this block waits for all of them, and got is
    // read only after that.
    std::vector<std::jthread> pool;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the threads start.
      pool.emplace_back([&, t] {
        std::vector<std::size_t> order(cs.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // A seed per thread gives each its own order, so that different cases run against one
        // another at the same time.
        std::mt19937_64 g(static_cast<std::uint64_t>(t));
        std::shuffle(order.begin(), order.end(), g);
        for (const std::size_t i : order) {
          got[static_cast<std::size_t>(t)][i] = upper_limit(cs[i].positions, options_of(cs[i]));
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < cs.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "thread " << t << " case " << i);
      expect_equal(got[static_cast<std::size_t>(t)][i], want[i]);
    }
  }
}

TEST(ApiThreads, UpperLimitsKeepsTheInputOrder) {
  std::vector<Case> cs;
  for (const Case& c : cases()) {
    // A batch shares one set of options, so only cases without a background and with the same CL
    // can go together; in cases() those also share ifmin 1.
    if (c.mub == 0 && c.cl == 0.9) cs.push_back(c);
  }
  std::vector<std::vector<double>> positions;
  for (const Case& c : cs) positions.push_back(c.positions);
  const std::vector<Result> want = serial(cs);
  // From a single thread to more threads than there are cases; the results must stay the same and
  // in their places.
  for (const unsigned threads : {1u, 3u, 8u, 0u, 100u}) {
    SCOPED_TRACE(threads);
    Options o = with_data();
    o.threads = threads;
    const std::vector<Result> got = upper_limits(positions, o);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) expect_equal(got[i], want[i]);
  }
  EXPECT_TRUE(upper_limits({}, with_data()).empty());
}

TEST(ApiThreads, UpperLimitsWithABackgroundForEveryCase) {
  Options o = with_data();
  // The background applies to each case of the batch, and its three fractions require every case
  // to have exactly three events.
  o.background = Background{2.0, {0.1, 0.4, 0.8}};
  const std::vector<std::vector<double>> cases = {{0.2, 0.3, 0.9}, {0.05, 0.5, 0.55}};
  const std::vector<Result> got = upper_limits(cases, o);
  ASSERT_EQ(got.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) expect_equal(got[i], upper_limit(cases[i], o));
}

// Cases large enough for the gap kernels to run on the pool's threads, with
// and without a background, alone and in a batch among small ones: the same
// results on every thread count.
TEST(ApiThreads, LargeCasesGiveTheSameResultsOnEveryThreadCount) {
  std::mt19937_64 g(41);
  std::uniform_real_distribution<double> u(0, 1);
  const auto sorted = [&](std::size_t n) {
    std::vector<double> p(n);
    for (double& x : p) x = u(g);
    std::sort(p.begin(), p.end());
    return p;
  };
  const std::vector<double> large = sorted(3000);
  Options one = with_data();
  one.threads = 1;
  Options with_background = one;
  // Needs as many fractions as the large case has events, which is why this background cannot be
  // used for the batch below.
  with_background.background = Background{3.0, sorted(large.size())};
  // The large case appears twice, after a small one and at the end, so that big and small work is
  // mixed in the batch.
  const std::vector<std::vector<double>> batch = {sorted(25), large, sorted(300), large};
  for (const Options& base : {one, with_background}) {
    const Result want = upper_limit(large, base);
    std::vector<Result> want_batch;
    // The batch holds cases of 25 and 300 events, which the 3000 fractions would not fit, so it
    // runs only without a background.
    if (!base.background) {
      for (const auto& c : batch) want_batch.push_back(upper_limit(c, base));
    }
    for (const unsigned threads : {2u, 4u, 0u}) {
      SCOPED_TRACE(::testing::Message()
                   << "threads " << threads << ", background " << base.background.has_value());
      Options o = base;
      o.threads = threads;
      expect_equal(upper_limit(large, o), want);
      if (!base.background) {
        const std::vector<Result> got = upper_limits(batch, o);
        ASSERT_EQ(got.size(), batch.size());
        for (std::size_t i = 0; i < got.size(); ++i) expect_equal(got[i], want_batch[i]);
      }
    }
  }
}

// ------------------------------------------------------------------- tables

using gaplimit::testing::TempDir;

void copy_tables(const fs::path& to) {
  for (const auto& entry : fs::directory_iterator(kData)) {
    // Expects a flat directory of files, and a target without files of these names: copy_file
    // throws if the destination exists.
    fs::copy_file(entry.path(), to / entry.path().filename());
  }
}

TEST(ApiTables, MissingTableIsATableErrorNamingTheFile) {
  TempDir dir;
  copy_tables(dir.path());
  // All other tables stay intact, so the error can only be about this file.
  fs::remove(dir.path() / "y_vs_CLf.txt");
  try {
    Tables::load(dir.path());
    FAIL() << "no exception";
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("y_vs_CLf.txt"), std::string::npos) << e.what();
  }
}

TEST(ApiTables, DamagedTableIsATableErrorWithFileLineAndField) {
  TempDir dir;
  copy_tables(dir.path());
  // A letter in a number field on line 3 of CMaxf.txt.
  std::ifstream in(dir.path() / "CMaxf.txt");
  std::vector<std::string> lines;
  // The whole file is read into memory first, because opening it for writing below empties it.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  ASSERT_GT(lines.size(), 3u);
  const auto digit = lines[2].find_first_of("0123456789");
  ASSERT_NE(digit, std::string::npos);
  // One character takes the place of another, so the line keeps its length and its number of
  // fields, and only the number is damaged.
  lines[2][digit] = 'x';
  std::ofstream out(dir.path() / "CMaxf.txt");
  for (const auto& line : lines) out << line << '\n';
  // Closing flushes the text; the load below must see the complete file.
  out.close();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::string message;
  try {
    Tables::load(dir.path());
    ADD_FAILURE() << "no exception";
  } catch (const TableError& e) {
    message = e.what();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(message.find("CMaxf.txt"), std::string::npos) << message;
  EXPECT_NE(message.find("line 3"), std::string::npos) << message;
  EXPECT_NE(message.find("x"), std::string::npos) << message;
}

TEST(ApiTables, LoadedTablesGiveTheSameLimitAsTheirCopies) {
  const Tables a = Tables::load(kData);
  const Tables b = a;
  // Equal addresses: a copy shares the loaded tables and does not duplicate them.
  EXPECT_EQ(&a.loaded(), &b.loaded());
  EXPECT_EQ(a.directory(), kData);
}

// The search order: GAPLIMIT_DATA first, else (for this library, which lies
// in its build tree) the source tree's data/.
TEST(ApiTables, SearchOrder) {
  const char* saved = std::getenv("GAPLIMIT_DATA");
  // The value is copied because the pointer from getenv may no longer be valid once the
  // environment is changed. After that, saved serves only to tell unset from set.
  const std::string old = saved != nullptr ? saved : "";
  ::unsetenv("GAPLIMIT_DATA");
  // Both sides are normalised, since the same directory may be spelled in different ways.
  EXPECT_EQ(fs::weakly_canonical(api::standard_directory()), fs::weakly_canonical(kData));
  ::setenv("GAPLIMIT_DATA", "/nonexistent/gaplimit-tables", 1);
  // The variable's directory is returned as given although it does not exist; there is no fallback
  // to the source tree.
  EXPECT_EQ(api::standard_directory(), fs::path("/nonexistent/gaplimit-tables"));
  ::setenv("GAPLIMIT_DATA", "", 1);  // empty counts as not set
  EXPECT_EQ(fs::weakly_canonical(api::standard_directory()), fs::weakly_canonical(kData));
  // Restores the environment for later tests that use the standard tables, and removes the
  // variable again if it was not set.
  if (saved != nullptr) {
    ::setenv("GAPLIMIT_DATA", old.c_str(), 1);
  } else {
    ::unsetenv("GAPLIMIT_DATA");
  }
}

TEST(ApiTables, StandardTablesAreLoadedOnceAndGiveTheSameLimits) {
  const Tables a = Tables::standard();
  const Tables b = Tables::standard();
  EXPECT_EQ(&a.loaded(), &b.loaded());
  const std::vector<double> p = {0.1, 0.35, 0.4, 0.8};
  // The first call names no tables and so relies on the standard ones; the second uses those of
  // the source tree.
  EXPECT_EQ(bits(upper_limit(p).mu), bits(upper_limit(p, with_data()).mu));
}

// --------------------------------------------------------------- no output

// A root search that fails writes its line into the result, not to
// standard output.
TEST(ApiOutput, NothingIsPrinted) {
  ::testing::internal::CaptureStdout();
  // The capture is already open when options_of asks for the tables, so if this test runs alone,
  // loading them has to be silent as well.
  for (const Case& c : cases()) upper_limit(c.positions, options_of(c));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ApiVersion, IsTheProjectVersion) {
  EXPECT_EQ(version(), GAPLIMIT_TEST_VERSION);
}

}  // namespace
}  // namespace gaplimit
