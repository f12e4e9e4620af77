/*
 * Turns the command line's files and options into checked events, curves and spectra. The declare
 * functions bind options to variables that the parser fills later, so those variables must outlive
 * the parsing. After it, read_events sorts the chosen column while keeping each value's line
 * number, which check_events_within needs to name a fault in the file. The build methods make the
 * spectra from the stored paths. Faults in what the user gave are mostly thrown as CommandError
 * with the option or the file and line.
 */
#include "driver/command_inputs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <string_view>
#include <system_error>

#include "driver/subcommand.h"
#include "gaplimit/solver/blocks.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"
#include "gaplimit/textio/quoted_text.h"

namespace gaplimit::driver {

using textio::number_text;

static_assert(kMaxEvents == static_cast<std::size_t>(solver::kMaxEvents),
              "the events reader's cap is the limit's");

namespace {

std::string range_text(double lo, double hi) {
  return "[" + number_text(lo) + ", " + number_text(hi) + "]";
}

}  // namespace

// Says what was read, so that a wrong column is noticed: "3 values from f.txt, column 2 of 4", or
// with a name "column energy (2 of 4)". Lines of unequal length show as "2 of 3 to 5".
std::string Events::read_text() const {
  // columns_max is 0 only if there was neither a row nor a header name.
  if (columns_max == 0) return "0 values from " + source + " (no line holds one)";
  std::string t = std::to_string(values.size()) + (values.size() == 1 ? " value" : " values") +
                  " from " + source + ", column ";
  const std::string of =
      " of " + (columns_min == columns_max
                    ? std::to_string(columns_max)
                    : std::to_string(columns_min) + " to " + std::to_string(columns_max));
  if (column_name.empty()) return t + std::to_string(column) + of;
  return t + column_name + " (" + std::to_string(column) + of + ")";
}

namespace {

// Digits only: a sign, a point or a blank makes it false, and so does an empty text. This decides
// whether --column is a number or a name.
bool whole_number(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The column (from 1) that --column names in table.
int column_index(const EventColumn& wanted, const spectrum::NumberTable& table) {
  const std::string& c = wanted.column;
  if (whole_number(c)) {
    int k = 0;
    // Digits too many for an int give an error code here, so such a number gets the same message
    // as 0. The table's width is not looked at; the index goes on to column_of.
    const auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), k);
    if (ec != std::errc() || end != c.data() + c.size() || k < 1) {
      throw CommandError("--column " + c + ": columns count from 1 (or give the name of one)");
    }
    return k;
  }
  // The match is exact, capitals included, and the first of two equal names wins. The result
  // counts from 1, like a column given by number.
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    if (table.names[i] == c) return static_cast<int>(i + 1);
  }
  if (table.names.empty()) {
    throw CommandError("--column " + c + ": " + table.source + " has no header line of names");
  }
  std::string names;
  // Lists at most 20 names, to keep the message short for wide tables; the text below adds "..."
  // when there are more.
  for (std::size_t i = 0; i < table.names.size() && i < 20; ++i) {
    names += (i ? ", " : "") + textio::quoted_text(table.names[i]);
  }
  throw CommandError("--column " + c + ": no such column in the header of " + table.source +
                     ", which names " + names + (table.names.size() > 20 ? ", ..." : ""));
}

}  // namespace

