// Quenching: the observed (electron-equivalent) energy of a nuclear recoil,
// its derivative and its inverse, for the Lindhard yield, constant factors
// per element and tables.
#include <algorithm>
#include <cmath>
#include <string>

#include "gaplimit/dm.h"
#include "gaplimit/dm/pair_table.h"
#include "gaplimit/dm/physics.h"
#include "gaplimit/dm/text.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::dm {

using textio::number_text;

namespace {

// Callers begin detail with a space and the offending value, or with a colon where there is no
// value to quote.
[[noreturn]] void refuse(const std::string& detail) {
  throw InputError("quenching", detail);
}

}  // namespace

// The kind decides which fields count; the others stay empty. The factories check their input
// before they fill one, so the methods here rely on those checks and test nothing again.
struct Quenching::Impl {
  Kind kind = Kind::lindhard;
  // None means that yield works out k from the atomic and mass numbers of the nuclide it is given.
  std::optional<double> k;                              // lindhard
  std::vector<std::pair<std::string, double>> factors;  // constant
  // Parallel columns with at least one point, e strictly increasing and y in (0, 1]. yield needs
  // all of this for its end points, its binary search and its division.
  std::vector<double> e, y;                             // table
  std::string source;

  // A missing element throws instead of falling back on some default yield. check finds the same
  // fault for a whole target before any energy is converted.
  double constant_of(const Nuclide& n) const {
    for (const auto& [element, q] : factors) {
      if (element == n.element) return q;
    }
    const std::string given = description();
    refuse(" " + given + ": no factor for " + n.element +
           "; give one for every element of the target");
  }

  std::string description() const {
    switch (kind) {
      case Kind::lindhard:
        return k ? "lindhard k=" + number_text(*k) : "lindhard";
      case Kind::constant: {
        std::string s;
        // Joins the factors in the order given, as Na:0.3,I:0.09, which is the form parse reads.
        for (const auto& [element, q] : factors)
          s += (s.empty() ? "" : ",") + element + ":" + number_text(q);
        return s;
      }
      case Kind::table:
        return source;
    }
    return {};
  }

  // Y and dY/dE at E, E >= 0.
  std::pair<double, double> yield(const Nuclide& n, double e_nr) const {
    switch (kind) {
      case Kind::lindhard: {
        const double kk = k ? *k : physics::lindhard_k(n.atomic_number, n.mass_number);
        const double per_keV = physics::lindhard_epsilon_per_keV(n.atomic_number);
        const double eps = per_keV * e_nr;
        // Zero recoil energy ends here with no yield and no slope, so g and its slope are not
        // evaluated at 0. The negated test also catches a NaN.
        if (!(eps > 0)) return {0, 0};
        const double g = physics::lindhard_g(eps);
        const double d = 1 + kk * g;
        // With Y = k g / (1 + k g), dY/dg is k / (1 + k g)^2; the chain rule then brings in
        // dg/deps and deps/dE, which is per_keV. Where k g = 1, for example, Y is 1/2.
        return {kk * g / d, kk * physics::lindhard_g_slope(eps) * per_keV / (d * d)};
      }
      case Kind::constant:
        return {constant_of(n), 0};
      case Kind::table: {
        // Outside the table the end values hold and the slope is 0, at the end points themselves
        // too. A table of one point is therefore a constant yield and never reaches the
        // interpolation.
        if (e_nr <= e.front()) return {y.front(), 0};
        if (e_nr >= e.back()) return {y.back(), 0};
        // E now lies strictly between the first and last energies, so i and i + 1 are both valid.
        // An inner point belongs to the piece on its right: with energies 1, 5, 10 and E = 5,
        // upper_bound finds 10 and i is 1.
        const std::size_t i =
            static_cast<std::size_t>(std::upper_bound(e.begin(), e.end(), e_nr) - e.begin()) - 1;
        const double slope = (y[i + 1] - y[i]) / (e[i + 1] - e[i]);
        // Between (10, 0.2) and (20, 0.3) the slope is 0.01, so E = 15 gives 0.2 + 0.01 * 5 =
        // 0.25.
        return {y[i] + slope * (e_nr - e[i]), slope};
      }
    }
    return {0, 0};
  }
};

Quenching Quenching::lindhard(std::optional<double> k) {
  // No k at all is fine. A given one must be positive, and the error names lindhard_k as the
  // field, not quenching.
  if (k && (!std::isfinite(*k) || !(*k > 0))) {
    throw InputError("lindhard_k", " " + number_text(*k) + ": must be a finite number above 0");
  }
  auto impl = std::make_shared<Impl>();
  impl->kind = Kind::lindhard;
  impl->k = k;
  return Quenching(std::move(impl));
}

