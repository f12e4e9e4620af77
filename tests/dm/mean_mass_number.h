#pragma once
// The mean mass number of an element, read from the isotope tables of
// physics.h by hand (the atom fractions weighting the mass numbers), for
// the tests' own weighting of compounds.
#include <gtest/gtest.h>

#include <string_view>

#include "gaplimit/dm/physics.h"

namespace gaplimit::testing {

inline double mean_mass_number(std::string_view symbol) {
  for (const dm::physics::Element& e : dm::physics::kElements) {
    if (e.symbol != symbol) continue;
    double sum = 0, mass = 0;
    for (const dm::physics::Isotope& i : e.isotopes) {
      sum += i.atom_fraction;
      mass += i.atom_fraction * i.mass_number;
    }
    return mass / sum;
  }
  ADD_FAILURE() << "no element " << symbol;
  return 0;
}

}  // namespace gaplimit::testing
