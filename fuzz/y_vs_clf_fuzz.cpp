// The loader of y_vs_CLf.txt on any bytes: it loads or refuses with a located
// message, and what it accepts evaluates safely over levels and sizes that
// reach every status.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "gaplimit/tables/interval_statistic_table.h"

namespace {

void exercise(const gaplimit::tables::IntervalStatisticTable& t) {
  using gaplimit::fuzz::kNaN;
  for (const double cl : {0.5, 0.79999, 0.8, 0.8005, 0.9, 0.975, 0.99, 0.9999, 0.99995, kNaN}) {
    for (const double f : {-1.0, 0.0, 1e-6, 0.005, 0.01, 0.0137, 0.5, 0.99, 1.0, 1.0000001, kNaN}) {
      std::int64_t status = -1;
      const double y = t.evaluate(cl, f, status);
      gaplimit::fuzz::expect(status >= 0 && status <= 6, "status out of range");
      gaplimit::fuzz::expect(status <= 2 || y == -10.0, "no answer without -10");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gaplimit::fuzz::quiet_stdout();  // DGAUSN reports arguments outside (0, 1) there
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gaplimit;
  const auto file = fuzz::scratch().write(tables::kYvsCLfFile, fuzz::as_text(data, size));
  try {
    exercise(tables::IntervalStatisticTable::load(file));
  } catch (const textio::InputError& e) {
    fuzz::check_refusal(e, file, fuzz::as_text(data, size));
  }
  return 0;
}
