// The recoil physics against independent oracles: eta, the full rate and
// the rate through the Lindhard yield against mpmath quadratures and roots
// from first principles (reference/), the
// untruncated halo against its closed form, the Helm factor against its
// small-q series, the isotope tables against the standard atomic weights,
// compounds as the mass-weighted sums of their elements; and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gaplimit/dm.h"
#include "gaplimit/dm/physics.h"
#include "tests/dm/mean_mass_number.h"

namespace gaplimit::dm {
namespace {

using gaplimit::testing::mean_mass_number;

// Compares calls of the recoil physics with numbers obtained by another route, within tolerances
// sized to rounding error. Stored references come through reference(), which keeps the lines of
// one kind; the tests then pick their columns by position, so the column order of the text file is
// part of the contract. Other tests compute the expected value on the spot from a closed form, a
// series or a sum over the isotope tables. Refused input goes through expect_refused, which looks
// for fragments of the exception text. The tests share no state, so they can run in any order.
struct Row {
  std::string kind;
  std::vector<double> x;
};

// The first word of a line is its kind and the numbers after it fill x; reading stops at the first
// token that is not a number. The checks here do not stop the caller: a missing file yields an
// empty vector and two recorded failures. Rows are not checked for length, so a row must hold the
// columns its test indexes: 5 for eta, 3 for helm, 8 for rate.
std::vector<Row> reference(const std::string& kind) {
  std::ifstream in(std::string(GAPLIMIT_TEST_DIR) + "/reference/dm_reference.txt");
  EXPECT_TRUE(in) << "no reference file";
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Row r;
    s >> r.kind;
    for (double v; s >> v;) r.x.push_back(v);
    if (r.kind == kind) rows.push_back(r);
  }
  EXPECT_FALSE(rows.empty()) << kind;
  return rows;
}

Halo halo_of(double v0, double vesc, double ve) {
  Halo h;
  h.v0_km_s = v0;
  h.vesc_km_s = vesc;
  h.vE_km_s = ve;
  return h;
}

// Budget: 1e-12 of eta(0) absolute (the closed form's cancellations near
// vesc + vE), 1e-12 relative.
TEST(Eta, MatchesDirectIntegrationOfTheBoostedTruncatedMaxwellian) {
  double worst = 0;
  for (const Row& r : reference("eta")) {
    const Halo h = halo_of(r.x[0], r.x[1], r.x[2]);
    const double got = h.eta_s_km(r.x[3]);
    // eta cannot grow with vmin, since a higher vmin only removes speeds from the integral. eta(0)
    // is therefore the largest value of the curve and a fair scale for the absolute error.
    const double scale = h.eta_s_km(0);
    const double err = std::abs(got - r.x[4]);
    EXPECT_LE(err, 1e-12 * scale + 1e-12 * r.x[4])
        << "v0 " << r.x[0] << " vesc " << r.x[1] << " vE " << r.x[2] << " vmin " << r.x[3];
    // A reference of 0, beyond the fastest particle, has no relative error and is left out of the
    // reported maximum.
    if (r.x[4] > 0) worst = std::max(worst, err / r.x[4]);
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
}

// vesc -> infinity: eta = [erf(x + y) - erf(x - y)] / (2 vE).
TEST(Eta, UntruncatedLimitIsTheClosedForm) {
  for (double ve : {30.0, 232.0, 400.0}) {
    // At 1e5 km/s the cut-off lies about 454 v0 out, where exp(-(vesc/v0)^2) underflows to 0, so
    // the truncation leaves no trace in a double.
    const Halo h = halo_of(220, 1e5, ve);
    for (double vmin : {0.0, 10.0, 100.0, 232.0, 300.0, 500.0, 700.0}) {
      const double x = vmin / 220, y = ve / 220;
      const double closed = (std::erf(x + y) - std::erf(x - y)) / (2 * ve);
      // At high vmin both erf values are close to 1 and their difference keeps few digits. The
      // absolute term 1e-15 / 220 covers that loss, which a purely relative bound would not.
      EXPECT_NEAR(h.eta_s_km(vmin), closed, 1e-15 / 220 + 1e-13 * closed)
          << "vE " << ve << " vmin " << vmin;
    }
  }
}

TEST(Eta, EarthAtRestIsTheLimitOfASlowEarth) {
  for (double vmin : {0.0, 100.0, 300.0, 500.0}) {
    // The closed form divides by vE and has no value at vE = 0, so rest is compared with a very
    // small speed. The physical difference is of second order, about (1e-4 / 220)^2 = 2e-13; the
    // wider 1e-9 leaves room for the digits lost in subtracting nearly equal terms.
    const double at_rest = halo_of(220, 544, 0).eta_s_km(vmin);
    EXPECT_NEAR(halo_of(220, 544, 1e-4).eta_s_km(vmin), at_rest, 1e-9 * at_rest + 1e-18);
  }
  // The fastest bound particle moves at vesc + vE = 776 km/s in the Earth's frame. The result must
  // be exactly 0 from that speed on, with no rounding residue of either sign.
  EXPECT_EQ(halo_of(220, 544, 232).eta_s_km(544 + 232), 0);
  EXPECT_EQ(halo_of(220, 544, 232).eta_s_km(1e4), 0);
}

TEST(Helm, MatchesItsDefinitionAtThirtyDigits) {
  for (const Row& r : reference("helm")) {
    const int a = static_cast<int>(r.x[0]);
    // The form factor passes through zeros as q grows, and there only the absolute part of the
    // tolerance has a meaning.
    EXPECT_NEAR(physics::helm_form_factor(r.x[1], a), r.x[2], 2e-15 + 1e-13 * std::abs(r.x[2]))
        << "A " << a << " q " << r.x[1];
  }
}

// F = 1 - q^2 (rn^2/10 + s^2/2) + q^4 (rn^4/280 + rn^2 s^2/20 + s^4/8) + O(q^6),
// where the closed form 3 j1(x)/x would cancel away its digits.
TEST(Helm, SmallMomentumFollowsItsSeries) {
  const double s = physics::kHelmSkin_fm;
  for (int a : {12, 40, 131, 184}) {
    const double rn = physics::helm_radius_fm(a);
    for (double q : {0.0, 1e-6, 1e-4, 1e-3, 0.01, 0.03}) {
      const double q2 = q * q, r2 = rn * rn, s2 = s * s;
      const double series =
          1 - q2 * (r2 / 10 + s2 / 2) + q2 * q2 * (r2 * r2 / 280 + r2 * s2 / 20 + s2 * s2 / 8);
      // The first part bounds the dropped q^6 term, whose pure rn^6 coefficient is just 1/15120;
      // the second allows for rounding. At q = 0 only 4e-16 remains, so F(0) has to be 1.
      const double bound = std::pow(q * (rn + s), 6) / 100 + 4e-16;
      EXPECT_NEAR(physics::helm_form_factor(q, a), series, bound) << "A " << a << " q " << q;
    }
  }
}

// The rate of one nuclide against the SI computation (kg, m, s, J).
TEST(RecoilRate, MatchesTheSiUnitChain) {
  // The reference rates must belong to the default halo, so a changed default in Halo needs a new
  // reference file.
  const Halo h;
  for (const Row& r : reference("rate")) {
    const int a = static_cast<int>(r.x[0]);
    const double m = r.x[1], e = r.x[2], sigma = r.x[3];
    const double m_n = physics::nucleus_mass_GeV(a);
    const double vmin = physics::vmin_km_s(m_n, physics::reduced_mass_GeV(m, m_n), e);
    const double got =
        physics::isotope_rate_keV_kg_day(a, m, e, sigma, h.eta_s_km(vmin), h.rho_GeV_cm3);
    EXPECT_NEAR(got, r.x[7], 1e-13 * r.x[7]) << "A " << a << " m " << m << " E " << e;
    if (a == 23) {  // natural sodium is one nuclide
      // With a single nuclide the sum over the target has one term, so the public call must
      // reproduce the chain assembled by hand above.
      EXPECT_NEAR(recoil_rate(Target::parse("Na"), m, e, sigma, h), r.x[7], 1e-13 * r.x[7]);
    }
  }
}

// The observed rate through the Lindhard yield against mpmath: the root of
// Y(E) E = E_ee by findroot, d(Y E)/dE by numerical differentiation, the
// rate by the SI chain.
TEST(RecoilRate, ElectronEquivalentMatchesMpmath) {
  const std::vector<std::pair<int, std::string>> isotopes = {
      {72, "Ge-72"}, {23, "Na"}, {131, "Xe-131"}};
  for (const Row& r : reference("lindhard")) {
    const int a = static_cast<int>(r.x[1]);
    std::string name;
    for (const auto& [number, text] : isotopes) {
      if (number == a) name = text;
    }
    ASSERT_FALSE(name.empty()) << a;
    const double got =
        observed_rate(Target::parse(name), r.x[2], r.x[3], 1e-45, {}, EnergyScale::ee);
    EXPECT_NEAR(got, r.x[4], 1e-12 * r.x[4]) << name << " m " << r.x[2] << " E " << r.x[3];
  }
}

TEST(RecoilRate, IsLinearInSigmaAndRho) {
  const Target xe = Target::parse("Xe");
  Halo h;
  const double base = recoil_rate(xe, 50, 10, 1e-45, h);
  EXPECT_NEAR(recoil_rate(xe, 50, 10, 3e-45, h), 3 * base, 1e-15 * base);
  // The factor 1.5 below rests on a default density of 0.3: 0.45 / 0.3 = 1.5.
  h.rho_GeV_cm3 = 0.45;
  EXPECT_NEAR(recoil_rate(xe, 50, 10, 1e-45, h), 1.5 * base, 1e-15 * base);
}

// The mean mass number of each element against its standard atomic weight
// (IUPAC 2013, conventional values where an interval is given): they differ
// by the mass excess, so a wrong abundance or mass number would show. Within
// 0.2% for every element but hydrogen, whose proton outweighs its mass
// number's share of the atomic mass unit by 0.8%, and lithium, 0.23% (both
// isotopes 0.24% above their mass numbers).
TEST(Targets, IsotopeTablesAgreeWithStandardAtomicWeights) {
  const struct {
    const char* symbol;
    double weight;
    double tolerance;
  } weights[] = {{"H", 1.008, 8.5e-3},    {"He", 4.002602, 2e-3},   {"Li", 6.94, 2.5e-3},
                 {"B", 10.81, 2e-3},      {"C", 12.011, 2e-3},      {"N", 14.007, 2e-3},
                 {"O", 15.999, 2e-3},     {"F", 18.998403, 2e-3},   {"Ne", 20.1797, 2e-3},
                 {"Na", 22.989769, 2e-3}, {"Al", 26.981538, 2e-3},  {"Si", 28.085, 2e-3},
                 {"S", 32.06, 2e-3},      {"Ar", 39.948, 2e-3},     {"Ca", 40.078, 2e-3},
                 {"Zn", 65.38, 2e-3},     {"Ge", 72.630, 2e-3},     {"Mo", 95.95, 2e-3},
                 {"Cd", 112.414, 2e-3},   {"Te", 127.60, 2e-3},     {"I", 126.90447, 2e-3},
                 {"Xe", 131.293, 2e-3},   {"Cs", 132.905452, 2e-3}, {"W", 183.84, 2e-3},
                 {"Pb", 207.2, 2e-3}};
  ASSERT_EQ(known_elements().size(), std::size(weights));
  for (const physics::Element& e : physics::kElements) {
    double sum = 0, mass = 0;
    for (const physics::Isotope& i : e.isotopes) {
      sum += i.atom_fraction;
      mass += i.atom_fraction * i.mass_number;
    }
    EXPECT_NEAR(sum, 1, 1e-4) << e.symbol;
    double standard = 0, tolerance = 0;
    for (const auto& w : weights) {
      if (w.symbol == e.symbol) {
        standard = w.weight;
        tolerance = w.tolerance;
      }
    }
    ASSERT_GT(standard, 0) << e.symbol;
    EXPECT_NEAR(mass / sum * physics::kAtomicMassUnit_GeV, standard * physics::kAtomicMassUnit_GeV,
                tolerance * standard * physics::kAtomicMassUnit_GeV)
        << e.symbol;
  }
}

TEST(Targets, CompoundIsTheMassWeightedSumOfItsElements) {
  const struct {
    const char* formula;
    std::vector<std::pair<const char*, double>> atoms;
  } cases[] = {{"NaI", {{"Na", 1}, {"I", 1}}},
               {"CsI", {{"Cs", 1}, {"I", 1}}},
               {"CaWO4", {{"Ca", 1}, {"W", 1}, {"O", 4}}},
               {"C3F8", {{"C", 3}, {"F", 8}}},
               {"Al2O3", {{"Al", 2}, {"O", 3}}},
               {"OOOAl2", {{"Al", 2}, {"O", 3}}}};
  const Halo h;
  for (const auto& c : cases) {
    const Target t = Target::parse(c.formula);
    double total = 0;
    for (const auto& [s, n] : c.atoms) total += n * mean_mass_number(s);
    double sum_fractions = 0;
    for (const Nuclide& n : t.nuclides()) sum_fractions += n.mass_fraction;
    EXPECT_NEAR(sum_fractions, 1, 1e-15) << c.formula;
    for (double m : {6.0, 30.0, 500.0}) {
      for (double e : {1.0, 8.0, 40.0}) {
        double expected = 0;
        for (const auto& [s, n] : c.atoms) {
          expected +=
              n * mean_mass_number(s) / total * recoil_rate(Target::parse(s), m, e, 1e-45, h);
        }
        EXPECT_NEAR(recoil_rate(t, m, e, 1e-45, h), expected, 1e-14 * expected + 1e-300)
            << c.formula << " m " << m << " E " << e;
      }
    }
  }
  // Mono-isotopic elements: closed-form shares.
  const Target nai = Target::parse("NaI");
  EXPECT_DOUBLE_EQ(nai.elements()[0].second, 23.0 / 150);
}

TEST(Targets, KinematicEndpoint) {
  const Target xe = Target::parse("Xe");
  const Halo h;
  const double top = xe.max_recoil_keV(50, h);
  // eta falls continuously to 0 at the endpoint, so the inner probe keeps a larger distance, 1e-6,
  // for the rate to stand clear of rounding. The outer probe can sit much closer.
  EXPECT_GT(recoil_rate(xe, 50, top * (1 - 1e-6), 1e-45, h), 0);
  EXPECT_EQ(recoil_rate(xe, 50, top * (1 + 1e-9), 1e-45, h), 0);
}

// Passes when f throws InvalidArgument and its text contains each fragment. Another exception type
// is not caught here and fails the test through the framework. parts must not be empty, because
// the failure message reads its first entry.
void expect_refused(const std::function<void()>& f, const std::vector<std::string>& parts) {
  try {
    f();
    ADD_FAILURE() << "not refused; expected " << parts.front();
  } catch (const InvalidArgument& e) {
    for (const std::string& p : parts) {
      EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what() << " | " << p;
    }
  }
}

TEST(Refusals, NameTheOptionAndTheValue) {
  expect_refused([] { Target::parse("Xx"); },
                 {"target 'Xx'", "unknown element Xx", "known: H, He, Li"});
  expect_refused([] { Target::parse("nai"); }, {"target 'nai'", "cannot read"});
  expect_refused([] { Target::parse("Na(I"); }, {"cannot read the formula at ''"});
  expect_refused([] { Target::parse(""); }, {"target", "empty"});
  expect_refused([] { Target::parse("Na0I"); }, {"count of Na is 0"});
  expect_refused([] { parse_halo("v0=0"); }, {"halo v0=0", "above 0"});
  expect_refused([] { parse_halo("vesc=-3"); }, {"halo vesc=-3"});
  expect_refused([] { parse_halo("vE=600"); }, {"halo vE=600", "below the escape speed"});
  expect_refused([] { parse_halo("v1=3"); }, {"halo v1=3", "cannot read 'v1=3'"});
  expect_refused([] { parse_halo("rho=x"); }, {"halo rho=x", "not a number"});
  expect_refused([] { parse_exposure_kg_day("0"); }, {"exposure '0'", "above 0"});
  expect_refused([] { parse_exposure_kg_day("-5 kg day"); }, {"exposure '-5 kg day'"});
  expect_refused([] { parse_exposure_kg_day("10 lb"); }, {"exposure '10 lb'", "tonne years"});
  expect_refused([] { parse_masses("5:1000"); }, {"masses '5:1000'", "LO:HI:N"});
  expect_refused([] { parse_masses("0:10:3"); }, {"masses 0:10:3"});
  expect_refused([] { recoil_rate(Target::parse("Xe"), -1, 5, 1e-45, {}); }, {"mass -1"});

  Detector d;
  d.target = Target::parse("Xe");
  d.range_keV = {2, 50};
  d.exposure_kg_day = 1000;
  EXPECT_NO_THROW(d.check());
  Detector bad = d;
  bad.exposure_kg_day = 0;
  expect_refused([&] { bad.check(); }, {"exposure 0"});
  bad = d;
  bad.range_keV = {50, 2};
  expect_refused([&] { bad.check(); }, {"range 50,2"});
  bad = d;
  const std::vector<double> e = {0, 10, 100}, over = {0.5, 1.5, 1};
  bad.efficiency = Curve::table(e, over, "eff.csv");
  expect_refused([&] { bad.check(); }, {"efficiency eff.csv, point 2", "1.5 lies outside [0, 1]"});
  const std::vector<double> short_e = {5, 100}, ones = {1, 1};
  bad.efficiency = Curve::table(short_e, ones, "eff.csv");
  expect_refused([&] { bad.check(); }, {"efficiency eff.csv", "covers [5, 100]"});
  bad = d;
  bad.efficiency = Curve::function([](double x) { return x / 40; }, 0, 60, "e/40");
  expect_refused([&] { expected_spectrum(bad, 100, {}); },
                 {"efficiency e/40: the efficiency", "lies outside [0, 1]"});
  bad = d;
  bad.resolution = Resolution{-0.1, 0};
  expect_refused([&] { bad.check(); }, {"resolution -0.1,0"});
}

TEST(TextForms, ExposureHaloMasses) {
  EXPECT_EQ(parse_exposure_kg_day("1000"), 1000);
  EXPECT_EQ(parse_exposure_kg_day("1000 kg day"), 1000);
  EXPECT_EQ(parse_exposure_kg_day("1000 kg*day"), 1000);
  EXPECT_EQ(parse_exposure_kg_day("2 t yr"), 2 * 365250.0);
  EXPECT_EQ(parse_exposure_kg_day("1.5t-yr"), 1.5 * 365250.0);
  // Any mass unit times any time unit, as a physicist writes them.
  EXPECT_EQ(parse_exposure_kg_day("500 kg days"), 500);
  EXPECT_EQ(parse_exposure_kg_day("3 kg yr"), 3 * 365.25);
  EXPECT_EQ(parse_exposure_kg_day("20 t d"), 20000);
  EXPECT_EQ(parse_exposure_kg_day("2 tonne years"), 2 * 365250.0);
  EXPECT_EQ(parse_exposure_kg_day("7 kg\xc2\xb7"
                                  "d"),
            7);
  EXPECT_EQ(parse_exposure_kg_day("7kgd"), 7);
  // Nothing else after the number is read as kg day.
  for (const char* bad :
       {"1 ...", "1 .", "1 kg", "1 day", "1 kgdays x", "1 lb yr", "1 kg  yr x", "0x10", "1 t t"}) {
    EXPECT_THROW(parse_exposure_kg_day(bad), InvalidArgument) << bad;
  }
  EXPECT_THROW(parse_halo("v0=100,v0=220"), InvalidArgument);
  expect_refused([] { parse_halo("v0=100, vE=230, v0=220"); }, {"v0 is given twice"});
  EXPECT_THROW(parse_halo("v0=0x10"), InvalidArgument);
  const Halo h = parse_halo("vE=250, rho=0.4");
  EXPECT_EQ(h.vE_km_s, 250);
  EXPECT_EQ(h.rho_GeV_cm3, 0.4);
  EXPECT_EQ(h.v0_km_s, 220);
  const std::vector<double> m = parse_masses("5:1000:40");
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(m.front(), 5);
  EXPECT_EQ(m.back(), 1000);
  EXPECT_NEAR(m[1] / m[0], std::pow(200.0, 1.0 / 39), 1e-14);
  // Ends whose ratio overflows: every mass finite, evenly in log (a fuzz
  // finding: exp(span t) alone overflowed before the lower end scaled it).
  const std::vector<double> wide = log_masses(1e-300, 1e30, 32);
  for (std::size_t k = 0; k < wide.size(); ++k) {
    const double want = std::pow(10.0, -300 + 330.0 * static_cast<double>(k) / 31);
    EXPECT_NEAR(wide[k], want, 1e-11 * want) << k;
  }
}

}  // namespace
}  // namespace gaplimit::dm