Quenching Quenching::constant(std::vector<std::pair<std::string, double>> factors) {
  if (factors.empty()) refuse(": no factor given; give them as Na:0.3,I:0.09");
  const std::vector<std::string> known = known_elements();
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const auto& [element, q] = factors[i];
    if (std::find(known.begin(), known.end(), element) == known.end()) {
      refuse(" " + element + ":" + number_text(q) + ": unknown element " + element);
    }
    // Zero is refused because recoil_keV divides by the factor; exactly 1 is allowed.
    if (!std::isfinite(q) || !(q > 0) || q > 1) {
      refuse(" " + element + ":" + number_text(q) + ": a quenching factor must lie in (0, 1]");
    }
    // constant_of stops at the first match, so a second factor for the same element would be
    // ignored without a word.
    for (std::size_t j = 0; j < i; ++j) {
      if (factors[j].first == element)
        refuse(" " + element + ": given twice; give each element once");
    }
  }
  auto impl = std::make_shared<Impl>();
  impl->kind = Kind::constant;
  impl->factors = std::move(factors);
  return Quenching(std::move(impl));
}

Quenching Quenching::table(std::span<const double> e_nr_keV, std::span<const double> y,
                           std::string source) {
  // Holds source by reference, so source may be moved from only after the last check that can call
  // this.
  const auto bad = [&source](const std::string& why) { refuse(" " + source + ": " + why); };
  // The lengths must be compared first: the loops below index both columns by the size of y.
  if (e_nr_keV.size() != y.size()) bad("the energies and the yields differ in length");
  if (e_nr_keV.empty()) bad("no point; give lines \"E_nr_keV Y\"");
  for (std::size_t i = 0; i < y.size(); ++i) {
    const std::string at =
        "point " + std::to_string(i + 1) + " (E_nr = " + number_text(e_nr_keV[i]) + " keV)";
    if (!std::isfinite(e_nr_keV[i]) || e_nr_keV[i] < 0)
      bad(at + ": the energy must be a finite number of keV, 0 or more");
    // Equal energies are refused too, since the slopes here and in yield divide by the difference
    // of neighbours.
    if (i > 0 && !(e_nr_keV[i] > e_nr_keV[i - 1])) bad(at + ": the energies must increase");
    if (!std::isfinite(y[i]) || !(y[i] > 0) || y[i] > 1)
      bad(at + ": Y = " + number_text(y[i]) + " must lie in (0, 1]");
  }
  // Y E is increasing where d(Y E)/dE = Y + E Y' > 0 at both ends of every
  // piece (it is linear in E on each).
  for (std::size_t i = 0; i + 1 < y.size(); ++i) {
    const double slope = (y[i + 1] - y[i]) / (e_nr_keV[i + 1] - e_nr_keV[i]);
    for (std::size_t j : {i, i + 1}) {
      if (!(y[j] + e_nr_keV[j] * slope > 0)) {
        bad("Y E_nr decreases between E_nr = " + number_text(e_nr_keV[i]) + " and " +
            number_text(e_nr_keV[i + 1]) + " keV (Y from " + number_text(y[i]) + " to " +
            number_text(y[i + 1]) + "): the observed energy must increase with the recoil energy");
      }
    }
  }
  auto impl = std::make_shared<Impl>();
  impl->kind = Kind::table;
  impl->e.assign(e_nr_keV.begin(), e_nr_keV.end());
  impl->y.assign(y.begin(), y.end());
  impl->source = std::move(source);
  return Quenching(std::move(impl));
}

Quenching Quenching::parse_table(std::string_view text, std::string source) {
  // source is moved away here, so the next line takes the name back from c.
  const PairColumns c = parse_pairs(text, std::move(source), {"quenching", "E_nr_keV Y", "points"});
  return table(c.first, c.second, c.source);
}

Quenching Quenching::parse(std::string_view text, std::optional<double> lindhard_k) {
  const std::string_view t = trim(text);
  if (t == "lindhard") return lindhard(lindhard_k);
  // A k that could have no effect is an error, not ignored.
  if (lindhard_k) {
    throw InputError("lindhard_k", " " + number_text(*lindhard_k) +
                                       ": only with the Lindhard quenching (quenching lindhard)");
  }
  if (t.empty()) refuse(" '': give lindhard, factors per element (Na:0.3,I:0.09) or a table file");
  // Element:factor pairs when every comma-separated item looks like one.
  bool pairs = t.find(':') != std::string_view::npos;
  std::vector<std::pair<std::string, double>> factors;
  for (std::string_view item : split(t, ',')) {
    const std::size_t colon = item.find(':');
    const std::string_view symbol = trim(item.substr(0, colon));
    const bool symbol_like = !symbol.empty() && symbol.size() <= 2 &&
                             std::isupper(static_cast<unsigned char>(symbol[0])) != 0;
    // One item of another shape makes the whole text a file name, and the factors gathered so far
    // are dropped. Only the shape of a symbol is tested here; constant refuses unknown elements.
    if (colon == std::string_view::npos || !symbol_like) {
      pairs = false;
      break;
    }
    const std::optional<double> q = parse_number(item.substr(colon + 1));
    // After a symbol and a colon, a bad number is an error and the text is no longer tried as a
    // file: Na:abc stops here.
    if (!q)
      refuse(" '" + std::string(t) + "': the factor of " + std::string(symbol) +
             " is not a number");
    factors.emplace_back(std::string(symbol), *q);
  }
  if (pairs) return constant(std::move(factors));
  const PairColumns c = read_pairs(
      std::filesystem::path(std::string(t)),
      {"quenching", "E_nr_keV Y", "points",
       " (quenching takes lindhard, factors per element such as Na:0.3,I:0.09, or a table "
       "file of lines \"E_nr_keV Y\")"});
  return table(c.first, c.second, c.source);
}

