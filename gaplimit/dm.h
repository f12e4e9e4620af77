#pragma once
// Dark-matter exclusion curves in physical units: the recoil spectrum of a
// WIMP of a given mass on a target (spin-independent, Helm form factor; the
// standard halo model or any speed distribution), the expected events per
// unit cross section in a detector (its energy scale and quenching, range,
// efficiency, resolution, exposure), and the upper limit on the
// WIMP-nucleon cross section at each mass, with expected bands from
// background-only pseudo-experiments.
//
//   gaplimit::dm::Detector d;
//   d.events_keV = energies_keV;
//   d.target = gaplimit::dm::Target::parse("Xe");
//   d.range_keV = {2, 50};
//   d.exposure_kg_day = 1000;
//   auto curve = gaplimit::dm::exclusion(d, gaplimit::dm::log_masses(5, 1000, 40), {}, {});
//   curve[0].sigma_limit_cm2;   // the limit on sigma_n at 5 GeV
//
// The constants and formulas are in gaplimit/dm/physics.h, derived with their
// sources in docs/exclusion.md. Every refusal throws InputError (an
// InvalidArgument) naming the input as this header calls it (its field()),
// the value, and what would be accepted; the command line and Python put
// their own names for the input in its place. Everything here is immutable
// once made and safe on any number of threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/spectrum.h"

namespace gaplimit::dm {

// A refused input. what() is field() followed by detail(): "target 'Xq':
// unknown element Xq; known: H, He, ...". field() is the input's name here:
// target, halo, velocity_distribution, exposure, range, efficiency,
// resolution, energy_scale, quenching, lindhard_k, background.spectrum,
// background.expected, background.known, events, mass, masses, sigma,
// energies, experiments, detector.
class InputError : public InvalidArgument {
 public:
  InputError(const std::string& field, const std::string& detail)
      : InvalidArgument(field + detail), field_(field), detail_(detail) {}
  const std::string& field() const noexcept { return field_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::string field_;
  std::string detail_;
};

// A speed distribution of the WIMPs in the Earth's frame: a table of
// (v km/s, f(v)), linear in v between its points and 0 beyond them, which
// is normalised here (the integral of f dv is 1). Its mean inverse speed is
// integrated once, exactly for the linear pieces.
class SpeedDistribution {
 public:
  // Speeds ascending, from 0 or more; f >= 0 and not all 0; both finite.
  static SpeedDistribution table(std::span<const double> speeds_km_s, std::span<const double> f,
                                 std::string source = "table");
  // A file of lines "v_km_s f" (blanks or commas between, # comments).
  static SpeedDistribution file(const std::filesystem::path& path);
  // The text of such a file; `source` names it in messages.
  static SpeedDistribution parse(std::string_view text, std::string source);

  // eta(vmin) = integral of f(v) / v over v > vmin, s/km.
  double eta_s_km(double vmin_km_s) const;
  // The largest speed with f > 0.
  double max_speed_km_s() const;
  std::span<const double> speeds_km_s() const;
  std::span<const double> density() const;  // normalised, per km/s
  const std::string& source() const;

  struct Impl;

