// The limit with a known background: the covering limit, the largest total
// (signal plus background) that the intervals do not exclude, less the
// background (solver/covering_limit.h). UpperLim's root path can exclude the
// background alone while larger totals, the true one among them, are allowed,
// and then falls short of its confidence level; this one covers.
#include <memory>

#include "gaplimit/api/internal.h"
#include "gaplimit/solver/blocks.h"
#include "gaplimit/solver/solver_context.h"
#include "gaplimit/textio/fixed_format.h"

namespace gaplimit::api {
namespace {

// The calling thread's blocks for this path, allocated at its first limit
// (without zero-filling: the search writes every member fup reads).
struct CoveringBlocks {
  std::unique_ptr<solver::FupCom> fupcom = std::make_unique_for_overwrite<solver::FupCom>();
  solver::UpperLimCom upperlimcom{};
  std::vector<double> fc, fb;  // slots 0..N+1
};

}  // namespace

Result known_background_limit(const Tables::Loaded& tables, std::span<const double> positions,
                              const Background& background, double cl, std::int64_t ifmin) {
  if (background.expected == 0) {
    return solve_as_upper_lim(tables.tables, positions, 0, {}, cl, ifmin);
  }
  thread_local CoveringBlocks b;
  const auto n = static_cast<std::int64_t>(positions.size());
  fill_slots(b.fc, positions);
  fill_slots(b.fb, background.fractions);
  solver::PreloadedTables access(tables.tables);
  solver::SolverContext context(access, *b.fupcom, b.upperlimcom);
  const solver::CoveringCase c{cl, ifmin, n, b.fc, background.expected, b.fb};

  textio::LineCapture capture;  // nothing is printed
  solver::CoveringLimit found;
  try {
    found = solver::covering_limit(context, c, &tables.covering_cache);
  } catch (const solver::CriticalValueRangeError& e) {
    throw InvalidArgument(std::string("gaplimit: ") + e.what());
  }

  Result r;
  r.mu = found.limit;
  r.events = n;
  // The status word as UpperLim's: 192 when the limit is 0 because every
  // total from the background up is excluded, 64 when the root finder failed.
  if (!found.found) r.status |= 192;
  if (found.root_failed) r.status |= 64;
  decode_status(r);
  // Both set whether or not a limit was found.
  r.background_excluded = found.background_excluded;
  r.root_search_failed = found.root_failed;
  if (n == 0) {
    // The whole range is the only interval, as without a background.
    r.interval = {0, 1, 0.0, 1.0, 0};
    r.has_interval = true;
  } else if (found.found && found.mmax >= 0) {
    const auto lo = static_cast<std::size_t>(found.endpoints[0]);
    const auto hi = static_cast<std::size_t>(found.endpoints[1]);
    r.interval = {found.endpoints[0], found.endpoints[1], b.fc[lo], b.fc[hi], found.mmax};
    r.has_interval = true;
  }
  r.messages = capture.take();
  return r;
}

}  // namespace gaplimit::api
