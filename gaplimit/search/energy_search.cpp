/*
 * Turns energies and optional spectra into the library's inputs: fractions for a known background,
 * energies for an interval's ends, and a map from background fraction to signal fraction for
 * pseudo-experiments.
 */
#include "gaplimit/search/energy_search.h"

namespace gaplimit::search {

Background known_background(double expected, const Spectrum& shape,
                            std::span<const double> events) {
  return Background{expected, shape.fractions(events)};
}

double interval_energy(std::span<const double> energies, double emin, double emax,
                       std::int64_t index) {
  if (index <= 0) return emin;
  // With three energies, index 2 gives energies[1] and index 4 gives emax.
  if (static_cast<std::size_t>(index) > energies.size()) return emax;
  return energies[static_cast<std::size_t>(index - 1)];
}

PseudoExperiments pseudo_experiments(double expected, const std::optional<Spectrum>& signal,
                                     const std::optional<Spectrum>& background) {
  if (!background) return PseudoExperiments(expected);
  if (!signal) {
    return PseudoExperiments(expected, [b = *background](double u) { return b.quantile(u); });
  }
  // Captured by value, so the map can outlive the arguments.
  return PseudoExperiments(
      expected, [s = *signal, b = *background](double u) { return s.cdf(b.quantile(u)); });
}

}  // namespace gaplimit::search
