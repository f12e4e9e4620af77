// gaplimit exclusion EVENTS: the upper limit on the WIMP-nucleon cross section
// at each mass for events given as recoil energies, with the expected bands
// from background-only pseudo-experiments.
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/command_inputs.h"
#include "driver/compare_curves.h"
#include "driver/detectors_exclusion.h"
#include "driver/dm_report.h"
#include "driver/exclusion_points.h"
#include "driver/plot_process.h"
#include "driver/result_report.h"
#include "driver/subcommand.h"
#include "gaplimit/dm.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {
namespace {

using textio::number_text;

// The options are stored in members, which declare binds and the command-line parser fills, so the
// object must live until run has finished. run then builds one dm::Detector from them, computes
// the curve and writes the report, or hands over to run_detectors_exclusion when a detectors file
// is given.
class ExclusionCommand : public Subcommand {
 public:
  CLI::App* declare(CLI::App& app) override {
    CLI::App* c = app.add_subcommand(
        "exclusion",
        "The upper limit on the WIMP-nucleon cross section sigma_n at each WIMP mass for the "
        "energies in EVENTS (keV of nuclear recoil, or electron-equivalent with "
        "--energy-scale ee), the background unknown unless --known-background: mu_hat, the "
        "limit on the signal events, divided by the events expected per cm^2 of sigma_n.");
    c->add_option("EVENTS", events_path_,
                  "file of observed energies in keV, one a line (blanks or commas between "
                  "columns, # comments); - reads standard input. In any order")
        ->required()
        ->type_name("FILE");
    declare_event_column(*c, column_);
    dm_.declare(*c);
    c->add_option("--exposure", exposure_,
                  "the exposure: kg day (1000, \"1000 kg day\") or tonne years (\"2 t yr\")")
        ->required()
        ->type_name("EXPOSURE");
    c->add_option("--energy-scale", energy_scale_,
                  "the scale of the events, range, efficiency and resolution: nr (keV of nuclear "
                  "recoil) or ee (electron-equivalent keV, each recoil mapped through its "
                  "quenching)")
        ->capture_default_str()
        ->type_name("nr|ee");
    // The option itself is kept because the string cannot show the difference between --quenching
    // "" and no --quenching.
    quenching_option_ =
        c->add_option("--quenching", quenching_,
                      "with ee: lindhard (the default; k = 0.133 Z^(2/3) A^(-1/2) per isotope), "
                      "constant factors per element (Na:0.3,I:0.09), or a file of lines "
                      "\"E_nr_keV Y\" (linear between its points, held at its ends beyond them)")
            ->type_name("lindhard|EL:Y,..|FILE");
    c->add_option("--lindhard-k", lindhard_k_,
                  "the Lindhard k for every isotope (default: 0.133 Z^(2/3) A^(-1/2))")
        ->type_name("K")
        ->transform(finite_number());
    add_numbers(*c, "--range", range_, "the observed energies searched, keV", 2, "LO,HI")
        ->required();
    c->add_option("--efficiency", efficiency_,
                  "the efficiency at observed energy: a file of lines \"E_keV efficiency\", "
                  "linear in E between its points, in [0, 1], covering the range (default: 1)")
        ->type_name("FILE");
    add_numbers(*c, "--resolution", resolution_,
                "Gaussian energy resolution sigma_E = A sqrt(E) + B E (E in keV of the energy "
                "scale), applied to the spectrum before the efficiency (default: none)",
                2, "A,B");
    // Stays as text until run, where it is parsed only if no --mass was given.
    CLI::Option* masses =
        c->add_option("--masses", masses_text_,
                      "N WIMP masses evenly in log from LO to HI GeV/c^2 (default: 5:1000:40)")
            ->type_name("LO:HI:N");
    CLI::Option* mass =
        add_numbers(*c, "--mass", mass_list_,
                    "one WIMP mass in GeV/c^2, or several as M1,M2,...; may be repeated", 0, "M");
    // Declared on both sides; the two ways of giving masses cannot be combined, so run never has
    // to merge them.
    masses->excludes(mass);
    mass->excludes(masses);
    declare_limit_options(*c, options_.limit);
    CLI::Option* experiments =
        c->add_option("--experiments", options_.experiments,
                      "background-only pseudo-experiments per mass for the expected median and its "
                      "1 and 2 sigma bands (default: 0, none)")
            ->type_name("K")
            ->transform(whole_number_from(0, std::numeric_limits<std::uint64_t>::max()));
    c->add_option("--seed", options_.seed, "the random streams' key, the same at every mass")
        ->capture_default_str()
        ->transform(whole_number_from(0, std::numeric_limits<std::uint64_t>::max()));
    CLI::Option* mu_background =
        c->add_option("--mu-background", background_.expected,
                      "expected background events in the range: for the pseudo-experiments, and "
                      "with --known-background for the limits too")
            ->type_name("B")
            ->transform(number_from(0, std::numeric_limits<double>::max()));
    CLI::Option* background =
        c->add_option(
             "--background-spectrum", background_path_,
             "the background's shape in observed energy, as observed: a file of lines "
             "\"E_keV dN/dE\" over the range (default: shaped like the signal at each mass)")
            ->type_name("FILE");
    CLI::Option* known = c->add_flag(
        "--known-background", background_.known,
        "the background (--mu-background events shaped as --background-spectrum) is known: "
        "the limit at every mass and the bands use it, as gaplimit limit does");
    // A known background needs both its size and its shape: without a spectrum the shape would
    // follow the signal, which differs from mass to mass.
    known->needs(mu_background);
    known->needs(background);
    // The pseudo-experiments draw background events, so they need an expected number, even if it
    // is 0.
    experiments->needs(mu_background);
    experiments_option_ = experiments;
    c->add_option("--threads", options_.limit.threads,
                  "threads of the pseudo-experiments (default: 0, the hardware's)")
        ->transform(whole_number_from(0, std::numeric_limits<unsigned>::max()));
    CLI::Option* json =
        c->add_flag("--json", json_, "print one JSON object at full precision (default: a table)");
    CLI::Option* csv = c->add_flag("--csv", csv_, "print comma-separated values at full precision");
    json->excludes(csv);
    csv->excludes(json);
    CLI::Option* plot =
        c->add_option("--plot", plot_path_,
                      "also draw the curve (and the bands) to this file with gaplimit.plot."
                      "plot_exclusion, by the Python the gaplimit package was built for: PNG, "
                      "or PDF, SVG, EPS, PS by its suffix; the table or JSON is written first")
            ->type_name("FILE.png");
    // One value for each --compare: without allow_extra_args(false) a repeatable option would also
    // swallow the words after it, such as the EVENTS file.
    c->add_option("--compare", compare_arguments_,
                  "with --plot, also draw another experiment's curve: a file of lines "
                  "\"mass_GeV sigma_cm2\", in the legend as LABEL (default: the file's name "
                  "without its suffix); may be repeated")
        ->allow_extra_args(false)
        ->needs(plot)
        ->type_name("FILE[:LABEL]");
    // Comes last, after the options of a single detector that it makes optional or refuses.
    detectors_.declare(*c);
    return c;
  }

