// A program that uses the installed library (the README's example): the limit
// at 90% for ten events and its status word, then the number of events and
// the directory of the tables.
#include <gaplimit/gaplimit.h>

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
}
