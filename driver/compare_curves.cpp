/*
 * Reads curves for the plot from table files and adds them to the JSON the plot is drawn from.
 * read_compare_curve splits its argument into file and label, checks the rows and returns the
 * points sorted by mass. with_compare_curves then inserts the curves as text, without parsing the
 * JSON. What refuse throws is a CommandError beginning with --compare.
 */
#include "driver/compare_curves.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/dm_report.h"
#include "driver/result_report.h"
#include "driver/subcommand.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const std::string& what) {
  throw CommandError("--compare " + what);
}

}  // namespace

CompareCurve read_compare_curve(const std::string& argument) {
  CompareCurve c;
  std::error_code ec;
  // A file name may hold colons too: runs:2.txt:old gives the file runs:2.txt and the label old,
  // unless a file of the whole name exists.
  const std::size_t colon = argument.rfind(':');
  if (colon == std::string::npos || fs::is_regular_file(argument, ec)) {
    c.file = argument;
  } else {
    c.file = argument.substr(0, colon);
    c.label = argument.substr(colon + 1);
    if (c.label.empty()) refuse(argument + ": the label after ':' is empty (FILE[:LABEL])");
  }
  if (c.file.empty()) refuse("\"" + argument + "\": no file (FILE[:LABEL])");
  // Only the last suffix goes: data/old.v2.txt is labelled old.v2.
  if (c.label.empty()) c.label = fs::path(c.file).stem().string();

  spectrum::NumberTable table;
  try {
    spectrum::NumberTableLayout layout;  // capped as every table file is
    layout.max_rows = spectrum::kMaxTablePoints;
    layout.rows_what = "points (the most a table holds)";
    table = spectrum::read_number_table(fs::path(c.file), layout);
  } catch (const SpectrumError& e) {
    refuse(std::string(e.what()) + " (lines of mass_GeV sigma_cm2)");
  }
  // Row indices are sorted instead of the rows, so a mass and its sigma stay paired.
  std::vector<std::size_t> order(table.rows.size());
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const spectrum::NumberRow& row = table.rows[i];
    const std::string where = c.file + ", line " + std::to_string(row.line);
    if (row.values.size() != 2) {
      refuse(where + ": " + std::to_string(row.values.size()) +
             " numbers, want 2: mass_GeV sigma_cm2");
    }
    const char* names[2] = {"mass_GeV", "sigma_cm2"};
    for (int k = 0; k < 2; ++k) {
      const double v = row.values[static_cast<std::size_t>(k)];
      // The finiteness test is needed for a NaN, which v <= 0 lets through.
      if (!std::isfinite(v) || v <= 0) {
        refuse(where + ": " + names[k] + " = " + textio::number_text(v) +
               " (a logarithmic plot needs a finite value above 0)");
      }
    }
    order[i] = i;
  }
  if (table.rows.size() < 2) {
    refuse(c.file + ": " + std::to_string(table.rows.size()) +
           " lines of mass_GeV sigma_cm2, a curve needs at least 2");
  }
  // Stable, so rows of equal mass are kept, in the order of the file.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return table.rows[a].values[0] < table.rows[b].values[0];
  });
  for (std::size_t i : order) {
    c.mass_GeV.push_back(table.rows[i].values[0]);
    c.sigma_cm2.push_back(table.rows[i].values[1]);
  }
  return c;
}

std::string with_compare_curves(const std::string& json, const std::vector<CompareCurve>& curves) {
  if (curves.empty()) return json;
  const std::size_t end = json.rfind('}');
  if (end == std::string::npos) throw CommandError("--compare: the curve's JSON has no object");
  std::string members = ",\n  \"compare\": [";
  for (std::size_t i = 0; i < curves.size(); ++i) {
    members += std::string(i ? "," : "") + "\n    {\"label\": " + json_string(curves[i].label) +
               ", \"mass_GeV\": " + json_numbers(curves[i].mass_GeV) +
               ", \"sigma_cm2\": " + json_numbers(curves[i].sigma_cm2) + "}";
  }
  members += "\n  ]\n";
  // The object's last member ends before its closing brace (and the line
  // end before it).
  std::size_t cut = end;
  while (cut > 0 && (json[cut - 1] == '\n' || json[cut - 1] == ' ')) --cut;
  // The inserted text starts with a comma placed right after the last member, so the object must
  // hold a member already; the closing brace and what follows it are kept.
  return json.substr(0, cut) + members + json.substr(end);
}

}  // namespace gaplimit::driver
