#pragma once
// UpperLim and fup on the process-wide blocks fupcom and upperlimcom, with the
// table routines that load their files from the working directory at first
// use. One case at a time per process; for threads use SolverContext with
// PreloadedTables (solver/solver_context.h).
#include <cstdint>
#include <span>

#include "gaplimit/solver/blocks.h"

namespace gaplimit {

extern solver::FupCom fupcom;
extern solver::UpperLimCom upperlimcom;

// The upper limit on the expected signal at confidence CL (0.8..0.995) for the
// N events (0..149999) at FC(1..N), with background muB at FB(1..N) (read only
// when muB is not 0); Iflag receives the status word. FC and FB hold slots
// 0..N+1, of which 0 and N+1 are written. A failed argument check writes its
// line to standard output and ends the process with exit status 0.
double UpperLim(double CL, std::int64_t Ifmin, std::int64_t N, std::span<double> FC, double muB,
                std::span<double> FB, std::int64_t& Iflag);

// Cbest less the critical value at the trial expectation mu for the case in
// fupcom; callkind is 1 for the first evaluation of a search.
double fup(double mu, std::int64_t callkind);

}  // namespace gaplimit
