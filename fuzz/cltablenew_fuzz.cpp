// The loader of CLtableNew.txt on any bytes: it loads or refuses with a located
// message, and what it accepts evaluates safely.
#include <cstdint>

#include "fuzz/confidence_level_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gaplimit;
  return fuzz::fuzz_confidence_level(tables::kCLtableNewFile, fuzz::as_text(data, size),
                                     tables::ConfidenceLevelTable::load_fine);
}
