#pragma once
// What the command line prints for a limit: a short readable summary, or one
// JSON object with every field of gaplimit::Result at full precision (the
// shortest decimal that reads back as the same double).
#include <optional>
#include <string>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {

// The events behind a result, as the report shows them.
struct ReportContext {
  double cl = 0.9;
  int ifmin = 1;
  std::optional<double> mu_background;  // a known background's expectation
  std::optional<double> scale;          // --scale
  std::string events_read;              // where the events came from, when read from a file
  // The sorted event energies and the range, when the events were energies
  // (the interval is then also shown in energy).
  std::optional<std::vector<double>> energies;
  double emin = 0;
  double emax = 1;
};

// The interval's ends in energy: an event's energy, or an end of the range.
double interval_energy(const ReportContext& context, std::int64_t index);

// Each status bit in words, one line each, as in the summary (the library's
// gaplimit::status_report).
std::vector<std::string> status_lines(const Result& result);

std::string summary_text(const Result& result, const ReportContext& context);
std::string json_text(const Result& result, const ReportContext& context);

// The shortest decimal that reads back as v; JSON null for infinities and
// not-a-number.
std::string json_number(double v);

// Six significant digits, for the summaries and tables people read.
using textio::short_number;

}  // namespace gaplimit::driver
