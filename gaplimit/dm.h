#pragma once
// Dark-matter exclusion curves in physical units: the recoil spectrum of a
// WIMP of a given mass on a target (spin-independent, standard halo model,
// Helm form factor), the expected events per unit cross section in a
// detector, and the upper limit on the WIMP-nucleon cross section at each
// mass, with expected bands from background-only pseudo-experiments.
//
//   gaplimit::dm::Detector d;
//   d.range_keV = {2, 50};
//   d.exposure_kg_day = 1000;
//   auto curve = gaplimit::dm::exclusion(energies_keV, gaplimit::dm::Target::parse("Xe"),
//                                        gaplimit::dm::log_masses(5, 1000, 40), {}, d, {});
//   curve[0].sigma_limit_cm2;   // the limit on sigma_n at 5 GeV
//
// The constants and formulas are in gaplimit/dm/physics.h, derived with their
// sources in docs/exclusion.md. Every refusal throws gaplimit::InvalidArgument
// naming the option (as the command line calls it) and the value. Everything
// here is immutable once made and safe on any number of threads.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/spectrum.h"

namespace gaplimit::dm {

// The standard halo model (defaults in physics.h).
struct Halo {
  double v0_km_s = 220;    // the Maxwellian's most probable speed
  double vesc_km_s = 544;  // the galactic escape speed
  double vE_km_s = 232;    // the Earth's speed in the galactic frame
  double rho_GeV_cm3 = 0.3;

  // Refuses v0 <= 0, vesc <= 0, vE < 0, vE >= vesc, rho <= 0 (or any of them
  // not finite), naming --halo and the field.
  void check() const;
  // The mean inverse speed above vmin, s/km.
  double eta_s_km(double vmin_km_s) const;
};

// "v0=220,vesc=544,vE=232,rho=0.3", any of them in any order, over base.
Halo parse_halo(std::string_view text, Halo base = {});

// A nuclide of the target and its share of the target's mass.
struct Nuclide {
  std::string element;
  int mass_number = 0;
  double mass_fraction = 0;  // of the whole target; they sum to 1
};

// A target: one element in its natural isotopic composition, or a compound
// by chemical formula ("NaI", "CaWO4", "C3F8"), each element weighted by its
// share of the mass.
class Target {
 public:
  // An element symbol or a formula of known elements, each followed by an
  // optional count. Refused naming --target: an unknown element (listing the
  // known ones), a formula that does not parse.
  static Target parse(std::string_view formula);

  const std::string& name() const { return name_; }
  std::span<const Nuclide> nuclides() const { return nuclides_; }
  // The elements of the formula with their mass fractions.
  const std::vector<std::pair<std::string, double>>& elements() const { return elements_; }
  // The largest recoil energy any nuclide can get from a WIMP of mass_GeV
  // below vesc + vE, keV.
  double max_recoil_keV(double mass_GeV, const Halo& halo) const;

 private:
  std::string name_;
  std::vector<Nuclide> nuclides_;
  std::vector<std::pair<std::string, double>> elements_;
};

// The symbols of the elements a target may hold, by atomic number.
std::vector<std::string> known_elements();

// dR/dE_R at energy_keV (>= 0), events / (keV kg day), for a WIMP of
// mass_GeV (> 0) and cross section per nucleon sigma_n_cm2.
double recoil_rate(const Target& target, double mass_GeV, double energy_keV, double sigma_n_cm2,
                   const Halo& halo);

// The detector's energy resolution sigma_E(E) = a sqrt(E) + b E, E in keV.
struct Resolution {
  double a_sqrt_keV = 0;
  double b = 0;
};

struct Detector {
  Range range_keV;                       // the energies searched, lo >= 0
  std::optional<Curve> efficiency;       // of the observed energy, in [0, 1]; none: 1
  std::optional<Resolution> resolution;  // applied to the recoil spectrum before the efficiency
  double exposure_kg_day = 0;            // > 0
  // Points of the table that holds the expected spectrum over the range
  // (half evenly spaced, half evenly in log E, plus the kinematic edges);
  // their spacing makes the total good to 2e-6 (tests/dm).
  int grid_points = 4000;

  // Refuses a range that is not 0 <= lo < hi, an efficiency outside [0, 1] or
  // not covering the range, a resolution not finite or negative, an exposure
  // not above 0; naming the option and the value.
  void check() const;
};

// "1000" or "1000 kg day" (kg day), "2 t yr" (tonne years, 365.25 days),
// "500 kg days", "3 kg yr", "20 t d": a number, then nothing (kg day) or a
// mass (kg, t, tonne) and a time (d, day, days, y, yr, year, years), as kg
// day; anything else refused naming --exposure.
double parse_exposure_kg_day(std::string_view text);

// The expected events per unit cross section (per cm^2 of sigma_n) per keV of
// observed energy over the detector's range, times the efficiency: a table
// that the Spectrum integrates exactly. No spectrum when no event can be
// expected in the range; `reason` then says why.
struct ExpectedSpectrum {
  std::optional<Spectrum> spectrum;
  std::string reason;
};
ExpectedSpectrum expected_spectrum(const Target& target, double mass_GeV, const Halo& halo,
                                   const Detector& detector);

struct ExclusionOptions {
  Options limit;  // cl, ifmin, tables, threads; `background` must be empty
  // Background-only pseudo-experiments for the expected bands (0: none). Each
  // has a Poisson number of background events of expectation mu_background,
  // shaped like `background` (observed energy over the range, as observed;
  // none: like the signal at each mass), from the random streams of `seed`,
  // the same streams at every mass.
  std::uint64_t experiments = 0;
  std::uint64_t seed = 0;
  double mu_background = 0;
  std::optional<Spectrum> background;
  // Called as the pseudo-experiments progress, with the experiments done and
  // their total over all masses; from one thread at a time, any thread.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct ExclusionPoint {
  double mass_GeV = 0;
  double sigma_limit_cm2 = 0;  // mu_limit / events_per_cm2; +inf when no event is expected
  double mu_limit = 0;         // the upper limit on the expected signal events
  double events_per_cm2 = 0;   // the expected events per unit sigma_n (0 when none)
  bool has_interval = false;   // the deciding interval, in observed energy
  double interval_lower_keV = 0;
  double interval_upper_keV = 0;
  std::int64_t interval_events = 0;
  std::string reason;  // why the limit is infinite; empty when it is finite
  // With experiments: the quantiles of the sigma_n limit at
  // kBandProbabilities (-2, -1, 0, +1, +2 sigma), cm^2.
  std::optional<std::array<double, 5>> expected_cm2;
};

// The limit on sigma_n at each mass for the events at energies_keV (each in
// the range; any order), treating the background as unknown.
std::vector<ExclusionPoint> exclusion(std::span<const double> energies_keV, const Target& target,
                                      std::span<const double> masses_GeV, const Halo& halo,
                                      const Detector& detector, const ExclusionOptions& options);

// n masses evenly in log from lo to hi (both included; n = 1 gives lo).
std::vector<double> log_masses(double lo_GeV, double hi_GeV, int n);
// "5:1000:40" as log_masses; refused naming --masses.
std::vector<double> parse_masses(std::string_view text);

}  // namespace gaplimit::dm
