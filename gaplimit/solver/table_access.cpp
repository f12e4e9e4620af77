#include "gaplimit/solver/table_access.h"

#include <algorithm>
#include <limits>

#include "gaplimit/numerics/incomplete_gamma.h"
#include "gaplimit/tables/asymptotic_confidence.h"
#include "gaplimit/tables/confidence_level_new.h"
#include "gaplimit/tables/critical_value.h"
#include "gaplimit/tables/interval_statistic.h"
#include "gaplimit/textio/fixed_format.h"

namespace gaplimit::solver {

double ProcessTables::critical_value(double cl, std::int64_t ifmin, double mu) {
  return CMaxinf(cl, ifmin, mu);
}
double ProcessTables::y_vs_clf(double cl, double f, std::int64_t& status) {
  return y_vs_CLf(cl, f, status);
}
double ProcessTables::conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) {
  return ConfLevNew(m, x, mu, status);
}
double ProcessTables::cinf(double y, double f, std::int64_t& status) {
  return Cinf(y, f, status);
}

// Above the coarse table's last m, ConfLevNew(m, f mu, mu) with 0 < mu and
// f < 1 (so x = f mu <= mu as rounded, below 1.00001 mu) is the Poisson
// bound GAMDIS(mu, m + 1) with status 1, or 0 with status 0 where x is not
// above 0; never status 2 (m and mu are not negative). GAMDIS is +0 from its
// zero shape on.
std::int64_t zero_confidence_from(const TableAccess& tables, double mu) {
  constexpr auto kNever = std::numeric_limits<std::int64_t>::max();
  if (!tables.is_conf_lev_new()) return kNever;
  const double shape = gamdis_zero_shape(mu);  // infinite unless 0 < mu <= 2^20
  if (!(shape <= kGamdisZeroShapeMax)) return kNever;
  return std::max(tables::kCoarseParams.mt + 1, static_cast<std::int64_t>(shape) - 1);
}

LoadedTables LoadedTables::load(const std::filesystem::path& dir) {
  LoadedTables t;
  t.critical =
      std::make_shared<const tables::CriticalValueTables>(tables::CriticalValueTables::load(dir));
  t.interval = std::make_shared<const tables::IntervalStatisticTable>(
      tables::IntervalStatisticTable::load(dir / tables::kYvsCLfFile));
  t.levels = std::make_shared<const tables::ConfidenceLevels>(tables::ConfidenceLevels::load(dir));
  t.asymptotic = std::make_shared<const tables::AsymptoticTable>(
      tables::AsymptoticTable::load(dir / tables::kYmintableFile));
  return t;
}

double PreloadedTables::critical_value(double cl, std::int64_t ifmin, double mu) {
  tables::CriticalValueError err = tables::CriticalValueError::none;
  const double value = tables_.critical->evaluate(cl, ifmin, mu, err);
  if (err == tables::CriticalValueError::ifmin) {
    throw CriticalValueRangeError(textio::format_int(ifmin, 9) +
                                  " is outside the allowed range of Ifmin values");
  }
  if (err == tables::CriticalValueError::cl) {
    throw CriticalValueRangeError(textio::format_fixed(cl, 9, 4) +
                                  " is outside the allowed range of CL values");
  }
  return value;
}
double PreloadedTables::y_vs_clf(double cl, double f, std::int64_t& status) {
  return tables_.interval->evaluate(cl, f, status);
}
double PreloadedTables::conf_lev_new(std::int64_t m, double x, double mu, std::int64_t& status) {
  return tables_.levels->evaluate(m, x, mu, status);
}
double PreloadedTables::cinf(double y, double f, std::int64_t& status) {
  return tables_.asymptotic->evaluate(y, f, status);
}

}  // namespace gaplimit::solver
