#include "gaplimit/solver/table_access.h"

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
