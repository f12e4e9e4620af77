// The loader of CMaxinf's tables on any bytes as CMaxfLow.txt after a valid small CMaxf.txt (table
// 3 switched off): it loads or refuses with a located message, and what it accepts evaluates
// safely.
#include <cstdint>

#include "fuzz/critical_value_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return gaplimit::fuzz::fuzz_critical_value(gaplimit::tables::kCMaxfLowFile, {true, false},
                                             gaplimit::fuzz::as_text(data, size));
}