Events read_events(const std::string& path, const EventColumn& column, std::istream& in) {
  // A number that is not a column's (-1, 0.5, 1e3) is no header's name either.
  if (!whole_number(column.column) && textio::read_number(column.column)) {
    throw CommandError("--column " + column.column +
                       ": columns count from 1 (or give the name of one)");
  }
  spectrum::NumberTableLayout layout;
  layout.skip_lines = column.skip_header;
  // Names need a header, so the first line that is not blank or a comment is read as one. With a
  // column number a line of names is a reading error instead, which the handler below explains.
  layout.header = !whole_number(column.column);
  layout.max_rows = kMaxEvents;
  layout.rows_what = "events (the most a limit takes)";
  spectrum::NumberTable table;
  try {
    // The path "-" stands for standard input, which is read from in; the caller can pass another
    // stream.
    table = path == "-" ? spectrum::read_number_table(in, "standard input", layout)
                        : spectrum::read_number_table(std::filesystem::path(path), layout);
  } catch (const spectrum::NumberTableError& e) {
    // Only an error that looks like an unmarked header line is reworded; others pass on unchanged.
    if (!e.header_like()) throw;
    std::string message = e.what();
    const std::string_view hint = spectrum::kHeaderHint;
    // Cuts the reader's general advice off the end, since advice in terms of the command's own
    // options is put in its place.
    if (message.ends_with(hint)) message.erase(message.size() - hint.size());
    throw CommandError(message +
                       " (a header line? begin it with '#', or skip it with "
                       "--skip-header " +
                       std::to_string(e.line()) +
                       "; --column NAME takes a column by its name in the header)");
  }
  // Has to wait until the table is read, because a name is looked up in its header.
  const int k = column_index(column, table);
  const spectrum::NumberColumn c = spectrum::column_of(table, k);
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    // Must come before the sort: a NaN breaks the ordering that stable_sort requires. Infinities
    // are refused as well.
    if (!std::isfinite(c.values[i])) {
      throw CommandError(table.source + ", line " + std::to_string(c.lines[i]) + ": the value " +
                         number_text(c.values[i]) + " is not a finite number");
    }
  }
  std::vector<std::size_t> order(c.values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&c](std::size_t a, std::size_t b) { return c.values[a] < c.values[b]; });
  Events events;
  events.source = table.source;
  events.column = k;
  // Stays empty for a column given by number, which is how read_text tells the two apart.
  if (layout.header) events.column_name = column.column;
  events.values.reserve(order.size());
  events.lines.reserve(order.size());
  for (std::size_t i : order) {
    events.values.push_back(c.values[i]);
    events.lines.push_back(c.lines[i]);
  }
  for (const spectrum::NumberRow& row : table.rows) {
    const std::size_t n = row.values.size();
    // A minimum of 0 means that no row has been seen. Rows of 3, 2 and 4 values end with a minimum
    // of 2 and a maximum of 4.
    events.columns_min = events.columns_min == 0 ? n : std::min(events.columns_min, n);
    events.columns_max = std::max(events.columns_max, n);
  }
  // A file with a header but no rows takes its width from the names; without names both counts
  // become 0, the case read_text reports separately.
  if (table.rows.empty()) events.columns_min = events.columns_max = table.names.size();
  return events;
}

void note_events(const Events& events, const EventColumn& column, std::ostream& err) {
  // No events is a valid input, so this is a note and not an error. The note about several columns
  // is left out once --column was given, even as 1.
  if (events.values.empty()) {
    err << "gaplimit: note: " << events.source
        << " holds no events (only blank or comment lines); the limit is that of 0 events\n";
  } else if (!column.chosen && events.columns_max > 1) {
    err << "gaplimit: note: " << events.source << " has lines of " << events.columns_max
        << " columns; the events are taken from column 1 (--column chooses; a comma always "
           "separates columns, so 3,1 is read as 3 and 1)\n";
  }
}

void declare_event_column(CLI::App& command, EventColumn& column) {
  // The callback at the end runs when the option is given, so chosen tells an explicit 1 from the
  // default, which the value alone cannot do.
  command
      .add_option("--column", column.column,
                  "the column of EVENTS that holds the events: its number (from 1), or its name "
                  "in a header line (the first line that is not blank or a comment)")
      ->capture_default_str()
      ->type_name("N|NAME")
      ->each([&column](const std::string&) { column.chosen = true; });
  command
      .add_option("--skip-header", column.skip_header,
                  "skip the first N lines of EVENTS, whatever they hold (default: 0)")
      ->type_name("N")
      ->transform(whole_number_from(0, std::numeric_limits<std::int64_t>::max()));
}

void check_events_within(const Events& events, double lo, double hi, const std::string& what) {
  // The fault on the earliest line of the file is named.
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < events.values.size(); ++i) {
    const double v = events.values[i];
    if (!(v >= lo && v <= hi) && (!first || events.lines[i] < events.lines[*first])) first = i;
  }
  if (first) {
    // Energies in eV where keV are wanted lie 1000 times too high.
    const double v = events.values[*first];
    // With a range of 5 to 100 keV, 20000 gets the hint, since 20 lies inside; 200 does not, since
    // 0.2 lies below.
    const bool in_ev = what == "energy" && v > hi && v / 1000 >= lo && v / 1000 <= hi;
    throw CommandError(events.source + ", line " + std::to_string(events.lines[*first]) + ": the " +
                       what + " " + number_text(v) + " lies outside the range " +
                       range_text(lo, hi) +
                       (in_ev ? " (energies in eV? they are read in keV: " + number_text(v) +
                                    " eV is " + number_text(v / 1000) + " keV)"
                              : std::string()));
  }
}

// Reads the file twice: first as plain numbers, to name the line of a value outside [0, 1], then
// as the curve that is returned.
Curve read_efficiency(const std::string& path) {
  spectrum::NumberTableLayout layout;
  layout.max_rows = spectrum::kMaxTablePoints;
  layout.rows_what = "points (the most a table holds)";
  const spectrum::NumberTable table =
      spectrum::read_number_table(std::filesystem::path(path), layout);
  // The hint about percentages needs every row to have a second value from 0 to 100. Values 45,
  // 60, 80 get it; a 120 among them takes it away.
  bool percent = !table.rows.empty();
  for (const spectrum::NumberRow& row : table.rows) {
    percent = percent && row.values.size() > 1 && row.values[1] >= 0 && row.values[1] <= 100;
  }
  for (const spectrum::NumberRow& row : table.rows) {
    if (row.values.size() < 2) continue;  // the table's own reading names it
    const double v = row.values[1];
    // Written as a negation so that a NaN is refused too.
    if (!(v >= 0 && v <= 1)) {
      throw CommandError(
          "--efficiency " + table.source + ", line " + std::to_string(row.line) +
          ": the efficiency " + number_text(v) + " lies outside [0, 1]" +
          (percent ? "; percentages? give the efficiency as a fraction (60% is 0.6)" : ""));
    }
  }
  return Curve::file(path);
}

