// The loader of CMaxinf's tables on any bytes as CMaxflowNew.txt after a valid small CMaxf.txt
// (table 2 switched off): it loads or refuses with a located message, and what it accepts evaluates
// safely.
#include <cstdint>

#include "fuzz/critical_value_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return gaplimit::fuzz::fuzz_critical_value(gaplimit::tables::kCMaxflowNewFile, {false, true},
                                             gaplimit::fuzz::as_text(data, size));
}
