// gaplimit sensitivity: the expected sensitivity of a search, from the limits
// of background-only pseudo-experiments.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "driver/command_inputs.h"
#include "driver/result_report.h"
#include "driver/subcommand.h"
#include "gaplimit/gaplimit.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/spectrum.h"
#include "gaplimit/spectrum/number_table.h"

namespace gaplimit::driver {
namespace {

using spectrum::number_text;

std::string percent(double p) {
  std::ostringstream s;
  s.precision(5);
  s << 100 * p << "%";
  return s.str();
}

class SensitivityCommand : public Subcommand {
 public:
  CLI::App* declare(CLI::App& app) override {
    CLI::App* c = app.add_subcommand(
        "sensitivity",
        "The expected sensitivity: the median limit and its 1 and 2 sigma bands over "
        "background-only pseudo-experiments. Experiment i draws from its own random stream "
        "(seed, i), so the result does not depend on --threads.");
    signal_.declare(*c);
    CLI::Option* fractions = c->add_flag(
        "--fractions", fractions_,
        "no signal spectrum: the background spectrum is over the signal fractions 0 to 1 "
        "(default: off)");
    fractions->excludes(signal_.spectrum_option);
    signal_.spectrum_option->excludes(fractions);
    c->add_option("--background-spectrum", background_.spectrum,
                  "shape of the background as observed (--efficiency does not apply to it), a "
                  "file like --spectrum's over the same range (default: shaped like the signal)")
        ->type_name("FILE");
    c->add_option("--mu-background", background_.expected,
                  "expected number of background events in the range")
        ->required()
        ->type_name("B");
    c->add_flag("--known-background", known_,
                "tell each limit the background's expectation and shape (default: off, the "
                "limits treat the background as unknown)");
    c->add_option("--experiments", experiments_, "number of pseudo-experiments")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    c->add_option("--seed", seed_, "the random streams' key")->capture_default_str();
    c->add_option("--cl", options_.limit.cl, "confidence level, 0.8 to 0.995")
        ->capture_default_str()
        ->check(CLI::Range(0.8, 0.995));
    c->add_option("--ifmin", options_.limit.ifmin,
                  "smallest interval admitted: 1 to 7 for 0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5 of "
                  "the signal")
        ->capture_default_str()
        ->check(CLI::Range(1, 7));
    c->add_option("--threads", options_.limit.threads, "threads (default: 0, the hardware's)");
    c->add_option("--limits", limits_path_,
                  "also write every limit to FILE, one line per experiment: its index and its "
                  "limit at full precision (default: none)")
        ->type_name("FILE");
    c->add_flag("--json", json_,
                "print one JSON object with the quantiles at full precision (default: off, a "
                "readable summary)");
    return c;
  }

  int run(const Streams& streams) override {
    if (!signal_.given() && !fractions_) {
      throw CommandError(
          "sensitivity: say what the signal is: --spectrum FILE, or --fractions for a background "
          "given over the signal fractions");
    }
    if (!std::isfinite(background_.expected) || background_.expected < 0) {
      throw CommandError("--mu-background " + number_text(background_.expected) +
                         ": must be a finite number, 0 or more");
    }
    std::optional<Spectrum> signal;
    Range range{0, 1};
    if (signal_.given()) {
      signal = signal_.build();
      range = Range{signal->emin(), signal->emax()};
    }
    std::optional<Spectrum> background;
    if (background_.given()) background = background_.build(range);
    const PseudoExperiments model = make_model(signal, background, background_.expected);

    options_.experiments = experiments_;
    options_.seed = seed_;
    options_.known_background = known_;
    options_.keep_limits = !limits_path_.empty();
    const Sensitivity s = expected_sensitivity(model, options_);
    if (!limits_path_.empty()) write_limits(s);
    streams.out << (json_ ? json(s) : summary(s));
    streams.out.flush();
    return 0;
  }

 private:
  // The signal fraction at the background's cumulative fraction u.
  static PseudoExperiments make_model(const std::optional<Spectrum>& signal,
                                      const std::optional<Spectrum>& background, double expected) {
    if (!background) return PseudoExperiments(expected);
    if (!signal)
      return PseudoExperiments(expected, [b = *background](double u) { return b.quantile(u); });
    return PseudoExperiments(
        expected, [s = *signal, b = *background](double u) { return s.cdf(b.quantile(u)); });
  }

  void write_limits(const Sensitivity& s) const {
    std::ofstream out(limits_path_);
    if (!out) throw CommandError("--limits " + limits_path_ + ": cannot open the file for writing");
    out << "# experiment limit (seed " << seed_ << ")\n";
    for (std::size_t i = 0; i < s.limits.size(); ++i)
      out << i << " " << json_number(s.limits[i]) << "\n";
    if (!out.flush()) throw CommandError("--limits " + limits_path_ + ": cannot write the file");
  }

  std::string summary(const Sensitivity& s) const {
    std::ostringstream o;
    o << "Expected sensitivity at " << percent(options_.limit.cl) << " CL (Ifmin "
      << options_.limit.ifmin << ") from " << s.experiments
      << " background-only pseudo-experiments, seed " << seed_ << "\n";
    o << "  background: " << number_text(background_.expected) << " events expected, "
      << (background_.given() ? "shaped as " + background_.spectrum : "shaped like the signal")
      << ", " << (known_ ? "known to the limits" : "unknown to the limits") << "\n";
    o << "  median limit:  " << number_text(s.median()) << "\n";
    const auto [a1, b1] = s.band(1);
    const auto [a2, b2] = s.band(2);
    o << "  1 sigma band:  " << number_text(a1) << " to " << number_text(b1) << "  ("
      << percent(s.probabilities[1]) << " to " << percent(s.probabilities[3]) << ")\n";
    o << "  2 sigma band:  " << number_text(a2) << " to " << number_text(b2) << "  ("
      << percent(s.probabilities[0]) << " to " << percent(s.probabilities[4]) << ")\n";
    o << "  mean limit:    " << number_text(s.mean) << "\n";
    o << "Quantiles of type 7 (linear between order statistics, numpy's default).\n";
    return o.str();
  }

  std::string json(const Sensitivity& s) const {
    std::ostringstream o;
    auto list = [&o](const auto& v) {
      o << "[";
      for (std::size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << json_number(v[i]);
      o << "]";
    };
    o << "{\"experiments\": " << s.experiments << ", \"seed\": " << seed_
      << ", \"cl\": " << json_number(options_.limit.cl) << ", \"ifmin\": " << options_.limit.ifmin
      << ", \"mu_background\": " << json_number(background_.expected)
      << ", \"known_background\": " << (known_ ? "true" : "false")
      << ", \"median\": " << json_number(s.median()) << ", \"mean\": " << json_number(s.mean)
      << ", \"probabilities\": ";
    list(s.probabilities);
    o << ", \"quantiles\": ";
    list(s.quantiles);
    o << "}\n";
    return o.str();
  }

  SignalOptions signal_;
  BackgroundOptions background_;
  bool fractions_ = false;
  bool known_ = false;
  std::uint64_t experiments_ = 1000;
  std::uint64_t seed_ = 0;
  SensitivityOptions options_;
  std::string limits_path_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_sensitivity_command() {
  return std::make_unique<SensitivityCommand>();
}

}  // namespace gaplimit::driver
