/*
 * Produces the combined exclusion curve of several detectors described in one JSON file, with each
 * detector's own curve after it. DetectorsOption::declare adds the options and loosens the
 * command's one-detector rules, which needs those options to be declared already.
 * run_detectors_exclusion then reads the file, computes the curves, writes them as a table, CSV or
 * JSON, and draws the plot from the JSON when a plot path is set. The text builders look up names
 * and units by detector index, so results and file must share one order.
 */
#include "driver/detectors_exclusion.h"

#include <algorithm>
#include <ostream>

#include "driver/detectors_file.h"
#include "driver/dm_report.h"
#include "driver/exclusion_points.h"
#include "driver/plot_process.h"
#include "driver/result_report.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {
namespace {

using textio::number_text;

// What the file describes: refused beside --detectors.
constexpr const char* kDetectorOptions[] = {
    "EVENTS",       "--column",        "--skip-header",         "--target",          "--exposure",
    "--range",      "--efficiency",    "--resolution",          "--energy-scale",    "--quenching",
    "--lindhard-k", "--mu-background", "--background-spectrum", "--known-background"};
// Required without --detectors.
constexpr const char* kRequired[] = {"EVENTS", "--target", "--exposure", "--range"};

std::string background_words(const DetectorEntry& e) {
  const dm::DetectorBackground& b = e.detector.background;
  std::string s = "Poisson mean " + number_text(b.expected) + " events, " +
                  (e.background_spectrum.empty() ? "shaped like the signal at each mass"
                                                 : "shaped as " + e.background_spectrum);
  return b.known ? s + ", known" : s;
}

std::string unit(const dm::Detector& d) {
  return d.energy_scale == dm::EnergyScale::ee ? "keVee" : "keV";
}

// One line on a detector for the table's header.
std::string detector_line(std::size_t i, const DetectorEntry& e, bool bands) {
  const dm::Detector& d = e.detector;
  std::string s = "# detector " + std::to_string(i) + " \"" + d.name + "\": " + d.target.name() +
                  ", exposure " + number_text(d.exposure_kg_day) + " kg day, range " +
                  number_text(d.range_keV.lo) + " to " + number_text(d.range_keV.hi) + " " +
                  unit(d) + ", " + std::to_string(d.events_keV.size()) + " events from " +
                  e.events_path;
  if (const std::optional<dm::Quenching> q = d.quenching_used()) {
    s += ", quenching " + q->description();
  }
  // A known background is named with or without bands, any other only with bands and an
  // expectation above 0.
  if ((bands && d.background.expected > 0) || d.background.known) {
    s += ", background " + background_words(e);
  }
  return s + "\n";
}

// The indices count from 0 in the file's order: {0, 2} gives the first and third names, joined by
// ", ". No indices give an empty text.
std::string names_of(const DetectorsFile& f, const std::vector<std::size_t>& indices) {
  std::string s;
  for (std::size_t i : indices) s += (s.empty() ? "" : ", ") + f.detectors[i].detector.name;
  return s;
}

// Writes '#' lines on the inputs, then the combined points, then one block per detector. Blocks
// and header lines carry the same number from 0, so they can be matched.
std::string table_text(const DetectorsFile& f, const dm::CombinedExclusion& c,
                       const CurveSettings& cs) {
  const bool bands = cs.options.experiments > 0;
  std::string order;
  for (const DetectorEntry& e : f.detectors) order += (order.empty() ? "" : ", ") + e.detector.name;
  std::string s = "# gaplimit exclusion: " + std::to_string(f.detectors.size()) + " detectors of " +
                  f.source + " combined, in the order " + order + ", " +
                  number_text(100 * cs.options.limit.cl) + "% CL\n";
  for (std::size_t i = 0; i < f.detectors.size(); ++i) s += detector_line(i, f.detectors[i], bands);
  s += "# halo " + halo_text(cs.halo) + "\n";
  if (bands) {
    s += "# expected from " + std::to_string(cs.options.experiments) +
         " background-only experiments, each detector's background drawn on its own, seed " +
         std::to_string(cs.options.seed) + "\n";
  }
  const std::string band_columns = " expected_minus2 minus1 median plus1 plus2";
  s += "# combined: mass_GeV sigma_limit_cm2 mu_limit events_per_cm2 interval status" +
       (bands ? band_columns : "") + "\n";
  for (const dm::CombinedExclusionPoint& p : c.points) {
    // The interval may begin in one detector and end in another, so each end is written as
    // name:energy with its own detector's name.
    const std::string interval = f.detectors[p.interval_lower_detector].detector.name + ":" +
                                 short_number(p.interval_lower_keV) + "-" +
                                 f.detectors[p.interval_upper_detector].detector.name + ":" +
                                 short_number(p.interval_upper_keV);
    std::string more;
    if (!p.dropped.empty()) more = "without " + names_of(f, p.dropped) + " (no signal expected)";
    s += point_table_row(p, interval, more);
  }
  // Band columns are announced here only with both --experiments and --detector-bands, whereas the
  // combined header needs --experiments alone.
  for (std::size_t d = 0; d < f.detectors.size(); ++d) {
    s += "# detector " + std::to_string(d) + " \"" + f.detectors[d].detector.name +
         "\" alone: mass_GeV sigma_limit_cm2 mu_limit events_per_cm2 interval_" +
         unit(f.detectors[d].detector) + " status" +
         (bands && cs.detector_bands ? band_columns : "") + "\n";
    for (const dm::ExclusionPoint& p : c.detectors[d]) s += point_table_row(p);
  }
  return s;
}

// All curves share one set of columns; the first field tells them apart, either combined or the
// detector's name in quotes.
std::string csv_text(const DetectorsFile& f, const dm::CombinedExclusion& c, bool bands) {
  std::string header = point_csv_header(bands);
  // Drops the final character, which must be the line end, so that three more columns can follow
  // on the same line.
  header.pop_back();
  std::string s = "curve," + header + ",interval_lower_detector,interval_upper_detector,dropped\n";
  for (const dm::CombinedExclusionPoint& p : c.points) {
    s += "combined," + point_csv_row(p, true, bands) + ",";
    if (p.has_interval) {
      s += json_string(f.detectors[p.interval_lower_detector].detector.name) + "," +
           json_string(f.detectors[p.interval_upper_detector].detector.name);
    } else {
      // With the comma before and the one after, this makes two empty interval fields; when
      // nothing was dropped either, the row ends in ",,,", as a detector's own row does.
      s += ",";
    }
    // names_of joins with commas, so the quotes keep several dropped names in one CSV field.
    s += "," + (p.dropped.empty() ? std::string() : json_string(names_of(f, p.dropped))) + "\n";
  }
  for (std::size_t d = 0; d < f.detectors.size(); ++d) {
    for (const dm::ExclusionPoint& p : c.detectors[d]) {
      // Takes the same bands flag as the header, whatever --detector-bands says, to keep the
      // columns lined up.
      s +=
          json_string(f.detectors[d].detector.name) + "," + point_csv_row(p, true, bands) + ",,,\n";
    }
  }
  return s;
}

std::string json_strings(const std::vector<std::string>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + json_string(v[i]);
  return s + "]";
}

// indent is that of the line holding the opening bracket: the closing bracket returns to it and
// the points sit two spaces deeper.
std::string points_json(const std::vector<dm::ExclusionPoint>& points, const std::string& indent) {
  std::string s = "[";
  for (std::size_t i = 0; i < points.size(); ++i) {
    s += std::string(i ? "," : "") + "\n" + indent + "  " + point_json(points[i]);
  }
  return s + "\n" + indent + "]";
}

// Each optional member brings its own leading comma, so it can be left out without breaking the
// object. The text has to end with the outer object, because with_compare_curves inserts before
// the last closing brace.
std::string json_text(const DetectorsFile& f, const dm::CombinedExclusion& c,
                      const CurveSettings& cs) {
  const bool bands = cs.options.experiments > 0;
  std::vector<std::string> order;
  for (const DetectorEntry& e : f.detectors) order.push_back(e.detector.name);
  std::string s = "{\n  \"detectors_file\": " + json_string(f.source) +
                  ",\n  \"order\": " + json_strings(order) +
                  ",\n  \"cl\": " + json_number(cs.options.limit.cl) +
                  ",\n  \"ifmin\": " + std::to_string(cs.options.limit.ifmin) +
                  ",\n  \"halo\": " + json_halo(cs.halo);
  if (cs.halo.speeds) {
    s += ",\n  \"velocity_distribution\": " + json_string(cs.halo.speeds->source());
  }
  if (bands) {
    s += ",\n  \"experiments\": " + std::to_string(cs.options.experiments) +
         ",\n  \"seed\": " + std::to_string(cs.options.seed) +
         ",\n  \"detector_bands\": " + (cs.detector_bands ? "true" : "false");
  }
  s += ",\n  \"points\": [";
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const dm::CombinedExclusionPoint& p = c.points[i];
    std::string more;
    if (p.has_interval) {
      more += ", \"interval_detectors\": " +
              json_strings({f.detectors[p.interval_lower_detector].detector.name,
                            f.detectors[p.interval_upper_detector].detector.name});
    }
    if (!p.dropped.empty()) {
      std::vector<std::string> dropped;
      for (std::size_t d : p.dropped) dropped.push_back(f.detectors[d].detector.name);
      more += ", \"dropped\": " + json_strings(dropped) + ", \"notes\": " + json_strings(p.notes);
    }
    s += std::string(i ? "," : "") + "\n    " + point_json(p, more);
  }
  s += "\n  ],\n  \"detectors\": [";
  for (std::size_t d = 0; d < f.detectors.size(); ++d) {
    const DetectorEntry& e = f.detectors[d];
    const std::optional<dm::Quenching> q = e.detector.quenching_used();
    const dm::DetectorBackground& b = e.detector.background;
    s += std::string(d ? "," : "") + "\n    {\"name\": " + json_string(e.detector.name) +
         ", \"target\": " + json_string(e.detector.target.name()) +
         ", \"exposure_kg_day\": " + json_number(e.detector.exposure_kg_day) +
         ", \"range_keV\": [" + json_number(e.detector.range_keV.lo) + ", " +
         json_number(e.detector.range_keV.hi) + "]" + ", \"energy_scale\": " +
         json_string(std::string(dm::energy_scale_name(e.detector.energy_scale))) +
         ", \"quenching\": " + (q ? json_string(q->description()) : "null") +
         ", \"events\": " + std::to_string(e.detector.events_keV.size()) +
         ", \"events_file\": " + json_string(e.events_path);
    // Differs from the table's line: with bands an expectation of 0 is written too.
    if (bands || b.known) {
      s += ", \"background\": {\"expected\": " + json_number(b.expected) + ", \"spectrum\": " +
           (e.background_spectrum.empty() ? "null" : json_string(e.background_spectrum)) +
           ", \"known\": " + (b.known ? "true" : "false") +
           ", \"description\": " + json_string(background_words(e)) + "}";
    }
    s += ",\n     \"points\": " + points_json(c.detectors[d], "     ") + "}";
  }
  return s + "\n  ]\n}\n";
}

}  // namespace

