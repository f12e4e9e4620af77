// ymintable.txt for Cinf: the large-mu limit from Brownian paths.
#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/toys/domains.h"
#include "tablegen/asymptotic_job.h"
#include "tablegen/generator.h"

namespace gaplimit::tablegen {
namespace {

// Registers one table with the generator through a static object: its command, default size and
// random stream, a factory that builds an AsymptoticJob with the default configuration, and a
// check that loads the file and counts as failed when the loader throws.
const TableRegistrar registrar({
    .command = "ymintable",
    .file = std::string(tables::kYmintableFile),
    .summary = "ymintable.txt: the large-mu confidence level C_inf(y, f) from Brownian paths",
    .order = 30,
    .stream = toys::kYmintableStream,
    .default_experiments = 2'000'000,
    .experiments_unit = "Brownian paths",
    .inputs = {},
    .make = [](const JobContext& c) -> std::unique_ptr<TableJob> {
      return std::make_unique<AsymptoticJob>(c, AsymptoticConfig{});
    },
    .verify = [](const std::filesystem::path& p) { tables::AsymptoticTable::load(p); },
});

}  // namespace
}  // namespace gaplimit::tablegen
