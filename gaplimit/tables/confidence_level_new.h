#pragma once
// ConfLevNew: the finer table CLtableNew.txt for m <= 5 and mu <= 12; every
// other case goes to ConfLev.
#include <cstdint>

namespace gaplimit {

double ConfLevNew(std::int64_t m, double x, double mu, std::int64_t& status);
// Switches the fine table on or off and re-arms the load; returns 0.
double UseNewConfL(bool newtab);

}  // namespace gaplimit
