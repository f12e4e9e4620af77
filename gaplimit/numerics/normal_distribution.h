#pragma once
// Standard normal distribution function and its inverse.
namespace gaplimit {

// Phi(x), through Cody's rational approximations of erf and erfc.
double DFREQ(double x);

// Phi^-1(p) for 0 < p < 1; outside, a message on standard output and 0.
double DGAUSN(double p);

}  // namespace gaplimit
