// Targets by element or chemical formula, and their recoil rate: the sum over
// nuclides, each weighted by its share of the target's mass.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "gaplimit/dm.h"
#include "gaplimit/dm/nuclide_rate.h"
#include "gaplimit/dm/physics.h"
#include "gaplimit/dm/text.h"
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

// The match is exact, case included. The result points into kElements, so one element has one
// address, and mixture compares pieces by it.
const physics::Element* find_element(std::string_view symbol) {
  for (const physics::Element& e : physics::kElements) {
    if (e.symbol == symbol) return &e;
  }
  return nullptr;
}

std::string mass_numbers(const physics::Element& e) {
  std::string s;
  for (const physics::Isotope& i : e.isotopes) {
    s += (s.empty() ? "" : ", ") + std::string(e.symbol) + "-" + std::to_string(i.mass_number);
  }
  return s;
}

bool has_mass_number(const physics::Element& e, int a) {
  return std::any_of(e.isotopes.begin(), e.isotopes.end(),
                     [a](const physics::Isotope& i) { return i.mass_number == a; });
}

// The mean mass number of an element's natural composition: also its mass in
// atomic mass units as the rate counts it (A of them per nucleus).
double mean_mass_number(const physics::Element& e) {
  // Dividing by the sum means the fractions need not add up to exactly 1. Fractions 0.6 of mass
  // number 69 and 0.4 of 71 give 69.8.
  double sum = 0, mass = 0;
  for (const physics::Isotope& iso : e.isotopes) {
    sum += iso.atom_fraction;
    mass += iso.atom_fraction * iso.mass_number;
  }
  return mass / sum;
}

// One piece of a target: an element in its natural composition (mass_number
// 0) or one isotope, with the number of its atoms (or its atom fraction).
struct Piece {
  const physics::Element* element = nullptr;
  int mass_number = 0;
  // A double, because a mixture stores atom fractions here and a formula whole counts.
  double count = 1;
};

// Reads a target's text from left to right with one cursor, i_, which each reading method leaves
// just after what it took. It keeps views, so the text must outlive the reader.
class Reader {
 public:
  // whole is what error messages quote. mixture reads each isotope's name with a reader of its own
  // and passes the full text, so that the user sees the entire input.
  explicit Reader(std::string_view text, std::string_view whole = {})
      : text_(text), whole_(whole.empty() ? text : whole) {}

  [[noreturn]] void refuse(const std::string& why) const {
    throw InputError("target", " '" + std::string(whole_) + "': " + why);
  }

  std::vector<Piece> read() {
    if (text_.empty())
      refuse("empty; give an element, an isotope or a formula, e.g. Xe, Ge-76 or NaI");
    // A colon anywhere selects the mixture form; formulas have none.
    if (text_.find(':') != std::string_view::npos) return mixture();
    // formula_piece takes at least one character or throws, so the loop below ends.
    std::vector<Piece> pieces;
    while (i_ < text_.size()) pieces.push_back(formula_piece());
    return pieces;
  }

