#include "driver/command_inputs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>

#include "driver/subcommand.h"
#include "gaplimit/spectrum/number_table.h"

namespace gaplimit::driver {

using spectrum::number_text;

namespace {

std::string range_text(double lo, double hi) {
  return "[" + number_text(lo) + ", " + number_text(hi) + "]";
}

}  // namespace

Events read_events(const std::string& path, int column, std::istream& in) {
  const spectrum::NumberTable table =
      path == "-" ? spectrum::read_number_table(in, "standard input")
                  : spectrum::read_number_table(std::filesystem::path(path));
  const spectrum::NumberColumn c = spectrum::column_of(table, column);
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    if (!std::isfinite(c.values[i])) {
      throw CommandError(table.source + ", line " + std::to_string(c.lines[i]) + ": the value " +
                         number_text(c.values[i]) + " is not a finite number");
    }
  }
  std::vector<std::size_t> order(c.values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&c](std::size_t a, std::size_t b) { return c.values[a] < c.values[b]; });
  Events events{table.source, {}, {}};
  events.values.reserve(order.size());
  events.lines.reserve(order.size());
  for (std::size_t i : order) {
    events.values.push_back(c.values[i]);
    events.lines.push_back(c.lines[i]);
  }
  return events;
}

void check_events_within(const Events& events, double lo, double hi, const std::string& what) {
  // The fault on the earliest line of the file is named.
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < events.values.size(); ++i) {
    const double v = events.values[i];
    if (!(v >= lo && v <= hi) && (!first || events.lines[i] < events.lines[*first])) first = i;
  }
  if (first) {
    throw CommandError(events.source + ", line " + std::to_string(events.lines[*first]) + ": the " +
                       what + " " + number_text(events.values[*first]) +
                       " lies outside the range " + range_text(lo, hi));
  }
}

void declare_limit_options(CLI::App& command, Options& options) {
  command.add_option("--cl", options.cl, "confidence level, 0.8 to 0.995")
      ->capture_default_str()
      ->check(CLI::Range(0.8, 0.995));
  command
      .add_option("--ifmin", options.ifmin,
                  "smallest interval admitted: 1 to 7 for 0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5 of "
                  "the signal")
      ->capture_default_str()
      ->check(CLI::Range(1, 7));
}

void SignalOptions::declare(CLI::App& command) {
  spectrum_option = command
                        .add_option("--spectrum", spectrum,
                                    "signal spectrum: a file of lines \"E dN/dE\" (blanks or "
                                    "commas between them, # comments), "
                                    "linear in E between its points; EVENTS are then energies. No "
                                    "default: give --spectrum or "
                                    "--fractions")
                        ->type_name("FILE");
  range_option = command
                     .add_option("--range", range,
                                 "the energy range of the search; an event outside it is "
                                 "refused (default: the whole of the spectrum)")
                     ->delimiter(',')
                     ->expected(2)
                     ->type_name("LO,HI");
  efficiency_option = command
                          .add_option("--efficiency", efficiency,
                                      "efficiency: a file of lines \"E efficiency\", linear in E "
                                      "between its points, multiplying "
                                      "the signal spectrum (default: none)")
                          ->type_name("FILE");
  range_option->needs(spectrum_option);
  efficiency_option->needs(spectrum_option);
}

std::optional<Range> SignalOptions::range_value() const {
  if (range.empty()) return std::nullopt;
  const Range r{range.at(0), range.at(1)};
  if (!std::isfinite(r.lo) || !std::isfinite(r.hi) || !(r.lo < r.hi)) {
    throw CommandError("--range " + number_text(r.lo) + "," + number_text(r.hi) +
                       ": the ends must be finite, the lower below the upper");
  }
  return r;
}

Spectrum SignalOptions::build() const {
  std::optional<Curve> eff;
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
                        ->type_name("B");
  spectrum_option->needs(expected_option);
  expected_option->needs(spectrum_option);
}

Spectrum BackgroundOptions::build(Range range) const {
  if (!std::isfinite(expected) || expected < 0) {
    throw CommandError("--mu-background " + number_text(expected) +
                       ": must be a finite number, 0 or more");
  }
  return Spectrum(Curve::file(spectrum), range);
}

}  // namespace gaplimit::driver
