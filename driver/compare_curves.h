#pragma once
// Curves from other experiments drawn with `gaplimit exclusion --plot`
// (--compare FILE[:LABEL], repeatable): files of lines "mass_GeV sigma_cm2"
// (blanks or commas between the two, # comments), read and checked before
// the curve is computed, and handed to the plot with its JSON.
#include <string>
#include <vector>

namespace gaplimit::driver {

struct CompareCurve {
  std::string file;
  std::string label;  // the legend's text: LABEL, or the file's name without folder and suffix
  std::vector<double> mass_GeV;   // ascending
  std::vector<double> sigma_cm2;  // at each mass
};

// FILE[:LABEL]: the whole text is the file when a file of that name exists
// (a name with a colon); else it splits at its last colon, and an empty
// LABEL is refused. Reads the file: each line two numbers, mass > 0 and
// sigma > 0, both finite; at least two lines. Refused with a CommandError
// naming --compare, the file, the line and the value. The points are sorted
// by mass.
CompareCurve read_compare_curve(const std::string& argument);

// The JSON object `json` (the text of gaplimit exclusion --json) with a
// further member "compare": [{"label", "mass_GeV", "sigma_cm2"}, ...], for
// the plot. `json` unchanged when there are no curves.
std::string with_compare_curves(const std::string& json, const std::vector<CompareCurve>& curves);

}  // namespace gaplimit::driver