 private:
  // The cast matters: the <cctype> functions are undefined for a negative char.
  static bool upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
  static bool lower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
  static bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
  bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }

  std::string rest() const { return std::string(text_.substr(i_)); }

  // Digits at the cursor, at most 6 of them; none: 0.
  int digits(const char* what, std::string_view symbol) {
    const std::size_t start = i_;
    while (i_ < text_.size() && digit(text_[i_])) ++i_;
    // Six digits fit an int, so stoi below cannot overflow. The result 0 stands both for no digits
    // and for a written 0; callers that care look at how far the cursor moved.
    if (i_ - start > 6)
      refuse("the " + std::string(what) + " of " + std::string(symbol) + " is too large");
    return i_ > start ? std::stoi(std::string(text_.substr(start, i_ - start))) : 0;
  }

  const physics::Element& element() {
    if (i_ >= text_.size() || !upper(text_[i_])) {
      refuse("cannot read the formula at '" + rest() +
             "': element symbols start with a capital letter followed by an optional count "
             "(Xe, NaI, CaWO4, C3F8), isotopes are written Ge-76");
    }
    // A symbol is a capital and all the small letters after it: CO is read as C and then O, but Co
    // as one symbol.
    const std::size_t start = i_++;
    while (i_ < text_.size() && lower(text_[i_])) ++i_;
    const std::string_view symbol = text_.substr(start, i_ - start);
    const physics::Element* e = find_element(symbol);
    if (e == nullptr) refuse("unknown element " + std::string(symbol) + "; known: " + known_list());
    return *e;
  }

  // "-A" after an element, checked against its isotopes.
  int isotope(const physics::Element& e) {
    ++i_;  // the '-'
    const int a = digits("mass number", e.symbol);
    // Both "Ge-" and "Ge-0" end here.
    if (a == 0)
      refuse("no mass number after " + std::string(e.symbol) + "-; its isotopes are " +
             mass_numbers(e));
    if (!has_mass_number(e, a)) {
      refuse(std::string(e.symbol) + "-" + std::to_string(a) + " is not an isotope of the table; " +
             std::string(e.symbol) + " has " + mass_numbers(e));
    }
    return a;
  }

  Piece formula_piece() {
    Piece p;
    // Parentheses separate a mass number from a count: (Li-6)2 is two atoms of Li-6. They do not
    // nest or hold a group.
    if (at('(')) {
      ++i_;
      p.element = &element();
      if (at('-')) p.mass_number = isotope(*p.element);
      if (!at(')'))
        refuse("cannot read the formula at '" + rest() +
               "': parentheses hold one element or isotope, e.g. (Li-6)2MoO4");
      ++i_;
      const int n = digits("count", p.element->symbol);
      // n is 0 with or without digits. The character before the cursor tells which: a digit means
      // that 0 was written, the closing parenthesis that no count was given, which means 1.
      if (i_ > 0 && digit(text_[i_ - 1]) && n == 0)
        refuse("the count of " + std::string(p.element->symbol) + " is 0");
      p.count = n == 0 ? 1 : n;
      return p;
    }
    p.element = &element();
    if (at('-')) {
      p.mass_number = isotope(*p.element);
      // No count is read here, since all digits after the hyphen went into the mass number; two
      // atoms of Ge-76 are written (Ge-76)2.
      return p;
    }
    const std::size_t start = i_;
    const int n = digits("count", p.element->symbol);
    if (i_ > start) {
      if (n == 0) refuse("the count of " + std::string(p.element->symbol) + " is 0");
      // H2 is two hydrogen atoms (H2O, H2SO4): deuterium is spelt H-2.
      if (has_mass_number(*p.element, n) && !(p.element->atomic_number == 1 && n == 2)) {
        // C12, for instance, could be carbon-12 or twelve carbon atoms, and the two give different
        // targets, so the user must choose. A number that is no isotope of the element, as in C3,
        // is simply a count.
        const std::string sym(p.element->symbol);
        refuse("ambiguous: " + sym + std::to_string(n) + " may mean the isotope or " +
               std::to_string(n) + " atoms; write " + sym + "-" + std::to_string(n) +
               " for the isotope or (" + sym + ")" + std::to_string(n) + " for the count");
      }
      p.count = n;
    }
    return p;
  }

  std::vector<Piece> mixture() {
    std::vector<Piece> pieces;
    for (std::string_view item : split(text_, ',')) {
      item = trim(item);
      const std::size_t colon = item.find(':');
      // Does not return, as refuse throws; the code after each call relies on that, such as the
      // use of colon as a valid position.
      const auto bad = [&] {
        refuse("cannot read '" + std::string(item) +
               "': a mixture is isotopes with atom fractions, e.g. Ge-76:0.87,Ge-74:0.13");
      };
      if (colon == std::string_view::npos) bad();
      Reader name(trim(item.substr(0, colon)), text_);
      Piece p;
      p.element = &name.element();
      if (!name.at('-')) bad();
      p.mass_number = name.isotope(*p.element);
      // The name must be used up, so that Ge-76x is refused and not read as Ge-76.
      if (name.i_ != name.text_.size()) bad();
      const std::optional<double> f = parse_number(item.substr(colon + 1));
      // The fractions need not add up to 1, because Target::parse divides by the total mass.
      if (!f || !std::isfinite(*f) || !(*f > 0)) {
        refuse("the atom fraction of " + std::string(name.text_) +
               " must be a finite number above 0");
      }
      // A repeated isotope is refused here, whereas a formula may repeat an element and add merges
      // the parts.
      for (const Piece& q : pieces) {
        if (q.element == p.element && q.mass_number == p.mass_number) {
          refuse(std::string(name.text_) + " is given twice");
        }
      }
      p.count = *f;
      pieces.push_back(p);
    }
    return pieces;
  }

  std::string_view text_;
  std::string_view whole_;
  // Never beyond the end of text_, which rest needs for its substr.
  std::size_t i_ = 0;
};

}  // namespace

