#pragma once
// Pictures drawn by the Python package gaplimit: the program runs the
// interpreter the package was built for, with an argument vector (never a
// shell) and the package's folder on PYTHONPATH.
#include <array>
#include <string>

namespace gaplimit::driver {

// The formats --plot draws, chosen by the path's suffix (none: png): those
// matplotlib writes without further packages.
inline constexpr std::array<const char*, 5> kPlotFormats = {"png", "pdf", "svg", "eps", "ps"};

// Refuses, before the work whose curve it draws, a path --plot cannot write:
// "-", a folder, a device or what else is not a regular file, a suffix of no
// format above (naming them), a folder where no file can be made; and a
// build without the Python module or its package. Throws CommandError
// naming --plot.
void check_plot_path(const std::string& png_path);

// Draws the picture at exactly `png_path` (in the format of its suffix)
// from `json`, the text of `gaplimit exclusion --json`, with
// gaplimit.plot.plot_exclusion. The JSON reaches the interpreter through a
// temporary file without a name, and the picture is written beside its path
// and renamed into place whole; the interpreter ends with this program
// (a parent-death signal) and then removes what it began, so that nothing is
// left behind and no orphan writes the picture. Throws CommandError naming
// --plot and the reason: no Python module in this build, no interpreter, no
// matplotlib, a failed plot.
void plot_exclusion_png(const std::string& json, const std::string& png_path);

}  // namespace gaplimit::driver
