// CMaxfLow.txt for CMaxinf at 12 < mu <= 54.5: the three-piece grid of 730
// records (1.6..6 by 0.025, 6..12 by 0.05, 12..55.3 by 0.1), 7 fmin columns,
// 40 levels 0.800..0.995.
#include "tablegen/critical_layouts.h"
#include "tablegen/critical_value_job.h"
#include "tablegen/generator.h"
#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/critical_value_tables.h"

namespace gaplimit::tablegen {
namespace {

// The mus must be filled before the forms, whose number is taken from them. Records count from 1
// in table2_mu, so record r lands in mus[r - 1].
CriticalTableConfig config() {
  CriticalTableConfig c;
  for (std::int64_t r = 1; r <= tables::CriticalValueData::kTable2Records; ++r) {
    c.mus.push_back(tables::CriticalValueData::table2_mu(r));
  }
  // Records above 54.5 are never weighted by a lookup; they hold what fup
  // computes there (with Cinf).
  c.forms.assign(c.mus.size(), StatisticForm::as_fup);
  c.levels = cmaxf_levels();
  c.fmins = solver_fmins();
  return c;
}

void write(const CriticalValues& values, std::ostream& out, Report& report) {
  CriticalLayout t;
  t.levels = values.config->levels;
  t.fmins = values.config->fmins;
  t.mus = values.config->mus;
  // Values are stored flat with the level running fastest, then the fmin column, then mu, although
  // value() takes the level before the column. With 7 columns and 40 levels, r = 1, j = 2, k = 3
  // lands at (1 * 7 + 2) * 40 + 3 = 363.
  for (std::size_t r = 0; r < t.mus.size(); ++r) {
    for (std::size_t j = 0; j < t.fmins.size(); ++j) {
      for (std::size_t k = 0; k < t.levels.size(); ++k) t.values.push_back(values.value(r, k, j));
    }
  }
  write_cmaxf_low(t, out);
  report_sampling(values, report);
}

// The inputs are the files this job builds on, and its own output is in turn an input of the cmaxf
// job, so a change here carries over to that table.
const TableRegistrar registrar({
    .command = "cmaxf-low",
    .file = std::string(tables::kCMaxfLowFile),
    .summary = "CMaxfLow.txt: critical values for 1.6 <= mu <= 55.3, 40 levels, 7 columns",
    .order = 60,
    .stream = kCriticalValueStream,
    .default_experiments = 1'000'000,
    .experiments_unit = "experiments per mu",
    .inputs = {std::string(tables::kCLtableFile), std::string(tables::kCLtableNewFile),
               std::string(tables::kYmintableFile)},
    .make = [](const JobContext& c) -> std::unique_ptr<TableJob> {
      return std::make_unique<CriticalValueJob>(c, config(), write);
    },
    .verify = verify_critical_file,
});

}  // namespace
}  // namespace gaplimit::tablegen