std::vector<std::string> known_elements() {
  std::vector<std::string> v;
  for (const physics::Element& e : physics::kElements) v.emplace_back(e.symbol);
  return v;
}

Target Target::parse(std::string_view formula) {
  const std::vector<Piece> pieces = Reader(trim(formula)).read();
  // Mass in atomic mass units, taking a nucleus of mass number A as A units.
  const auto piece_mass = [](const Piece& p) {
    return p.count * (p.mass_number > 0 ? p.mass_number : mean_mass_number(*p.element));
  };
  // The total must be known before any share. For NaI it is 23 + 127 = 150, so sodium holds 0.153
  // of the mass and iodine 0.847.
  double total_mass = 0;
  for (const Piece& p : pieces) total_mass += piece_mass(p);

  Target t;
  t.name_ = std::string(trim(formula));
  // Adds a mass fraction to the nuclide and to its element, with a new entry at the first meeting.
  // Both lists thus keep the order of the formula, hold no duplicates and have the same sum.
  const auto add = [&t](const physics::Element& e, int a, double fraction) {
    auto it = std::find_if(t.nuclides_.begin(), t.nuclides_.end(), [&](const Nuclide& n) {
      return n.element == e.symbol && n.mass_number == a;
    });
    if (it == t.nuclides_.end()) {
      t.nuclides_.push_back({std::string(e.symbol), e.atomic_number, a, fraction});
    } else {
      it->mass_fraction += fraction;
    }
    auto el = std::find_if(t.elements_.begin(), t.elements_.end(),
                           [&](const auto& x) { return x.first == e.symbol; });
    if (el == t.elements_.end()) {
      t.elements_.emplace_back(std::string(e.symbol), fraction);
    } else {
      el->second += fraction;
    }
  };
  for (const Piece& p : pieces) {
    const double share = piece_mass(p) / total_mass;
    if (p.mass_number > 0) {
      add(*p.element, p.mass_number, share);
      continue;
    }
    // An element's share is split by mass, not by number of atoms: fractions 0.6 of mass number 69
    // and 0.4 of 71 weigh 41.4 and 28.4, so the parts are 0.593 and 0.407. Dividing by weight
    // makes them add up to the share.
    double weight = 0;
    for (const physics::Isotope& iso : p.element->isotopes)
      weight += iso.atom_fraction * iso.mass_number;
    for (const physics::Isotope& iso : p.element->isotopes) {
      add(*p.element, iso.mass_number, share * iso.atom_fraction * iso.mass_number / weight);
    }
  }
  return t;
}

double Target::max_recoil_keV(double mass_GeV, const Halo& halo) const {
  double most = 0;
  // Which nuclide can recoil hardest changes with the WIMP mass, so each is tried at the halo's
  // top speed.
  for (const Nuclide& n : nuclides_) {
    const double m_n = physics::nucleus_mass_GeV(n.mass_number);
    most = std::max(most, physics::recoil_energy_keV(m_n, physics::reduced_mass_GeV(mass_GeV, m_n),
                                                     halo.max_speed_km_s()));
  }
  return most;
}