// Call this after the command's other options are declared. get_option throws when EVENTS,
// --target, --exposure, --range, --experiments or --mu-background is not there, while an option of
// the exclusion list that is declared later would go unnoticed and could be combined with
// --detectors.
void DetectorsOption::declare(CLI::App& command) {
  option_ =
      command
          .add_option("--detectors", path,
                      "several detectors on one curve: a JSON file {\"detectors\": [{\"name\", "
                      "\"events\" (a file), \"target\", \"exposure\", \"range\", and as their "
                      "options \"efficiency\", \"resolution\", \"energy_scale\", \"quenching\", "
                      "\"lindhard_k\", \"column\", \"skip_header\", \"background\": "
                      "{\"spectrum\", \"expected\", \"known\"}}, ...]}, paths relative to it. "
                      "Their events go on one axis in the order listed (fix it before looking "
                      "at the data); the combined curve comes first, then each detector's own")
          ->type_name("FILE.json");
  command
      .add_flag("--detector-bands", detector_bands,
                "with --detectors and --experiments: each detector's own curve gets its bands "
                "too, as it would alone (its pseudo-experiments besides the combined ones)")
      ->needs(option_);
  for (const char* name : kDetectorOptions) {
    if (CLI::Option* o = command.get_option_no_throw(name)) option_->excludes(o);
  }
  std::vector<CLI::Option*> required;
  for (const char* name : kRequired) {
    CLI::Option* o = command.get_option(name);
    // A required option is demanded on every parse, which would refuse --detectors on its own; the
    // callback below demands it conditionally instead.
    o->required(false);
    required.push_back(o);
  }
  // --experiments needs --mu-background for one detector only: the file
  // gives each detector's background.
  CLI::Option* experiments = command.get_option("--experiments");
  CLI::Option* mu = command.get_option("--mu-background");
  experiments->remove_needs(mu);
  CLI::Option* self = option_;
  // The option pointers are captured by value because the locals holding them are gone when the
  // parser calls this. A command holds one such callback, so setting another later would drop
  // these checks.
  command.parse_complete_callback([self, required, experiments, mu] {
    if (self->count() != 0) return;
    for (CLI::Option* o : required) {
      if (o->count() == 0) throw CLI::RequiredError(o->get_name());
    }
    if (experiments->count() != 0 && mu->count() == 0) {
      throw CLI::RequiresError(experiments->get_name(), mu->get_name());
    }
  });
}

