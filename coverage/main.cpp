// gaplimit-coverage: the coverage of the upper limits over the tables of a
// data directory, printed as a table and appended to a CSV file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "coverage/coverage.h"
#include "driver/number_options.h"
#include "gaplimit/parallel/thread_pool.h"

namespace {

// Exit status 2: the command line or its files were refused before any work.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A stable key for the case's random stream (FNV-1a of its description).
std::uint64_t case_key(const gaplimit::coverage::CoverageCase& c) {
  // Holds the text that is hashed. snprintf cuts at 199 characters and always ends the text with a
  // zero, so the loop below stops.
  char text[200];
  // The default case with mu 3 gives "0.900000 1 3 0 0 0". The path, the number of experiments and
  // the seed are left out, so both paths of one point get the same key, and with one seed the same
  // streams. Changing a format or the order of the enumerators changes every key, and with it the
  // numbers drawn for a given seed.
  std::snprintf(text, sizeof text, "%.6f %lld %.10g %d %d %.10g", c.cl,
                static_cast<long long>(c.ifmin), c.mu, static_cast<int>(c.background),
                static_cast<int>(c.shape), c.mu_background);
  std::uint64_t h = 1469598103934665603ull;
  for (const char* p = text; *p != 0; ++p) {
    // The cast keeps the byte in 0 to 255 where char is signed; without it a negative char would
    // set the high bits of h. The product wraps modulo 2^64, as unsigned arithmetic does.
    h ^= static_cast<unsigned char>(*p);
    h *= 1099511628211ull;
  }
  return h;
}

// The fields that tell one point of the suite from another: those before
// "experiments" and the path.
std::string point_key(const std::vector<std::string>& fields,
                      const std::map<std::string, std::size_t>& column) {
  // The order of the names below fixes the key, not the order of the file's columns, so a row of a
  // file with its columns elsewhere still matches. Fields are compared as text, not as numbers.
  std::string key;
  for (const char* name :
       {"cl", "ifmin", "mu", "background", "shape", "mu_background", "experiments", "path"}) {
    const auto it = column.find(name);
    // After check_header only the path can lack a column, and such rows count as "upperlim". A row
    // too short to reach a column gets the same word there.
    key += (it != column.end() && it->second < fields.size() ? fields[it->second] : "upperlim");
    key += ',';
  }
  return key;
}

std::vector<std::string> split(const std::string& line) {
  // There is no quoting: each comma separates. "a,,b" gives three fields with an empty one in the
  // middle, "a,b," gives two, and an empty line gives none.
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(field);
  return fields;
}

// Where each column of a CSV header line is.
std::map<std::string, std::size_t> columns_of(const std::string& header) {
  std::map<std::string, std::size_t> column;
  const auto names = split(header);
  // If a name occurs twice, its last column wins.
  for (std::size_t i = 0; i < names.size(); ++i) column[names[i]] = i;
  return column;
}

// A file is ours when its header names every column of a point but the path
// (which files from before the covering limit lack).
void check_header(const std::string& csv, const std::string& header) {
  const auto column = columns_of(header);
  for (const char* name :
       {"cl", "ifmin", "mu", "background", "shape", "mu_background", "experiments"}) {
    // Stops at the first missing name. Refusal makes main return 2, not 1.
    if (column.count(name) == 0)
      throw Refusal("--csv " + csv + ": line 1 is not a coverage header (no column \"" + name +
                    "\"); give a new file or one this program wrote");
  }
}

// The points a CSV file already holds.
std::set<std::string> finished_points(const std::string& csv) {
  std::set<std::string> done;
  std::ifstream in(csv);
  std::string line;
  // A file that is missing or empty gives no points, so --resume with a new file computes them
  // all.
  if (!std::getline(in, line)) return done;
  check_header(csv, line);
  const auto column = columns_of(line);
  while (std::getline(in, line)) {
    // Keys are built with the columns of the file's own header. The seed is not in the key, so a
    // point computed with another seed counts as finished.
    if (!line.empty()) done.insert(point_key(split(line), column));
  }
  return done;
}

}  // namespace

