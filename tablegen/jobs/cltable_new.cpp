// CLtableNew.txt for ConfLevNew: m = 0..5, mu = e^((i-1)/20), 44 levels.
#include "gaplimit/tables/confidence_level_table.h"
#include "gaplimit/toys/domains.h"
#include "tablegen/generator.h"
#include "tablegen/interval_table.h"

namespace gaplimit::tablegen {
namespace {

// With 45 event counts the default comes to 45 x 50,000,000 = 2.25 billion experiments. No other
// table is listed as input.
const TableRegistrar registrar({
    .command = "cltable-new",
    .file = std::string(tables::kCLtableNewFile),
    .summary = "CLtableNew.txt: quantiles of the largest interval with m <= 5 events, mu <= 12",
    .order = 10,
    .stream = toys::kCLtableNewStream,
    .default_experiments = 50'000'000,
    .experiments_unit = "experiments per event count n",
    .inputs = {},
    .make = [](const JobContext& c) -> std::unique_ptr<TableJob> {
      // This configuration selects the fine layout and float levels; verify reads the result back
      // with load_fine, so the two must change together.
      return std::make_unique<IntervalQuantileJob>(c, fine_interval_config());
    },
    .verify = [](const std::filesystem::path& p) { tables::ConfidenceLevelTable::load_fine(p); },
});

}  // namespace
}  // namespace gaplimit::tablegen
