// The limit with a known background. For now UpperLim's own path: its
// root search with muB (solver::SolverContext::upper_limit), through the same
// solve as the case without background.
#include "gaplimit/api/internal.h"

namespace gaplimit::api {

Result known_background_limit(const solver::LoadedTables& tables, std::span<const double> positions,
                              const Background& background, double cl, std::int64_t ifmin) {
  return solve_as_upper_lim(tables, positions, background.expected, background.fractions, cl, ifmin);
}

}  // namespace gaplimit::api
