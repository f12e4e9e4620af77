/*
 * Loads the two confidence level tables and forwards each evaluation to the one that route picks
 * from (m, mu), so a call adds one table choice to the table's own work.
 */
#include "gaplimit/tables/confidence_levels.h"

#include <stdexcept>
#include <utility>

namespace gaplimit::tables {

ConfidenceLevels::ConfidenceLevels(std::shared_ptr<const ConfidenceLevelTable> fine,
                                   std::shared_ptr<const ConfidenceLevelTable> coarse)
    : fine_(std::move(fine)), coarse_(std::move(coarse)) {
  // With a null fine table, or an m or mu past its limits, route dereferences coarse_, so an
  // object without it must not come into being.
  if (!coarse_) throw std::invalid_argument("ConfidenceLevels: the coarse table is required");
}

ConfidenceLevels ConfidenceLevels::load(const std::filesystem::path& dir, bool use_fine) {
  std::shared_ptr<const ConfidenceLevelTable> fine;
  if (use_fine) {
    fine = std::make_shared<const ConfidenceLevelTable>(
        ConfidenceLevelTable::load_fine(dir / kCLtableNewFile));
  }
  return ConfidenceLevels(std::move(fine),
                          std::make_shared<const ConfidenceLevelTable>(
                              ConfidenceLevelTable::load_coarse(dir / kCLtableFile)));
}

double ConfidenceLevels::evaluate(std::int64_t m, double x, double mu, std::int64_t& status) const {
  return route(m, mu).evaluate(m, x, mu, status);
}

double ConfidenceLevels::evaluate(std::int64_t m, double x, double mu, double plim,
                                  std::int64_t& status) const {
  return route(m, mu).evaluate(m, x, mu, plim, status);
}

}  // namespace gaplimit::tables
