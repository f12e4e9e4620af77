#pragma once
// Several data sets on one signal axis: the limit on a parameter that they
// share (a cross section, a rate) from all their events at once, with the
// unknown background still unknown.
//
// Data set d expects s_d = weight signal events per unit of the shared
// parameter, and each of its events sits at F_d, the fraction of its signal
// below the event. On one axis of length 1, data set d takes the stretch of
// length w_d = s_d / S (S the sum of the weights) after those before it, and
// its event goes to o_d + w_d F_d, o_d = w_1 + ... + w_(d-1). Under the signal
// the events on that axis are a uniform Poisson process of expectation
// sigma S, a background only adds events, so the limit of upper_limit on the
// combined positions holds for the total, and divided by S for the
// parameter. The order of the data sets is the order given: it decides which
// intervals exist, so it is fixed before the data are seen
// (docs/guide/combining.md).
//
//   std::vector<gaplimit::DataSet> sets(2);
//   sets[0].positions = {0.12, 0.80};  sets[0].weight = 30;    // events per unit
//   sets[1].positions = {0.45};        sets[1].weight = 10;
//   gaplimit::CombinedLimit c = gaplimit::combined_limit(sets);
//   c.per_unit;   // the limit on the shared parameter: c.limit.mu / 40
//
// Every refusal throws InvalidArgument naming the data set (its index and
// name), the field and the value; nothing prints.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gaplimit/gaplimit.h"

namespace gaplimit {

// One data set of a combination.
struct DataSet {
  std::string name;  // for messages only; may be empty
  // The fraction of this data set's signal below each event, in [0, 1], in
  // any order (sorted here; ties allowed).
  std::vector<double> positions;
  // The signal it expects per unit of the shared parameter: finite, >= 0.
  // Only the ratios of the weights matter to the positions. A weight of 0
  // (no exposure, no signal in its range) drops the data set out: its events
  // and background take no part, and the combination says so.
  double weight = 0;
  // A known background: its expectation B_d and, for each event (in the
  // order of positions), the fraction G_d of it below the event. Either every
  // data set that takes part has one (B_d may be 0) or none has.
  std::optional<Background> background;
};

// The combined events on the one axis, and where each came from.
struct Combination {
  // Ascending, in [0, 1]: the positions to give upper_limit.
  std::vector<double> positions;
  // With known backgrounds: the total sum(B) and, for each combined event,
  // (B_1 + ... + B_(d-1) + B_d G_d) / sum(B). A total of 0 is no background
  // (the fractions are then the positions).
  std::optional<Background> background;
  // For each combined event: its data set and its index in that data set's
  // positions as given.
  std::vector<std::size_t> data_set;
  std::vector<std::size_t> event;
  // For each data set, as given: its stretch of the axis [offset, offset +
  // width], width = weight / total_weight (0 for one that dropped out).
  std::vector<double> offsets;
  std::vector<double> widths;
  double total_weight = 0;  // S, the sum of the weights
  // The data sets of weight 0 (ascending), and one line for each:
  // `data set 1 ("B"): weight 0, it takes no part (2 events left out)`.
  std::vector<std::size_t> dropped;
  std::vector<std::string> notes;

  // Where a combined position lies: the data set whose stretch holds it and
  // the fraction of that data set's signal below it. A position on the border
  // of two stretches goes to the later one (with fraction 0), except 1, which
  // goes to the last data set that takes part (fraction 1).
  struct Place {
    std::size_t data_set = 0;
    double fraction = 0;
  };
  Place locate(double position) const;
};

// The data sets on one axis, in the order given. Refused: no data set, none
// of positive weight, a weight or position not finite or out of range, a sum
// of weights that overflows, background fractions of the wrong length or out
// of [0, 1] or not rising with the positions, known backgrounds on some data
// sets and not on others.
Combination combine(std::span<const DataSet> data_sets);

struct CombinedLimit {
  Result limit;         // upper_limit on the combined positions: limit.mu bounds the total signal
  double per_unit = 0;  // limit.mu / total_weight: the limit on the shared parameter
  Combination combination;
};

// upper_limit on combine(data_sets), with options.background left empty (the
// backgrounds are the data sets'; one given here is refused).
CombinedLimit combined_limit(std::span<const DataSet> data_sets, const Options& options = {});

}  // namespace gaplimit