  // Library refusals name a field such as "range"; they leave here under the option's name,
  // --range. CommandErrors already speak of options and pass through. throw_with_flag does not
  // return, so the handler needs no return value.
  int run(const Streams& streams) override {
    try {
      return run_curve(streams);
    } catch (const dm::InputError& e) {
      throw_with_flag(e);
    }
  }

 private:
  bool quenching_given() const {
    return quenching_option_ != nullptr && quenching_option_->count() > 0;
  }
  // Cheap checks and file reads come first and the computation last, so a wrong option or an
  // unreadable file is refused before the long work. Returns 0 on success; failures leave as
  // exceptions.
  int run_curve(const Streams& streams) {
    if (!plot_path_.empty()) check_plot_path(plot_path_);  // before the work it would lose
    // The cap concerns the simulation alone, so a larger mean is not refused here when no
    // pseudo-experiments are asked for.
    if (options_.experiments > 0 && background_.expected > kMaxExpectedBackground) {
      throw CommandError("--mu-background " + number_text(background_.expected) +
                         ": the pseudo-experiments take at most " +
                         number_text(kMaxExpectedBackground) + " expected background events");
    }
    // Read now although used only at the end, so a bad comparison file fails before the curve is
    // computed.
    std::vector<CompareCurve> compare;
    for (const std::string& argument : compare_arguments_) {
      compare.push_back(read_compare_curve(argument));
    }
    // Only the masses, halo, limit and simulation settings and the output choices go on; the
    // detectors come from the file. The braces fill CurveSettings by position, so their order must
    // follow its fields. `compare` is moved from, which is fine because the function returns here.
    if (detectors_.given()) {
      const dm::Halo halo = dm_.halo_value();
      const std::vector<double> masses =
          !mass_list_.empty() ? mass_list_ : dm::parse_masses(masses_text_);
      return run_detectors_exclusion(detectors_.path,
                                     {masses, halo, options_, json_, csv_, plot_path_,
                                      detectors_.detector_bands, std::move(compare)},
                                     streams);
    }
    dm::Detector detector;
    detector.target = dm_.target_value();
    const dm::Halo halo = dm_.halo_value();
    // Set before the background spectrum and the events, which both use the range.
    detector.range_keV = Range{range_.at(0), range_.at(1)};
    detector.exposure_kg_day = dm::parse_exposure_kg_day(exposure_);
    detector.energy_scale = dm::parse_energy_scale(energy_scale_);
    // Either option asks for a quenching, which has a meaning only for electron-equivalent
    // energies. --lindhard-k alone selects the Lindhard model with that k. When both are given
    // with the wrong scale, the message names --quenching.
    if (quenching_given() || lindhard_k_) {
      if (detector.energy_scale != dm::EnergyScale::ee) {
        throw CommandError(std::string(quenching_given() ? "--quenching" : "--lindhard-k") +
                           ": applies only with --energy-scale ee");
      }
      detector.quenching =
          dm::Quenching::parse(quenching_given() ? quenching_ : "lindhard", lindhard_k_);
    }
    if (!efficiency_.empty()) detector.efficiency = read_efficiency(efficiency_);
    if (!resolution_.empty()) detector.resolution = dm::Resolution{resolution_[0], resolution_[1]};
    // Masses listed with --mass win; otherwise the LO:HI:N text is parsed, by default 5:1000:40,
    // that is 40 masses from 5 to 1000 GeV/c^2.
    const std::vector<double> masses =
        !mass_list_.empty() ? mass_list_ : dm::parse_masses(masses_text_);
    // Without a file the spectrum stays unset, which means a background shaped like the signal at
    // each mass.
    if (!background_path_.empty()) {
      background_.spectrum = Spectrum(Curve::file(background_path_), detector.range_keV);
    }
    // Refuses a background that nothing would use: --mu-background 3 alone stops here, but passes
    // with --experiments 1000 or with --known-background and its spectrum. A mean of 0 without a
    // spectrum passes, as there is nothing to ignore.
    if (!background_.known && options_.experiments == 0 &&
        (background_.expected != 0 || background_.spectrum)) {
      throw CommandError(
          "--mu-background and --background-spectrum: used by the pseudo-experiments "
          "(--experiments K) or, with --known-background, by the limits; give one of those");
    }
    detector.background = background_;
    // Notes about the events go to the error stream, so the output stream holds nothing but the
    // report. The range check comes before the values enter the detector.
    const Events events = read_events(events_path_, column_, streams.in);
    note_events(events, column_, streams.err);
    check_events_within(events, detector.range_keV.lo, detector.range_keV.hi, "energy");
    detector.events_keV = events.values;
    // Last, because it judges the detector as a whole, with the events and background in place.
    detector.check();

    // Progress at every tenth of the pseudo-experiments.
    int reported = 0;
    // The callback refers to the local `reported` and to streams, so it serves just the
    // dm::exclusion call below.
    options_.progress = [&streams, &reported](std::uint64_t done, std::uint64_t total) {
      // Whole-number division gives the tenth reached: of 2500 experiments, 249 done gives 0 and
      // prints nothing, 250 gives 1 and prints. If a call jumps several tenths, one line is
      // printed for all of them.
      const int tenth = static_cast<int>(10 * done / total);
      if (tenth <= reported) return;
      reported = tenth;
      streams.err << "exclusion: " << done << " of " << total << " pseudo-experiments done\n";
      streams.err.flush();
    };
    const std::vector<dm::ExclusionPoint> points = dm::exclusion(detector, masses, halo, options_);
    const Header h{detector.target.name(), detector, halo, events.values.size()};
    // The plot takes its data from the JSON text, so that text is built for a plot even when a
    // table or CSV is printed.
    const std::string json = json_ || !plot_path_.empty() ? json_text(points, h) : std::string();
    streams.out << (json_ ? json : csv_ ? csv_text(points) : table_text(points, h));
    // Flushed before plotting, so the numbers are already out if the plot fails.
    streams.out.flush();
    if (!plot_path_.empty()) {
      plot_exclusion_png(with_compare_curves(json, compare), plot_path_);
      streams.err << "exclusion: wrote " << plot_path_ << "\n";
    }
    return 0;
  }