// Has no failing status: it returns 0, and refusals leave as exceptions. settings is taken by
// value because the progress callback is set in it.
int run_detectors_exclusion(const std::string& path, CurveSettings settings,
                            const Streams& streams) {
  const DetectorsFile file = read_detectors_file(path);
  // Bands of no background at all are of nothing: refused, as --experiments
  // without --mu-background is for one detector.
  if (settings.options.experiments > 0 &&
      std::none_of(file.detectors.begin(), file.detectors.end(),
                   [](const DetectorEntry& e) { return e.background_expected_given; })) {
    // The test asks whether an expectation was given, not whether it is above 0, so a stated 0
    // passes.
    throw CommandError(file.source +
                       ": --experiments: the pseudo-experiments need the background events "
                       "expected; give \"background\": {\"expected\": B} (0 is allowed) to one "
                       "detector at least");
  }
  std::vector<dm::Detector> detectors;
  for (const DetectorEntry& e : file.detectors) detectors.push_back(e.detector);
  int reported = 0;
  // Prints when a new tenth is reached: of 2000, 199 done gives 0 and prints nothing, 200 gives 1
  // and prints 10%, and a jump to 850 prints 40% alone. It refers to locals of this function, so
  // it may be called only while the exclusion runs; total must not be 0.
  settings.options.progress = [&streams, &reported](std::uint64_t done, std::uint64_t total) {
    const int tenth = static_cast<int>(10 * done / total);
    if (tenth <= reported) return;
    reported = tenth;
    streams.err << "exclusion: " << 10 * tenth << "% of the pseudo-experiments done\n";
    streams.err.flush();
  };
  dm::CombinedExclusion curves;
  try {
    curves = dm::exclusion(detectors, settings.masses, settings.halo, settings.options,
                           settings.detector_bands);
  } catch (const dm::InputError& e) {
    // A refusal of one detector names it ("detectors[1] (\"Ge\"): ..."): the file's.
    if (e.field().rfind("detectors[", 0) == 0) throw CommandError(file.source + ": " + e.what());
    // Refusals of any other field go through throw_with_flag, since they name no single detector.
    throw_with_flag(e);
  }
  // Built for the plot too, even when the output is a table or CSV; otherwise left empty and not
  // used.
  const std::string json = settings.json || !settings.plot_path.empty()
                               ? json_text(file, curves, settings)
                               : std::string();
  streams.out << (settings.json  ? json
                  : settings.csv ? csv_text(file, curves, settings.options.experiments > 0)
                                 : table_text(file, curves, settings));
  // Puts the result out before the plot starts, so a failing plot does not hold it back.
  streams.out.flush();
  if (!settings.plot_path.empty()) {
    // The compared curves go to the plot only; the JSON printed above does not hold them.
    plot_exclusion_png(with_compare_curves(json, settings.compare), settings.plot_path);
    streams.err << "exclusion: wrote " << settings.plot_path << "\n";
  }
  return 0;
}

}  // namespace gaplimit::driver