double nuclide_rate(const Target& target, const Nuclide& n, double mass_GeV, double e_nr_keV,
                    double sigma_n_cm2, const Halo& halo) {
  const double m_n = physics::nucleus_mass_GeV(n.mass_number);
  const double vmin = physics::vmin_km_s(m_n, physics::reduced_mass_GeV(mass_GeV, m_n), e_nr_keV);
  const double eta = halo.eta_s_km(vmin);
  // These zeros are true ones: no WIMP is fast enough for this recoil, or there is no interaction.
  // They must leave before the test for lost digits, which would take them for underflow.
  if (eta == 0 || sigma_n_cm2 == 0) return 0;
  const double rate =
      n.mass_fraction * physics::isotope_rate_keV_kg_day(n.mass_number, mass_GeV, e_nr_keV,
                                                         sigma_n_cm2, eta, halo.rho_GeV_cm3);
  // A rate under the smallest normal double has lost digits or become 0. A form factor of exactly
  // 0 excuses it, as the rate is then really 0.
  const bool lost =
      rate < std::numeric_limits<double>::min() &&
      physics::helm_form_factor(physics::momentum_transfer_fm(m_n, e_nr_keV), n.mass_number) != 0;
  if (!std::isfinite(rate) || lost) {
    // The rate is proportional to the cross section. Where a typical cross
    // section gives a rate a double holds, the cross section given is at
    // fault; otherwise the mass is (a tiny one overflows, a huge one underflows).
    constexpr double kTypicalSigmaCm2 = 1e-45;
    const double typical =
        n.mass_fraction * physics::isotope_rate_keV_kg_day(n.mass_number, mass_GeV, e_nr_keV,
                                                           kTypicalSigmaCm2, eta, halo.rho_GeV_cm3);
    // If the typical cross section gives 1e-40 and the one asked for is 1e-320, the rate would be
    // 1e-315, below the normal doubles: the typical rate is fine, so sigma is named and a larger
    // one advised.
    const bool sigma_at_fault =
        std::isfinite(typical) && typical >= std::numeric_limits<double>::min();
    const std::string field = sigma_at_fault ? "sigma" : "mass";
    const double value = sigma_at_fault ? sigma_n_cm2 : mass_GeV;
    const std::string advice =
        sigma_at_fault ? (lost ? "give a larger cross section" : "give a smaller cross section")
                       : (lost ? "give a smaller mass or a larger cross section"
                               : "give a larger mass or a smaller cross section");
    throw InputError(field, " " + number_text(value) + ": the recoil rate of " + n.element + "-" +
                                std::to_string(n.mass_number) + " in " + target.name() +
                                " at E_nr = " + number_text(e_nr_keV) + " keV for a WIMP of " +
                                number_text(mass_GeV) + " GeV and sigma " +
                                number_text(sigma_n_cm2) + " cm^2 is " +
                                (lost ? "below the smallest normal double (its digits would be "
                                        "lost); "
                                      : "beyond what a double holds; ") +
                                advice);
  }
  return rate;
}

// Reports the first fault in the order mass, energy, cross section. A cross section or an energy
// of 0 is valid, a mass of 0 is not.
void check_rate_inputs(double mass_GeV, double energy_keV, double sigma_n_cm2) {
  if (!std::isfinite(mass_GeV) || !(mass_GeV > 0)) {
    throw InputError("mass",
                     " " + number_text(mass_GeV) + ": must be a finite number of GeV above 0");
  }
  if (!std::isfinite(energy_keV) || energy_keV < 0) {
    throw InputError("energies", ": the energy " + number_text(energy_keV) +
                                     " keV must be a finite number, 0 or more");
  }
  if (!std::isfinite(sigma_n_cm2) || sigma_n_cm2 < 0) {
    throw InputError(
        "sigma", " " + number_text(sigma_n_cm2) + ": must be a finite number of cm^2, 0 or more");
  }
}

double recoil_rate(const Target& target, double mass_GeV, double energy_keV, double sigma_n_cm2,
                   const Halo& halo) {
  // nuclide_rate does not check its inputs itself, so this has to come first.
  check_rate_inputs(mass_GeV, energy_keV, sigma_n_cm2);
  double rate = 0;
  for (const Nuclide& n : target.nuclides()) {
    rate += nuclide_rate(target, n, mass_GeV, energy_keV, sigma_n_cm2, halo);
  }
  // Each term is finite, or nuclide_rate would have thrown, but the sum can still overflow: two
  // terms of 1e308 do. The sum is proportional to the cross section, so a smaller one cures it.
  if (!std::isfinite(rate)) {
    throw InputError("sigma",
                     " " + number_text(sigma_n_cm2) + ": the recoil rate of " + target.name() +
                         " at E = " + number_text(energy_keV) +
                         " keV is beyond what a double holds; give a smaller cross section");
  }
  return rate;
}

}  // namespace gaplimit::dm
