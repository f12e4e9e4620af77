#pragma once
// CMaxinf: critical value of the largest per-interval confidence level.
#include <cstdint>

namespace gaplimit {

// Process-wide shell: loads CMaxf.txt, CMaxfLow.txt and CMaxflowNew.txt from
// the working directory on first use.
double CMaxinf(double CL, std::int64_t Ifmin, double mu);
// Switches the fine low-mu table on or off and re-arms the load; returns 0.
double UseNewCMax(bool newtab);

}  // namespace gaplimit
