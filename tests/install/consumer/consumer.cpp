// A program that uses the installed library (the README's example): the limit
// at 90% for ten events and its status word, then the number of events and
// the directory of the tables. The same events as energies under a flat
// spectrum on [0, 2] must give the same limit: the spectra are in the library.
#include <gaplimit/gaplimit.h>
#include <gaplimit/spectrum.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  // Each event's position: the fraction of the expected signal below it, ascending.
  std::vector<double> positions = {0.021, 0.094, 0.107, 0.291, 0.302,
                                   0.486, 0.533, 0.782, 0.801, 0.99995};
  gaplimit::Options opt;  // cl = 0.9, ifmin = 1, no background
  gaplimit::Result r = gaplimit::upper_limit(positions, opt);
  std::printf("%.17g %lld\n", r.mu, static_cast<long long>(r.status));  // 14.714349699636029 0
  std::printf("%lld %s\n", static_cast<long long>(r.events),
              gaplimit::Tables::standard().directory().c_str());

  std::vector<double> energies;
  for (double x : positions) energies.push_back(2 * x);
  const std::vector<double> e = {0, 2}, y = {1, 1};
  const gaplimit::Spectrum flat(gaplimit::Curve::table(e, y));
  const double mu = gaplimit::upper_limit(flat.fractions(energies), opt).mu;
  if (!(std::fabs(mu - r.mu) <= 1e-9 * r.mu)) {
    std::fprintf(stderr, "limit from the spectrum %.17g, from the positions %.17g\n", mu, r.mu);
    return 1;
  }
}
