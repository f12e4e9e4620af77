#pragma once
// What the subcommands read: event files, and the signal and background
// spectra with their options.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "driver/number_options.h"
#include "gaplimit/gaplimit.h"
#include "gaplimit/spectrum.h"

namespace gaplimit::driver {

// One column of an event file: the values in ascending order, each with the
// line it came from, and where they were read.
struct Events {
  std::string source;  // the file name, or "standard input" for "-"
  std::vector<double> values;
  std::vector<std::int64_t> lines;
  int column = 1;                                // from 1
  std::string column_name;                       // when the column was chosen by its header's name
  std::size_t columns_min = 0, columns_max = 0;  // columns of the rows

  // "3 values from events.txt, column 1 of 2", for the summary.
  std::string read_text() const;
};

// The most events a limit takes; a file with more is refused at the first
// event beyond, before it is read further.
inline constexpr std::size_t kMaxEvents = 149999;

// Which column of an events file holds the events: --column N (from 1), or
// --column NAME with a header line of names, and --skip-header N.
struct EventColumn {
  std::string column = "1";
  std::int64_t skip_header = 0;
  bool chosen = false;  // --column was given
};

// Reads the events of the file at path ("-": in); one event a line,
// blanks or commas between columns, '#' comments. Values that are not
// numbers are refused naming the file, line and column; not-finite values
// naming the file, line and value; a read error, a line beyond
// spectrum::kMaxLineLength and more than kMaxEvents events naming the file
// and line. The events are sorted (their order in the file carries no
// meaning for a limit).
Events read_events(const std::string& path, const EventColumn& column, std::istream& in);

// What a user should know about events read without error, on err: none
// at all, or several columns of which the first was taken unasked.
void note_events(const Events& events, const EventColumn& column, std::ostream& err);

// --column and --skip-header, into column.
void declare_event_column(CLI::App& command, EventColumn& column);

// Refuses the first event outside [lo, hi], naming the file, line and value;
// what says what the values are ("energy", "fraction").
void check_events_within(const Events& events, double lo, double hi, const std::string& what);

// The efficiency file of an exclusion curve: each efficiency in [0, 1],
// refused naming the file and line (with a hint when they look like
// percentages), then read as Curve::file reads it.
Curve read_efficiency(const std::string& path);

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

  // events: the command reads EVENTS, which the help then speaks of.
  void declare(CLI::App& command, bool events);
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
  // Refuses an expectation that is not finite or below 0 (a CommandError
  // naming --mu-background).
  void check_expected() const;
  // The background spectrum over range (its expectation checked first).
  Spectrum build(Range range) const;
};

}  // namespace gaplimit::driver
