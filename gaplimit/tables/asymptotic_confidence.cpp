/*
 * Answers Cinf from one process-wide table that the first call loads and later calls reuse.
 */
#include "gaplimit/tables/asymptotic_confidence.h"

#include <optional>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/detail/load_or_exit.h"

namespace gaplimit {

namespace {

struct CinfState {
  bool first = true;
  std::optional<tables::AsymptoticTable> cinfcom;
};

CinfState& state() {
  static CinfState s;
  return s;
}

}  // namespace

double Cinf(double y, double f, std::int64_t& status) {
  CinfState& s = state();
  if (s.first) {
    // Cleared before the load, so the load is tried once; the evaluation below relies on it having
    // filled cinfcom.
    s.first = false;
    tables::detail::load_or_exit(
        [&s] { s.cinfcom.emplace(tables::AsymptoticTable::load(tables::kYmintableFile)); });
  }
  return s.cinfcom->evaluate(y, f, status);
}

}  // namespace gaplimit