// Both options are held to their ranges while parsing, so a value outside them is refused before
// the command runs.
void declare_limit_options(CLI::App& command, Options& options) {
  command.add_option("--cl", options.cl, "confidence level")
      ->capture_default_str()
      ->transform(number_from(0.8, 0.995));
  command
      .add_option("--ifmin", options.ifmin,
                  "smallest interval admitted: 1 to 7 for 0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5 of "
                  "the signal")
      ->capture_default_str()
      ->transform(whole_number_from(1, 7));
}

// The flag events changes only the help texts; the options and their rules are the same either
// way.
void SignalOptions::declare(CLI::App& command, bool events) {
  spectrum_option =
      command
          .add_option("--spectrum", spectrum,
                      std::string("signal spectrum: a file of lines \"E dN/dE\" (blanks or "
                                  "commas between them, # comments), linear in E between its "
                                  "points") +
                          (events ? "; EVENTS are then energies. No default: give --spectrum or "
                                    "--fractions"
                                  : ". No default: give --spectrum or --fractions"))
          ->type_name("FILE");
  range_option = add_numbers(command, "--range", range,
                             std::string("the energy range of the search") +
                                 (events ? "; an event outside it is refused" : "") +
                                 " (default: the whole of the spectrum)",
                             2, "LO,HI");
  efficiency_option = command
                          .add_option("--efficiency", efficiency,
                                      "efficiency: a file of lines \"E efficiency\", linear in E "
                                      "between its points, multiplying "
                                      "the signal spectrum (default: none)")
                          ->type_name("FILE");
  // Both options act on the spectrum, so giving one without --spectrum is a parse error. The
  // options must exist before they can be tied together.
  range_option->needs(spectrum_option);
  efficiency_option->needs(spectrum_option);
}

std::optional<Range> SignalOptions::range_value() const {
  // No numbers means the option was not given, and the spectrum then keeps its whole range.
  if (range.empty()) return std::nullopt;
  const Range r{range.at(0), range.at(1)};
  // The ends are tested for finiteness first, and equal ends are refused: 10,10 is an error, not
  // an empty range.
  if (!std::isfinite(r.lo) || !std::isfinite(r.hi) || !(r.lo < r.hi)) {
    throw CommandError("--range " + number_text(r.lo) + "," + number_text(r.hi) +
                       ": the ends must be finite, the lower below the upper");
  }
  return r;
}

Spectrum SignalOptions::build() const {
  std::optional<Curve> eff;
  // Without a path eff stays empty, and the spectrum is built with no efficiency.
  if (!efficiency.empty()) eff = Curve::file(efficiency);
  return Spectrum(Curve::file(spectrum), range_value(), std::move(eff));
}

void BackgroundOptions::declare(CLI::App& command) {
  spectrum_option =
      command
          .add_option(
              "--background-spectrum", spectrum,
              "spectrum of a known background as observed (--efficiency does not apply to it), a "
              "file "
              "like --spectrum's over the same range; with --fractions, over the fractions 0 to 1 "
              "(default: none, the background is unknown)")
          ->type_name("FILE");
  expected_option = command
                        .add_option("--mu-background", expected,
                                    "expected number of background events in the range, with "
                                    "--background-spectrum")
                        ->capture_default_str()
                        ->type_name("B")
                        ->transform(number_from(0, std::numeric_limits<double>::max()));
  // Each option needs the other, so one given alone is refused: a shape without a size, or a size
  // without a shape, does not describe a background.
  spectrum_option->needs(expected_option);
  expected_option->needs(spectrum_option);
}

void BackgroundOptions::check_expected() const {
  // The test for finiteness catches a NaN, which is not below 0 and would pass the second test. It
  // repeats the parser's rule for a value set in another way.
  if (!std::isfinite(expected) || expected < 0) {
    throw CommandError("--mu-background " + number_text(expected) +
                       ": must be a finite number, 0 or more");
  }
}

// The expectation is checked here but is not part of the result, so the caller takes it from
// expected. The range comes from the caller, to match that of the signal, and no efficiency is
// passed on.
Spectrum BackgroundOptions::build(Range range) const {
  check_expected();
  return Spectrum(Curve::file(spectrum), range);
}

}  // namespace gaplimit::driver
