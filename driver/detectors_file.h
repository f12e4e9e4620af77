#pragma once
// The detectors of `gaplimit exclusion --detectors FILE.json`:
//
//   {"detectors": [
//     {"name": "Xe", "events": "xe_events.txt", "target": "Xe",
//      "exposure": 1000 (kg day) or "2 t yr", "range": [5, 40],
//      "efficiency": "xe_eff.txt", "resolution": [0.3, 0.02],
//      "energy_scale": "nr" or "ee", "quenching": "lindhard" or "Na:0.3,I:0.09" or a file,
//      "lindhard_k": 0.157, "column": 1 or "energy", "skip_header": 0,
//      "background": {"spectrum": "xe_bkg.txt", "expected": 3.5, "known": false}},
//     ...]}
//
// name, events, target, exposure and range are required (name defaults to
// the target; names must differ); every other key is optional and means
// what its option of `gaplimit exclusion` means. Paths are relative to the
// file's folder. The order of the list is the order on the combined axis.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gaplimit/dm.h"

namespace gaplimit::driver {

// One detector of the file, and what the reports say of it.
struct DetectorEntry {
  dm::Detector detector;
  std::string events_path;                 // as resolved against the file's folder
  std::string background_spectrum;         // the same, or empty
  bool background_expected_given = false;  // "background": {"expected": B} is in the file
};

struct DetectorsFile {
  std::string source;  // the file, as named
  std::vector<DetectorEntry> detectors;
};

// The detectors of the text of a detectors file. `source` names the file in
// every message and `base` is the folder its paths are relative to; the
// files it names are read. Every refusal is a CommandError naming the file,
// the detector (index and name), the key and the value:
//   det.json: detectors[1] ("Ge"): range [5, 2]: need 0 <= lo < hi keV, both finite
// (The entry of a fuzz target: it holds no state and reads only the files
// the text names.)
DetectorsFile parse_detectors_file(std::string_view text, const std::string& source,
                                   const std::filesystem::path& base);

// The file at path: at most kMaxDetectorsFileBytes, read whole.
DetectorsFile read_detectors_file(const std::string& path);

inline constexpr std::size_t kMaxDetectorsFileBytes = 1 << 20;
inline constexpr std::size_t kMaxDetectors = 1000;

}  // namespace gaplimit::driver
