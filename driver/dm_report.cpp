/*
 * Turns the dark matter options from command-line text into library values, and library values
 * back into text for reports. The option strings are bound by declare and stay unparsed until
 * target_value or halo_value is called, so the command line must have been parsed first. The JSON
 * writers return finished fragments that a caller joins into a larger object by hand. A
 * dm::InputError thrown while parsing is meant to be caught by the command and handed to
 * throw_with_flag, which rewords it as a CommandError.
 */
#include "driver/dm_report.h"

#include <nlohmann/json.hpp>

#include "driver/result_report.h"
#include "driver/subcommand.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {

using textio::number_text;

// The help lists the elements the library knows, so it follows the library when that list changes.
// The options write into this object's strings, so it must outlive the parsing.
void DarkMatterOptions::declare(CLI::App& command) {
  std::string elements;
  for (const std::string& e : dm::known_elements()) elements += (elements.empty() ? "" : ", ") + e;
  command
      .add_option("--target", target,
                  "the target: an element in its natural isotopic composition (" + elements +
                      "), a chemical formula of them (NaI, CaWO4, C3F8, Li2MoO4), an isotope "
                      "(Ge-76, also in a formula: Cd-116WO4, (Li-6)2MoO4) or isotopes by atom "
                      "fraction (Ge-76:0.87,Ge-74:0.13)")
      ->required()
      ->type_name("FORMULA");
  command
      .add_option("--halo", halo,
                  "the standard halo model's parameters, any of v0=220,vesc=544,vE=232 (km/s), "
                  "rho=0.3 (GeV/cm^3) (default: those values)")
      ->type_name("v0=..,vesc=..,vE=..,rho=..");
  command
      .add_option("--velocity-distribution", velocity_distribution,
                  "the WIMP speed distribution in the Earth's frame in place of the standard "
                  "halo's: a file of lines \"v_km_s f\" (linear between its points, normalised "
                  "here); --halo then sets only rho")
      ->type_name("FILE");
}

// The halo text is parsed first, so a malformed one is refused with or without a speed table.
dm::Halo DarkMatterOptions::halo_value() const {
  dm::Halo h = dm::parse_halo(halo);
  if (velocity_distribution.empty()) return h;
  for (const char* field : {"v0", "vesc", "vE"}) {
    const std::string key = std::string(field) + "=";
    // The text is searched because a parsed halo cannot show whether v0 was given or is the
    // default. A match counts at the start or after a comma or blank: in "rho=0.4,vE=230" the
    // "vE=" at index 8 follows a comma and is refused.
    for (std::size_t at = halo.find(key); at != std::string::npos; at = halo.find(key, at + 1)) {
      if (at == 0 || halo[at - 1] == ',' || halo[at - 1] == ' ') {
        throw CommandError("--halo " + halo + ": " + field +
                           " does not apply with --velocity-distribution (the table gives the "
                           "speeds); give only rho");
      }
    }
  }
  h.speeds = dm::SpeedDistribution::file(velocity_distribution);
  return h;
}

std::string json_string(const std::string& s) {
  return nlohmann::json(s).dump();
}

// An empty span gives "[]".
std::string json_numbers(std::span<const double> v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + json_number(v[i]);
  return s + "]";
}

std::string json_halo(const dm::Halo& h) {
  if (h.speeds) {
    // The v0, vesc and vE fields are left out here because the table gives the speeds and they
    // would mislead.
    return "{\"velocity_distribution\": " + json_string(h.speeds->source()) +
           ", \"rho_GeV_cm3\": " + json_number(h.rho_GeV_cm3) + "}";
  }
  return "{\"v0_km_s\": " + json_number(h.v0_km_s) +
         ", \"vesc_km_s\": " + json_number(h.vesc_km_s) +
         ", \"vE_km_s\": " + json_number(h.vE_km_s) +
         ", \"rho_GeV_cm3\": " + json_number(h.rho_GeV_cm3) + "}";
}

std::string halo_text(const dm::Halo& h) {
  if (h.speeds) {
    return "speeds from " + h.speeds->source() + ", rho " + number_text(h.rho_GeV_cm3) +
           " GeV/cm^3";
  }
  return "v0 " + number_text(h.v0_km_s) + ", vesc " + number_text(h.vesc_km_s) + ", vE " +
         number_text(h.vE_km_s) + " km/s, rho " + number_text(h.rho_GeV_cm3) + " GeV/cm^3";
}

// The detail is appended directly to the flag, so it must bring its own separator. A field not in
// the table falls back to the library's whole message.
void throw_with_flag(const dm::InputError& e) {
  static const std::pair<const char*, const char*> kFlags[] = {
      {"target", "--target"},
      {"halo", "--halo"},
      {"velocity_distribution", "--velocity-distribution"},
      {"exposure", "--exposure"},
      {"range", "--range"},
      {"efficiency", "--efficiency"},
      {"resolution", "--resolution"},
      {"energy_scale", "--energy-scale"},
      {"quenching", "--quenching"},
      {"lindhard_k", "--lindhard-k"},
      {"background.spectrum", "--background-spectrum"},
      {"background.expected", "--mu-background"},
      {"background.known", "--known-background"},
      {"events", "EVENTS"},
      {"mass", "--mass"},
      {"masses", "--masses"},
      {"sigma", "--sigma"},
      {"energies", "--energies"},
      {"experiments", "--experiments"},
  };
  for (const auto& [field, flag] : kFlags) {
    if (e.field() == field) throw CommandError(flag + e.detail());
  }
  throw CommandError(e.what());
}

}  // namespace gaplimit::driver
