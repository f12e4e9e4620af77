#pragma once
// The recoil rate of one nuclide of a target, weighted by its share of the
// target's mass: what recoil_rate sums and the observed spectra map.
#include "gaplimit/dm.h"

namespace gaplimit::dm {

// n.mass_fraction dR/dE_nr at e_nr_keV, events / (keV kg day); 0 beyond
// the nuclide's largest recoil. A rate that a double cannot hold (beyond
// its range, or below its smallest normal number where the rate is not 0)
// is refused naming the mass, the energy and the cross section.
double nuclide_rate(const Target& target, const Nuclide& n, double mass_GeV, double e_nr_keV,
                    double sigma_n_cm2, const Halo& halo);

// Refuses a mass not above 0, an energy below 0, a cross section below 0 (or
// any of them not finite), naming mass, energies or sigma.
void check_rate_inputs(double mass_GeV, double energy_keV, double sigma_n_cm2);

}  // namespace gaplimit::dm
