#pragma once
// One point of an exclusion curve as gaplimit exclusion writes it: a row of
// the table, a row of the CSV (after its header) and an object of the
// JSON's "points", the same for one detector's curve and for the curves of
// --detectors.
#include <string>

#include "gaplimit/dm.h"

namespace gaplimit::driver {

// "mass sigma mu events interval status [5 bands]  # reason; remarks"; the
// interval's text in place of "lo-hi" when given, `more` after the remarks.
std::string point_table_row(const dm::ExclusionPoint& p, const std::string& interval = "",
                            const std::string& more = "");
// The CSV's column names (the bands' with bands), ending in "reason".
std::string point_csv_header(bool bands);
// The row, without its line end when `open` (for columns after it); with
// `bands` the band columns stay empty for a point that has none.
std::string point_csv_row(const dm::ExclusionPoint& p, bool open = false, bool bands = false);
// {"mass_GeV": ..., ...}; `more` goes in before the closing brace (", \"key\": value").
std::string point_json(const dm::ExclusionPoint& p, const std::string& more = "");

}  // namespace gaplimit::driver
