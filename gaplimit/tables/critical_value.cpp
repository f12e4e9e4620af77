/*
 * Gives the critical value from one set of tables held for the whole process. The first CMaxinf
 * call fills them from the working directory. UseNewCMax only changes a flag and re-arms that
 * load, so the next CMaxinf call reads the enabled files again.
 */
#include "gaplimit/tables/critical_value.h"

#include <cstdlib>
#include <string>

#include "gaplimit/tables/critical_value_tables.h"
#include "gaplimit/tables/detail/load_or_exit.h"
#include "gaplimit/textio/fixed_format.h"

namespace gaplimit {

namespace {

// Persistent state shared by CMaxinf and UseNewCMax.
struct CMaxinfState {
  bool first = true;
  // Passed to each load and left at true by both functions.
  bool usetable2 = true;
  bool usetable3 = true;
};

CMaxinfState& state() {
  static CMaxinfState s;
  return s;
}

tables::CriticalValueTables& cmaxinfcom() {
  static tables::CriticalValueTables block;
  return block;
}

}  // namespace

double CMaxinf(double CL, std::int64_t Ifmin, double mu) {
  CMaxinfState& s = state();
  if (s.first) {
    s.first = false;
    tables::detail::load_or_exit([&s] {
      cmaxinfcom().reload("", tables::CriticalValueOptions{s.usetable2, s.usetable3});
    });
  }
  tables::CriticalValueError err;
  double cmax = cmaxinfcom().evaluate(CL, Ifmin, mu, err);
  // A refused Ifmin or CL is printed and ends the process with status 0, so callers see results
  // only for accepted arguments.
  if (err == tables::CriticalValueError::ifmin) {
    textio::write_line(textio::format_int(Ifmin, 9) +
                       " is outside the allowed range of Ifmin values");
    std::exit(0);
  }
  if (err == tables::CriticalValueError::cl) {
    textio::write_line(textio::format_fixed(CL, 9, 4) +
                       " is outside the allowed range of CL values");
    std::exit(0);
  }
  return cmax;
}

double UseNewCMax(bool newtab) {
  state().usetable3 = newtab;
  state().first = true;
  return 0.0;
}

}  // namespace gaplimit
