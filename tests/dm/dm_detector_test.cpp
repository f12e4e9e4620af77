// The detector's inputs against oracles written here: isotopes and mixtures
// as sums of single-isotope rates weighted by shares computed by hand; the
// Lindhard yield typed again from its definition, its Jacobian against a
// numerical derivative, its spectrum against a change of variables and
// against a histogram of sampled recoils mapped by the yield; constant
// quenching of NaI against the nuclear-recoil spectra of Na and I; a speed
// table of the standard halo's closed-form distribution against the halo's
// eta; a known background against `gaplimit limit` on the same spectrum; the
// smeared spectrum at and near 0 against a direct convolution; inputs at the
// edge of a double's range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "driver/subcommand.h"
#include "gaplimit/dm.h"
#include "gaplimit/dm/physics.h"
#include "gaplimit/spectrum/quadrature.h"
#include "gaplimit/textio/number_text.h"
#include "tests/dm/mean_mass_number.h"
#include "tests/driver/command_line_runner.h"
#include "tests/support/temp_dir.h"

namespace gaplimit::dm {
namespace {

using gaplimit::testing::mean_mass_number;
using textio::number_text;

// Only the value of the quadrature is returned. The default tolerance of 1e-12 is tighter than the
// loosest step it feeds, the 1e-9 of the change of variables, so a mismatch there points to the
// spectra and not to the integration. Callers that need another precision pass it.
double integral(const std::function<double(double)>& f, double a, double b,
                double tolerance = 1e-12) {
  return spectrum::integrate(f, a, b, tolerance).value;
}

// Runs f and wants an InputError: its field must equal `field` exactly, its message must contain
// each of `parts`, in whatever order. Another exception type is not caught here and fails the test
// through gtest. `parts` must not be empty, since its first entry labels the failure when f
// returns normally.
void expect_refused(const std::function<void()>& f, const std::string& field,
                    const std::vector<std::string>& parts) {
  try {
    f();
    ADD_FAILURE() << "not refused; expected " << parts.front();
  } catch (const InputError& e) {
    EXPECT_EQ(e.field(), field) << e.what();
    for (const std::string& p : parts) {
      EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what() << " | " << p;
    }
  }
}

// --- Isotopes ----------------------------------------------------------------

// One isotope's rate from the formula itself, share 1.
double isotope_rate(int a, double mass, double e, const Halo& h = {}) {
  const double m_n = physics::nucleus_mass_GeV(a);
  const double vmin = physics::vmin_km_s(m_n, physics::reduced_mass_GeV(mass, m_n), e);
  const double eta = h.eta_s_km(vmin);
  // The cross section is fixed at 1e-45 cm^2, so a library rate compared directly with this one
  // must be taken at 1e-45 too. Where the halo holds no speed above vmin, eta is 0 and the rate is
  // 0 without evaluating the formula.
  return eta == 0 ? 0 : physics::isotope_rate_keV_kg_day(a, mass, e, 1e-45, eta, h.rho_GeV_cm3);
}

// Each mixture's rate must be the sum of its parts' rates, weighted by mass shares worked out
// below without the parser. Rates are per kg of target, so the atom fractions in the target text
// have to become mass fractions first.
TEST(Isotopes, SingleIsotopesAndMixturesAreTheirSharesOfTheMass) {
  // (target, {element, A (0: natural), mass share by hand})
  struct Part {
    const char* element;
    int a;
    double share;
  };
  const double w = mean_mass_number("W"), o = mean_mass_number("O"), mo = mean_mass_number("Mo");
  // Atom fractions turn into mass shares through the mass numbers: 0.87 * 76 + 0.13 * 74 = 75.74,
  // so Ge-76 holds 66.12 / 75.74 = 0.873 of the mass, not 0.87. For equal numbers of Xe-136 and
  // Ar-40 atoms the gap is wide: 136 / 176 = 0.773 against 0.5.
  const double ge_mix = 0.87 * 76 + 0.13 * 74;
  const double cdwo4 = 116 + w + 4 * o, li6 = 2 * 6 + mo + 4 * o;
  // The spellings 0.87,0.13 and 87, 13 must give the same shares, as only the ratio of the
  // fractions counts. "(Ge)76" is 76 atoms of natural germanium, hence germanium with share 1
  // whatever the count.
  const struct {
    const char* text;
    std::vector<Part> parts;
  } cases[] = {
      {"Ge-76", {{"Ge", 76, 1}}},
      {"Xe-136", {{"Xe", 136, 1}}},
      {"Ge-76:0.87,Ge-74:0.13", {{"Ge", 76, 0.87 * 76 / ge_mix}, {"Ge", 74, 0.13 * 74 / ge_mix}}},
      {"Ge-76:87, Ge-74:13", {{"Ge", 76, 0.87 * 76 / ge_mix}, {"Ge", 74, 0.13 * 74 / ge_mix}}},
      {"Xe-136:0.5,Ar-40:0.5", {{"Xe", 136, 136.0 / 176}, {"Ar", 40, 40.0 / 176}}},
      {"Cd-116WO4", {{"Cd", 116, 116 / cdwo4}, {"W", 0, w / cdwo4}, {"O", 0, 4 * o / cdwo4}}},
      {"(Li-6)2MoO4", {{"Li", 6, 12 / li6}, {"Mo", 0, mo / li6}, {"O", 0, 4 * o / li6}}},
      {"(Ge)76", {{"Ge", 0, 1}}},
  };
  for (const auto& c : cases) {
    const Target t = Target::parse(c.text);
    double sum = 0;
    for (const Nuclide& n : t.nuclides()) sum += n.mass_fraction;
    EXPECT_NEAR(sum, 1, 1e-15) << c.text;
    for (double m : {8.0, 50.0, 1000.0}) {
      for (double e : {0.5, 3.0, 20.0}) {
        double expected = 0;
        for (const Part& p : c.parts) {
          // A part with a mass number is computed from the isotope formula. A natural element (A =
          // 0) goes through recoil_rate itself, so for those parts the comparison tests the
          // weighting in the compound and not the element's own isotope sum.
          const double part = p.a > 0 ? isotope_rate(p.a, m, e)
                                      : recoil_rate(Target::parse(p.element), m, e, 1e-45, {});
          expected += p.share * part;
        }
        // Some cases expect exactly 0: for an 8 GeV WIMP to give Ge-76 a recoil of 20 keV it would
        // need about 1100 km/s, more than the halo's top speed of 776. The relative tolerance is
        // then 0 as well, and 1e-300 is all that is left.
        EXPECT_NEAR(recoil_rate(t, m, e, 1e-45, {}), expected, 1e-13 * expected + 1e-300)
            << c.text << " m " << m << " E " << e;
      }
    }
  }
  const Target ge76 = Target::parse("Ge-76");
  // Stops the test if the count is wrong, because the next two checks index element 0.
  ASSERT_EQ(ge76.nuclides().size(), 1u);
  EXPECT_EQ(ge76.nuclides()[0].atomic_number, 32);
  EXPECT_EQ(ge76.nuclides()[0].mass_number, 76);
}

// These targets only have to parse and give a positive rate at 10 GeV and 1 keV. "(C)12H26O" needs
// its parentheses: a bare C12 is refused as ambiguous between carbon-12 and twelve carbon atoms.
TEST(Isotopes, TheNewElementsAndTheirCompoundsAreTargets) {
  for (const char* t : {"H2O", "CH4", "LiF", "Li2MoO4", "CdWO4", "ZnWO4", "TeO2", "PbWO4", "He",
                        "B", "N", "S", "(C)12H26O"}) {
    const Target target = Target::parse(t);
    EXPECT_GT(recoil_rate(target, 10, 1, 1e-45, {}), 0) << t;
  }
  // Hydrogen: two isotopes, the proton almost all of it.
  const Target h = Target::parse("H");
  ASSERT_EQ(h.nuclides().size(), 2u);
  // Relies on the light isotope coming first. The atom fractions 0.999885 and 0.000115 are
  // weighted by mass numbers 1 and 2, so the proton's mass share is 0.999885 / 1.000115 = 0.99977.
  EXPECT_NEAR(h.nuclides()[0].mass_fraction, 0.999885 / (0.999885 + 2 * 0.000115), 1e-15);
}

TEST(Isotopes, RefusalsShowTheSpellings) {
  // "Ge76" could mean the isotope or 76 atoms, so the parser must not choose. The message has to
  // offer both unambiguous spellings, Ge-76 and (Ge)76, which a user can then copy.
  expect_refused([] { Target::parse("Ge76"); }, "target",
                 {"target 'Ge76'", "ambiguous", "Ge-76", "(Ge)76"});
  expect_refused([] { Target::parse("Xe136"); }, "target", {"Xe-136", "(Xe)136"});
  expect_refused([] { Target::parse("C12"); }, "target", {"C-12", "(C)12"});
  expect_refused([] { Target::parse("Ge-75"); }, "target",
                 {"Ge-75 is not an isotope", "Ge-70, Ge-72, Ge-73, Ge-74, Ge-76"});
  expect_refused([] { Target::parse("Ge-"); }, "target", {"no mass number after Ge-"});
  // From here on the shape of the text is right and the numbers or the grouping are not: a
  // fraction of zero, the same isotope twice, a fraction on an element without a mass number, an
  // unclosed parenthesis, a count of zero. None of them may fall back to some default target.
  expect_refused([] { Target::parse("Ge-76:0"); }, "target", {"atom fraction of Ge-76"});
  expect_refused([] { Target::parse("Ge-76:0.5,Ge-76:0.5"); }, "target", {"given twice"});
  expect_refused([] { Target::parse("Ge:0.5"); }, "target", {"isotopes with atom fractions"});
  expect_refused([] { Target::parse("(Ge-76"); }, "target", {"parentheses hold"});
  expect_refused([] { Target::parse("(Ge)0"); }, "target", {"count of Ge is 0"});
}

// --- Lindhard ----------------------------------------------------------------

// The yield typed again from its definition.
double lindhard(double e_nr, int z, int a, double k = 0) {
  // k = 0 stands for "not given" and selects the value that depends on the nuclide. For Ge-72 it
  // is 0.133 * 32^(2/3) / sqrt(72) = 0.158.
  if (k == 0) k = 0.133 * std::pow(z, 2.0 / 3) / std::sqrt(a);
  const double eps = 11.5 * e_nr * std::pow(z, -7.0 / 3);
  const double g = 3 * std::pow(eps, 0.15) + 0.7 * std::pow(eps, 0.6) + eps;
  // The form kg / (1 + kg) keeps the yield below 1, which lindhard_inverse uses for its lower
  // bound. Traced for Ge-72 at 1 keV: eps = 0.00354, g = 1.314, kg = 0.2076, so Y = 0.172 and the
  // recoil is seen as 0.172 keVee.
  return k * g / (1 + k * g);
}

// E_nr with lindhard(E_nr) E_nr = e_ee, by bisection.
double lindhard_inverse(double e_ee, int z, int a, double k = 0) {
  // The root is bracketed from below by e_ee because Y < 1 means the recoil energy exceeds the
  // observed one. The upper end holds as long as the yield there is above about 1e-4; the added 1
  // keV keeps the bracket wide for very small e_ee.
  double lo = e_ee, hi = 1e4 * e_ee + 1;
  // Y(E) E rises with E, so each step can keep the half that contains the root. Two hundred
  // halvings are more than a double can resolve, so the result has stopped changing well before
  // the loop ends and no convergence test is needed.
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (lindhard(mid, z, a, k) * mid < e_ee ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

Nuclide nuclide(const char* element, int z, int a) {
  return {element, z, a, 1.0};
}

TEST(Lindhard, YieldJacobianAndInverse) {
  // The default takes k from each nuclide's Z and A, while the second object uses 0.2 for all of
  // them. Comparing both with the function above catches a k that is ignored as well as one that
  // is wrongly carried from one nuclide to another.
  const Quenching q = Quenching::lindhard();
  const Quenching fixed = Quenching::lindhard(0.2);
  for (const Nuclide& n : {nuclide("Ge", 32, 72), nuclide("Xe", 54, 131), nuclide("Na", 11, 23),
                           nuclide("O", 8, 16)}) {
    for (double e : {1e-3, 0.1, 1.0, 7.3, 40.0, 300.0}) {
      EXPECT_NEAR(q.yield(n, e), lindhard(e, n.atomic_number, n.mass_number),
                  1e-14 * q.yield(n, e));
      EXPECT_NEAR(fixed.yield(n, e), lindhard(e, n.atomic_number, n.mass_number, 0.2),
                  1e-14 * fixed.yield(n, e));
      // d(Y E)/dE against a central difference (error ~ h^2, here ~1e-10).
      const double h = 1e-4 * e;
      const double numeric = (q.observed_keV(n, e + h) - q.observed_keV(n, e - h)) / (2 * h);
      EXPECT_NEAR(q.jacobian(n, e), numeric, 1e-8 * numeric) << n.element << " " << e;
      const double ee = q.observed_keV(n, e);
      // The round trip alone would also pass if the yield and its inverse were wrong in the same
      // way. The next check therefore finds the recoil energy by bisection on the yield typed in
      // this test.
      EXPECT_NEAR(q.recoil_keV(n, ee), e, 1e-13 * e);
      EXPECT_NEAR(q.recoil_keV(n, ee), lindhard_inverse(ee, n.atomic_number, n.mass_number),
                  1e-12 * e);
    }
  }
}

// The observed spectrum over [a, b] keVee holds the recoils over [E_nr(a),
// E_nr(b)] of each nuclide: the change of variables, by adaptive quadrature
// of the recoil rate of each isotope.
TEST(Lindhard, ObservedSpectrumIsTheChangeOfVariables) {
  const Quenching q = Quenching::lindhard();
  for (const char* t : {"Ge", "NaI", "Xe-136"}) {
    const Target target = Target::parse(t);
    for (double m : {10.0, 100.0}) {
      for (const auto& [a, b] : {std::pair{0.2, 1.0}, std::pair{1.0, 6.0}, std::pair{3.0, 30.0}}) {
        // The left side is integrated in observed energy, where the library must divide by the
        // Jacobian. The right side never uses a Jacobian: it only moves the limits of integration,
        // separately for each nuclide because each has its own yield. A missing or wrong Jacobian
        // thus shows as a difference.
        const double observed = integral(
            [&](double e) { return observed_rate(target, m, e, 1e-45, {}, EnergyScale::ee, &q); },
            a, b);
        double recoils = 0;
        for (const Nuclide& n : target.nuclides()) {
          const double lo = lindhard_inverse(a, n.atomic_number, n.mass_number);
          const double hi = lindhard_inverse(b, n.atomic_number, n.mass_number);
          recoils += n.mass_fraction *
                     integral([&](double e) { return isotope_rate(n.mass_number, m, e); }, lo, hi);
        }
        // The integrals can both be 0: a 10 GeV WIMP gives Xe-136 at most about 9 keV of recoil,
        // seen as about 1.8 keVee, so nothing lies in the range from 3 to 30. The 1e-300 then
        // stands in for the relative tolerance.
        EXPECT_NEAR(observed, recoils, 1e-9 * recoils + 1e-300) << t << " " << m << " " << a;
      }
    }
  }
}

// Recoils drawn from the recoil spectrum of germanium-72 (rejection
// sampling), mapped by the yield: their histogram in keVee against the
// observed spectrum's integral over each bin.
TEST(Lindhard, HistogramOfMappedRecoilsFollowsTheObservedSpectrum) {
  const Target ge = Target::parse("Ge-72");
  const double m = 30;
  const double top = ge.max_recoil_keV(m, {});
  // The rate falls with energy, so its value at 0 bounds it over the whole range from 0 to top.
  // Rejection sampling needs such a bound: where the rate exceeded it, the draws would be cut off
  // at the bound and the histogram distorted.
  const double peak = isotope_rate(72, m, 0);
  // The fixed seed makes the draws, and so the outcome of the statistical comparison below, repeat
  // from run to run.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> u(0, 1);
  const std::vector<double> edges = {0, 0.5, 1, 1.5, 2, 3, 4, 6, 8, 12, 20};
  std::vector<double> counts(edges.size() - 1, 0);
  const int n = 400000;
  int drawn = 0;
  while (drawn < n) {
    const double e = top * u(rng);
    // Keeps a trial energy with probability rate / peak. Only kept energies raise `drawn`, so the
    // loop ends with exactly n recoils however many trials were thrown away.
    if (u(rng) * peak > isotope_rate(72, m, e)) continue;
    ++drawn;
    const double ee = lindhard(e, 32, 72) * e;
    // upper_bound gives the first edge above ee, and the bin is the one before it. For ee = 1.2 it
    // finds the edge 1.5 at index 3, so bin 2, which is [1, 1.5). An ee of 20 or more finds the
    // end and goes into no bin.
    const auto it = std::upper_bound(edges.begin(), edges.end(), ee);
    if (it != edges.begin() && it != edges.end())
      counts[static_cast<std::size_t>(it - edges.begin() - 1)] += 1;
  }
  // The normalisation covers all recoils from 0 to top, including those beyond the last edge,
  // because these count in n too. Both rates use the same cross section, so it cancels in expected
  // = n * integral / total.
  const double total = integral([&](double e) { return isotope_rate(72, m, e); }, 0, top);
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const double lo = std::max(edges[i], 1e-9);  // the density is infinite (integrably) at 0
    // No quenching is passed here although the scale is ee, so the comparison also pins the
    // default: Lindhard's yield with the k of the nuclide, as the draws above used.
    const double expected =
        n *
        integral([&](double e) { return observed_rate(ge, m, e, 1e-45, {}, EnergyScale::ee); }, lo,
                 edges[i + 1], 1e-10) /
        total;
    // Five standard deviations of a Poisson count, with 1 added so that a bin expecting almost
    // nothing still tolerates a stray recoil.
    EXPECT_NEAR(counts[i], expected, 5 * std::sqrt(expected) + 1) << "bin " << edges[i];
  }
}

// Constant quenching: the NaI spectrum per keVee is the Na and I recoil
// spectra at E / Y, divided by Y, weighted by their shares of the mass; and
// a detector's expected events in [a, b] keVee are those of Na in [a, b] /
// 0.3 and of I in [a, b] / 0.09.
TEST(ConstantQuenching, SodiumIodide) {
  const Quenching q = Quenching::constant({{"Na", 0.3}, {"I", 0.09}});
  const Target nai = Target::parse("NaI");
  const Target na = Target::parse("Na"), iodine = Target::parse("I");
  // Sodium and iodine each enter with one isotope, of mass numbers 23 and 127, so the shares of
  // NaI are 23 / 150 = 0.153 and 127 / 150 = 0.847.
  const double share_na = 23.0 / 150, share_i = 127.0 / 150;
  for (double m : {10.0, 60.0}) {
    for (double e : {0.5, 2.0, 5.0, 15.0}) {
      // An observed 2 keVee comes from a 6.67 keV recoil of sodium or a 22.2 keV recoil of iodine.
      // Each term is divided by its own factor once more, because a keVee spans 1 / Y keV of
      // recoil energy.
      const double expected = share_na * recoil_rate(na, m, e / 0.3, 1e-45, {}) / 0.3 +
                              share_i * recoil_rate(iodine, m, e / 0.09, 1e-45, {}) / 0.09;
      EXPECT_NEAR(observed_rate(nai, m, e, 1e-45, {}, EnergyScale::ee, &q), expected,
                  1e-14 * expected);
    }
    Detector d;
    d.target = nai;
    d.energy_scale = EnergyScale::ee;
    d.quenching = q;
    d.range_keV = {2, 6};
    d.exposure_kg_day = 100;
    const double ee = expected_spectrum(d, m, {}).spectrum->total();
    // One detector object on the nuclear-recoil scale serves for both elements in turn, so target,
    // range and exposure must all be set again before the second call. The mass share goes into
    // the exposure: 100 kg day of NaI holds 15.3 kg day of sodium.
    Detector nr;
    nr.exposure_kg_day = 100 * share_na;
    nr.target = na;
    nr.range_keV = {2 / 0.3, 6 / 0.3};
    double expected = expected_spectrum(nr, m, {}).spectrum->total();
    nr.exposure_kg_day = 100 * share_i;
    nr.target = iodine;
    nr.range_keV = {2 / 0.09, 6 / 0.09};
    const ExpectedSpectrum s = expected_spectrum(nr, m, {});
    // Iodine may contribute nothing. At 10 GeV its largest recoil is about 10 keV, below the 22.2
    // keV that the lower end of 2 keVee asks for, so there is no spectrum to dereference and the
    // sum stays sodium's alone.
    if (s.spectrum) expected += s.spectrum->total();
    EXPECT_NEAR(ee, expected, 4e-6 * expected) << m;
  }
}

TEST(QuenchingTables, TableRefusalsAndParse) {
  // Between points the yield is linear: at 5 keV, halfway from 0 to 10, it is (0.2 + 0.25) / 2 =
  // 0.225.
  const Quenching t = Quenching::parse_table("# E_nr Y\n0 0.2\n10 0.25\n100 0.3\n", "y.txt");
  const Nuclide ge = nuclide("Ge", 32, 72);
  EXPECT_DOUBLE_EQ(t.yield(ge, 5), 0.225);
  EXPECT_DOUBLE_EQ(t.yield(ge, 1000), 0.3);  // held beyond its end
  EXPECT_NEAR(t.recoil_keV(ge, t.observed_keV(ge, 42)), 42, 1e-12);
  // The observed energy Y E_nr must not fall, or one observed energy would belong to several
  // recoil energies and could not be inverted. Here Y E_nr is about 1.27 at 5 keV, with Y = 0.255,
  // but only 0.1 at 10 keV.
  expect_refused([] { Quenching::parse_table("0 0.5\n10 0.01\n", "dip.txt"); }, "quenching",
                 {"quenching dip.txt", "Y E_nr decreases between E_nr = 0 and 10 keV"});
  expect_refused([] { Quenching::parse_table("0 1.5\n", "big.txt"); }, "quenching",
                 {"Y = 1.5 must lie in (0, 1]"});
  expect_refused([] { Quenching::parse_table("0 0.1 3\n", "three.txt"); }, "quenching",
                 {"three.txt, line 1: need two numbers"});
  expect_refused([] { Quenching::parse("Na:0.3,I:1.2"); }, "quenching", {"I:1.2", "(0, 1]"});
  // A k has no meaning beside a list of constant factors. It is refused under its own field,
  // lindhard_k, and not silently dropped.
  expect_refused([] { Quenching::parse("Na:0.3", 0.2); }, "lindhard_k", {"lindhard_k 0.2"});
  expect_refused([] { Quenching::lindhard(-1); }, "lindhard_k", {"lindhard_k -1"});
  expect_refused([] { Quenching::parse("/nonexistent/y.txt"); }, "quenching",
                 {"/nonexistent/y.txt", "lindhard"});
  expect_refused([] { parse_energy_scale("keVee"); }, "energy_scale",
                 {"energy_scale 'keVee'", "nr", "ee"});
  Detector d;
  d.target = Target::parse("NaI");
  d.range_keV = {2, 20};
  d.exposure_kg_day = 1;
  d.quenching = Quenching::parse("Na:0.3");
  expect_refused([&] { d.check(); }, "quenching", {"applies only to electron-equivalent"});
  d.energy_scale = EnergyScale::ee;
  expect_refused([&] { d.check(); }, "quenching", {"no factor for I"});
  d.quenching = Quenching::parse("Na:0.3,I:0.09,Cs:0.1");
  expect_refused([&] { d.check(); }, "quenching", {"holds no Cs"});
}

// --- Speed tables ------------------------------------------------------------

// The standard halo's speed distribution in the Earth's frame, unnormalised:
// the Maxwellian exp(-|v + vE|^2 / v0^2) cut at |v + vE| = vesc, integrated
// over directions in closed form:
//   f(v) = v / vE [exp(-(v - vE)^2 / v0^2) - exp(-min(v + vE, vesc)^2 / v0^2)].
double halo_speed_density(double v, double v0, double vesc, double ve) {
  // At v = vesc + vE the two exponentials are equal and the density reaches 0 continuously. Beyond
  // that the formula would turn negative, so the cut is needed and is not just a shortcut.
  if (v <= 0 || v >= vesc + ve) return 0;
  const double upper = std::min(v + ve, vesc);
  return v / ve *
         (std::exp(-(v - ve) * (v - ve) / (v0 * v0)) - std::exp(-upper * upper / (v0 * v0)));
}

SpeedDistribution standard_table(const Halo& h, int points) {
  std::vector<double> v, f;
  // The density has a kink where v + vE reaches vesc, at 544 - 232 = 312 km/s. It is added as a
  // point of its own so that no linear piece of the table runs across it.
  const double top = h.vesc_km_s + h.vE_km_s, kink = h.vesc_km_s - h.vE_km_s;
  for (int i = 0; i < points; ++i) v.push_back(top * i / (points - 1));
  v.push_back(kink);
  // The kink was appended at the end, and the table refuses speeds that do not increase. With
  // 20001 points the step is 0.0388 km/s and 312 lies 8041.2 steps up, between two grid points, so
  // sorting leaves no speed twice.
  std::sort(v.begin(), v.end());
  for (double x : v) f.push_back(halo_speed_density(x, h.v0_km_s, h.vesc_km_s, h.vE_km_s));
  return SpeedDistribution::table(v, f, "standard halo table");
}

TEST(SpeedTables, TheStandardHalosDistributionReproducesItsEta) {
  const Halo standard;
  Halo table = standard;
  table.speeds = standard_table(standard, 20001);
  // The tolerance is relative to eta at 0, the largest value, and not to eta at vmin: towards 776
  // km/s eta itself goes to 0 and a relative comparison there would ask for more than a linear
  // table can give.
  const double scale = standard.eta_s_km(0);
  for (double vmin = 0; vmin < 800; vmin += 7.3) {
    EXPECT_NEAR(table.eta_s_km(vmin), standard.eta_s_km(vmin), 1e-6 * scale) << vmin;
  }
  EXPECT_EQ(table.eta_s_km(776.5), 0);
  EXPECT_DOUBLE_EQ(table.max_speed_km_s(), 776);
  // The exclusion of either halo: the same limit to about 1e-6.
  Detector d;
  d.events_keV = {3.1, 7.2, 15.0};
  d.target = Target::parse("Ge");
  d.range_keV = {1, 40};
  d.exposure_kg_day = 100;
  const std::vector<double> masses = {8.0, 50.0, 500.0};
  const auto a = exclusion(d, masses, standard, {});
  const auto b = exclusion(d, masses, table, {});
  for (std::size_t i = 0; i < masses.size(); ++i) {
    EXPECT_NEAR(b[i].events_per_cm2, a[i].events_per_cm2, 3e-6 * a[i].events_per_cm2);
    EXPECT_NEAR(b[i].sigma_limit_cm2, a[i].sigma_limit_cm2, 1e-5 * a[i].sigma_limit_cm2);
  }
}

TEST(SpeedTables, ExactForLinearPiecesAndRefusals) {
  // f = v on [0, 100] (normalised 2 v / 100^2): eta(vmin) = 2 (100 - vmin) / 100^2.
  const std::vector<double> v = {0, 100}, f = {0, 5};
  // The table is given as f = 0.05 v, whose integral is 250, so the factor has to drop out in the
  // normalisation. Then eta is 0.02 at vmin = 0 and 0.01 at 50. The tolerance of 1e-17 is about
  // three units in the last place of 0.02.
  const SpeedDistribution s = SpeedDistribution::table(v, f);
  for (double vmin : {0.0, 10.0, 50.0, 99.0}) {
    EXPECT_NEAR(s.eta_s_km(vmin), 2 * (100 - vmin) / 1e4, 1e-17);
  }
  // eta integrates f(v) / v, which diverges at v = 0 unless f vanishes there; hence the refusal of
  // a table that starts at v = 0 with f = 1.
  expect_refused([] { SpeedDistribution::parse("0 1\n100 0\n", "v.txt"); }, "velocity_distribution",
                 {"v.txt", "at v = 0: must be 0"});
  expect_refused([] { SpeedDistribution::parse("10 1\n5 0\n", "v.txt"); }, "velocity_distribution",
                 {"point 2 (v = 5 km/s): the speeds must increase"});
  expect_refused([] { SpeedDistribution::parse("10 -1\n50 0\n", "v.txt"); },
                 "velocity_distribution", {"f = -1"});
  // A density that is 0 everywhere cannot be normalised, as its integral would be the divisor.
  expect_refused([] { SpeedDistribution::parse("10 0\n50 0\n", "v.txt"); }, "velocity_distribution",
                 {"integral is not a finite number above 0"});
  expect_refused([] { SpeedDistribution::parse("10 0\n4e5 1\n", "v.txt"); },
                 "velocity_distribution", {"speed of light"});
  expect_refused([] { SpeedDistribution::parse("10 0\nx 1\n", "v.txt"); }, "velocity_distribution",
                 {"v.txt", "line 2"});
}

// --- Known background ----------------------------------------------------------

nlohmann::json json_of(const testing::Outcome& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// Writes a table of two columns, or, when y is empty, one number per line, which is the form of an
// event file. The tests that compare results bit for bit depend on number_text writing each double
// so that it reads back unchanged.
std::string write_table(const std::filesystem::path& path, std::span<const double> x,
                        std::span<const double> y) {
  std::ofstream out(path);
  for (std::size_t i = 0; i < x.size(); ++i) {
    out << number_text(x[i]) << (y.empty() ? "" : " " + number_text(y[i])) << "\n";
  }
  return path.string();
}

// A known background the data exclude gives a limit of 0 with status 192;
// the table says why on that row, as it does for the other remarks.
TEST(KnownBackground, TableRemarksALimitOfZero) {
  testing::TempDir dir("dm-known-zero");
  const std::string ev =
      write_table(dir.path() / "events.txt", std::vector<double>{10.3, 22.1}, {});
  const std::string flat =
      write_table(dir.path() / "flat.txt", std::vector<double>{2, 50}, std::vector<double>{1, 1});
  // The background of 40 expected events is told to be known, yet the data hold two events. Even a
  // signal of 0 leaves a total that the data exclude, which is the case the remark is for.
  const testing::Outcome r = testing::run(
      {"exclusion", ev, "--target", "Ge", "--exposure", "100", "--range", "2,50", "--mass", "30",
       "--background-spectrum", flat, "--mu-background", "40", "--known-background"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Cuts the output at the row for mass 30 and skips the newline that marks its start. If there is
  // no such row, npos + 1 wraps to 0, the whole output is taken, and the check of the first
  // characters fails and prints it.
  const std::string row = r.out.substr(r.out.find("\n30 ") + 1);
  EXPECT_EQ(row.rfind("30 0 0 ", 0), 0u) << row;
  EXPECT_NE(row.find(" 192  # limit 0: every total from the known background up is excluded"),
            std::string::npos)
      << row;
}

// At every mass the limit with a known background is `gaplimit limit` with
// that background on the expected spectrum written as a table, bit for bit;
// through the library and through the command line.
TEST(KnownBackground, EachPointIsGaplimitLimitOnTheSameSpectrum) {
  testing::TempDir dir("dm-known");
  const std::vector<double> events = {2.4, 3.3, 4.9, 8.8, 11.5, 19.7, 33.0, 47.2};
  const std::vector<double> be = {2, 10, 50}, bv = {3, 1, 0.5};
  Detector d;
  d.events_keV = events;
  d.target = Target::parse("Ge");
  d.range_keV = {2, 50};
  d.exposure_kg_day = 300;
  d.background.spectrum = Spectrum(Curve::table(be, bv), d.range_keV);
  d.background.expected = 3.5;
  d.background.known = true;
  const std::string ev = write_table(dir.path() / "events.txt", events, {});
  const std::string bg = write_table(dir.path() / "bg.txt", be, bv);
  const std::vector<double> masses = {12.0, 40.0, 300.0};
  const auto points = exclusion(d, masses, {}, {});
  const nlohmann::json cli = json_of(testing::run({"exclusion",
                                                   ev,
                                                   "--target",
                                                   "Ge",
                                                   "--exposure",
                                                   "300",
                                                   "--range",
                                                   "2,50",
                                                   "--mass",
                                                   "12",
                                                   "--mass",
                                                   "40",
                                                   "--mass",
                                                   "300",
                                                   "--background-spectrum",
                                                   bg,
                                                   "--mu-background",
                                                   "3.5",
                                                   "--known-background",
                                                   "--json"}));
  EXPECT_TRUE(cli.at("background").at("known").get<bool>());
  // The same detector with its background reset entirely, both spectrum and expected number. It
  // serves as the contrast: if the known background were ignored in both the library and the
  // command line, they would still agree with each other.
  Detector unknown = d;
  unknown.background = {};
  const auto without = exclusion(unknown, masses, {}, {});
  for (std::size_t i = 0; i < masses.size(); ++i) {
    // Copies the spectrum out of the temporary result, because its energies and values are used
    // after that result is gone.
    const Spectrum s = *expected_spectrum(d, masses[i], {}).spectrum;
    const std::string shape = write_table(dir.path() / ("shape" + std::to_string(i) + ".txt"),
                                          s.shape().energies(), s.shape().values());
    // `limit` takes no flag for a known background: giving a spectrum with its expected number is
    // enough. For `exclusion` the same two options mean an unknown background unless
    // --known-background is added.
    const nlohmann::json limit =
        json_of(testing::run({"limit", ev, "--spectrum", shape, "--range", "2,50",
                              "--background-spectrum", bg, "--mu-background", "3.5", "--json"}));
    EXPECT_EQ(limit.at("mu").get<double>(), points[i].mu_limit) << masses[i];
    EXPECT_EQ(cli.at("points").at(i).at("mu_limit").get<double>(), points[i].mu_limit);
    // and the background counts: the limit differs from the unknown one's.
    EXPECT_NE(points[i].mu_limit, without[i].mu_limit);
  }
  // The bands of a known background: their limits are told it too.
  ExclusionOptions o;
  o.experiments = 30;
  const auto banded = exclusion(d, masses, {}, o);
  ASSERT_TRUE(banded[1].expected_cm2);
  // Pseudo-experiments may add bands but must leave the observed limit as it was without them.
  EXPECT_EQ(banded[1].mu_limit, points[1].mu_limit);
}

// The command line's --energy-scale ee with a quenching table and
// --velocity-distribution give the library's curve for the same objects, bit
// for bit, and say what they used.
TEST(ExclusionCommand, QuenchingTableAndSpeedFile) {
  testing::TempDir dir("dm-ee");
  const std::vector<double> events = {0.7, 1.3, 2.2, 4.1};
  const std::vector<double> qe = {0, 5, 50}, qy = {0.2, 0.25, 0.3};
  const Halo standard;
  std::vector<double> v, f;
  for (int i = 0; i <= 2000; ++i) v.push_back(776.0 * i / 2000);
  for (double x : v) f.push_back(halo_speed_density(x, 220, 544, 232));
  const std::string ev = write_table(dir.path() / "events.txt", events, {});
  const std::string qf = write_table(dir.path() / "y.txt", qe, qy);
  const std::string vf = write_table(dir.path() / "v.txt", v, f);
  Detector d;
  d.events_keV = events;
  d.target = Target::parse("Ge");
  d.range_keV = {0.5, 8};
  d.exposure_kg_day = 50;
  d.energy_scale = EnergyScale::ee;
  d.quenching = Quenching::table(qe, qy, qf);
  d.resolution = Resolution{0.05, 0};
  Halo halo;
  // Reads the speeds back from the file instead of building the table from v and f, so the library
  // and the command line start from the same text and can be compared with exact equality.
  halo.speeds = SpeedDistribution::file(vf);
  const std::vector<double> masses = {6.0, 40.0};
  const auto points = exclusion(d, masses, halo, {});
  const nlohmann::json cli = json_of(testing::run({"exclusion",
                                                   ev,
                                                   "--target",
                                                   "Ge",
                                                   "--exposure",
                                                   "50",
                                                   "--range",
                                                   "0.5,8",
                                                   "--energy-scale",
                                                   "ee",
                                                   "--quenching",
                                                   qf,
                                                   "--resolution",
                                                   "0.05,0",
                                                   "--velocity-distribution",
                                                   vf,
                                                   "--mass",
                                                   "6",
                                                   "--mass",
                                                   "40",
                                                   "--json"}));
  EXPECT_EQ(cli.at("energy_scale").get<std::string>(), "ee");
  EXPECT_EQ(cli.at("quenching").get<std::string>(), qf);
  EXPECT_EQ(cli.at("velocity_distribution").get<std::string>(), vf);
  for (std::size_t i = 0; i < masses.size(); ++i) {
    EXPECT_EQ(cli.at("points").at(i).at("mu_limit").get<double>(), points[i].mu_limit);
    EXPECT_EQ(cli.at("points").at(i).at("events_per_cm2").get<double>(), points[i].events_per_cm2);
  }
  // A table of constant Y is the constant factor.
  Detector constant = d;
  // With the resolution removed from both detectors, the two differ only in how the yield of 0.25
  // is given, as a flat table or as a constant factor. The tolerance can therefore be as tight as
  // 1e-12.
  constant.resolution.reset();
  constant.quenching =
      Quenching::table(std::vector<double>{0, 50}, std::vector<double>{0.25, 0.25});
  Detector scaled = d;
  scaled.resolution.reset();
  scaled.quenching = Quenching::constant({{"Ge", 0.25}});
  EXPECT_NEAR(exclusion(constant, masses, standard, {})[1].events_per_cm2,
              exclusion(scaled, masses, standard, {})[1].events_per_cm2,
              1e-12 * exclusion(scaled, masses, standard, {})[1].events_per_cm2);
}

TEST(KnownBackground, Refusals) {
  Detector d;
  d.target = Target::parse("Ge");
  d.range_keV = {2, 50};
  d.exposure_kg_day = 300;
  d.background.known = true;
  d.background.expected = 2;
  expect_refused([&] { d.check(); }, "background.known", {"needs its spectrum"});
  // The same number without `known` fails for a different reason: an unknown background only
  // enters the pseudo-experiments, and the default options run none, so the value would have no
  // effect.
  d.background.known = false;
  const std::vector<double> masses = {10.0};
  expect_refused([&] { exclusion(d, masses, {}, {}); }, "background.expected",
                 {"background.expected 2", "experiments"});
  const testing::Outcome r = testing::run({"exclusion", "-", "--target", "Ge", "--exposure", "1",
                                           "--range", "2,50", "--mu-background", "2"},
                                          "3\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--mu-background"), std::string::npos) << r.err;
}

// --- Smearing at 0 and tiny resolutions --------------------------------------

// The smeared spectrum at observed energies from 0 to 4e-5 keV against a
// direct convolution of the rate, integrated in sqrt(E) where the width
// A sqrt(E) makes the Gaussian's normalisation singular: within the
// documented 5e-6; at exactly 0 about R(0).
TEST(Smearing, AtAndNearZero) {
  const Target ge = Target::parse("Ge");
  const double mass = 10;
  for (const Resolution res : {Resolution{0.01, 0}, Resolution{0.003, 0.01}}) {
    Detector d;
    d.target = ge;
    d.range_keV = {0, 20};
    d.exposure_kg_day = 1;
    d.resolution = res;
    const Spectrum s = *expected_spectrum(d, mass, {}).spectrum;
    for (double e : {0.0, 1e-7, 1e-6, 1e-5, 4e-5, 1e-3}) {
      // Integrates over u = sqrt(E). The width is A u + B u^2, so dE / width = 2 u du / (u (A + B
      // u)), and the u that would make the integrand infinite at 0 cancels.
      const auto integrand = [&](double u) {
        const double t = u * u;
        const double w = res.a_sqrt_keV * u + res.b * t;
        // At u = 0 the width is 0 and the quotient would be 0 / 0 for e = 0. Its limit there is 0,
        // since z = -u / (A + B u).
        const double z = w > 0 ? (e - t) / w : 0;
        return recoil_rate(ge, mass, t, 1, {}) * std::exp(-z * z / 2) * 2 /
               ((res.a_sqrt_keV + res.b * u) * std::sqrt(2 * M_PI));
      };
      const double top = std::sqrt(e + 1);  // 1 keV: far beyond 9 widths here
      // The range is split at the true energy e, where the narrow Gaussian peaks, so the adaptive
      // integration has an end point on the peak and cannot step over it. For e = 0 the first part
      // has no length and adds nothing.
      const double direct = integral(integrand, 0, std::sqrt(e), 1e-13) +
                            integral(integrand, std::sqrt(e), top, 1e-13);
      EXPECT_NEAR(s.density(e), direct, 5e-6 * direct) << "E' = " << e;
    }
    // With B = 0 and a flat rate the integral at 0 is exactly R(0): the half Gaussian in u has
    // area A sqrt(pi / 2), which the factor 2 / (A sqrt(2 pi)) turns into 1. The 5 percent leaves
    // room for the slope of the rate and for B.
    EXPECT_NEAR(s.density(0), recoil_rate(ge, mass, 0, 1, {}), 0.05 * s.density(0));
  }
}

// A resolution far below what the integration resolves is no resolution:
// the limit of none, not another.
TEST(Smearing, TinyResolutionIsNone) {
  Detector d;
  d.events_keV = {3.1, 7.2};
  d.target = Target::parse("Ge");
  d.range_keV = {1, 40};
  d.exposure_kg_day = 100;
  const std::vector<double> masses = {50.0};
  const double none = exclusion(d, masses, {}, {})[0].mu_limit;
  // For these widths equality is exact, so the smearing must be left out and not merely be small.
  // The second list below is wide enough to be smeared and may move the limit by up to 1e-6. The
  // change between the two lies somewhere from 1e-15 to 1e-7 in A.
  for (const Resolution r : {Resolution{1e-15, 0}, Resolution{1e-20, 0}, Resolution{0, 1e-13}}) {
    d.resolution = r;
    EXPECT_EQ(exclusion(d, masses, {}, {})[0].mu_limit, none);
  }
  for (const Resolution r : {Resolution{1e-7, 0}, Resolution{1e-4, 0}, Resolution{0, 1e-6}}) {
    d.resolution = r;
    EXPECT_NEAR(exclusion(d, masses, {}, {})[0].mu_limit, none, 1e-6 * none);
  }
}

// --- The edges of a double ---------------------------------------------------

TEST(Extremes, ComputedRightOrRefusedNamingTheInputs) {
  const Target xe = Target::parse("Xe");
  // Far above the nucleus the rate falls as sigma / m: at 1e305 GeV and
  // sigma 1 cm^2 it is about 4e-263, which a double holds.
  const double heavy = recoil_rate(xe, 1e305, 3, 1, {});
  // Once the WIMP is far heavier than the nucleus, the reduced mass no longer changes and only the
  // number density, 1 / m, is left. The rate at 1e15 GeV is thus scaled by 1e45 for the cross
  // section and by 1e15 / 1e305 = 1e-290 for the mass.
  const double reference = recoil_rate(xe, 1e15, 3, 1e-45, {}) * 1e45 * 1e-290;
  EXPECT_NEAR(heavy, reference, 1e-9 * reference);
  // Needed beside the comparison above, which would also pass if both rates had underflowed to 0.
  EXPECT_GT(heavy, 1e-264);
  // From the 4e-263 above, a mass 100 times larger and a cross section of 1e-45 give about 4e-310.
  // That is below the smallest normal double, 2.2e-308, where digits are lost, so the rate is
  // refused and not returned imprecise.
  expect_refused([&] { recoil_rate(xe, 1e307, 3, 1e-45, {}); }, "mass",
                 {"mass 1e+307", "below the smallest normal double"});
  expect_refused([&] { recoil_rate(xe, 10, 3, 1e308, {}); }, "sigma",
                 {"sigma 1e+308", "a WIMP of 10 GeV", "beyond what a double holds"});
  // The input at fault is named: a tiny mass overflows at any usual cross
  // section, a tiny cross section underflows where the usual one does not.
  const Target ge = Target::parse("Ge");
  expect_refused([&] { recoil_rate(ge, 1e-300, 0, 1e-45, {}); }, "mass",
                 {"mass 1e-300", "beyond what a double holds", "give a larger mass"});
  expect_refused(
      [&] { recoil_rate(ge, 1000, 248, 5e-324, {}); }, "sigma",
      {"sigma 5e-324", "below the smallest normal double", "give a larger cross section"});
  // The end points must come out exactly and the middle one is their geometric mean, 1. The ratio
  // of the ends is 1e600, which no double holds, so the grid cannot be built from that ratio.
  const std::vector<double> m = log_masses(1e-300, 1e300, 3);
  EXPECT_EQ(m[0], 1e-300);
  EXPECT_NEAR(m[1], 1, 1e-12);
  EXPECT_EQ(m[2], 1e300);
  expect_refused([] { parse_halo("v0=1e300"); }, "halo", {"halo v0=1e+300", "speed of light"});
  expect_refused([] { parse_halo("v0=220,v0=230"); }, "halo", {"v0 is given twice"});
  expect_refused([] { parse_halo("vesc=100,vE=50"); }, "halo", {"vesc=100", "half of v0=220"});
  Detector d;
  d.events_keV = {3.1};
  d.target = Target::parse("Ge");
  d.range_keV = {1, 40};
  d.exposure_kg_day = 1e300;
  const std::vector<double> fifty = {50.0};
  expect_refused([&] { exclusion(d, fifty, {}, {}); }, "exposure",
                 {"exposure 1e+300", "beyond what a double holds"});
  d.exposure_kg_day = 100;
  // The smallest positive double as lower end must behave like 0: the limit may not jump, nor a
  // logarithm or a division by the end overflow.
  d.range_keV = {5e-324, 40};
  const double tiny = exclusion(d, fifty, {}, {})[0].mu_limit;
  d.range_keV = {0, 40};
  EXPECT_NEAR(tiny, exclusion(d, fifty, {}, {})[0].mu_limit, 1e-6 * tiny);
  // A WIMP of 1e308 GeV still gives a finite, tiny expectation and a huge limit.
  const std::vector<double> huge = {1e308};
  // This mass is beyond the one refused above, yet it works here because the expected events are
  // taken per cm^2, without the factor 1e-45 that pushed the rate below the normal doubles.
  const ExclusionPoint p = exclusion(d, huge, {}, {})[0];
  EXPECT_TRUE(std::isfinite(p.sigma_limit_cm2)) << p.reason;
  EXPECT_GT(p.events_per_cm2, 0);
}

// The library's refusals name a field, such as "mass"; on the command line the same refusals must
// name the option the user typed, such as "--mass 1e+307", and end with status 2.
TEST(Extremes, CommandLineNamesTheOptions) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"spectrum", "--target", "Xe", "--mass", "1e307", "--energies", "3"}, "--mass 1e+307"},
      {{"spectrum", "--target", "Xe", "--mass", "10", "--sigma", "1e308", "--energies", "3"},
       "--sigma 1e+308: the recoil rate"},
      {{"exclusion", "-", "--target", "Ge", "--exposure", "1e300", "--range", "1,40", "--mass",
        "50"},
       "--exposure 1e+300"},
      {{"exclusion", "-", "--target", "Ge", "--exposure", "1", "--range", "1,40", "--mass", "50",
        "--halo", "v0=1e300"},
       "--halo v0=1e+300"},
      {{"exclusion", "-", "--target", "Ge76", "--exposure", "1", "--range", "1,40"},
       "--target 'Ge76': ambiguous"},
      {{"exclusion", "-", "--target", "Ge", "--exposure", "1", "--range", "1,40", "--energy-scale",
        "ev"},
       "--energy-scale 'ev'"},
      {{"exclusion", "-", "--target", "Ge", "--exposure", "1", "--range", "1,40", "--quenching",
        "lindhard"},
       "--quenching: applies only with --energy-scale ee"},
      {{"exclusion", "-", "--target", "NaI", "--exposure", "1", "--range", "1,40", "--energy-scale",
        "ee", "--quenching", "Na:0.3"},
       "--quenching Na:0.3: no factor for I"},
      {{"exclusion", "-", "--target", "Ge", "--exposure", "1", "--range", "1,40",
        "--velocity-distribution", "/nonexistent/v.txt"},
       "--velocity-distribution /nonexistent/v.txt"},
      {{"spectrum", "--target", "Xe", "--mass", "10", "--halo", "v0=230", "--velocity-distribution",
        "/nonexistent/v.txt"},
       "--halo v0=230: v0 does not apply with --velocity-distribution"},
  };
  for (const auto& c : cases) {
    // The text "3\n" is standard input, one event at 3 keV, read by the cases that give "-" as
    // their event file. The `spectrum` cases take their energies from the options.
    const testing::Outcome r = testing::run(c.args, "3\n");
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const testing::Outcome heavy = testing::run(
      {"spectrum", "--target", "Xe", "--mass", "1e305", "--sigma", "1", "--energies", "3"});
  EXPECT_EQ(heavy.status, 0) << heavy.err;
  // The row holds the energy and then the rate. Its first digits, 4.10, agree with the rate of
  // about 4e-263 in the test above, so the command line prints such a small number instead of 0.
  EXPECT_NE(heavy.out.find("3 4.10"), std::string::npos) << heavy.out;
}

}  // namespace
}  // namespace gaplimit::dm
