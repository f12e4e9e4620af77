// gaplimit limit EVENTS: the upper limit for one list of events, given as
// energies with a signal spectrum or as fractions of the signal.
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/command_inputs.h"
#include "driver/result_report.h"
#include "driver/subcommand.h"
#include "gaplimit/gaplimit.h"
#include "gaplimit/search/energy_search.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {
namespace {

using textio::number_text;

// The parser fills the fields through the references bound in declare, so the object has to
// outlive the parse; run then reads them, turns the events into positions between 0 and 1, and
// reports the limit computed from those.
class LimitCommand : public Subcommand {
 public:
  CLI::App* declare(CLI::App& app) override {
    CLI::App* c = app.add_subcommand(
        "limit",
        "The upper limit on the expected number of signal events for the events in EVENTS.");
    c->add_option("EVENTS", events_path_,
                  "file of events, one a line (blanks or commas between columns, # comments); "
                  "- reads standard input. In any order, at most 149999")
        ->required()
        ->type_name("FILE");
    signal_.declare(*c, true);
    CLI::Option* fractions =
        c->add_flag("--fractions", fractions_,
                    "the values of EVENTS are already fractions of the signal, in [0, 1] "
                    "(default: off)");
    // A spectrum and --fractions are two readings of the same values, so the parser refuses them
    // together; the case of neither is left to run.
    fractions->excludes(signal_.spectrum_option);
    signal_.spectrum_option->excludes(fractions);
    declare_limit_options(*c, options_);
    background_.declare(*c);
    c->add_option("--scale", scale_,
                  "also report S times the limit (for example the cross section per expected "
                  "event; default: none)")
        ->type_name("S")
        ->transform(finite_number());
    declare_event_column(*c, column_);
    c->add_flag("--json", json_,
                "print one JSON object with every field of the result at full precision "
                "(default: off, a readable summary)");
    return c;
  }

  // Each check that throws comes before the one write to streams.out, so a refused input leaves no
  // partial result there.
  int run(const Streams& streams) override {
    if (!signal_.given() && !fractions_) {
      throw CommandError(
          "limit: say what the events are: --spectrum FILE for energies, or --fractions when "
          "they are fractions of the signal already");
    }
    // The option's validator lets any finite number through; zero and negative scales are refused
    // here, with a message that gives the reason.
    if (scale_ && !(std::isfinite(*scale_) && *scale_ > 0)) {
      throw CommandError("--scale " + number_text(*scale_) +
                         ": must be a finite number above 0 (S times the limit is reported "
                         "beside it: a limit is never below 0)");
    }
    const Events events = read_events(events_path_, column_, streams.in);
    note_events(events, column_, streams.err);

    ReportContext context;
    context.cl = options_.cl;
    context.ifmin = options_.ifmin;
    context.scale = scale_;
    context.events_read = events.read_text();
    std::vector<double> positions;
    // The range of fractions, replaced by the ends of the spectrum when the events are energies.
    // The background is built over it, so it has to be settled first.
    Range range{0, 1};
    if (fractions_) {
      check_events_within(events, 0, 1, "fraction");
      positions = events.values;
    } else {
      const Spectrum signal = signal_.build();
      range = Range{signal.emin(), signal.emax()};
      check_events_within(events, range.lo, range.hi, "energy");
      positions = signal.fractions(events.values);
      // Set for energies only; with --fractions the context keeps its own defaults for these
      // three.
      context.energies = events.values;
      context.emin = range.lo;
      context.emax = range.hi;
    }
    if (background_.given()) {
      const Spectrum background = background_.build(range);
      // Takes the events as read, not the positions, because the background is built over `range`,
      // which is in the same unit as those values. It must be in options_ before upper_limit is
      // called.
      options_.background =
          search::known_background(background_.expected, background, events.values);
      context.mu_background = background_.expected;
    }

    const Result result = upper_limit(positions, options_);
    // Two finite factors can still overflow: a scale of 1e300 and a limit of 1e10 make 1e310,
    // above the largest double of about 1.8e308.
    if (scale_ && !std::isfinite(*scale_ * result.mu)) {
      throw CommandError("--scale " + number_text(*scale_) + ": the scaled limit " +
                         number_text(*scale_) + " x " + number_text(result.mu) +
                         " is beyond the largest number");
    }
    streams.out << (json_ ? json_text(result, context) : summary_text(result, context));
    streams.out.flush();
    return 0;
  }

 private:
  std::string events_path_;
  SignalOptions signal_;
  BackgroundOptions background_;
  bool fractions_ = false;
  Options options_;
  // Empty when --scale is not given, which skips both checks of the scale in run.
  std::optional<double> scale_;
  EventColumn column_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_limit_command() {
  return std::make_unique<LimitCommand>();
}

}  // namespace gaplimit::driver
