// CMaxflowNew.txt for CMaxinf at mu <= 12: mu = (c + 127)/80, c = 1..840, the
// fmin 0 column (it serves every Ifmin), 80 levels 0.8000..0.9975.
#include "tablegen/critical_layouts.h"
#include "tablegen/critical_value_job.h"
#include "tablegen/generator.h"
#include "gaplimit/tables/critical_value_tables.h"

namespace gaplimit::tablegen {
namespace {

// By the formula above, the grid starts at 128/80 = 1.6 and ends at 967/80 = 12.0875, a little
// past 12.
CriticalTableConfig config() {
  CriticalTableConfig c;
  for (std::int64_t r = 1; r <= tables::CriticalValueData::kTable3Records; ++r) {
    c.mus.push_back(tables::CriticalValueData::table3_mu(r));
  }
  c.forms.assign(c.mus.size(), StatisticForm::as_fup);
  c.levels = cmaxflow_new_levels();
  // Only the first solver column is kept, and write depends on there being just this one.
  c.fmins = {solver_fmins()[0]};
  return c;
}

void write(const CriticalValues& values, std::ostream& out, Report& report) {
  CriticalLayout t;
  t.levels = values.config->levels;
  t.fmins = values.config->fmins;
  t.mus = values.config->mus;
  for (std::size_t r = 0; r < t.mus.size(); ++r) {
    // The column index is fixed at 0, so the values are simply 80 levels per mu. A second fmin in
    // config would appear in t.fmins but its values would not be stored.
    for (std::size_t k = 0; k < t.levels.size(); ++k) t.values.push_back(values.value(r, k, 0));
  }
  write_cmaxflow_new(t, out);
  report_sampling(values, report);
}

// Unlike cmaxf-low, this job does not list the ymintable file as an input; the two interval tables
// are enough.
const TableRegistrar registrar({
    .command = "cmaxflow-new",
    .file = std::string(tables::kCMaxflowNewFile),
    .summary = "CMaxflowNew.txt: critical values for mu <= 12, 80 levels, one column",
    .order = 50,
    .stream = kCriticalValueStream,
    .default_experiments = 2'000'000,
    .experiments_unit = "experiments per mu",
    .inputs = {std::string(tables::kCLtableFile), std::string(tables::kCLtableNewFile)},
    .make = [](const JobContext& c) -> std::unique_ptr<TableJob> {
      return std::make_unique<CriticalValueJob>(c, config(), write);
    },
    .verify = verify_critical_file,
});

}  // namespace
}  // namespace gaplimit::tablegen
