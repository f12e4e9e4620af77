// combine and combined_limit: the data sets' events on one axis, each data
// set on a stretch as long as its share of the expected signal.
#include "gaplimit/combine.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "gaplimit/textio/number_text.h"

namespace gaplimit {
namespace {

// Checks the data sets, lays their events on one shared axis from 0 to 1 and hands the merged list
// to upper_limit. combine runs check first, then walks the data sets in the given order while
// order_of sorts each one's events, so the merged positions come out ascending as upper_limit
// demands. data_set and event record where each merged event came from, and locate turns a
// position on the axis back into a data set and a fraction within it. Input that fails a check
// ends in an InvalidArgument.
std::string text(double value) {
  return std::isnan(value) ? "nan" : textio::number_text(value);
}

// "data_sets[1] (\"B\")", or "data_sets[1]" without a name.
std::string label(std::span<const DataSet> sets, std::size_t d) {
  std::string s = "data_sets[" + std::to_string(d) + "]";
  if (!sets[d].name.empty()) s += " (\"" + sets[d].name + "\")";
  return s;
}

[[noreturn]] void refuse(const std::string& what) {
  throw InvalidArgument("gaplimit: " + what);
}

void check_values(std::span<const double> values, const std::string& where,
                  const std::string& field) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    const std::string name = where + ": " + field + "[" + std::to_string(i) + "] = " + text(v);
    // This test must come first: a NaN compares false with both bounds and would pass the range
    // test below.
    if (!std::isfinite(v)) refuse(name + " is not finite");
    if (v < 0 || v > 1) refuse(name + " is outside [0, 1]");
  }
}

void check(std::span<const DataSet> sets) {
  if (sets.empty()) refuse("data_sets is empty: a combination needs at least one data set");
  std::size_t known = 0, taking_part = 0;
  double total = 0;
  for (std::size_t d = 0; d < sets.size(); ++d) {
    const DataSet& s = sets[d];
    const std::string where = label(sets, d);
    if (!std::isfinite(s.weight)) refuse(where + ": weight = " + text(s.weight) + " is not finite");
    if (s.weight < 0) refuse(where + ": weight = " + text(s.weight) + " is negative");
    total += s.weight;
    check_values(s.positions, where, "positions");
    if (s.background) {
      const Background& b = *s.background;
      if (!std::isfinite(b.expected) || b.expected < 0) {
        refuse(where + ": background->expected = " + text(b.expected) +
               (std::isfinite(b.expected) ? " is negative" : " is not finite"));
      }
      if (b.fractions.size() != s.positions.size()) {
        refuse(where + ": background->fractions holds " + std::to_string(b.fractions.size()) +
               " values for " + std::to_string(s.positions.size()) +
               " events: it needs one per position");
      }
      check_values(b.fractions, where, "background->fractions");
    }
    // A data set of weight 0 has had its values checked above but is not counted here, so it may
    // lack a background that the others have.
    if (s.weight > 0) {
      ++taking_part;
      if (s.background) ++known;
    }
  }
  // Finite weights can still add up to infinity, as two of 1e308 do; each finite running sum
  // divided by it would then give 0.
  if (!std::isfinite(total)) {
    refuse("data_sets: the sum of the weights overflows (" + text(total) + ")");
  }
  if (taking_part == 0) {
    refuse(
        "data_sets: every weight is 0: no data set expects any signal, so there is nothing "
        "to combine");
  }
  // A background is all or nothing among the data sets with weight. With backgrounds on one of
  // two, known is 1 and taking_part 2, and the one without is named.
  if (known != 0 && known != taking_part) {
    for (std::size_t d = 0; d < sets.size(); ++d) {
      if (sets[d].weight > 0 && !sets[d].background) {
        refuse(label(sets, d) + ": no background given while " + std::to_string(known) +
               " other data set(s) give a known one: give every data set a known background "
               "(expected 0 for none) or none");
      }
    }
  }
}

// The indices of a data set's events by ascending position (ties by their
// background fraction, then as given); refuses background fractions that
// fall while the positions rise.
std::vector<std::size_t> order_of(std::span<const DataSet> sets, std::size_t d) {
  const DataSet& s = sets[d];
  std::vector<std::size_t> order(s.positions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::vector<double>* g = s.background ? &s.background->fractions : nullptr;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (s.positions[a] != s.positions[b]) return s.positions[a] < s.positions[b];
    return g != nullptr && (*g)[a] < (*g)[b];
  });
  if (g != nullptr) {
    // Comparing neighbours is enough once sorted. Equal positions are already ordered by fraction,
    // so a fall found here means that the position rose: positions 0.3 and 0.6 with fractions 0.5
    // and 0.4 are refused.
    for (std::size_t k = 1; k < order.size(); ++k) {
      const std::size_t i = order[k - 1], j = order[k];
      if ((*g)[j] < (*g)[i]) {
        refuse(label(sets, d) + ": background->fractions[" + std::to_string(j) +
               "] = " + text((*g)[j]) + " is below background->fractions[" + std::to_string(i) +
               "] = " + text((*g)[i]) + " while positions[" + std::to_string(j) +
               "] = " + text(s.positions[j]) + " is above positions[" + std::to_string(i) +
               "] = " + text(s.positions[i]) + ": both fractions must rise together");
      }
    }
  }
  return order;
}

}  // namespace

