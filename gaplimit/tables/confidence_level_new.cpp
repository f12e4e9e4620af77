/*
 * Sends a query to the fine table when that is switched on and covers (m, mu), and otherwise to
 * ConfLev, which holds its own table.
 */
#include "gaplimit/tables/confidence_level_new.h"

#include <optional>

#include "gaplimit/tables/confidence_level.h"
#include "gaplimit/tables/confidence_level_table.h"
#include "gaplimit/tables/confidence_levels.h"
#include "gaplimit/tables/detail/load_or_exit.h"

namespace gaplimit {

namespace {

// Persistent state shared by ConfLevNew and UseNewConfL.
struct ConfLevNewState {
  bool first = true;
  bool usenew = true;
  std::optional<tables::ConfidenceLevelTable> cltabnew;
};

ConfLevNewState& state() {
  static ConfLevNewState s;
  return s;
}

}  // namespace

double ConfLevNew(std::int64_t m, double x, double mu, std::int64_t& status) {
  ConfLevNewState& s = state();
  if (s.first) {
    // With usenew off the trigger is consumed without reading anything.
    s.first = false;
    if (s.usenew) {
      tables::detail::load_or_exit([&s] {
        s.cltabnew.emplace(tables::ConfidenceLevelTable::load_fine(tables::kCLtableNewFile));
      });
    }
  }
  // usenew is tested first, so cltabnew is dereferenced only after a load with the switch on.
  if (!s.usenew || !tables::ConfidenceLevels::fine_applies(m, mu)) return ConfLev(m, x, mu, status);
  return s.cltabnew->evaluate(m, x, mu, status);
}

// Setting first makes the next ConfLevNew with the table on read the file again, even if a table
// is already held.
double UseNewConfL(bool newtab) {
  state().usenew = newtab;
  state().first = true;
  return 0.0;
}

}  // namespace gaplimit
