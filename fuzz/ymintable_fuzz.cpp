// The loader of ymintable.txt on any bytes: it loads or refuses with a located
// message, and what it accepts evaluates safely over deviations and sizes that
// reach every status.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "gaplimit/tables/asymptotic_table.h"

namespace {

void exercise(const gaplimit::tables::AsymptoticTable& t) {
  using gaplimit::fuzz::kInf;
  using gaplimit::fuzz::kNaN;
  for (const double y : {-kInf, -50.0, -3.0, 0.0, 0.7, 2.0, 10.0, 1e6, kNaN}) {
    for (const double f : {0.0, 1e-11, 0.005, 0.01, 0.3, 0.999, 1.0, 1.5, kNaN}) {
      std::int64_t status = -1;
      t.evaluate(y, f, status);
      gaplimit::fuzz::expect(status >= 0 && status <= 5, "status out of range");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gaplimit;
  const auto file = fuzz::scratch().write(tables::kYmintableFile, fuzz::as_text(data, size));
  try {
    exercise(tables::AsymptoticTable::load(file));
  } catch (const textio::InputError& e) {
    fuzz::check_refusal(e, file, fuzz::as_text(data, size));
  }
  return 0;
}
