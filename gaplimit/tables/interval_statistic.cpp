/*
 * Answers from one table held for the whole process and loaded on the first call. A table file
 * that cannot be read ends the process with exit status 2 instead of setting status.
 */
#include "gaplimit/tables/interval_statistic.h"

#include <optional>

#include "gaplimit/tables/detail/load_or_exit.h"
#include "gaplimit/tables/interval_statistic_table.h"

namespace gaplimit {

namespace {

struct YvsCLfState {
  bool first = true;
  std::optional<tables::IntervalStatisticTable> y_vs_clfcom;
};

YvsCLfState& state() {
  static YvsCLfState s;
  return s;
}

}  // namespace

double y_vs_CLf(double CL, double f, std::int64_t& status) {
  YvsCLfState& s = state();
  if (s.first) {
    s.first = false;
    tables::detail::load_or_exit(
        [&s] { s.y_vs_clfcom.emplace(tables::IntervalStatisticTable::load(tables::kYvsCLfFile)); });
  }
  return s.y_vs_clfcom->evaluate(CL, f, status);
}

}  // namespace gaplimit