  // What the head of a report needs beyond the members: the detector and halo are local to
  // run_curve and are passed along in this.
  struct Header {
    std::string target;
    dm::Detector detector;
    dm::Halo halo;
    std::size_t events;
  };

  // Decides whether the band columns and the simulation's settings appear; the three report
  // formats all ask it, so they agree.
  bool bands() const { return options_.experiments > 0; }

  // What the background of the bands (and, when known, of the limits) is.
  std::string background_words() const {
    // The choice goes by the path, which is empty exactly when no spectrum was read.
    const std::string shape = background_path_.empty() ? "shaped like the signal at each mass"
                                                       : "shaped as " + background_path_;
    return "Poisson mean " + number_text(background_.expected) + " events, " + shape;
  }

  // Head lines start with # so that a reader of the columns can skip them. The energy unit follows
  // the scale, keVee for ee and keV otherwise.
  std::string table_text(const std::vector<dm::ExclusionPoint>& points, const Header& h) const {
    const std::string unit = h.detector.energy_scale == dm::EnergyScale::ee ? " keVee" : " keV";
    std::string s = "# gaplimit exclusion: " + h.target + ", exposure " +
                    number_text(h.detector.exposure_kg_day) + " kg day, range " +
                    number_text(h.detector.range_keV.lo) + " to " +
                    number_text(h.detector.range_keV.hi) + unit + ", " + std::to_string(h.events) +
                    " events, " + number_text(100 * options_.limit.cl) + "% CL\n";
    // Present only when the detector uses a quenching, so an nr report has no such line.
    if (const std::optional<dm::Quenching> q = h.detector.quenching_used()) {
      s += "# energy scale ee, quenching " + q->description() + "\n";
    }
    s += "# halo " + halo_text(h.halo) + "\n";
    if (background_.known) s += "# known background: " + background_words() + "\n";
    if (bands()) {
      s += "# expected from " + std::to_string(options_.experiments) +
           " background-only experiments, " + background_words() + ", seed " +
           std::to_string(options_.seed) + "\n";
    }
    // The unit carries a leading blank for the sentence above; substr(1) drops it, giving the
    // column name interval_keV or interval_keVee. The names must stay in the order in which
    // point_table_row writes its values.
    s +=
        "# mass_GeV sigma_limit_cm2 mu_limit events_per_cm2 interval_" + unit.substr(1) + " status";
    if (bands()) s += " expected_minus2 minus1 median plus1 plus2";
    s += "\n";
    for (const dm::ExclusionPoint& p : points) s += point_table_row(p);
    return s;
  }

