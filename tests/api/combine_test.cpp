// <gaplimit/combine.h>: the data sets' events on one axis against positions
// worked out by hand, the combined limit equal to upper_limit on them, the
// order of the data sets, a data set of weight 0, one detector with a known
// background cut in two, and the refusals.
#include "gaplimit/combine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace gaplimit {
namespace {

const std::filesystem::path kData = std::filesystem::path(GAPLIMIT_SOURCE_DIR) / "data";

Options with_data(Options o = {}) {
  static const Tables t = Tables::load(kData);
  o.tables = t;
  return o;
}

DataSet set(std::string name, std::vector<double> positions, double weight) {
  DataSet d;
  d.name = std::move(name);
  d.positions = std::move(positions);
  d.weight = weight;
  return d;
}

void expect_positions(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-15) << "position " << i;
  }
}

// A weighs 3, B 1: A takes [0, 0.75], B [0.75, 1].
//   A: 0.2 -> 0.15, 0.5 -> 0.375;  B: 0.4 -> 0.75 + 0.25 * 0.4 = 0.85.
TEST(Combine, TwoDataSetsByHand) {
  const std::vector<DataSet> sets = {set("A", {0.5, 0.2}, 3), set("B", {0.4}, 1)};
  const Combination c = combine(sets);
  expect_positions(c.positions, {0.15, 0.375, 0.85});
  EXPECT_EQ(c.data_set, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(c.event, (std::vector<std::size_t>{1, 0, 0}));  // A was given unsorted
  EXPECT_EQ(c.offsets, (std::vector<double>{0, 0.75}));
  EXPECT_EQ(c.widths, (std::vector<double>{0.75, 0.25}));
  EXPECT_EQ(c.total_weight, 4);
  EXPECT_FALSE(c.background);
  EXPECT_TRUE(c.dropped.empty());
  EXPECT_TRUE(c.notes.empty());

  // The limit is upper_limit's on those positions, bit for bit; per unit of
  // the shared parameter it is that over the total weight.
  const CombinedLimit l = combined_limit(sets, with_data());
  const Result direct = upper_limit(std::vector<double>{0.15, 0.375, 0.85}, with_data());
  EXPECT_EQ(std::bit_cast<std::uint64_t>(l.limit.mu), std::bit_cast<std::uint64_t>(direct.mu));
  EXPECT_EQ(l.limit.status, direct.status);
  EXPECT_EQ(l.per_unit, direct.mu / 4);
  EXPECT_EQ(l.limit.events, 3);

  // Where the ends of the deciding interval lie, back in their data sets.
  const Combination::Place a = c.locate(0.375);
  EXPECT_EQ(a.data_set, 0u);
  EXPECT_NEAR(a.fraction, 0.5, 1e-15);
  const Combination::Place border = c.locate(0.75);  // the later data set's start
  EXPECT_EQ(border.data_set, 1u);
  EXPECT_EQ(border.fraction, 0);
  const Combination::Place end = c.locate(1);
  EXPECT_EQ(end.data_set, 1u);
  EXPECT_EQ(end.fraction, 1);
  EXPECT_THROW(c.locate(1.5), InvalidArgument);
}

// A data set alone on the axis (the others of weight 0) keeps its positions
// and background fractions bit for bit, at any weight: (s F) / s need not be F.
TEST(Combine, OneDataSetAloneIsUnchanged) {
  std::vector<double> f, g;
  for (int i = 1; i <= 200; ++i) {
    f.push_back(std::nextafter(i / 201.0, 1.0));
    g.push_back(i / 203.0);
  }
  std::vector<DataSet> sets = {set("off", {0.3}, 0), set("A", f, 3.3e41), set("off2", {}, 0)};
  sets[0].background = Background{2, {0.5}};
  sets[1].background = Background{7.1, g};
  sets[2].background = Background{0, {}};
  const Combination c = combine(sets);
  EXPECT_EQ(c.positions, f);
  ASSERT_TRUE(c.background);
  EXPECT_EQ(c.background->expected, 7.1);
  EXPECT_EQ(c.background->fractions, g);
  EXPECT_EQ(c.dropped, (std::vector<std::size_t>{0, 2}));
}

// The order given is the order on the axis: B then A puts B on [0, 0.25].
//   B: 0.4 -> 0.1;  A: 0.2 -> 0.25 + 0.15 = 0.4, 0.5 -> 0.625.
// The intervals differ, and so (here) does the limit.
TEST(Combine, OrderOfTheDataSets) {
  const std::vector<DataSet> ab = {set("A", {0.2, 0.5}, 3), set("B", {0.4}, 1)};
  const std::vector<DataSet> ba = {ab[1], ab[0]};
  const Combination c = combine(ba);
  expect_positions(c.positions, {0.1, 0.4, 0.625});
  EXPECT_EQ(c.data_set, (std::vector<std::size_t>{0, 1, 1}));
  const CombinedLimit l_ba = combined_limit(ba, with_data());
  EXPECT_EQ(l_ba.limit.mu, upper_limit(std::vector<double>{0.1, 0.4, 0.625}, with_data()).mu);
  EXPECT_NE(l_ba.limit.mu, combined_limit(ab, with_data()).limit.mu);
}

// Weight 0 (no exposure, or no signal in its range): the data set drops out,
// wherever it stands, and the combination says so.
TEST(Combine, WeightZeroDropsOut) {
  const std::vector<DataSet> with = {set("A", {0.2, 0.5}, 3), set("dead", {0.1, 0.9}, 0),
                                     set("B", {0.4}, 1)};
  const std::vector<DataSet> without = {with[0], with[2]};
  const Combination c = combine(with);
  EXPECT_EQ(c.positions, combine(without).positions);
  EXPECT_EQ(c.data_set, (std::vector<std::size_t>{0, 0, 2}));
  EXPECT_EQ(c.dropped, (std::vector<std::size_t>{1}));
  ASSERT_EQ(c.notes.size(), 1u);
  EXPECT_EQ(c.notes[0], "data set 1 (\"dead\"): weight 0, it takes no part (2 events left out)");
  EXPECT_EQ(c.widths[1], 0);
  EXPECT_EQ(c.offsets[1], 0.75);
  EXPECT_EQ(c.locate(0.75).data_set, 2u);  // not the empty stretch
  EXPECT_EQ(combined_limit(with, with_data()).limit.mu,
            combined_limit(without, with_data()).limit.mu);
  // First or last, likewise.
  const std::vector<DataSet> first = {with[1], with[0], with[2]};
  EXPECT_EQ(combine(first).positions, c.positions);
  EXPECT_EQ(combine(first).offsets[1], 0);
}

// One detector with a known background, its energy range cut at E = c into
// two detectors: combined, they are the one detector again. Signal flat on
// [0, 1] (F = E), background G(E) = E^2 of expectation 2.5.
TEST(Combine, KnownBackgroundSplitOverTwoDetectors) {
  const std::vector<double> energies = {0.05, 0.21, 0.33, 0.47, 0.52, 0.68, 0.74, 0.91};
  const double c = 0.4, s = 7.0, b = 2.5;
  const auto g = [](double e) { return e * e; };
  DataSet lo, hi;
  lo.weight = s * c;
  hi.weight = s * (1 - c);
  lo.background = Background{b * g(c), {}};
  hi.background = Background{b * (1 - g(c)), {}};
  std::vector<double> fb;
  for (double e : energies) {
    fb.push_back(g(e));
    if (e < c) {
      lo.positions.push_back(e / c);
      lo.background->fractions.push_back(g(e) / g(c));
    } else {
      hi.positions.push_back((e - c) / (1 - c));
      hi.background->fractions.push_back((g(e) - g(c)) / (1 - g(c)));
    }
  }
  const std::vector<DataSet> sets = {lo, hi};
  const Combination comb = combine(sets);
  expect_positions(comb.positions, energies);
  ASSERT_TRUE(comb.background);
  EXPECT_NEAR(comb.background->expected, b, 1e-15);
  expect_positions(comb.background->fractions, fb);

  Options one = with_data();
  one.background = Background{b, fb};
  const Result whole = upper_limit(energies, one);
  const CombinedLimit split = combined_limit(sets, with_data());
  EXPECT_NEAR(split.limit.mu, whole.mu, 1e-9 * whole.mu);
  EXPECT_NEAR(split.per_unit, whole.mu / s, 1e-9 * whole.mu / s);
  EXPECT_GT(whole.mu, 0);
}

// Known backgrounds that all expect 0 are no background: fractions are the
// positions, and the limit is that without one.
TEST(Combine, KnownBackgroundsOfZero) {
  std::vector<DataSet> sets = {set("A", {0.2, 0.5}, 3), set("B", {0.4}, 1)};
  sets[0].background = Background{0, {0.1, 0.3}};
  sets[1].background = Background{0, {0.7}};
  const Combination c = combine(sets);
  ASSERT_TRUE(c.background);
  EXPECT_EQ(c.background->expected, 0);
  EXPECT_EQ(c.background->fractions, c.positions);
  sets[0].background.reset();
  sets[1].background.reset();
  EXPECT_EQ(combined_limit(sets, with_data()).limit.mu, upper_limit(c.positions, with_data()).mu);
}

struct Bad {
  const char* what;
  std::function<void(std::vector<DataSet>&)> change;
  std::vector<std::string> message;  // each must appear
};

TEST(Combine, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Bad> cases = {
      {"empty", [](auto& s) { s.clear(); }, {"data_sets is empty"}},
      {"negative weight",
       [](auto& s) { s[1].weight = -1; },
       {"data_sets[1] (\"B\")", "weight = -1", "negative"}},
      {"weight nan", [&](auto& s) { s[0].weight = nan; }, {"data_sets[0] (\"A\")", "not finite"}},
      {"weight inf", [&](auto& s) { s[0].weight = inf; }, {"weight = inf", "not finite"}},
      {"sum overflows", [](auto& s) { s[0].weight = s[1].weight = 1e308; }, {"overflows"}},
      {"all zero", [](auto& s) { s[0].weight = s[1].weight = 0; }, {"every weight is 0"}},
      {"position above 1",
       [](auto& s) { s[1].positions[0] = 1.5; },
       {"data_sets[1] (\"B\")", "positions[0] = 1.5", "outside [0, 1]"}},
      {"position nan", [&](auto& s) { s[0].positions[1] = nan; }, {"positions[1] = nan"}},
      {"no name",
       [](auto& s) {
         s[1].name.clear();
         s[1].positions[0] = -0.5;
       },
       {"data_sets[1]: positions[0] = -0.5"}},
      {"mixed backgrounds",
       [](auto& s) {
         s[0].background = Background{1, {0.1, 0.2}};
       },
       {"data_sets[1] (\"B\")", "no background given", "give every data set"}},
      {"background length",
       [](auto& s) {
         s[0].background = Background{1, {0.1}};
         s[1].background = Background{1, {0.5}};
       },
       {"data_sets[0] (\"A\")", "holds 1 values for 2 events"}},
      {"background negative",
       [](auto& s) {
         s[0].background = Background{-1, {0.1, 0.2}};
         s[1].background = Background{1, {0.5}};
       },
       {"data_sets[0] (\"A\")", "background->expected = -1"}},
      {"background fraction",
       [](auto& s) {
         s[0].background = Background{1, {0.1, 2}};
         s[1].background = Background{1, {0.5}};
       },
       {"background->fractions[1] = 2", "outside [0, 1]"}},
      {"background falls",
       [](auto& s) {
         s[0].background = Background{1, {0.3, 0.2}};  // positions 0.2, 0.5
         s[1].background = Background{1, {0.5}};
       },
       {"data_sets[0] (\"A\")", "background->fractions[1] = 0.2 is below", "rise together"}},
  };
  for (const Bad& b : cases) {
    std::vector<DataSet> sets = {set("A", {0.2, 0.5}, 3), set("B", {0.4}, 1)};
    b.change(sets);
    try {
      combine(sets);
      ADD_FAILURE() << b.what << ": not refused";
    } catch (const InvalidArgument& e) {
      for (const std::string& m : b.message) {
        EXPECT_NE(std::string(e.what()).find(m), std::string::npos)
            << b.what << ": \"" << m << "\" not in: " << e.what();
      }
    }
  }
  // A weight-0 data set's background is not asked for.
  std::vector<DataSet> sets = {set("A", {0.2, 0.5}, 3), set("B", {0.4}, 0)};
  sets[0].background = Background{1, {0.1, 0.2}};
  EXPECT_NO_THROW(combine(sets));
  // The backgrounds are the data sets'.
  Options o = with_data();
  o.background = Background{1, {}};
  EXPECT_THROW(combined_limit(sets, o), InvalidArgument);
}

}  // namespace
}  // namespace gaplimit
