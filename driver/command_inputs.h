#pragma once
// What the subcommands read: event files, and the signal and background
// spectra with their options.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/spectrum.h"

namespace gaplimit::driver {

// One column of an event file: the values in ascending order, each with the
// line it came from.
struct Events {
  std::string source;  // the file name, or "standard input" for "-"
  std::vector<double> values;
  std::vector<std::int64_t> lines;
};

// Reads column (from 1) of the file at path ("-": in); one event a line,
// blanks or commas between columns, '#' comments. Values that are not
// numbers are refused naming the file, line and column; not-finite values
// naming the file, line and value. The events are sorted (their order in the
// file carries no meaning for a limit).
Events read_events(const std::string& path, int column, std::istream& in);

// Refuses the first event outside [lo, hi], naming the file, line and value;
// what says what the values are ("energy", "fraction").
void check_events_within(const Events& events, double lo, double hi, const std::string& what);

// --cl and --ifmin of each limit, into options.cl and options.ifmin.
void declare_limit_options(CLI::App& command, Options& options);

// --spectrum FILE, --range LO,HI and --efficiency FILE.
struct SignalOptions {
  std::string spectrum;
  std::vector<double> range;  // none or {lo, hi}
  std::string efficiency;
  CLI::Option* spectrum_option = nullptr;
  CLI::Option* range_option = nullptr;
  CLI::Option* efficiency_option = nullptr;

  void declare(CLI::App& command);
  bool given() const { return !spectrum.empty(); }
  std::optional<Range> range_value() const;
  // The signal spectrum over the range, times the efficiency.
  Spectrum build() const;
};

// --background-spectrum FILE and --mu-background B: a known background, its
// spectrum taken as observed (the efficiency of the signal does not apply)
// over the signal's range, and its expectation there.
struct BackgroundOptions {
  std::string spectrum;
  double expected = 0;
  CLI::Option* spectrum_option = nullptr;
  CLI::Option* expected_option = nullptr;

  void declare(CLI::App& command);
  bool given() const { return !spectrum.empty(); }
  // The background spectrum over range.
  Spectrum build(Range range) const;
};

}  // namespace gaplimit::driver
