// The detectors file of `gaplimit exclusion --detectors` on any bytes, in a
// folder that holds a few files it may name (events, an efficiency, a
// background spectrum, a quenching table): either every detector read passes
// the detector's own check, the names differ and there are at most
// kMaxDetectors, or the text is refused naming the file; nothing else is
// ever thrown.
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "driver/detectors_file.h"
#include "driver/subcommand.h"
#include "fuzz/fuzz_support.h"

namespace {

using gaplimit::fuzz::expect;

// The files a detectors file may name, written once.
const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    auto& s = gaplimit::fuzz::scratch();
    s.write("e.txt", "3.1\n7.5\n12\n");
    s.write("eff.txt", "0 0.5\n100 0.9\n");
    s.write("bkg.txt", "0 1\n100 2\n");
    s.write("q.txt", "1 0.1\n100 0.3\n");
    return s.path();
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = gaplimit::fuzz::as_text(data, size);
  const std::string source = "detectors.json";
  try {
    const gaplimit::driver::DetectorsFile f =
        gaplimit::driver::parse_detectors_file(text, source, folder());
    expect(!f.detectors.empty() && f.detectors.size() <= gaplimit::driver::kMaxDetectors,
           "a count of detectors beyond 1..kMaxDetectors");
    std::set<std::string> names;
    for (const gaplimit::driver::DetectorEntry& d : f.detectors) {
      expect(names.insert(d.detector.name).second, "two detectors of one name");
      try {
        d.detector.check();
      } catch (const gaplimit::InvalidArgument& e) {
        gaplimit::fuzz::fail(std::string("a detector read that its check refuses: ") + e.what());
      }
    }
  } catch (const gaplimit::driver::CommandError& e) {
    expect(std::string_view(e.what()).find(source) != std::string_view::npos,
           std::string("a refusal that does not name the file: ") + e.what());
  }
  return 0;
}
