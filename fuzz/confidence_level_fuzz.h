#pragma once
// CLtable.txt and CLtableNew.txt: what a loader accepts is evaluated over
// counts, contents and expectations that reach every step of the procedure.
// plim is supplied (any value in 0..1 serves), so GAMDIS stays out of it.
#include <cstdint>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "gaplimit/tables/confidence_level_table.h"

namespace gaplimit::fuzz {

inline void exercise(const tables::ConfidenceLevelTable& t) {
  const std::int64_t mt = t.params().mt;
  const double top = t.data().mugrid.back();
  for (const std::int64_t m : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, mt, mt + 1}) {
    for (const double mu :
         {0.0, 0.5, 1.0, 1.05, 2.7, 11.9, 12.0, 30.0, 54.5, top, top * 0.99999, 1e300, kNaN}) {
      for (const double share : {0.0, 0.01, 0.3, 0.5, 0.8, 0.95, 0.999995, 1.0, 1.000005, kNaN}) {
        std::int64_t status = -1;
        const double plim = 0.75;
        const double c = t.evaluate(m, share * mu, mu, plim, status);
        expect(status >= 0 && status <= 2, "status out of range");
        expect(status != 0 || (c >= 0.0 && c <= plim) || c == 1.0,
               "level outside 0..plim: " + std::to_string(c));
      }
    }
  }
}

template <class Load>
int fuzz_confidence_level(std::string_view name, std::string_view text, Load load) {
  const std::filesystem::path file = scratch().write(name, text);
  try {
    exercise(load(file));
  } catch (const textio::InputError& e) {
    check_refusal(e, file, text);
  }
  return 0;
}

}  // namespace gaplimit::fuzz
