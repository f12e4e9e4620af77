#pragma once
// What gaplimit spectrum and gaplimit exclusion share: the target, mass and
// halo options, and the JSON pieces of their reports (numbers in the
// shortest form that reads back as the same double, as gaplimit limit
// --json writes them).
#include <CLI/CLI.hpp>
#include <span>
#include <string>

#include "gaplimit/dm.h"

namespace gaplimit::driver {

// --target, --halo and --velocity-distribution.
struct DarkMatterOptions {
  std::string target;
  std::string halo;
  std::string velocity_distribution;

  void declare(CLI::App& command);
  dm::Target target_value() const { return dm::Target::parse(target); }
  // The halo; with --velocity-distribution its speeds, --halo then giving
  // only rho (v0, vesc or vE beside a speed table are refused).
  dm::Halo halo_value() const;
};

// A JSON string (quoted and escaped), an array of numbers, the halo object.
std::string json_string(const std::string& s);
std::string json_numbers(std::span<const double> v);
std::string json_halo(const dm::Halo& h);
// "v0 220, vesc 544, vE 232 km/s, rho 0.3 GeV/cm^3" (or the speed table's
// source and rho).
std::string halo_text(const dm::Halo& h);

// The library's refusal in the command line's words: its input named by the
// option that gives it (range -> --range, background.expected ->
// --mu-background), as a CommandError.
[[noreturn]] void throw_with_flag(const dm::InputError& e);

}  // namespace gaplimit::driver