// Weights 3 and 1 give offsets 0 and 0.75 and widths 0.75 and 0.25; an event at 0.5 in the second
// data set lands at (3 + 1 * 0.5) / 4 = 0.875. Both totals are summed before the placement because
// every stretch is scaled by them.
Combination combine(std::span<const DataSet> sets) {
  check(sets);
  Combination c;
  const std::size_t n = sets.size();
  bool known = false;
  double total_b = 0;
  for (const DataSet& s : sets) {
    c.total_weight += s.weight;
    if (s.weight > 0 && s.background) {
      known = true;
      total_b += s.background->expected;
    }
  }
  const double total = c.total_weight;
  c.offsets.resize(n);
  c.widths.resize(n);
  if (known) c.background = Background{total_b, {}};
  // Positions are (C_(d-1) + s_d F) / S with C the running sum of the
  // weights: the end of the last stretch is S / S = 1 exactly, and no event
  // passes the start of the next stretch, C_(d-1) + s_d = C_d being the same
  // addition. The background's fractions likewise over sum(B).
  double before = 0, before_b = 0;
  for (std::size_t d = 0; d < n; ++d) {
    const DataSet& s = sets[d];
    c.offsets[d] = before / total;
    if (s.weight == 0) {
      c.dropped.push_back(d);
      std::string note = "data set " + std::to_string(d);
      if (!s.name.empty()) note += " (\"" + s.name + "\")";
      c.notes.push_back(note + ": weight 0, it takes no part (" +
                        std::to_string(s.positions.size()) + " event" +
                        (s.positions.size() == 1 ? "" : "s") + " left out)");
      // Neither running sum moves and the width stays 0, which is how locate knows to skip this
      // data set.
      continue;
    }
    c.widths[d] = s.weight / total;
    // check has made sure that when known is set, every data set that gets this far has a
    // background to read.
    const double b = known ? s.background->expected : 0;
    // A data set alone on the axis keeps its positions (and a background
    // alone its fractions) bit for bit: combining one changes nothing.
    const bool whole = s.weight == total;
    const bool whole_b = b == total_b;
    for (const std::size_t i : order_of(sets, d)) {
      const double f = s.positions[i];
      c.positions.push_back(whole ? f : std::min(1.0, (before + s.weight * f) / total));
      if (known) {
        const double g = s.background->fractions[i];
        // With no background expected anywhere, dividing by total_b would give NaN; the event's
        // signal position stands in, which keeps one ascending fraction per event.
        c.background->fractions.push_back(total_b == 0 ? c.positions.back()
                                          : whole_b    ? g
                                                    : std::min(1.0, (before_b + b * g) / total_b));
      }
      c.data_set.push_back(d);
      c.event.push_back(i);
    }
    // Advanced only after the events are placed, since they need the sum of the weights before
    // this data set.
    before += s.weight;
    before_b += b;
  }
  return c;
}

Combination::Place Combination::locate(double position) const {
  if (!std::isfinite(position) || position < 0 || position > 1) {
    refuse("Combination::locate: position = " + text(position) + " is outside [0, 1]");
  }
  std::size_t found = widths.size();
  for (std::size_t d = 0; d < widths.size(); ++d) {
    if (widths[d] == 0) continue;
    // The first data set with a width is the default, and each later one takes over once the
    // position reaches its offset. A shared boundary therefore belongs to the later stretch: with
    // weights 3 and 1, position 0.75 is fraction 0 of the second.
    if (found == widths.size() || position >= offsets[d]) found = d;
  }
  if (found == widths.size()) refuse("Combination::locate: the combination holds no data set");
  const double f = (position - offsets[found]) / widths[found];
  // Rounding in the subtraction and division can leave the fraction slightly outside [0, 1].
  return {found, std::clamp(f, 0.0, 1.0)};
}

CombinedLimit combined_limit(std::span<const DataSet> data_sets, const Options& options) {
  if (options.background) {
    refuse(
        "combined_limit: options.background is given; a known background belongs to each "
        "data set (DataSet::background)");
  }
  CombinedLimit out;
  out.combination = combine(data_sets);
  // The caller's options stay untouched; the copy takes the merged background, or none if the data
  // sets gave none.
  Options o = options;
  o.background = out.combination.background;
  out.limit = upper_limit(out.combination.positions, o);
  // mu limits the signal summed over all data sets, so dividing by the summed weights gives the
  // limit on the common factor that scales them: mu = 8 with weights 3 and 1 gives 2. check has
  // ruled out a total of 0.
  out.per_unit = out.limit.mu / out.combination.total_weight;
  return out;
}

}  // namespace gaplimit
