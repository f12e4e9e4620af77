#pragma once
// gaplimit exclusion --detectors FILE.json: the curve of several detectors at
// once (their events on one axis, docs/guide/combining.md), then each
// detector's own curve, as a table, CSV or JSON, and the picture.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "driver/compare_curves.h"
#include "driver/subcommand.h"
#include "gaplimit/dm.h"

namespace gaplimit::driver {

// --detectors on the exclusion command. Without it EVENTS, --target,
// --exposure and --range are required and --experiments needs
// --mu-background, as before; with it those and every other option that
// describes one detector are refused (the file describes the detectors).
struct DetectorsOption {
  std::string path;
  bool detector_bands = false;  // --detector-bands
  void declare(CLI::App& command);
  bool given() const { return !path.empty(); }

 private:
  CLI::Option* option_ = nullptr;
};

// What the exclusion command's other options give the curves.
struct CurveSettings {
  std::vector<double> masses;
  dm::Halo halo;
  dm::ExclusionOptions options;  // cl, ifmin, threads, experiments, seed
  bool json = false;
  bool csv = false;
  std::string plot_path;
  bool detector_bands = false;        // each detector's own curve with its bands too
  std::vector<CompareCurve> compare;  // --compare: other experiments' curves on the plot
};

// Reads the file, computes the curves and writes them to streams.out (the
// plot after); progress at every tenth of the pseudo-experiments on
// streams.err. Returns the exit status.
int run_detectors_exclusion(const std::string& path, CurveSettings settings,
                            const Streams& streams);

}  // namespace gaplimit::driver
