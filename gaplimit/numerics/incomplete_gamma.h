#pragma once
// Regularised lower incomplete gamma ratio P(a, x); GAMDIS(mu, m + 1) is the
// probability that a Poisson count of mean mu exceeds m.
namespace gaplimit {

double GAMDIS(double x, double a);

}  // namespace gaplimit
