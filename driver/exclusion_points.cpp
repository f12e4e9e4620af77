/*
 * Turns one exclusion point into text in three forms: a table row with words parted by blanks, a
 * CSV row with its header, and a JSON object. Each function builds its string from its arguments
 * and keeps no state, so the calls need no order among themselves. The header and the rows of one
 * CSV must agree on the band columns, though, or the fields after them shift.
 */
#include "driver/exclusion_points.h"

#include <array>

#include "driver/dm_report.h"
#include "driver/result_report.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {
namespace {

using textio::number_text;

// Name k belongs to entry k of expected_cm2, in the CSV header as in the JSON, so the order and
// the count here must follow that array.
constexpr std::array<const char*, 5> kBandNames = {"minus2", "minus1", "median", "plus1", "plus2"};

// The limit's remarks: a limit of 0 because the known background is
// excluded, where the root path would stop lower, and several roots.
std::string remarks(const dm::ExclusionPoint& p) {
  std::string s;
  constexpr int kAllTotalsExcluded = 192;
  // 192 is 128 + 64 and both bits must be set: a status of 64 or 128 alone adds no remark, 193
  // does.
  if ((p.status & kAllTotalsExcluded) == kAllTotalsExcluded) {
    s += "limit 0: every total from the known background up is excluded (fewer events than "
         "the background predicts)";
  }
  if (p.root_path_differs) {
    s += std::string(s.empty() ? "" : "; ") + "root path stops at mu " +
         short_number(p.root_path_mu);
  }
  if (p.several_roots) s += std::string(s.empty() ? "" : "; ") + "several roots";
  return s;
}

}  // namespace

std::string point_table_row(const dm::ExclusionPoint& p, const std::string& interval,
                            const std::string& more) {
  std::string s = short_number(p.mass_GeV) + " " + short_number(p.sigma_limit_cm2) + " " +
                  short_number(p.mu_limit) + " " + short_number(p.events_per_cm2);
  // Without an interval a lone "-" holds its place, so that the status stays the sixth word; a
  // text given in `interval` is then ignored.
  s += !p.has_interval ? " -"
       : !interval.empty()
           ? " " + interval
           : " " + short_number(p.interval_lower_keV) + "-" + short_number(p.interval_upper_keV);
  s += " " + std::to_string(p.status);
  if (p.expected_cm2) {
    for (double q : *p.expected_cm2) s += " " + short_number(q);
  }
  std::string r = p.reason;
  // Empty parts add no separator: with no reason, several roots and `more` as "x", the row ends in
  // "  # several roots; x".
  for (const std::string& part : {remarks(p), more}) {
    if (!part.empty()) r += (r.empty() ? "" : "; ") + part;
  }
  if (!r.empty()) s += "  # " + r;
  return s + "\n";
}

std::string point_csv_header(bool bands) {
  std::string s =
      "mass_GeV,sigma_limit_cm2,mu_limit,events_per_cm2,interval_lower_keV,"
      "interval_upper_keV,interval_events";
  if (bands) {
    for (const char* b : kBandNames) s += std::string(",expected_") + b + "_cm2";
  }
  // The status columns come after the older ones, so that files read by
  // position keep their columns; the reason stays last.
  return s + ",status,root_path_differs,root_path_mu,several_roots,reason\n";
}

std::string point_csv_row(const dm::ExclusionPoint& p, bool open, bool bands) {
  std::string s = number_text(p.mass_GeV) + "," + number_text(p.sigma_limit_cm2) + "," +
                  number_text(p.mu_limit) + "," + number_text(p.events_per_cm2) + ",";
  // Two commas part three empty fields, which keeps the later columns in place.
  s += p.has_interval
           ? number_text(p.interval_lower_keV) + "," + number_text(p.interval_upper_keV) + "," +
                 std::to_string(p.interval_events)
           : ",,";
  // `bands` matters only for a point without expected values: one that has them writes them
  // whatever the flag says, so the header then needs its bands too.
  if (p.expected_cm2) {
    for (double q : *p.expected_cm2) s += "," + number_text(q);
  } else if (bands) {
    // One comma for each name in kBandNames; the two must change together.
    s += ",,,,,";
  }
  s += "," + std::to_string(p.status) + "," + (p.root_path_differs ? "1" : "0") + "," +
       number_text(p.root_path_mu) + "," + (p.several_roots ? "1" : "0");
  return s + "," + (p.reason.empty() ? std::string() : json_string(p.reason)) + (open ? "" : "\n");
}

// The interval, the expected limits and the reason lose their keys when absent, so a reader has to
// test for them. `more` is added as it stands and must bring its own leading comma.
std::string point_json(const dm::ExclusionPoint& p, const std::string& more) {
  std::string s = "{\"mass_GeV\": " + json_number(p.mass_GeV) +
                  ", \"sigma_limit_cm2\": " + json_number(p.sigma_limit_cm2) +
                  ", \"mu_limit\": " + json_number(p.mu_limit) +
                  ", \"events_per_cm2\": " + json_number(p.events_per_cm2);
  if (p.has_interval) {
    s += ", \"interval_keV\": [" + json_number(p.interval_lower_keV) + ", " +
         json_number(p.interval_upper_keV) +
         "], \"interval_events\": " + std::to_string(p.interval_events);
  }
  s += ", \"status\": " + std::to_string(p.status) +
       ", \"root_path_differs\": " + (p.root_path_differs ? "true" : "false") +
       ", \"root_path_mu\": " + json_number(p.root_path_mu) +
       ", \"several_roots\": " + (p.several_roots ? "true" : "false");
  if (p.expected_cm2) {
    s += ", \"expected_cm2\": {";
    for (std::size_t k = 0; k < kBandNames.size(); ++k) {
      s += std::string(k ? ", " : "") + "\"" + kBandNames[k] +
           "\": " + json_number((*p.expected_cm2)[k]);
    }
    s += "}";
  }
  if (!p.reason.empty()) s += ", \"reason\": " + json_string(p.reason);
  return s + more + "}";
}

}  // namespace gaplimit::driver