// Control runs in three stages: parse the options, check every case, then load the tables and
// compute one mu after another. The first two return 2 on a fault, before any table is read or the
// CSV file is touched.
int main(int argc, char** argv) {
  using namespace gaplimit::coverage;
  CLI::App app{
      "Coverage of the upper limits: pseudo-experiments at each true mu, the solver on many "
      "threads, and the fraction of limits at or above the truth."};
  std::filesystem::path data_dir = "data";
  std::vector<double> mus = {1, 2, 3, 5, 8, 12, 20, 35, 54, 60, 100, 200, 500};
  // Holds the settings all points share; both loops over mus copy it and set mu in the copy.
  CoverageCase base;
  std::uint64_t experiments = 20000;
  std::uint64_t seed = 1;
  unsigned threads = gaplimit::parallel::hardware_threads();
  std::string csv;
  bool quiet = false;
  bool resume = false;
  const std::map<std::string, BackgroundKind> kinds{{"none", BackgroundKind::none},
                                                    {"unknown", BackgroundKind::unknown},
                                                    {"known", BackgroundKind::known}};
  const std::map<std::string, BackgroundShape> shapes{{"falling", BackgroundShape::falling},
                                                      {"peak", BackgroundShape::peak}};
  app.add_option("--data", data_dir, "directory of the seven tables")->capture_default_str();
  // The numbers read as every program of ours reads them (driver/number_options.h).
  const auto number = gaplimit::driver::finite_number;
  // Makes a validator for whole numbers from 0 to hi. At the calls hi is the top of an integer
  // type, so a narrower limit, such as that of -n, is checked after parsing.
  const auto count = [](std::uint64_t hi) { return gaplimit::driver::whole_number_from(0, hi); };
  app.add_option("--cl", base.cl, "confidence level")->capture_default_str()->transform(number());
  app.add_option("--ifmin", base.ifmin, "fmin selector 1..7")
      ->capture_default_str()
      ->transform(count(std::numeric_limits<int>::max()));
  app.add_option("--mu", mus, "true signal expectations")
      ->delimiter(',')
      ->capture_default_str()
      ->transform(number());
  app.add_option("-n,--experiments", experiments, "pseudo-experiments per mu")
      ->capture_default_str()
      ->transform(count(std::numeric_limits<std::uint64_t>::max()));
  app.add_option("--background", base.background,
                 "none; unknown (events added, muB = 0); known (muB and FB given)")
      ->transform(CLI::CheckedTransformer(kinds, CLI::ignore_case));
  app.add_option("--shape", base.shape,
                 "background shape: falling (exp(-x/0.1)) or peak (normal 0.5, 0.05)")
      ->transform(CLI::CheckedTransformer(shapes, CLI::ignore_case));
  app.add_option("--mu-background", base.mu_background, "true background expectation")
      ->capture_default_str()
      ->transform(number());
  const std::map<std::string, LimitPath> paths{{"upperlim", LimitPath::upperlim},
                                               {"covering", LimitPath::covering}};
  app.add_option(
         "--path", base.path,
         "upperlim (UpperLim: iteration and root path) or covering (the public API's limit)")
      ->transform(CLI::CheckedTransformer(paths, CLI::ignore_case));
  app.add_flag("--resume", resume, "skip the points the CSV file already holds");
  app.add_option("--seed", seed, "random seed")
      ->capture_default_str()
      ->transform(count(std::numeric_limits<std::uint64_t>::max()));
  app.add_option("-j,--threads", threads, "worker threads")
      ->capture_default_str()
      ->transform(count(std::numeric_limits<unsigned>::max()));
  app.add_option("--csv", csv, "append the results to this CSV file");
  app.add_flag("-q,--quiet", quiet, "no progress bar");
  app.footer(
      "Exit status: 0 done; 1 a failure while running; 2 a refused command line (the message "
      "names the option and the allowed range).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp is itself a ParseError, so it must be caught first; otherwise --help would be
    // reported as an error with status 2.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The library's own exit codes are not used here: a parse error gives status 2, as the footer
    // promises.
    std::cerr << "gaplimit-coverage: " << e.what() << "\n";
    return 2;
  }
  const auto refuse = [](const std::string& message) {
    std::cerr << "gaplimit-coverage: " << message << "\n";
    return 2;
  };
  // Tested ahead of check_case so that the message names --mu-background; in the loop below it
  // would be blamed on --mu. The negated comparison refuses a NaN too.
  if (base.background != BackgroundKind::none && !(base.mu_background > 0.0))
    return refuse("a background needs --mu-background above 0");
  // The text spells out the value of kMaxExperiments, so the two must change together.
  if (experiments < 1 || experiments > kMaxExperiments)
    return refuse("-n " + std::to_string(experiments) + " is outside 1..100000000");
  if (resume && csv.empty()) return refuse("--resume needs --csv");
  // The whole list is checked before any work: with --mu 1,2,-3 the run stops at -3 and the points
  // 1 and 2 are not computed.
  for (const double mu : mus) {
    CoverageCase c = base;
    c.mu = mu;
    try {
      check_case(c);
    } catch (const std::invalid_argument& e) {
      return refuse(std::string("--mu ") + number_text(mu) + ": " + e.what());
    }
  }

  try {
    const auto tables = gaplimit::solver::LoadedTables::load(data_dir);
    std::ofstream csv_out;
    // The columns as this program writes them, for the probe rows below. The file's own header may
    // have another layout, so finished_points uses its own map.
    const auto csv_columns = columns_of(csv_header());
    const std::set<std::string> done =
        resume && !csv.empty() ? finished_points(csv) : std::set<std::string>{};
    if (!csv.empty()) {
      // Must be decided before the open below, which creates a missing file. exists comes first
      // because file_size throws when there is no file.
      const bool fresh = !std::filesystem::exists(csv) || std::filesystem::file_size(csv) == 0;
      if (!fresh) {
        std::ifstream existing(csv);
        std::string header;
        std::getline(existing, header);
        // Without --resume nothing has looked at the header yet; this keeps rows from being
        // appended to some other file.
        check_header(csv, header);
      }
      csv_out.open(csv, std::ios::app);
      if (!csv_out) throw std::runtime_error("cannot open " + csv + " for appending");
      if (fresh) csv_out << csv_header() << "\n";
    }
    std::cout << table_header() << "\n";
    for (const double mu : mus) {
      CoverageCase c = base;
      c.mu = mu;
      if (!done.empty()) {
        // Only the input and the number of experiments are filled in, which is all point_key
        // reads. Going through csv_row spells the numbers as a written row does, so the texts can
        // match.
        CoverageResult probe;
        probe.input = c;
        probe.experiments = experiments;
        // The number of experiments is part of the key: a row of 20000 does not let a run with -n
        // 50000 skip that mu.
        if (done.count(point_key(split(csv_row(probe)), csv_columns)) != 0) continue;
      }
      // The key depends on the case alone, not on its place in the list, so a point resumed later
      // draws the same experiments as in an unbroken run with the same seed.
      const CoverageResult r =
          run_coverage(tables, c, experiments, seed, case_key(c), threads, !quiet);
      std::cout << table_row(r) << std::endl;
      // endl flushes each row, so a run that is stopped later leaves its finished points for
      // --resume.
      if (csv_out.is_open()) csv_out << csv_row(r) << std::endl;
    }
  } catch (const Refusal& e) {
    // Refusal derives from std::runtime_error, so this handler must stand before the general one,
    // which returns 1.
    return refuse(e.what());
  } catch (const std::exception& e) {
    std::cerr << "gaplimit-coverage: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
