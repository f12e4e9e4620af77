/*
 * Runs the limit solver on a single process-wide context bound to the global blocks fupcom and
 * upperlimcom, and turns a failed argument check into a printed line and an exit.
 */
#include "gaplimit/solver/upper_lim.h"

#include <cstdlib>

#include "gaplimit/solver/solver_context.h"
#include "gaplimit/textio/fixed_format.h"

namespace gaplimit {

solver::FupCom fupcom{};
solver::UpperLimCom upperlimcom{};

namespace {

solver::SolverContext& process_context() {
  // Both statics are built on the first call, the tables first because the context is constructed
  // from them.
  static solver::ProcessTables tables;
  static solver::SolverContext context(tables, fupcom, upperlimcom);
  return context;
}

}  // namespace

double UpperLim(double CL, std::int64_t Ifmin, std::int64_t N, std::span<double> FC, double muB,
                std::span<double> FB, std::int64_t& Iflag) {
  try {
    return process_context().upper_limit(CL, Ifmin, N, FC, muB, FB, Iflag);
  } catch (const solver::FatalArgumentError& e) {
    textio::write_line(e.what());
    std::exit(0);
  }
}

double fup(double mu, std::int64_t callkind) {
  // The caller may have written a case into fupcom since the last call.
  process_context().case_changed();
  return process_context().fup(mu, callkind);
}

}  // namespace gaplimit