 private:
  explicit SpeedDistribution(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// The dark-matter halo: the local density and the speed distribution, the
// standard halo model's (defaults in physics.h: the traditional halo) unless
// `speeds` is given.
struct Halo {
  double v0_km_s = 220;    // the Maxwellian's most probable speed
  double vesc_km_s = 544;  // the galactic escape speed
  double vE_km_s = 232;    // the Earth's speed in the galactic frame
  double rho_GeV_cm3 = 0.3;
  // The speeds in the Earth's frame; when given, v0, vesc and vE are not used.
  std::optional<SpeedDistribution> speeds;

  // Refuses speeds not finite or not above 0 (vE may be 0), above the speed
  // of light, vesc below v0 / 2, vE >= vesc, rho not finite or not above 0;
  // naming halo and the field.
  void check() const;
  // The mean inverse speed above vmin, s/km.
  double eta_s_km(double vmin_km_s) const;
  // The largest WIMP speed in the lab: vesc + vE, or the table's last.
  double max_speed_km_s() const;
  // Speeds where eta has a kink (vesc - vE of the standard halo; none for a
  // table), for the grids of the spectra.
  std::vector<double> kink_speeds_km_s() const;
};

// "v0=220,vesc=544,vE=232,rho=0.3", any of them in any order (each once),
// over base. Refused naming halo.
Halo parse_halo(std::string_view text, Halo base = {});

// A nuclide of the target and its share of the target's mass.
struct Nuclide {
  std::string element;
  int atomic_number = 0;
  int mass_number = 0;
  double mass_fraction = 0;  // of the whole target; they sum to 1
};

// A target: an element in its natural isotopic composition, an isotope, a
// mixture of isotopes, or a compound by chemical formula; each nuclide
// weighted by its share of the mass.
class Target {
 public:
  // What parse reads:
  //   Xe, NaI, CaWO4, C3F8, Li2MoO4   elements (natural) with optional counts
  //   Ge-76, Cd-116WO4, (Li-6)2MoO4   isotopes, in a formula too; parentheses
  //                                   hold an isotope or an element with a count
  //   Ge-76:0.87,Ge-74:0.13           isotopes by atom fraction (normalised)
  // A count that directly follows an element and equals one of its mass
  // numbers (Ge76, Xe136, C12) is refused as ambiguous, showing the isotope's
  // spelling (Ge-76) and the count's ((Ge)76); H2 is two hydrogen atoms (H2O),
  // deuterium H-2. Natural compositions: gaplimit/dm/physics.h. Refused
  // naming target.
  static Target parse(std::string_view formula);

  const std::string& name() const { return name_; }
  std::span<const Nuclide> nuclides() const { return nuclides_; }
  // The elements of the target with their mass fractions.
  const std::vector<std::pair<std::string, double>>& elements() const { return elements_; }
  // The largest recoil energy any nuclide can get from a WIMP of mass_GeV at
  // the halo's largest speed, keV.
  double max_recoil_keV(double mass_GeV, const Halo& halo) const;

 private:
  std::string name_;
  std::vector<Nuclide> nuclides_;
  std::vector<std::pair<std::string, double>> elements_;
};

// The symbols of the elements a target may hold, by atomic number.
std::vector<std::string> known_elements();

// dR/dE_R at energy_keV (>= 0) of nuclear recoil, events / (keV kg day),
// for a WIMP of mass_GeV (> 0) and cross section per nucleon sigma_n_cm2.
// A rate a double cannot hold is refused naming the inputs.
double recoil_rate(const Target& target, double mass_GeV, double energy_keV, double sigma_n_cm2,
                   const Halo& halo);

// The energy scale of a detector's events, range, efficiency and resolution:
// keV of nuclear recoil, or electron-equivalent keV (the recoil mapped
// through its quenching).
enum class EnergyScale { nr, ee };
// "nr" or "ee"; refused naming energy_scale.
EnergyScale parse_energy_scale(std::string_view text);
std::string_view energy_scale_name(EnergyScale s);

// The quenching of nuclear recoils: the observed (electron-equivalent) energy
// of a recoil of energy E_nr is Y(E_nr) E_nr, increasing in E_nr.
class Quenching {
 public:
  enum class Kind { lindhard, constant, table };
  // Y = k g / (1 + k g), g(e) = 3 e^0.15 + 0.7 e^0.6 + e, e = 11.5 E_nr Z^(-7/3),
  // with k = 0.133 Z^(2/3) A^(-1/2) for each nuclide unless k is given (> 0).
  static Quenching lindhard(std::optional<double> k = std::nullopt);
  // A constant Y in (0, 1] for each element; the target's elements must all
  // have one.
  static Quenching constant(std::vector<std::pair<std::string, double>> factors);
  // A table of (E_nr keV, Y) for every nuclide, linear in E_nr between its
  // points and held at its end values beyond them; Y in (0, 1], Y E_nr
  // increasing.
  static Quenching table(std::span<const double> e_nr_keV, std::span<const double> y,
                         std::string source = "table");
  // The text of a table file (lines "E_nr_keV Y", blanks or commas, #
  // comments); `source` names it.
  static Quenching parse_table(std::string_view text, std::string source);
  // "lindhard", "Na:0.3,I:0.09" (constant factors), or else a table file's
  // path; lindhard_k only with lindhard. Refused naming quenching.
  static Quenching parse(std::string_view text, std::optional<double> lindhard_k = std::nullopt);

  Kind kind() const;
  // "lindhard", "lindhard k=0.157", "Na:0.3,I:0.09", the table's source.
  std::string description() const;
  // Y of the nuclide at E_nr, its observed energy Y E_nr, and d(Y E_nr)/dE_nr.
  double yield(const Nuclide& n, double e_nr_keV) const;
  double observed_keV(const Nuclide& n, double e_nr_keV) const;
  double jacobian(const Nuclide& n, double e_nr_keV) const;
  // The E_nr whose observed energy is observed_keV (>= 0).
  double recoil_keV(const Nuclide& n, double observed_keV) const;
  // Refuses constant factors that miss an element of the target, naming quenching.
  void check(const Target& target) const;

  struct Impl;

 private:
  explicit Quenching(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// dR/dE at an observed energy, events / (keV kg day): recoil_rate with nr;
// with ee the sum over nuclides of their dR/dE_nr / (d(Y E_nr)/dE_nr) at the
// E_nr whose Y E_nr is the observed energy (quenching none: Lindhard).
double observed_rate(const Target& target, double mass_GeV, double energy_keV, double sigma_n_cm2,
                     const Halo& halo, EnergyScale scale, const Quenching* quenching = nullptr);

// The detector's energy resolution sigma_E(E) = a sqrt(E) + b E, E in keV of
// its energy scale.
struct Resolution {
  double a_sqrt_keV = 0;
  double b = 0;
};

// The background of a detector, in observed energy over its range.
struct DetectorBackground {
  std::optional<Spectrum> spectrum;  // its shape; none: shaped like the signal at each mass
  double expected = 0;               // events expected in the range, finite, >= 0
  // Known: the limits use it (expected and each event's fraction of the
  // spectrum) as `gaplimit limit` does; needs the spectrum. Otherwise it
  // shapes only the pseudo-experiments and the limits treat the background
  // as unknown.
  bool known = false;
};

// A detector: its events and what turns a cross section into the events it
// expects. Energies in keV of its energy scale.
struct Detector {
  std::string name;                      // in messages and reports; may be empty
  std::vector<double> events_keV;        // observed energies, in the range, any order
  Target target;                         // required
  double exposure_kg_day = 0;            // > 0
  Range range_keV;                       // the energies searched, 0 <= lo < hi
  std::optional<Curve> efficiency;       // of the observed energy, in [0, 1]; none: 1
  std::optional<Resolution> resolution;  // applied to the spectrum before the efficiency
  EnergyScale energy_scale = EnergyScale::nr;
  std::optional<Quenching> quenching;  // with ee (none: Lindhard); refused with nr
  DetectorBackground background;
  // Points of the table that holds the expected spectrum over the range
  // (half evenly spaced, half evenly in log E, plus the kinematic edges);
  // their spacing makes the total good to 2e-6 (tests/dm).
  int grid_points = 4000;

  // Refuses, naming the input, the value and what is accepted: no target, a
  // range that is not 0 <= lo < hi, an efficiency outside [0, 1] or not
  // covering the range, a resolution not finite or negative, an exposure not
  // above 0, a quenching with nr or missing an element, events outside the
  // range or not finite, a background spectrum not over the range, a known
  // background without one.
  void check() const;
  // The quenching that applies: none with nr, Lindhard by default with ee.
  std::optional<Quenching> quenching_used() const;
};

// "1000" or "1000 kg day" (kg day), "2 t yr" (tonne years, 365.25 days),
// "500 kg days", "3 kg yr", "20 t d": a number, then nothing (kg day) or a
// mass (kg, t, tonne) and a time (d, day, days, y, yr, year, years), as kg
// day; anything else refused naming exposure.
double parse_exposure_kg_day(std::string_view text);

// The expected events per unit cross section (per cm^2 of sigma_n) per keV of
// observed energy over the detector's range, times the efficiency: a table
// that the Spectrum integrates exactly. No spectrum when no event can be
// expected in the range; `reason` then says why. The detector's events are
// not used.
struct ExpectedSpectrum {
  std::optional<Spectrum> spectrum;
  std::string reason;
};
ExpectedSpectrum expected_spectrum(const Detector& detector, double mass_GeV, const Halo& halo);

struct ExclusionOptions {
  Options limit;  // cl, ifmin, tables, threads; `background` must be empty
  // Background-only pseudo-experiments for the expected bands (0: none). Each
  // has a Poisson number of background events of expectation
  // detector.background.expected, shaped like detector.background.spectrum
  // (none: like the signal at each mass), from the random streams of `seed`,
  // the same streams at every mass; their limits treat the background as the
  // observed limit does (known or unknown).
  std::uint64_t experiments = 0;
  std::uint64_t seed = 0;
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
  // How the limit was found (gaplimit::Result): its status word, whether the
  // root path would have stopped at a lower crossing (and there), and
  // whether it found several further roots. Where these are set, an allowed
  // island lies above a crossing and the curve may step at nearby masses.
  std::int64_t status = 0;
  bool root_path_differs = false;
  double root_path_mu = 0;
  bool several_roots = false;
  std::string reason;  // why the limit is infinite; empty when it is finite
  // With experiments: the quantiles of the sigma_n limit at
  // kBandProbabilities (-2, -1, 0, +1, +2 sigma), cm^2.
  std::optional<std::array<double, 5>> expected_cm2;
};

// The limit on sigma_n at each mass for the detector's events, the
// background unknown unless detector.background.known.
std::vector<ExclusionPoint> exclusion(const Detector& detector, std::span<const double> masses_GeV,
                                      const Halo& halo, const ExclusionOptions& options);

// Several detectors, one curve (<gaplimit/combine.h>, docs/guide/combining.md):
// at each mass every detector takes a stretch of one axis as long as its
// share of the expected signal, in the order given, which must be fixed
// before the data are seen. A detector that expects no signal at a mass
// drops out there. The backgrounds are known in every detector or in none.
struct CombinedExclusionPoint : ExclusionPoint {
  // events_per_cm2 is the sum over the detectors; the deciding interval's
  // ends (interval_lower_keV, interval_upper_keV) lie in these detectors
  // (indices in the list), in their own energies.
  std::size_t interval_lower_detector = 0;
  std::size_t interval_upper_detector = 0;
  // The detectors that expect no signal at this mass, and one line for each:
  // `detector 2 ("Xe"): no signal expected (...), it takes no part (3 events left out)`.
  std::vector<std::size_t> dropped;
  std::vector<std::string> notes;
};

struct CombinedExclusion {
  std::vector<CombinedExclusionPoint> points;          // the combined curve
  std::vector<std::vector<ExclusionPoint>> detectors;  // each detector's own, in the order given
};

// The combined curve and each detector's own curve, which is
// exclusion(detector) alone: observed only, or with its bands too when
// detector_bands (the pseudo-experiments of every detector alone besides
// the combined ones, some times the work). With experiments, the combined
// bands' experiment k draws detector d's background from a random stream of
// its own, (seed, k, d), whatever the threads; detector 0's draws are those
// of its curve alone. A refusal names the detector: its field is
// "detectors[1] (\"Ge\"): " + the field.
CombinedExclusion exclusion(std::span<const Detector> detectors, std::span<const double> masses_GeV,
                            const Halo& halo, const ExclusionOptions& options,
                            bool detector_bands = false);

// n masses evenly in log from lo to hi (both included; n = 1 gives lo).
std::vector<double> log_masses(double lo_GeV, double hi_GeV, int n);
// "5:1000:40" as log_masses; refused naming masses.
std::vector<double> parse_masses(std::string_view text);

}  // namespace gaplimit::dm
