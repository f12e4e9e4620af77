#pragma once
// ln Gamma(x) for x > 0; ALOGAM is the same routine under its second name.
namespace gaplimit {

double ALGAMA(double x);
double ALOGAM(double x);

}  // namespace gaplimit