  // No # lines here: the first line is the column header, and bands() tells it whether to name the
  // band columns that the rows carry.
  std::string csv_text(const std::vector<dm::ExclusionPoint>& points) const {
    std::string s = point_csv_header(bands());
    for (const dm::ExclusionPoint& p : points) s += point_csv_row(p);
    return s;
  }

  // Joined by hand from fragments that are already valid JSON, each later key bringing its own
  // leading comma, so optional keys can be left out without a stray one. Texts go through
  // json_string for quoting and escaping.
  std::string json_text(const std::vector<dm::ExclusionPoint>& points, const Header& h) const {
    const std::optional<dm::Quenching> q = h.detector.quenching_used();
    std::string s = "{\n  \"target\": " + json_string(h.target) +
                    ",\n  \"exposure_kg_day\": " + json_number(h.detector.exposure_kg_day) +
                    ",\n  \"range_keV\": [" + json_number(h.detector.range_keV.lo) + ", " +
                    json_number(h.detector.range_keV.hi) + "]" + ",\n  \"energy_scale\": " +
                    json_string(std::string(dm::energy_scale_name(h.detector.energy_scale))) +
                    ",\n  \"quenching\": " + (q ? json_string(q->description()) : "null") +
                    ",\n  \"events\": " + std::to_string(h.events) +
                    ",\n  \"cl\": " + json_number(options_.limit.cl) +
                    ",\n  \"ifmin\": " + std::to_string(options_.limit.ifmin) +
                    ",\n  \"halo\": " + json_halo(h.halo);
    // The table's source is also inside the halo object; here it stands at the top level as well.
    if (h.halo.speeds) {
      s += ",\n  \"velocity_distribution\": " + json_string(h.halo.speeds->source());
    }
    // Written when the background affects something, the bands or the limits. The spectrum is null
    // when the background is shaped like the signal.
    if (bands() || background_.known) {
      s +=
          ",\n  \"background\": {\"expected\": " + json_number(background_.expected) +
          ", \"spectrum\": " + (background_path_.empty() ? "null" : json_string(background_path_)) +
          ", \"known\": " + (background_.known ? "true" : "false") +
          ", \"description\": " + json_string(background_words()) + "}";
    }
    if (bands()) {
      // These describe the simulation, so they are absent when no pseudo-experiments ran, even
      // with a known background.
      s += ",\n  \"experiments\": " + std::to_string(options_.experiments) +
           ",\n  \"seed\": " + std::to_string(options_.seed) +
           ",\n  \"mu_background\": " + json_number(background_.expected);
    }
    s += ",\n  \"points\": [";
    for (std::size_t i = 0; i < points.size(); ++i) {
      // The comma goes before each point but the first, so none trails after the last.
      s += std::string(i ? "," : "") + "\n    " + point_json(points[i]);
    }
    return s + "\n  ]\n}\n";
  }

  std::string events_path_;
  EventColumn column_;
  DarkMatterOptions dm_;
  std::string exposure_;
  std::vector<double> range_;
  std::string efficiency_;
  std::vector<double> resolution_;
  std::string masses_text_ = "5:1000:40";
  // Empty means that no --mass was given and masses_text_ applies.
  std::vector<double> mass_list_;
  dm::ExclusionOptions options_;
  std::string background_path_;
  dm::DetectorBackground background_;
  CLI::Option* experiments_option_ = nullptr;
  std::string energy_scale_ = "nr";
  std::string quenching_;
  CLI::Option* quenching_option_ = nullptr;  // given, even as "" (refused)
  // Unset leaves each isotope its own k from the formula in the option's help.
  std::optional<double> lindhard_k_;
  bool json_ = false;
  bool csv_ = false;
  std::string plot_path_;
  std::vector<std::string> compare_arguments_;
  DetectorsOption detectors_;
};

}  // namespace

// The class is local to this source, so the rest of the program gets it only through this
// function, as a Subcommand.
std::unique_ptr<Subcommand> make_exclusion_command() {
  return std::make_unique<ExclusionCommand>();
}

}  // namespace gaplimit::driver
