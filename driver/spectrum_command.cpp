// gaplimit spectrum: the recoil spectrum dR/dE of a WIMP on a target, at
// given energies or on a grid up to the largest recoil energy, for checking
// against other codes.
#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/dm_report.h"
#include "driver/number_options.h"
#include "driver/result_report.h"
#include "driver/subcommand.h"
#include "gaplimit/dm.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {
namespace {

using textio::number_text;

// Evaluates the rate at a list of energies and prints it as two columns or one JSON object.
// declare() binds the options to members, the parser fills them and run() reads them, so the
// object must stay alive from declare() through the parse to run(). run_spectrum() settles target,
// halo, quenching and mass before it builds the default grid, whose upper end depends on all four.
// Printing starts only once every energy has been evaluated, so a refused energy leaves no partial
// table on the output.
class SpectrumCommand : public Subcommand {
 public:
  CLI::App* declare(CLI::App& app) override {
    CLI::App* c = app.add_subcommand(
        "spectrum",
        "The recoil spectrum dR/dE in events/(keV kg day) of a WIMP on a target: "
        "spin-independent scattering with equal couplings to protons and neutrons, the Helm "
        "form factor, the standard halo model (or --velocity-distribution); with "
        "--energy-scale ee, per electron-equivalent keV through the quenching.");
    dm_.declare(*c);
    c->add_option("--energy-scale", energy_scale_,
                  "nr (keV of nuclear recoil) or ee (electron-equivalent keV)")
        ->capture_default_str()
        ->type_name("nr|ee");
    // The returned handle is kept because the bound string alone cannot tell an option left out
    // from one given as an empty string.
    quenching_option_ =
        c->add_option("--quenching", quenching_,
                      "with ee: lindhard (default), factors per element (Na:0.3,I:0.09) or a file "
                      "of lines \"E_nr_keV Y\"")
            ->type_name("lindhard|EL:Y,..|FILE");
    c->add_option("--lindhard-k", lindhard_k_, "the Lindhard k for every isotope")
        ->type_name("K")
        ->transform(finite_number());
    c->add_option("--mass", mass_, "the WIMP mass, GeV/c^2")
        ->required()
        ->type_name("GEV")
        ->transform(finite_number());
    c->add_option("--sigma", sigma_, "the WIMP-nucleon cross section, cm^2")
        ->capture_default_str()
        ->type_name("CM2")
        ->transform(finite_number());
    add_numbers(*c, "--energies", energies_,
                "energies in keV (keVee with --energy-scale ee; default: 101 points from 0 "
                "to the largest recoil energy, without 0 where the quenched spectrum is "
                "infinite there)",
                0, "E1,E2,...");
    c->add_flag("--json", json_,
                "print one JSON object at full precision (default: two columns, E_keV and "
                "dR/dE)");
    return c;
  }

  int run(const Streams& streams) override {
    try {
      return run_spectrum(streams);
    } catch (const dm::InputError& e) {
      // This call has to throw: no return statement follows it. A CommandError from run_spectrum()
      // does not match this handler and passes through unchanged.
      throw_with_flag(e);
    }
  }