Quenching::Kind Quenching::kind() const {
  return impl_->kind;
}
std::string Quenching::description() const {
  return impl_->description();
}

double Quenching::yield(const Nuclide& n, double e_nr_keV) const {
  return impl_->yield(n, e_nr_keV).first;
}

double Quenching::observed_keV(const Nuclide& n, double e_nr_keV) const {
  return impl_->yield(n, e_nr_keV).first * e_nr_keV;
}

double Quenching::jacobian(const Nuclide& n, double e_nr_keV) const {
  // At zero energy the term E Y' vanishes and the derivative is Y(0), which is 0 for Lindhard.
  if (!(e_nr_keV > 0)) return impl_->kind == Kind::lindhard ? 0 : impl_->yield(n, 0).first;
  const auto [y, slope] = impl_->yield(n, e_nr_keV);
  return y + e_nr_keV * slope;
}

// Solves Y(E) E = observed for E. This has one answer because the observed energy increases with
// E, which table enforces for its points.
double Quenching::recoil_keV(const Nuclide& n, double observed) const {
  if (!(observed > 0)) return 0;
  if (impl_->kind == Kind::constant) return observed / impl_->constant_of(n);
  // Y <= 1, so E_nr >= the observed energy; double up to a bracket, then
  // Newton's steps kept inside it (bisection where one would leave it).
  double lo = observed, hi = 2 * observed;
  if (observed_keV(n, lo) >= observed) return lo;
  // Each hi that falls short becomes the new lo, so the root stays between them. With Y = 0.3
  // throughout and 3 keV observed, the bracket goes from 3..6 to 6..12, and the first guess 3 /
  // 0.3 = 10 is the answer.
  while (observed_keV(n, hi) < observed) {
    lo = hi;
    hi *= 2;
    if (!std::isfinite(hi)) return hi;
  }
  // The floor keeps a zero yield from dividing by 0; a guess outside the bracket is replaced by
  // its middle.
  double x = observed / std::max(impl_->yield(n, observed).first, 1e-300);
  if (!(x > lo && x < hi)) x = (lo + hi) / 2;
  for (int step = 0; step < 200; ++step) {
    const double f = observed_keV(n, x) - observed;
    if (f == 0) return x;
    (f < 0 ? lo : hi) = x;
    const double j = jacobian(n, x);
    double next = j > 0 ? x - f / j : (lo + hi) / 2;
    if (!(next > lo && next < hi)) next = (lo + hi) / 2;
    // Stops when the step is down to rounding, or when the middle falls on an end because no
    // double is left between lo and hi.
    if (std::abs(next - x) <= 1e-15 * x || next == lo || next == hi) return next;
    x = next;
  }
  return x;
}

void Quenching::check(const Target& target) const {
  // The other kinds give a yield for any element, so there is nothing to match.
  if (impl_->kind != Kind::constant) return;
  const std::string text = description();
  for (const auto& [element, share] : target.elements()) {
    // The name by an init-capture: Debian's clang (the fuzz build) captures no
    // structured binding.
    const bool has = std::any_of(impl_->factors.begin(), impl_->factors.end(),
                                 [&name = element](const auto& f) { return f.first == name; });
    if (!has) {
      refuse(" " + text + ": no factor for " + element + " of the target " + target.name() +
             "; give one for every element");
    }
  }
  // The match goes both ways: a factor for an element the target lacks is refused as well, as a
  // likely slip in one of the two options.
  for (const auto& [element, q] : impl_->factors) {
    const bool held = std::any_of(target.elements().begin(), target.elements().end(),
                                  [&name = element](const auto& e) { return e.first == name; });
    if (!held) {
      refuse(" " + text + ": the target " + target.name() + " holds no " + element);
    }
  }
}

EnergyScale parse_energy_scale(std::string_view text) {
  const std::string_view t = trim(text);
  if (t == "nr") return EnergyScale::nr;
  if (t == "ee") return EnergyScale::ee;
  throw InputError("energy_scale", " '" + std::string(text) +
                                       "': give nr (keV of nuclear recoil) or ee "
                                       "(electron-equivalent keV)");
}

std::string_view energy_scale_name(EnergyScale s) {
  return s == EnergyScale::ee ? "ee" : "nr";
}

}  // namespace gaplimit::dm
