#pragma once
// Every physical constant and formula of the recoil spectra, once: each
// constant with its value, unit and source; each formula with the reference
// it follows. docs/exclusion.md derives them.
//
// Units: masses and energies in GeV (natural units, c = 1) unless the name
// says otherwise; speeds in km/s; lengths in fm; cross sections in cm^2.
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string_view>

namespace gaplimit::dm::physics {

// --- Constants -------------------------------------------------------------

// Speed of light, km/s (exact, SI 2019).
inline constexpr double kSpeedOfLight_km_s = 299792.458;
// Speed of light, cm/s (exact, SI 2019).
inline constexpr double kSpeedOfLight_cm_s = 2.99792458e10;
// Reduced Planck constant times c, MeV fm (CODATA 2018).
inline constexpr double kHbarC_MeV_fm = 197.3269804;
// Proton mass, GeV (CODATA 2018): the nucleon of the per-nucleon cross section.
inline constexpr double kProtonMass_GeV = 0.93827208816;
// Atomic mass unit, GeV (CODATA 2018): a nucleus of mass number A weighs A of these.
inline constexpr double kAtomicMassUnit_GeV = 0.93149410242;
// One GeV/c^2 in kg: 1e9 e / c^2 with the exact SI 2019 values of e and c
// (CODATA 2018 gives 1.782661921e-27 kg).
inline constexpr double kGeV_kg =
    1.602176634e-10 / (kSpeedOfLight_cm_s * kSpeedOfLight_cm_s * 1e-4);
// Seconds in a day.
inline constexpr double kDay_s = 86400;
// kg day in a tonne year: 1000 kg times the Julian year of 365.25 days.
inline constexpr double kTonneYear_kg_day = 1000 * 365.25;

// The traditional standard halo, the defaults: v0 = 220 km/s, the local
// standard of rest's speed of the galactic constants (Kerr and Lynden-Bell,
// Mon. Not. R. Astron. Soc. 221 (1986) 1023); vE = 232 km/s, that speed plus
// the Sun's peculiar motion of about 12 km/s, the Earth's mean over a year;
// vesc = 544 km/s from the RAVE survey (Smith et al., Mon. Not. R. Astron.
// Soc. 379 (2007) 755); rho = 0.3 GeV/cm^3, the conventional local density
// (the value of Lewin and Smith, Astropart. Phys. 6 (1996) 87, whose
// formulas the halo follows). They are the traditional values, not a recent
// recommendation.
inline constexpr double kDefaultV0_km_s = 220;
inline constexpr double kDefaultVesc_km_s = 544;
inline constexpr double kDefaultVEarth_km_s = 232;
inline constexpr double kDefaultRho_GeV_cm3 = 0.3;

// Helm form factor parameters, fm (Lewin and Smith, Astropart. Phys. 6
// (1996) 87, section 4.2).
inline constexpr double kHelmSkin_fm = 0.9;  // s
inline constexpr double kHelmA_fm = 0.52;    // a
inline constexpr double kHelmC1_fm = 1.23;   // c = c1 A^(1/3) + c0
inline constexpr double kHelmC0_fm = -0.60;

// --- Natural isotopic compositions ------------------------------------------
// Atom fractions of the stable (and primordial) isotopes, the representative
// isotopic compositions of IUPAC (Meija et al., "Isotopic compositions of the
// elements 2013", Pure Appl. Chem. 88 (2016) 293). The fractions of an element
// are normalised where they are used.

struct Isotope {
  int mass_number;
  double atom_fraction;
};

struct Element {
  std::string_view symbol;
  int atomic_number;
  std::span<const Isotope> isotopes;
};

namespace isotopes {
inline constexpr Isotope kH[] = {{1, 0.999885}, {2, 0.000115}};
inline constexpr Isotope kHe[] = {{3, 0.00000134}, {4, 0.99999866}};
inline constexpr Isotope kLi[] = {{6, 0.0759}, {7, 0.9241}};
inline constexpr Isotope kB[] = {{10, 0.199}, {11, 0.801}};
inline constexpr Isotope kC[] = {{12, 0.9893}, {13, 0.0107}};
inline constexpr Isotope kN[] = {{14, 0.99636}, {15, 0.00364}};
inline constexpr Isotope kO[] = {{16, 0.99757}, {17, 0.00038}, {18, 0.00205}};
inline constexpr Isotope kF[] = {{19, 1.0}};
inline constexpr Isotope kNe[] = {{20, 0.9048}, {21, 0.0027}, {22, 0.0925}};
inline constexpr Isotope kNa[] = {{23, 1.0}};
inline constexpr Isotope kAl[] = {{27, 1.0}};
inline constexpr Isotope kSi[] = {{28, 0.92223}, {29, 0.04685}, {30, 0.03092}};
inline constexpr Isotope kS[] = {{32, 0.9499}, {33, 0.0075}, {34, 0.0425}, {36, 0.0001}};
inline constexpr Isotope kAr[] = {{36, 0.003336}, {38, 0.000629}, {40, 0.996035}};
inline constexpr Isotope kCa[] = {{40, 0.96941}, {42, 0.00647}, {43, 0.00135},
                                  {44, 0.02086}, {46, 0.00004}, {48, 0.00187}};
inline constexpr Isotope kZn[] = {
    {64, 0.4917}, {66, 0.2773}, {67, 0.0404}, {68, 0.1845}, {70, 0.0061}};
inline constexpr Isotope kGe[] = {
    {70, 0.2052}, {72, 0.2745}, {73, 0.0776}, {74, 0.3652}, {76, 0.0775}};
inline constexpr Isotope kMo[] = {{92, 0.1453}, {94, 0.0915}, {95, 0.1584}, {96, 0.1667},
                                  {97, 0.0960}, {98, 0.2439}, {100, 0.0982}};
inline constexpr Isotope kCd[] = {{106, 0.0125}, {108, 0.0089}, {110, 0.1249}, {111, 0.1280},
                                  {112, 0.2413}, {113, 0.1222}, {114, 0.2873}, {116, 0.0749}};
inline constexpr Isotope kTe[] = {{120, 0.0009}, {122, 0.0255}, {123, 0.0089}, {124, 0.0474},
                                  {125, 0.0707}, {126, 0.1884}, {128, 0.3174}, {130, 0.3408}};
inline constexpr Isotope kI[] = {{127, 1.0}};
inline constexpr Isotope kXe[] = {{124, 0.00095}, {126, 0.00089}, {128, 0.01910},
                                  {129, 0.26401}, {130, 0.04071}, {131, 0.21232},
                                  {132, 0.26909}, {134, 0.10436}, {136, 0.08857}};
inline constexpr Isotope kCs[] = {{133, 1.0}};
inline constexpr Isotope kW[] = {
    {180, 0.0012}, {182, 0.2650}, {183, 0.1431}, {184, 0.3064}, {186, 0.2843}};
inline constexpr Isotope kPb[] = {{204, 0.014}, {206, 0.241}, {207, 0.221}, {208, 0.524}};
}  // namespace isotopes

// In order of atomic number.
inline constexpr std::array<Element, 25> kElements = {{
    {"H", 1, isotopes::kH},    {"He", 2, isotopes::kHe},  {"Li", 3, isotopes::kLi},
    {"B", 5, isotopes::kB},    {"C", 6, isotopes::kC},    {"N", 7, isotopes::kN},
    {"O", 8, isotopes::kO},    {"F", 9, isotopes::kF},    {"Ne", 10, isotopes::kNe},
    {"Na", 11, isotopes::kNa}, {"Al", 13, isotopes::kAl}, {"Si", 14, isotopes::kSi},
    {"S", 16, isotopes::kS},   {"Ar", 18, isotopes::kAr}, {"Ca", 20, isotopes::kCa},
    {"Zn", 30, isotopes::kZn}, {"Ge", 32, isotopes::kGe}, {"Mo", 42, isotopes::kMo},
    {"Cd", 48, isotopes::kCd}, {"Te", 52, isotopes::kTe}, {"I", 53, isotopes::kI},
    {"Xe", 54, isotopes::kXe}, {"Cs", 55, isotopes::kCs}, {"W", 74, isotopes::kW},
    {"Pb", 82, isotopes::kPb},
}};

// --- Formulas ---------------------------------------------------------------

// The nucleus of mass number A, GeV.
inline double nucleus_mass_GeV(int mass_number) {
  return mass_number * kAtomicMassUnit_GeV;
}

// As 1 / (1/a + 1/b) where a b would overflow (a WIMP far heavier than any
// nucleus), else in the form of one rounding less.
inline double reduced_mass_GeV(double a_GeV, double b_GeV) {
  const double product = a_GeV * b_GeV;
  if (!std::isfinite(product) || !std::isfinite(a_GeV + b_GeV)) {
    return 1 / (1 / a_GeV + 1 / b_GeV);
  }
  return product / (a_GeV + b_GeV);
}

// The smallest WIMP speed in the lab that gives a recoil of energy E to a
// nucleus of mass m_N: vmin = sqrt(m_N E / 2) / mu_N (times c), km/s.
inline double vmin_km_s(double nucleus_GeV, double mu_GeV, double energy_keV) {
  return kSpeedOfLight_km_s * std::sqrt(nucleus_GeV * energy_keV * 1e-6 / 2) / mu_GeV;
}

// Its inverse: the recoil energy at which vmin reaches v, keV.
inline double recoil_energy_keV(double nucleus_GeV, double mu_GeV, double v_km_s) {
  const double beta = v_km_s / kSpeedOfLight_km_s;
  return 2 * mu_GeV * mu_GeV * beta * beta / nucleus_GeV * 1e6;
}

// Momentum transfer q = sqrt(2 m_N E_R) / (hbar c), 1/fm.
inline double momentum_transfer_fm(double nucleus_GeV, double energy_keV) {
  return std::sqrt(2 * nucleus_GeV * 1e3 * energy_keV * 1e-3) / kHbarC_MeV_fm;
}

// 3 j1(x) / x; below x = 0.3 its Taylor series (terms to x^10, the next one
// below 2e-17), where the closed form loses digits to cancellation.
inline double spherical_bessel_ratio(double x) {
  const double x2 = x * x;
  if (x < 0.3) {
    return 1 + x2 * (-1.0 / 10 + x2 * (1.0 / 280 + x2 * (-1.0 / 15120 +
                                                         x2 * (1.0 / 1330560 - x2 / 172972800))));
  }
  return 3 * (std::sin(x) - x * std::cos(x)) / (x2 * x);
}

// The Helm radius rn, fm: rn^2 = c^2 + (7/3) pi^2 a^2 - 5 s^2 (Lewin and Smith
// eq. 4.11).
inline double helm_radius_fm(int mass_number) {
  const double c = kHelmC1_fm * std::cbrt(static_cast<double>(mass_number)) + kHelmC0_fm;
  const double pi2 = std::numbers::pi * std::numbers::pi;
  return std::sqrt(c * c + 7.0 / 3.0 * pi2 * kHelmA_fm * kHelmA_fm -
                   5 * kHelmSkin_fm * kHelmSkin_fm);
}

// The Helm form factor F(q) = 3 j1(q rn) / (q rn) exp(-q^2 s^2 / 2), q in 1/fm.
inline double helm_form_factor(double q_fm, int mass_number) {
  return spherical_bessel_ratio(q_fm * helm_radius_fm(mass_number)) *
         std::exp(-q_fm * q_fm * kHelmSkin_fm * kHelmSkin_fm / 2);
}

// The mean inverse speed eta(vmin) = integral of f(v) / v over v > vmin, s/km,
// of the standard halo model: a Maxwellian exp(-u^2 / v0^2) in the galactic
// frame, cut at |u| = vesc and normalised over |u| < vesc, seen from the Earth
// moving at vE < vesc. With x = vmin / v0, y = vE / v0, z = vesc / v0 and
// N = erf(z) - 2 z exp(-z^2) / sqrt(pi) (Savage, Freese and Gondolo, Phys.
// Rev. D 74 (2006) 043531, eq. B3; McCabe, Phys. Rev. D 82 (2010) 023530):
//   x < z - y:      [erf(x+y) - erf(x-y) - 4 y exp(-z^2) / sqrt(pi)] / (2 N y v0)
//   z - y <= x < z + y:  [erf(z) - erf(x-y) - 2 (z+y-x) exp(-z^2) / sqrt(pi)] / (2 N y v0)
//   x >= z + y:     0
// The differences of erf are taken as differences of erfc where both
// arguments are positive, which keeps the digits of the tail. vE = 0 is the
// limit y -> 0: 2 [exp(-x^2) - exp(-z^2)] / (sqrt(pi) N v0) below z.
inline double eta_s_km(double vmin_km_s, double v0_km_s, double vesc_km_s, double vE_km_s) {
  const double x = std::abs(vmin_km_s) / v0_km_s;
  const double y = vE_km_s / v0_km_s;
  const double z = vesc_km_s / v0_km_s;
  const double inv_sqrt_pi = std::numbers::inv_sqrtpi;
  const double ez = std::exp(-z * z);
  const double norm = std::erf(z) - 2 * z * ez * inv_sqrt_pi;
  if (x >= z + y) return 0;
  if (y == 0) return 2 * inv_sqrt_pi * (std::exp(-x * x) - ez) / (norm * v0_km_s);
  // erf(b) - erf(a) for a < b, by erfc when a > 0.
  const auto erf_difference = [](double a, double b) {
    return a > 0 ? std::erfc(a) - std::erfc(b) : std::erf(b) - std::erf(a);
  };
  double bracket = 0;
  if (x < z - y) {
    bracket = erf_difference(x - y, x + y) - 4 * y * ez * inv_sqrt_pi;
  } else {
    bracket = erf_difference(x - y, z) - 2 * (z + y - x) * ez * inv_sqrt_pi;
  }
  return std::max(bracket, 0.0) / (2 * norm * y * v0_km_s);
}

// dR/dE_R of spin-independent scattering with equal couplings to protons and
// neutrons on one isotope, events / (keV kg day) (Lewin and Smith eq. 3.9
// with sigma_N = sigma_n A^2 (mu_N / mu_n)^2):
//   dR/dE_R = rho sigma_N F^2(q) eta(vmin) / (2 m_chi mu_N^2).
// In natural units eta carries a factor c and the flux another; the rest
// converts per GeV of recoil energy and per GeV of target mass, per second,
// to per keV, per kg and per day.
inline double isotope_rate_keV_kg_day(int mass_number, double wimp_GeV, double energy_keV,
                                      double sigma_n_cm2, double eta_at_vmin_s_km,
                                      double rho_GeV_cm3) {
  const double m_n = nucleus_mass_GeV(mass_number);
  const double mu_nucleus = reduced_mass_GeV(wimp_GeV, m_n);
  const double mu_nucleon = reduced_mass_GeV(wimp_GeV, kProtonMass_GeV);
  const double ratio = mu_nucleus / mu_nucleon;
  const double sigma_nucleus = sigma_n_cm2 * mass_number * mass_number * ratio * ratio;
  const double f = helm_form_factor(momentum_transfer_fm(m_n, energy_keV), mass_number);
  const double eta_natural = eta_at_vmin_s_km * kSpeedOfLight_km_s;
  const double denominator = 2 * wimp_GeV * mu_nucleus * mu_nucleus;
  if (!std::isnormal(denominator)) {
    // A WIMP so heavy that m_chi mu_N^2 overflows, or so light that it
    // underflows: divide by each in turn (the caller refuses a rate that a
    // double cannot hold).
    const double per_s_GeV_GeV = rho_GeV_cm3 * sigma_nucleus * kSpeedOfLight_cm_s * eta_natural *
                                 f * f / 2 / mu_nucleus / mu_nucleus / wimp_GeV;
    return per_s_GeV_GeV * 1e-6 * kDay_s / kGeV_kg;
  }
  const double per_s_GeV_GeV =
      rho_GeV_cm3 * sigma_nucleus * kSpeedOfLight_cm_s * eta_natural * f * f / denominator;
  return per_s_GeV_GeV * 1e-6 * kDay_s / kGeV_kg;
}

// --- Quenching ----------------------------------------------------------------

// The Lindhard yield of a nuclear recoil of energy E_nr in a medium of atomic
// number Z (Lindhard, Nielsen, Scharff and Thomsen, Mat. Fys. Medd. Dan. Vid.
// Selsk. 33 (1963) no. 10; in the form of Lewin and Smith, section 6):
//   Y = k g(e) / (1 + k g(e)),  g(e) = 3 e^0.15 + 0.7 e^0.6 + e,
//   e = 11.5 E_nr[keV] Z^(-7/3),  k = 0.133 Z^(2/3) A^(-1/2).
inline double lindhard_k(int atomic_number, int mass_number) {
  return 0.133 * std::cbrt(static_cast<double>(atomic_number) * atomic_number) /
         std::sqrt(static_cast<double>(mass_number));
}
inline double lindhard_epsilon_per_keV(int atomic_number) {
  return 11.5 * std::pow(static_cast<double>(atomic_number), -7.0 / 3.0);
}
inline double lindhard_g(double eps) {
  return 3 * std::pow(eps, 0.15) + 0.7 * std::pow(eps, 0.6) + eps;
}
// dg/de.
inline double lindhard_g_slope(double eps) {
  return 0.45 * std::pow(eps, -0.85) + 0.42 * std::pow(eps, -0.4) + 1;
}

}  // namespace gaplimit::dm::physics