 private:
  // Counts occurrences on the command line, so an empty value still counts as given and reaches
  // Quenching::parse instead of turning into the lindhard default. The null test covers a call
  // before declare().
  bool quenching_given() const {
    return quenching_option_ != nullptr && quenching_option_->count() > 0;
  }
  int run_spectrum(const Streams& streams) {
    const dm::Target target = dm_.target_value();
    const dm::Halo halo = dm_.halo_value();
    const dm::EnergyScale scale = dm::parse_energy_scale(energy_scale_);
    std::optional<dm::Quenching> quenching;
    // After this chain quenching holds a value exactly when the scale is ee, and the code below
    // relies on that. --lindhard-k alone parses "lindhard" with that k, ee with neither option
    // takes the plain Lindhard default, and nr with neither leaves it empty.
    if (quenching_given() || lindhard_k_) {
      if (scale != dm::EnergyScale::ee) {
        throw CommandError(std::string(quenching_given() ? "--quenching" : "--lindhard-k") +
                           ": applies only with --energy-scale ee");
      }
      quenching = dm::Quenching::parse(quenching_given() ? quenching_ : "lindhard", lindhard_k_);
      quenching->check(target);
    } else if (scale == dm::EnergyScale::ee) {
      quenching = dm::Quenching::lindhard();
    }
    // Must come before the default grid, which passes the mass to max_recoil_keV().
    if (!std::isfinite(mass_) || !(mass_ > 0)) {
      throw CommandError("--mass " + number_text(mass_) +
                         ": must be a finite number of GeV above 0");
    }
    if (!std::isfinite(sigma_) || !(sigma_ > 0)) {
      throw CommandError("--sigma " + number_text(sigma_) +
                         ": must be a finite number of cm^2 above 0");
    }
    std::vector<double> energies = energies_;
    // Remembered now because the grid fills the same vector; the loop below treats an infinite
    // rate differently for the two origins.
    const bool default_grid = energies.empty();
    if (default_grid) {
      double top = target.max_recoil_keV(mass_, halo);
      if (quenching) {
        // top is a nuclear recoil energy, and nuclides may turn it into different observed
        // energies, so the grid ends at the largest. If 100 keV were seen as 30 keVee on one
        // nuclide and 9 on another, it would end at 30.
        double observed = 0;
        for (const dm::Nuclide& n : target.nuclides()) {
          observed = std::max(observed, quenching->observed_keV(n, top));
        }
        top = observed;
      }
      // Both ends are included, giving 101 points: with top = 50 the step is 0.5 and i = 3 gives
      // 1.5.
      for (int i = 0; i <= 100; ++i) energies.push_back(top * i / 100);
    }
    std::vector<double> shown;
    std::vector<double> rates;
    for (double e : energies) {
      if (!std::isfinite(e) || e < 0) {
        throw CommandError("--energies: the energy " + number_text(e) +
                           " must be a finite number of keV, 0 or more");
      }
      // A null pointer goes with the nr scale only.
      const double rate = dm::observed_rate(target, mass_, e, sigma_, halo, scale,
                                            quenching ? &*quenching : nullptr);
      // Only the Lindhard yield at 0 keVee gives an infinite density (it grows
      // as E^-0.15 there): the default grid starts at its next point, and an
      // energy asked for is refused rather than printed as inf.
      if (!std::isfinite(rate)) {
        if (default_grid) continue;
        throw CommandError("--energies: at " + number_text(e) +
                           " keVee the observed spectrum is infinite (with the Lindhard "
                           "quenching it grows as E^-0.15 towards 0); give energies above 0");
      }
      // Both vectors grow together, so equal indices belong to one point. Requested energies keep
      // their order and their duplicates.
      shown.push_back(e);
      rates.push_back(rate);
    }
    // Drops the skipped grid points from energies too; otherwise the printed energies would no
    // longer line up with rates.
    energies = shown;
    if (json_) {
      streams.out << "{\n  \"target\": " << json_string(target.name())
                  << ",\n  \"mass_GeV\": " << json_number(mass_)
                  << ",\n  \"sigma_n_cm2\": " << json_number(sigma_) << ",\n  \"energy_scale\": "
                  << json_string(std::string(dm::energy_scale_name(scale)))
                  << ",\n  \"quenching\": "
                  << (quenching ? json_string(quenching->description()) : std::string("null"))
                  << ",\n  \"halo\": " << json_halo(halo)
                  << ",\n  \"energies_keV\": " << json_numbers(energies)
                  << ",\n  \"rate_per_keV_kg_day\": " << json_numbers(rates) << "\n}\n";
    } else {
      // The presence of quenching serves as the test for ee when the units in the header are
      // chosen.
      streams.out << "# dR/dE of a " << number_text(mass_) << " GeV WIMP on " << target.name()
                  << ", sigma_n " << number_text(sigma_) << " cm^2; halo " << halo_text(halo)
                  << (quenching ? "; electron-equivalent, quenching " + quenching->description()
                                : std::string())
                  << (quenching ? "\n# E_keVee dR/dE_events_per_keVee_kg_day\n"
                                : "\n# E_keV dR/dE_events_per_keV_kg_day\n");
      for (std::size_t i = 0; i < energies.size(); ++i) {
        streams.out << number_text(energies[i]) << " " << number_text(rates[i]) << "\n";
      }
    }
    streams.out.flush();
    return 0;
  }

  DarkMatterOptions dm_;
  std::string energy_scale_ = "nr";
  std::string quenching_;
  CLI::Option* quenching_option_ = nullptr;  // given, even as "" (refused)
  // Optional, so that any k given, even 0, counts as a request and is refused with the nr scale.
  std::optional<double> lindhard_k_;
  // The initial 0 would fail the check in run_spectrum(); the option is required, so a parsed
  // value replaces it.
  double mass_ = 0;
  double sigma_ = 1e-45;
  // Empty selects the default grid.
  std::vector<double> energies_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_spectrum_command() {
  return std::make_unique<SpectrumCommand>();
}

}  // namespace gaplimit::driver
