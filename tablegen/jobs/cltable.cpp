// CLtable.txt for ConfLev: m = 0..50, mu = e^((i-1)/10), 22 levels.
#include "gaplimit/tables/confidence_level_table.h"
#include "gaplimit/toys/domains.h"
#include "tablegen/generator.h"
#include "tablegen/interval_table.h"

namespace gaplimit::tablegen {
namespace {

// The default applies to each n, so a full run simulates 130 x 10,000,000 = 1.3 billion
// experiments, far above the refit threshold per n.
const TableRegistrar registrar({
    .command = "cltable",
    .file = std::string(tables::kCLtableFile),
    .summary = "CLtable.txt: quantiles of the largest interval with m <= 50 events",
    .order = 20,
    .stream = toys::kCLtableStream,
    .default_experiments = 10'000'000,
    .experiments_unit = "experiments per event count n",
    .inputs = {},
    .make = [](const JobContext& c) -> std::unique_ptr<TableJob> {
      // The configuration chosen here sets the printed layout, so it must stay paired with
      // load_coarse in verify.
      return std::make_unique<IntervalQuantileJob>(c, coarse_interval_config());
    },
    .verify = [](const std::filesystem::path& p) { tables::ConfidenceLevelTable::load_coarse(p); },
});

}  // namespace
}  // namespace gaplimit::tablegen
