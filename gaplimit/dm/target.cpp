// Targets by element or chemical formula, and their recoil rate: the sum over
// nuclides, each weighted by its share of the target's mass.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "gaplimit/dm.h"
#include "gaplimit/dm/physics.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::dm {

using textio::number_text;

namespace {

std::string known_list() {
  std::string s;
  for (const physics::Element& e : physics::kElements) {
    s += (s.empty() ? "" : ", ") + std::string(e.symbol);
  }
  return s;
}

// The pointer leads into the constexpr table kElements, so it stays valid for the whole run, and
// two equal pointers mean the same element.
const physics::Element* find_element(std::string_view symbol) {
  for (const physics::Element& e : physics::kElements) {
    if (e.symbol == symbol) return &e;
  }
  return nullptr;
}

[[noreturn]] void refuse_formula(std::string_view formula, const std::string& why) {
  throw InvalidArgument("--target '" + std::string(formula) + "': " + why);
}

}  // namespace

std::vector<std::string> known_elements() {
  std::vector<std::string> v;
  for (const physics::Element& e : physics::kElements) v.emplace_back(e.symbol);
  return v;
}

// Scans from left to right, one symbol and its optional count per pass, then turns atom counts
// into mass shares. Case alone separates symbols: "CO" is carbon and oxygen, while "Co" is looked
// up as one symbol and refused as unknown. Brackets and blanks are refused, since each pass must
// start at a capital.
Target Target::parse(std::string_view formula) {
  // Element symbols with their counts, in the order first met.
  std::vector<std::pair<const physics::Element*, double>> counts;
  std::size_t i = 0;
  // The casts matter because the cctype functions are undefined for negative char values, which
  // bytes outside ASCII can give.
  const auto is_upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
  const auto is_lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
  const auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  if (formula.empty())
    refuse_formula(formula, "empty; give an element or a formula, e.g. Xe or NaI");
  while (i < formula.size()) {
    if (!is_upper(formula[i])) {
      refuse_formula(formula, "cannot read the formula at '" + std::string(formula.substr(i)) +
                                  "': element symbols start with a capital letter followed by "
                                  "an optional count (Xe, NaI, CaWO4, C3F8)");
    }
    std::size_t j = i + 1;
    while (j < formula.size() && is_lower(formula[j])) ++j;
    const std::string_view symbol = formula.substr(i, j - i);
    const physics::Element* element = find_element(symbol);
    if (element == nullptr) {
      refuse_formula(formula,
                     "unknown element " + std::string(symbol) + "; known: " + known_list());
    }
    std::size_t k = j;
    while (k < formula.size() && is_digit(formula[k])) ++k;
    double count = 1;
    if (k > j) {
      // Six digits at most, leading zeros included, so the count stays below 1000000 and stod
      // cannot go out of range.
      if (k - j > 6)
        refuse_formula(formula, "the count of " + std::string(symbol) + " is too large");
      count = std::stod(std::string(formula.substr(j, k - j)));
      if (count == 0) refuse_formula(formula, "the count of " + std::string(symbol) + " is 0");
    }
    // A symbol met again adds to its first entry, so "CF3C" counts C twice and each element
    // appears once in the results.
    auto it = std::find_if(counts.begin(), counts.end(),
                           [element](const auto& c) { return c.first == element; });
    if (it == counts.end()) {
      counts.emplace_back(element, count);
    } else {
      it->second += count;
    }
    i = k;
  }

  // An element's mass: the mean mass number of its isotopes, which is also
  // the nuclide mass (A atomic mass units) the rate uses.
  const auto element_mass = [](const physics::Element& e) {
    double sum = 0, mass = 0;
    for (const physics::Isotope& iso : e.isotopes) {
      sum += iso.atom_fraction;
      mass += iso.atom_fraction * iso.mass_number;
    }
    // Dividing by the sum normalises the atom fractions, which need not add up to exactly 1.
    return mass / sum;
  };
  double total_mass = 0;
  for (const auto& [element, count] : counts) total_mass += count * element_mass(*element);

  Target t;
  t.name_ = std::string(formula);
  for (const auto& [element, count] : counts) {
    // Share of the target's mass, not of its atoms: NaI gives Na 23 / 150 = 0.153 and I 127 / 150
    // = 0.847.
    const double share = count * element_mass(*element) / total_mass;
    t.elements_.emplace_back(std::string(element->symbol), share);
    double weight = 0;
    for (const physics::Isotope& iso : element->isotopes)
      weight += iso.atom_fraction * iso.mass_number;
    for (const physics::Isotope& iso : element->isotopes) {
      // Splits the element's share among its isotopes by mass. For carbon, weight is 0.9893 * 12 +
      // 0.0107 * 13 = 12.0107, so mass number 13 gets 0.1391 / 12.0107 = 0.0116 of the share. Any
      // common scale of the atom fractions cancels here, so they need no separate normalising.
      t.nuclides_.push_back({std::string(element->symbol), iso.mass_number,
                             share * iso.atom_fraction * iso.mass_number / weight});
    }
  }
  return t;
}

// The fastest WIMP in the lab moves at vesc + vE, the same speed at which eta_s_km falls to 0. All
// nuclides are tried because the heaviest need not recoil hardest: the energy goes as mu^2 / m_N,
// which is largest for the nucleus closest in mass to the WIMP.
double Target::max_recoil_keV(double mass_GeV, const Halo& halo) const {
  double most = 0;
  for (const Nuclide& n : nuclides_) {
    const double m_n = physics::nucleus_mass_GeV(n.mass_number);
    most = std::max(most, physics::recoil_energy_keV(m_n, physics::reduced_mass_GeV(mass_GeV, m_n),
                                                     halo.vesc_km_s + halo.vE_km_s));
  }
  return most;
}

double recoil_rate(const Target& target, double mass_GeV, double energy_keV, double sigma_n_cm2,
                   const Halo& halo) {
  if (!std::isfinite(mass_GeV) || !(mass_GeV > 0)) {
    throw InvalidArgument("--mass " + number_text(mass_GeV) + ": must be a finite number above 0");
  }
  // Energy 0 is valid: vmin is then 0 and the form factor is 1.
  if (!std::isfinite(energy_keV) || energy_keV < 0) {
    throw InvalidArgument("--energies: the energy " + number_text(energy_keV) +
                          " keV must be a finite number, 0 or more");
  }
  double rate = 0;
  for (const Nuclide& n : target.nuclides()) {
    const double m_n = physics::nucleus_mass_GeV(n.mass_number);
    const double vmin =
        physics::vmin_km_s(m_n, physics::reduced_mass_GeV(mass_GeV, m_n), energy_keV);
    const double eta = halo.eta_s_km(vmin);
    // This nuclide cannot recoil with so much energy in this halo; its term would be 0, so the
    // form factor is not worked out. Other nuclides may still contribute.
    if (eta == 0) continue;
    // The isotope rate is per kg of that isotope, so its mass fraction turns it into a rate per kg
    // of target.
    rate += n.mass_fraction * physics::isotope_rate_keV_kg_day(n.mass_number, mass_GeV, energy_keV,
                                                               sigma_n_cm2, eta, halo.rho_GeV_cm3);
  }
  return rate;
}

}  // namespace gaplimit::dm
