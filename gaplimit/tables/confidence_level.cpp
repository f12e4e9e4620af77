/*
 * Holds the coarse confidence table for the whole process and passes each query on to its
 * evaluate.
 */
#include "gaplimit/tables/confidence_level.h"

#include <optional>

#include "gaplimit/tables/confidence_level_table.h"
#include "gaplimit/tables/detail/load_or_exit.h"

namespace gaplimit {

namespace {

struct ConfLevState {
  bool first = true;
  std::optional<tables::ConfidenceLevelTable> cltab;
};

ConfLevState& state() {
  static ConfLevState s;
  return s;
}

}  // namespace

double ConfLev(std::int64_t m, double x, double mu, std::int64_t& status) {
  ConfLevState& s = state();
  if (s.first) {
    // Cleared before the load, so later calls go straight to the table; cltab must be filled once
    // load_or_exit returns.
    s.first = false;
    tables::detail::load_or_exit(
        [&s] { s.cltab.emplace(tables::ConfidenceLevelTable::load_coarse(tables::kCLtableFile)); });
  }
  return s.cltab->evaluate(m, x, mu, status);
}

}  // namespace gaplimit
