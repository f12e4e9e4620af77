#pragma once
// The three files of CMaxinf: one target fuzzes each, with the files before it
// valid. Every accepted set of tables is then evaluated over a grid of
// arguments that covers each table, the asymptotic form and every refusal.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "gaplimit/tables/critical_value_tables.h"

namespace gaplimit::fuzz {

// A small valid CMaxf.txt: 3 levels (0.800, 0.805, 0.810), 2 fmin columns,
// 4 mu records, no asymptotic record. CMaxfLow.txt records then take one mu
// line and one line per column.
inline std::string small_cmaxf() {
  std::string out = "   3   2\n 0.800 0.805 0.810 0.000 0.010\n";
  for (const char* mu : {"   60.000", "  100.000", "  200.000", "  500.000"}) {
    out += std::string(mu) + "\n";
    out += "  0.90000  0.91000  0.92000\n";
    out += "  0.95000  0.96000  0.97000\n";
  }
  return out;
}

inline void exercise(const tables::CriticalValueTables& t) {
  const std::int64_t nfmin = t.data().nfmin;
  for (const double cl : {0.79, 0.8, 0.8025, 0.807, 0.85, 0.9, 0.995, 0.9951, 0.9975, kNaN}) {
    for (const std::int64_t ifmin : {std::int64_t{0}, std::int64_t{1}, nfmin, nfmin + 1}) {
      for (const double mu : {-1.0, 0.0, 1.59, 1.6, 3.0, 6.0, 12.0, 12.05, 30.0, 54.5, 54.6, 100.0,
                              1e4, 1e300, kInf, kNaN}) {
        tables::CriticalValueError err;
        const double v = t.evaluate(cl, ifmin, mu, err);
        if (err != tables::CriticalValueError::none || std::isnan(cl)) continue;
        expect(v == 0.0 || v >= cl, "CMax below CL: " + std::to_string(v));
      }
    }
  }
}

inline int fuzz_critical_value(std::string_view name, tables::CriticalValueOptions options,
                               std::string_view text) {
  static const bool prepared = [] {
    scratch().write(tables::kCMaxfFile, small_cmaxf());
    return true;
  }();
  (void)prepared;
  const std::filesystem::path file = scratch().write(name, text);
  // One block reloaded, as the shell does; emptied first, so that every input
  // meets the same storage. Fresh storage for each input costs more than the
  // reading.
  static const tables::CriticalValueTables empty;
  static tables::CriticalValueTables block;
  block = empty;
  try {
    block.reload(scratch().path(), options);
    exercise(block);
  } catch (const textio::InputError& e) {
    check_refusal(e, file, text);
  }
  return 0;
}

}  // namespace gaplimit::fuzz
