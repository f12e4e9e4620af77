#pragma once
// Pictures drawn by the Python package gaplimit: the program runs the
// interpreter the package was built for, with an argument vector (never a
// shell) and the package's folder on PYTHONPATH.
#include <string>

namespace gaplimit::driver {

// Writes the PNG `png_path` from `json`, the text of `gaplimit exclusion
// --json`, with gaplimit.plot.plot_exclusion. The JSON goes through a private
// temporary file. Throws CommandError naming --plot and the reason: no
// Python module in this build, no interpreter, no matplotlib, a failed plot.
void plot_exclusion_png(const std::string& json, const std::string& png_path);

}  // namespace gaplimit::driver
