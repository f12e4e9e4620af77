/*
 * Turns the statistics of a run into text: a summary to read, a JSON object, or a file with one
 * limit per line. The first two return strings that the commands stream out, while the third hands
 * its finished text to replace_file. The whole run and the merge of shards both come through here,
 * so equal statistics and settings give equal text.
 */
#include "driver/sensitivity_report.h"

#include <sstream>

#include "driver/result_report.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {
namespace {

using textio::number_text;

// Five significant digits without trailing zeros: 0.9 gives "90%" and 0.15865525 gives "15.866%".
std::string percent(double p) {
  std::ostringstream s;
  s.precision(5);
  s << 100 * p << "%";
  return s.str();
}

}  // namespace

std::string sensitivity_summary(const Sensitivity& s, const SensitivityRun& run) {
  std::ostringstream o;
  o << "Expected sensitivity at " << percent(run.cl) << " CL (Ifmin " << run.ifmin << ") from "
    << s.experiments << " background-only pseudo-experiments, seed " << run.seed << "\n";
  o << "  background: " << number_text(run.mu_background) << " events expected, "
    << (!run.background_path.empty() ? "shaped as " + run.background_path
                                     : "shaped like the signal")
    << ", " << (run.known_background ? "known to the limits" : "unknown to the limits") << "\n";
  o << "  median limit:  " << number_text(s.median()) << "\n";
  // Band k lies between the probabilities at 2 - k and 2 + k, with the median in the middle: 1 and
  // 3 for one sigma, 0 and 4 for two.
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

std::string sensitivity_json(const Sensitivity& s, const SensitivityRun& run) {
  std::ostringstream o;
  // Works for both sequences below; the separator goes before each element but the first, so an
  // empty one gives "[]".
  auto list = [&o](const auto& v) {
    o << "[";
    for (std::size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << json_number(v[i]);
    o << "]";
  };
  o << "{\"experiments\": " << s.experiments << ", \"seed\": " << run.seed
    << ", \"cl\": " << json_number(run.cl) << ", \"ifmin\": " << run.ifmin
    << ", \"mu_background\": " << json_number(run.mu_background)
    << ", \"known_background\": " << (run.known_background ? "true" : "false")
    << ", \"median\": " << json_number(s.median()) << ", \"mean\": " << json_number(s.mean)
    << ", \"probabilities\": ";
  list(s.probabilities);
  o << ", \"quantiles\": ";
  list(s.quantiles);
  o << "}\n";
  return o.str();
}

// The position in the vector is printed as the experiment's index, so limits must start at
// experiment 0. Both callers pass those of a whole run; a shard's block goes through
// write_shard_limits instead.
void write_limits(const std::string& path, const std::vector<double>& limits,
                  const SensitivityRun& run) {
  std::ostringstream out;
  out << "# experiment limit (seed " << run.seed << ")\n";
  for (std::size_t i = 0; i < limits.size(); ++i) out << i << " " << json_number(limits[i]) << "\n";
  replace_file(path, out.str(), "--limits");
}

}  // namespace gaplimit::driver
