// The command line: its limit equals the API's on the same fractions and the
// batch job's on the same events; the JSON carries every field of the result
// and reads back exactly; every refusal names its file, line and value (or
// option) and exits with status 2; --help shows every default; the README's
// example runs as shown.
#include "driver/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver/compare_curves.h"
#include "driver/subcommand.h"
#include "gaplimit/gaplimit.h"
#include "gaplimit/spectrum.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/fixed_format.h"
#include "gaplimit/textio/number_text.h"
#include "tests/driver/command_line_runner.h"
#include "tests/solver/fixture_tables.h"

namespace gaplimit::driver {
namespace {

namespace fs = std::filesystem;

// The three paths are put together from macros that must be string literals, since adjacent
// literals are joined at compile time. This one ends in a slash, so a bare file name can be
// appended to it; kSource has none, and its users write the slash themselves.
const std::string kFixtures = GAPLIMIT_TEST_DIR "/fixtures/";
const std::string kSource = GAPLIMIT_SOURCE_DIR;
// The built executable, for the tests that need a real process: its exit status, its redirected
// streams, its working directory. The other tests call the command line in process through run().
const std::string kProgram = GAPLIMIT_BINARY_DIR "/driver/gaplimit";

using gaplimit::testing::Outcome;
using gaplimit::testing::run;

std::string fixture(const std::string& name) {
  return kFixtures + name;
}

// The status check is an EXPECT, because an ASSERT cannot be used in a function that returns a
// value. After a failed run the parse still goes ahead; text that is not JSON makes it throw, and
// that ends the calling test with the standard error already reported.
nlohmann::json json_of(const Outcome& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// Takes the first number of each line that is neither blank nor begins with '#'. std::stod stops
// at the first character that does not belong to the number, so what follows on the line is
// ignored, while a line that begins with other text throws.
std::vector<double> column(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> v;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    v.push_back(std::stod(line));
  }
  return v;
}

// Doubles are compared with ==, not with a tolerance: the two sides agree only if both ran the
// same computation and the JSON text reads back to the same bits. The label names the case, since
// several share one test. at() throws on an absent key, so a field dropped from the JSON fails
// here too.
void expect_same(const nlohmann::json& j, const Result& r, const std::string& label) {
  EXPECT_EQ(j.at("mu").get<double>(), r.mu) << label;
  EXPECT_EQ(j.at("events").get<std::int64_t>(), r.events) << label;
  EXPECT_EQ(j.at("status").get<std::int64_t>(), r.status) << label;
  const nlohmann::json& i = j.at("interval");
  EXPECT_EQ(i.at("lower_index").get<std::int64_t>(), r.interval.lower_index) << label;
  EXPECT_EQ(i.at("upper_index").get<std::int64_t>(), r.interval.upper_index) << label;
  EXPECT_EQ(i.at("lower").get<double>(), r.interval.lower) << label;
  EXPECT_EQ(i.at("upper").get<double>(), r.interval.upper) << label;
  EXPECT_EQ(i.at("events").get<std::int64_t>(), r.interval.events) << label;
  EXPECT_EQ(j.at("further_roots").get<std::vector<double>>(), r.further_roots) << label;
  EXPECT_EQ(j.at("iteration_not_converged").get<bool>(), r.iteration_not_converged) << label;
  EXPECT_EQ(j.at("iteration_statuses").get<int>(), r.iteration_statuses) << label;
  EXPECT_EQ(j.at("chosen_interval_status").get<int>(), r.chosen_interval_status) << label;
  EXPECT_EQ(j.at("root_search_failed").get<bool>(), r.root_search_failed) << label;
  EXPECT_EQ(j.at("background_excluded").get<bool>(), r.background_excluded) << label;
  EXPECT_EQ(j.at("several_roots").get<bool>(), r.several_roots) << label;
}

// 318 fractions (the iteration of large expectations), written to a file.
std::string fractions_file(const fs::path& dir, std::vector<double>* values) {
  std::string text = "# fractions\n";
  for (int i = 1; i <= 318; ++i) {
    // Strictly ascending values inside (0, 1): the first is (0.5/318)^1.3, about 0.0002, the last
    // (317.5/318)^1.3, about 0.998. The power crowds them toward 0, so they are not evenly spread.
    // They are appended to values, which the caller passes in empty.
    const double f = std::pow((i - 0.5) / 318.0, 1.3);
    values->push_back(f);
    char buf[40];
    // 17 significant digits are enough for a double to read back unchanged. With fewer, the file
    // and the vector would hold different numbers and the exact comparisons made by the callers
    // would fail.
    std::snprintf(buf, sizeof buf, "%.17g\n", f);
    text += buf;
  }
  const fs::path path = dir / "fractions.txt";
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk before its path is returned.
  std::ofstream(path) << text;
  return path.string();
}

// The command line's limit is the API's for the same fractions: energies
// through the spectrum (the flat spectrum's fractions also against their
// closed form), fractions as given, a known background, other CL and Ifmin.
TEST(CommandLine, LimitEqualsTheApis) {
  const std::vector<double> energies = column(fixture("events.txt"));  // 3, 7.5, 1.2
  const std::vector<double> sorted{1.2, 3, 7.5};
  const Spectrum flat(Curve::file(fixture("flat.txt")));
  const std::vector<double> positions = flat.fractions(sorted);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // The flat spectrum covers [1, 10], so the fraction below E is (E - 1) / 9: 0.0222 for 1.2,
    // 0.2222 for 3 and 0.7222 for 7.5. The tolerance is very tight: between 0.5 and 1 neighbouring
    // doubles lie about 1.1e-16 apart, so the last value must match exactly.
    EXPECT_NEAR(positions[i], (sorted[i] - 1) / 9, 1e-16);
  }
  // The API is handed fractions in ascending order, while the file lists its energies unsorted.
  // Equality, the interval's indices included, therefore also shows that the order of the lines
  // has no influence.
  expect_same(
      json_of(run({"limit", fixture("events.txt"), "--spectrum", fixture("flat.txt"), "--json"})),
      upper_limit(positions), "flat spectrum");

  // Both settings differ from their defaults, 0.9 and 1, so an option that was parsed but not
  // passed on to the solver would show up as a different result.
  Options o;
  o.cl = 0.95;
  o.ifmin = 3;
  expect_same(json_of(run({"limit", fixture("events.txt"), "--spectrum", fixture("flat.txt"),
                           "--cl", "0.95", "--ifmin", "3", "--json"})),
              upper_limit(positions, o), "cl 0.95, ifmin 3");

  const Spectrum background(Curve::file(fixture("background.txt")));
  Options b;
  // The background's fractions are taken at the same sorted energies as positions, so entry i of
  // both lists belongs to the same event. The 1.5 is the expected number of background events,
  // given on the command line as --mu-background.
  b.background = Background{1.5, background.fractions(sorted)};
  expect_same(json_of(run({"limit", fixture("events.txt"), "--spectrum", fixture("flat.txt"),
                           "--background-spectrum", fixture("background.txt"), "--mu-background",
                           "1.5", "--json"})),
              upper_limit(positions, b), "known background");

  // The lower end of the range equals the lowest event, 1.2, so the run succeeds only if the ends
  // belong to the range. The background curve serves here as the efficiency; any curve that covers
  // the range would do.
  const Spectrum ranged(Curve::file(fixture("flat.txt")), Range{1.2, 8},
                        Curve::file(fixture("background.txt")));
  expect_same(
      json_of(run({"limit", fixture("events.txt"), "--spectrum", fixture("flat.txt"), "--range",
                   "1.2,8", "--efficiency", fixture("background.txt"), "--json"})),
      upper_limit(ranged.fractions(sorted)), "range and efficiency");

  // Inside namespace gaplimit, testing:: finds gaplimit::testing, the project's own helpers.
  // GoogleTest's namespace has to be written ::testing, as is done further down.
  testing::TempDir dir;
  std::vector<double> fractions;
  const std::string file = fractions_file(dir.path(), &fractions);
  const nlohmann::json j = json_of(run({"limit", file, "--fractions", "--json"}));
  expect_same(j, upper_limit(fractions), "318 fractions");
  // Guards the case itself: the comparison above would also hold for a small limit, and then the
  // 318 fractions would no longer exercise the part of the solver they were chosen for.
  EXPECT_GT(j.at("mu").get<double>(), 54.5);  // the iteration's regime

  // With --fractions the background curve runs over the fraction axis instead of energy, so the
  // API side evaluates it at the fractions themselves.
  const Spectrum unit(Curve::file(fixture("background_fractions.txt")));
  Options fb;
  fb.background = Background{2, unit.fractions(fractions)};
  expect_same(json_of(run({"limit", file, "--fractions", "--background-spectrum",
                           fixture("background_fractions.txt"), "--mu-background", "2", "--json"})),
              upper_limit(fractions, fb), "fractions with a background");
}

// Events in any order, a CSV column, standard input: the same limit.
TEST(CommandLine, EventsInAnyFormGiveTheSameLimit) {
  const std::vector<std::string> spectrum{"--spectrum", fixture("flat.txt"), "--json"};
  // Appends the common spectrum and --json options to a command and returns only mu. head is taken
  // by value because it is extended here.
  const auto with = [&](std::vector<std::string> head, const std::string& input = "") {
    head.insert(head.end(), spectrum.begin(), spectrum.end());
    return json_of(run(head, input)).at("mu").get<double>();
  };
  // The reference value. The comparisons below are exact, since each form holds the same three
  // numbers and the solver should see the same list, whatever the order, the column or the comment
  // lines in between.
  const double mu = with({"limit", fixture("events.txt")});
  EXPECT_EQ(with({"limit", fixture("events.csv"), "--column", "2"}), mu);
  EXPECT_EQ(with({"limit", "-"}, "7.5\n# comment\n1.2\n3\n"), mu);
  EXPECT_EQ(with({"limit", "-"}, "1.2\n3\n7.5\n"), mu);
}

// The batch job on the same events gives the same line: N, the status and
// the limit to its 3 decimals. Its list must end with a position above
// 0.9999 (counted as an event) or hold 318 events.
TEST(CommandLine, LimitEqualsTheBatchJobs) {
  testing::TempDir dir;
  // The batch job is started further down with this temporary directory as its working directory,
  // so the tables are laid next to the ULinput and ULoutput it works on.
  for (const char* t : {"CMaxf.txt", "CMaxfLow.txt", "CMaxflowNew.txt", "y_vs_CLf.txt",
                        "CLtable.txt", "CLtableNew.txt", "ymintable.txt"}) {
    fs::copy_file(kSource + "/data/" + t, dir.path() / t);
  }
  // 12 energies on the flat spectrum over [1, 10], the last at its top, and
  // the 318 fractions.
  const std::vector<double> energies{1.5, 2.2, 2.9, 3.0, 4.4, 5.1, 6.0, 6.3, 7.7, 8.8, 9.5, 10};
  // The lambda is called on the spot and returns the whole text of the file, one energy per line.
  // The numbers are written in a form that reads back exactly, so the command line and
  // flat.fractions() below start from the same energies.
  std::ofstream(dir.path() / "energies.txt") << [&] {
    std::string t;
    for (double e : energies) t += textio::number_text(e) + "\n";
    return t;
  }();
  std::vector<double> fractions;
  const std::string fraction_path = fractions_file(dir.path(), &fractions);
  // 200 evenly spread events and one at 1: the iteration meets intervals
  // below 1% of the signal (status 4).
  std::vector<double> even;
  std::string even_text;
  // Runs from 0.0025 up to 0.0025 + 0.005 * 199 = 0.9975. With the 1 added after the loop that
  // makes 201 events, the last of them above the 0.9999 that the list has to end with.
  for (int k = 0; k < 200; ++k) even.push_back(0.0025 + 0.005 * k);
  even.push_back(1);
  for (double f : even) even_text += textio::number_text(f) + "\n";
  std::ofstream(dir.path() / "even.txt") << even_text;

  const Spectrum flat(Curve::file(fixture("flat.txt")));
  std::string input;
  // One input line per case: three leading numbers, the positions, and a closing slash. The
  // energies are turned into fractions first, as the batch job takes positions; the top energy,
  // 10, becomes 1. The order of the cases is the order of the output lines and of cases[] below.
  for (const std::vector<double>& positions : {flat.fractions(energies), fractions, even}) {
    input += "1 1 1";
    for (double p : positions) {
      char buf[40];
      // Again 17 digits, so that the batch job works on the same doubles as the command line and
      // any difference in the limit comes from the computation, not from the input text.
      std::snprintf(buf, sizeof buf, " %.17G", p);
      input += buf;
    }
    input += " /\n";
  }
  // Both streams are temporaries that close at the end of their statements; the job started below
  // finds the input complete.
  std::ofstream(dir.path() / "ULinput") << input;
  std::ofstream(dir.path() / "ULoutput");
  // The paths stand in single quotes so that blanks in them do not split the command, and && keeps
  // the program from running in the wrong folder if cd fails.
  const std::string cmd = "cd '" + dir.path().string() + "' && '" + kProgram + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(dir.path() / "ULoutput");
  std::vector<std::string> lines;
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  // An ASSERT, because the loop below indexes lines by case; with fewer lines it would read past
  // the end of the vector.
  ASSERT_EQ(lines.size(), 3u);

  const nlohmann::json cases[] = {
      json_of(run({"limit", (dir.path() / "energies.txt").string(), "--spectrum",
                   fixture("flat.txt"), "--json"})),
      json_of(run({"limit", fraction_path, "--fractions", "--json"})),
      json_of(run({"limit", (dir.path() / "even.txt").string(), "--fractions", "--json"})),
  };
  for (std::size_t c = 0; c < 3; ++c) {
    const nlohmann::json& j = cases[c];
    // Everything after the first 19 characters of the line is compared: the status, the number of
    // events and the limit to 3 decimals, with nothing left over behind them. The limit is
    // root_path_mu rather than mu, because the two can differ, and mu is held against the batch
    // job only where root_path_differs is false.
    const std::string tail = textio::format_int(j.at("status").get<std::int64_t>(), 4) +
                             textio::format_int(j.at("events").get<std::int64_t>(), 4) +
                             textio::format_fixed(j.at("root_path_mu").get<double>(), 8, 3);
    EXPECT_EQ(lines[c].substr(19), tail) << lines[c];
    // The limit is the batch job's wherever the root path does not differ.
    if (!j.at("root_path_differs").get<bool>()) {
      EXPECT_EQ(j.at("mu"), j.at("root_path_mu"));
    }
  }
  // Pins what the cases are meant to cover. Without these checks the two programs could agree on
  // inputs that no longer hold 12 and 318 events, or that no longer lead to status 4, and the test
  // would still pass.
  EXPECT_EQ(cases[0].at("events"), 12);
  EXPECT_EQ(cases[1].at("events"), 318);
  EXPECT_EQ(cases[2].at("status"), 4);
  EXPECT_EQ(cases[2].at("iteration_statuses"), 1);
  // The same status must also reach a reader of the plain summary, in words and not only as a
  // number in the JSON.
  const Outcome summary = run({"limit", (dir.path() / "even.txt").string(), "--fractions"});
  EXPECT_NE(summary.out.find("status 4:\n"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("interval statistics met in the iteration: 1, an interval below 1% "
                             "of the signal, mapped onto the table by a power law\n"),
            std::string::npos)
      << summary.out;
}

// The JSON: every field of the result, the interval also in energy, the
// scale; numbers in their shortest exact form.
TEST(CommandLine, JsonFields) {
  const Outcome r = run({"limit", fixture("events.txt"), "--spectrum", fixture("flat.txt"),
                         "--scale", "0.1", "--json"});
  const nlohmann::json j = json_of(r);
  for (const char* key :
       {"mu", "scale", "scaled_mu", "events", "interval", "further_roots", "status",
        "iteration_not_converged", "iteration_statuses", "chosen_interval_status",
        "root_search_failed", "all_totals_excluded", "background_excluded", "several_roots",
        "root_path_mu", "root_path_differs", "remarks", "cl", "ifmin"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j.at("remarks").get<std::string>(), "no remarks");
  const double mu = j.at("mu").get<double>();
  // An exact comparison of a product: 0.1 * mu is one rounded multiplication, so the program has
  // to scale the unrounded mu and write the result without loss to give the same double.
  EXPECT_EQ(j.at("scaled_mu").get<double>(), 0.1 * mu);
  // Shortest: the text of mu is what to_chars gives, and reads back as mu.
  EXPECT_NE(r.out.find("\"mu\": " + textio::number_text(mu) + ",\n"), std::string::npos);
  const nlohmann::json& i = j.at("interval");
  // Index 0 is the lower end of the spectrum, 1 to 3 are the events in ascending order, and 4 is
  // the upper end. An interval with indices 1 and 3, for example, must be reported as reaching
  // from 1.2 to 7.5.
  const double energy[] = {1, 1.2, 3, 7.5, 10};  // the ends, by index
  EXPECT_EQ(i.at("lower_energy").get<double>(), energy[i.at("lower_index").get<std::size_t>()]);
  EXPECT_EQ(i.at("upper_energy").get<double>(), energy[i.at("upper_index").get<std::size_t>()]);
}

TEST(CommandLine, Summary) {
  const Outcome r =
      run({"limit", fixture("events.txt"), "--spectrum", fixture("flat.txt"), "--scale", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A file with a single column gives no cause for a note, so standard error must stay silent.
  EXPECT_EQ(r.err, "");
  // The full value comes from a second run with --json, because the summary shows only 6
  // significant digits and nothing exact could be computed from them. That run leaves out --scale,
  // which must not change mu itself.
  const double mu =
      json_of(run({"limit", fixture("events.txt"), "--spectrum", fixture("flat.txt"), "--json"}))
          .at("mu")
          .get<double>();
  char head[200];
  // The expected opening lines, formatted here from the unrounded mu. The 90% is the default
  // confidence level, and [1, 10] is the whole spectrum, since no --range is given. The doubled
  // percent sign prints as one.
  std::snprintf(head, sizeof head,
                "upper limit at 90%% confidence: %.6g expected signal events\n"
                "scaled limit: %.6g (2 per expected event)\n"
                "events: 3 in [1, 10]\n",
                mu, 2 * mu);
  // Only the opening lines are compared as a block; the rest of the summary is checked phrase by
  // phrase below, so that a new line further down does not break this test.
  EXPECT_EQ(r.out.substr(0, std::string(head).size()), head) << r.out;
  for (const char* words :
       {"iteration not converged (the root search gave the limit): no",
        "interval statistics met in the iteration: none beyond the table",
        "interval statistic of the chosen interval: 0, from the table", "root search failed: no",
        "every total from the background up excluded (the limit is 0): no",
        "two or more further roots below the limit: no", "background alone excluded: no",
        "root path gives another limit: no", "background: unknown"}) {
    EXPECT_NE(r.out.find(words), std::string::npos) << words;
  }
}

TEST(CommandLine, HelpShowsEveryDefaultAndVersion) {
  // Each text is looked for on its own, so the order and the layout of the help are free to
  // change. An option with a default shows it after '=', the others say off or none.
  const Outcome help = run({"limit", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text :
       {"--spectrum FILE", "--range LO,HI", "--efficiency FILE", "--fractions", "=0.9",
        "--ifmin INT:1 to 7=1", "--background-spectrum FILE", "--mu-background B=0", "--scale S",
        "--column N|NAME=1", "--skip-header N", "--json", "(default: off)", "(default: none)"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  const Outcome top = run({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("limit"), std::string::npos);
  const Outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "gaplimit " + version() + "\n");
}

// One command that must be refused. The end of message decides how it is compared: with a trailing
// newline it must be the whole of standard error, without one it need only occur in it. A message
// must therefore never be empty.
struct Refusal {
  const char* name;
  std::vector<std::string> args;  // after "limit"; "@x" is fixtures/x
  std::string message;            // what standard error holds after "gaplimit: "
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// failing case by name, where it would otherwise print the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

const Refusal kRefusals[] = {
    {"NeitherSpectrumNorFractions",
     {"@events.txt"},
     "limit: say what the events are: --spectrum FILE for energies, or --fractions when they "
     "are fractions of the signal already\n"},
    {"SpectrumAndFractions",
     {"@events.txt", "--spectrum", "@flat.txt", "--fractions"},
     "--spectrum excludes --fractions"},
    {"MissingEventFile",
     {"@none.txt", "--fractions"},
     "@none.txt: cannot open the file for reading\n"},
    {"EventNotANumber",
     {"@events_letters.txt", "--spectrum", "@flat.txt"},
     "@events_letters.txt, line 2, column 1: not a number: \"7.5x\"\n"},
    {"ByteOrderMark",
     {"@events_bom.txt", "--fractions"},
     "@events_bom.txt, line 1: the file begins with a UTF-8 byte-order mark (the bytes EF BB BF "
     "that some editors write); save it without one\n"},
    {"EventNotFinite",
     {"@events_infinite.txt", "--spectrum", "@flat.txt"},
     "@events_infinite.txt, line 2: the value inf is not a finite number\n"},
    {"EnergyOutsideTheSpectrum",
     {"@events_outside.txt", "--spectrum", "@flat.txt"},
     "@events_outside.txt, line 3: the energy 12 lies outside the range [1, 10]\n"},
    {"EnergyOutsideTheRange",
     {"@events.txt", "--spectrum", "@flat.txt", "--range", "2,9"},
     "@events.txt, line 4: the energy 1.2 lies outside the range [2, 9]\n"},
    {"FractionOutside",
     {"@fractions_outside.txt", "--fractions"},
     "@fractions_outside.txt, line 2: the fraction 1.5 lies outside the range [0, 1]\n"},
    {"ColumnMissing",
     {"@events.txt", "--fractions", "--column", "2"},
     "@events.txt, line 2: has 1 column, column 2 is wanted\n"},
    {"SpectrumDescending",
     {"@events.txt", "--spectrum", "@descending.txt"},
     "@descending.txt, line 3: the energy 4 is not above the one before, 5; the energies must "
     "ascend\n"},
    {"SpectrumNegative",
     {"@events.txt", "--spectrum", "@negative.txt"},
     "@negative.txt, line 2: the value -2 at E = 5 is negative\n"},
    {"SpectrumZero",
     {"@events.txt", "--spectrum", "@zero.txt"},
     "@zero.txt: the total over [1, 10] is 0; it must be positive\n"},
    {"SpectrumMissing",
     {"@events.txt", "--spectrum", "@none.csv"},
     "@none.csv: cannot open the file for reading\n"},
    {"EfficiencyShort",
     {"@events.txt", "--spectrum", "@flat.txt", "--efficiency", "@efficiency_short.txt"},
     "range [1, 10]: reaches beyond the efficiency @efficiency_short.txt, which covers [2, 10]\n"},
    {"EfficiencyNegative",
     {"@events.txt", "--spectrum", "@flat.txt", "--efficiency", "@negative.txt"},
     "@negative.txt, line 2: the value -2 at E = 5 is negative\n"},
    {"RangeBeyondTheSpectrum",
     {"@events.txt", "--spectrum", "@flat.txt", "--range", "0,10"},
     "range [0, 10]: reaches beyond the spectrum @flat.txt, which covers [1, 10]\n"},
    {"RangeReversed",
     {"@events.txt", "--spectrum", "@flat.txt", "--range", "5,2"},
     "--range 5,2: the ends must be finite, the lower below the upper\n"},
    {"RangeOneValue", {"@events.txt", "--spectrum", "@flat.txt", "--range", "5"}, "--range"},
    {"RangeWithFractions",
     {"@events.txt", "--fractions", "--range", "0,1"},
     "--range requires --spectrum"},
    {"EfficiencyWithFractions",
     {"@events.txt", "--fractions", "--efficiency", "@flat.txt"},
     "--efficiency requires --spectrum"},
    {"BackgroundWithoutExpectation",
     {"@events.txt", "--spectrum", "@flat.txt", "--background-spectrum", "@background.txt"},
     "--background-spectrum requires --mu-background"},
    {"ExpectationWithoutBackground",
     {"@events.txt", "--spectrum", "@flat.txt", "--mu-background", "2"},
     "--mu-background requires --background-spectrum"},
    {"NegativeBackground",
     {"@events.txt", "--spectrum", "@flat.txt", "--background-spectrum", "@background.txt",
      "--mu-background", "-1"},
     "--mu-background: -1 is not a number of 0 or more"},
    {"BackgroundNotCovering",
     {"@events.txt", "--spectrum", "@flat.txt", "--background-spectrum", "@efficiency_short.txt",
      "--mu-background", "1"},
     "range [1, 10]: reaches beyond the spectrum @efficiency_short.txt, which covers [2, 10]\n"},
    {"ClOutOfRange",
     {"@events.txt", "--fractions", "--cl", "0.5"},
     "--cl: 0.5 is not a number from 0.8 to 0.995"},
    {"ClNaN", {"@events.txt", "--fractions", "--cl", "nan"}, "--cl: nan is not a finite number"},
    // One reading of numbers for every option: decimal only, whole.
    {"ClHex", {"@events.txt", "--fractions", "--cl", "0x1.cp-1"}, "--cl: 0x1.cp-1 is not a number"},
    {"ClBlank", {"@events.txt", "--fractions", "--cl", " 0.9"}, "--cl:  0.9 is not a number"},
    {"RangeHex",
     {"@events.txt", "--spectrum", "@flat.txt", "--range", "0x2,9"},
     "--range: '0x2,9' is not LO,HI: 0x2 is not a number"},
    {"RangeWithADash",
     {"@events.txt", "--spectrum", "@flat.txt", "--range", "2-9"},
     "give 2 numbers separated by a comma"},
    {"RangeEmptyValue",
     {"@events.txt", "--spectrum", "@flat.txt", "--range", "2,,9"},
     "--range: '2,,9' holds an empty value"},
    {"RangeThreeValues",
     {"@events.txt", "--spectrum", "@flat.txt", "--range", "2,5,9"},
     "--range: '2,5,9' gives 3 values where LO,HI is 2"},
    {"RangeTwice",
     {"@events.txt", "--spectrum", "@flat.txt", "--range", "2,9", "--range", "3,9"},
     "--range: given 2 times (2,9 and 3,9); give it once"},
    {"RangeBeyondADouble",
     {"@events.txt", "--spectrum", "@flat.txt", "--range", "1e-400,9"},
     "1e-400 lies beyond the range of a double"},
    {"ScaleNegative",
     {"@events.txt", "--spectrum", "@flat.txt", "--scale", "-1"},
     "--scale -1: must be a finite number above 0"},
    {"ScaleZero",
     {"@events.txt", "--spectrum", "@flat.txt", "--scale", "0"},
     "--scale 0: must be a finite number above 0"},
    {"ColumnNegative",
     {"@events.txt", "--fractions", "--column", "-1"},
     "--column -1: columns count from 1 (or give the name of one)\n"},
    {"SkipHeaderHex",
     {"@events.txt", "--fractions", "--skip-header", "0x1"},
     "--skip-header: 0x1 is not a whole number"},
    {"ClNotANumber", {"@events.txt", "--fractions", "--cl", "high"}, "--cl"},
    {"IfminOutOfRange",
     {"@events.txt", "--fractions", "--ifmin", "8"},
     "--ifmin: 8 is not a whole number from 1 to 7"},
    {"IfminNotWhole",
     {"@events.txt", "--fractions", "--ifmin", "1.5"},
     "--ifmin: 1.5 is not a whole number from 1 to 7"},
    {"ColumnZero",
     {"@events.txt", "--fractions", "--column", "0"},
     "--column 0: columns count from 1 (or give the name of one)\n"},
    {"ColumnNameWithoutHeader",
     {"@events.txt", "--fractions", "--column", "energy"},
     "--column energy: no such column in the header of @events.txt, which names \"3\"\n"},
    {"ScaleOverflows",
     {"@events.txt", "--spectrum", "@flat.txt", "--scale", "1e308"},
     "--scale 1e+308: the scaled limit 1e+308 x "},
    {"SkipHeaderNegative",
     {"@events.txt", "--fractions", "--skip-header", "-1"},
     "--skip-header: -1 is not a whole number of 0 or more"},
    {"ScaleNotFinite",
     {"@events.txt", "--spectrum", "@flat.txt", "--scale", "nan"},
     "--scale: nan is not a finite number"},
    {"NoEvents", {"--fractions"}, "EVENTS is required"},
    {"UnknownOption", {"@events.txt", "--fractions", "--sigma", "2"}, "--sigma"},
};

// Carries no state of its own; it ties the TEST_P below to the rows of kRefusals. The suite name
// must be the same in the TEST_P and in the instantiation.
class Refusals : public ::testing::TestWithParam<Refusal> {};

// An other experiment's curve for --compare is capped as every table file
// is: one point beyond is refused at its line.
TEST(CommandLine, CompareCurvesAreCappedAsTables) {
  // This is GoogleTest's TempDir(), a function that returns a directory name ending in a
  // separator, not the project's class of the same name. It does not clean up, which is why the
  // file is removed by hand at the end.
  const std::string path = ::testing::TempDir() + "endless-curve.txt";
  {
    // The inner block closes the stream, so the file is flushed before it is read.
    std::ofstream out(path);
    for (std::size_t i = 1; i <= spectrum::kMaxTablePoints + 1; ++i) out << i << " 1e-45\n";
  }
  // Written as try and catch instead of EXPECT_THROW because the text of the exception is examined
  // as well as its type.
  try {
    (void)read_compare_curve(path);
    FAIL() << "read the endless curve";
  } catch (const CommandError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ", line 1000001: more than 1000000 points"),
              std::string::npos)
        << e.what();
  }
  std::remove(path.c_str());
}

// Counts are read in decimal: "010" is ten and "08" eight, where CLI11 alone
// reads 010 as octal eight and refuses 08.
TEST(CommandLine, CountsAreDecimal) {
  // Twelve events, one per line, so the number left tells how many lines were skipped: 010 read as
  // ten leaves 2, read as octal it would leave 4; 08 leaves 4. A sign is no part of a count, so +0
  // is refused with status 2, and the number of events is compared only for the accepted
  // spellings.
  std::string input;
  for (int i = 0; i < 12; ++i) input += "0.5\n";
  for (const auto& [skip, left] : {std::pair{"010", "events: 2\n"}, std::pair{"08", "events: 4\n"},
                                   std::pair{"+0", "events: 12\n"}}) {
    const Outcome r = run({"limit", "-", "--fractions", "--skip-header", skip}, input);
    EXPECT_EQ(r.status, skip[0] == '+' ? 2 : 0) << skip << ": " << r.err;
    if (r.status == 0) {
      EXPECT_NE(r.out.find(left), std::string::npos) << skip << ": " << r.out;
    }
  }
}

TEST_P(Refusals, NameTheirCauseAndExitWithTwo) {
  const Refusal& c = GetParam();
  const auto expand = [](std::string s) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, kFixtures);
    return s;
  };
  std::vector<std::string> args{"limit"};
  for (const std::string& a : c.args) args.push_back(expand(a));
  const Outcome r = run(args);
  // A refusal leaves nothing on standard output, so a script that reads it cannot take half a
  // result for a limit. The rfind from position 0 tests that the text begins with the program's
  // name.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("gaplimit: ", 0), 0u) << r.err;
  // The message goes through the same expansion as the arguments, because the program names a file
  // by the path it was given.
  const std::string message = expand(c.message);
  if (message.back() == '\n') {
    EXPECT_EQ(r.err, "gaplimit: " + message);  // our own message, whole
  } else {
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;  // CLI11's
  }
}

// The row's name is used as the test's suffix in place of a running number, so one case can be
// picked by a filter such as Cases/Refusals.NameTheirCauseAndExitWithTwo/ClHex.
INSTANTIATE_TEST_SUITE_P(Cases, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What was read is said: the summary names the values, the column and the
// columns there were; several columns taken unasked (decimal commas among
// them) and a file without events are also said on standard error. A header
// line gets a hint; --skip-header and --column NAME read past it.
TEST(CommandLine, SaysWhatWasReadFromWhichColumn) {
  // A row gives the input and options, then what must be said about them. In the first, "0,3" is
  // two columns, so the value taken is 0 and the note has to warn of it. In the row by name, the
  // header places e second, and the data lines have 2 and 3 columns, which gives "2 of 2 to 3".
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> options;
    std::string read;  // the summary's read line, after "  read: "
    std::string note;  // standard error, or a part of it
  } cases[] = {
      {"decimal commas",
       "0,3\n0,5\n0,7\n",
       {},
       "3 values from standard input, column 1 of 2",
       "gaplimit: note: standard input has lines of 2 columns; the events are taken from column 1 "
       "(--column chooses; a comma always separates columns, so 3,1 is read as 3 and 1)\n"},
      {"the column asked for",
       "0,0.3\n0,0.5\n0,0.7\n",
       {"--column", "2"},
       "3 values from standard input, column 2 of 2",
       ""},
      {"one column", "0.5\n0.25\n", {}, "2 values from standard input, column 1 of 1", ""},
      {"by name",
       "id, e\n1, 0.5\n2, 0.25, 7\n",
       {"--column", "e"},
       "2 values from standard input, column e (2 of 2 to 3)",
       ""},
      {"header skipped",
       "energy\n0.5\n",
       {"--skip-header", "1"},
       "1 value from standard input, column 1 of 1",
       ""},
      {"no events",
       "# nothing here\n\n",
       {},
       "0 values from standard input (no line holds one)",
       "gaplimit: note: standard input holds no events (only blank or comment lines); the limit is "
       "that of 0 events\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"limit", "-", "--fractions"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = run(args, c.input);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    // The line break before and after the text makes this a match of the whole line; a longer
    // column description would not pass.
    EXPECT_NE(r.out.find("\n  read: " + c.read + "\n"), std::string::npos) << c.what << r.out;
    // Standard error is compared in full, so a row with an empty note also demands that nothing is
    // said there.
    EXPECT_EQ(r.err, c.note) << c.what;
  }
  // The same header line as in the row above, but without --skip-header: now it is an error, and
  // the message has to offer the ways around it.
  const Outcome header = run({"limit", "-", "--fractions"}, "energy\n0.5\n");
  EXPECT_EQ(header.status, 2);
  EXPECT_EQ(header.err,
            "gaplimit: standard input, line 1, column 1: not a number: \"energy\" (a header line? "
            "begin it with '#', or skip it with --skip-header 1; --column NAME takes a column by "
            "its name in the header)\n");
  // The names are listed as they were read, without the blank that follows the comma: "e", not "
  // e".
  const Outcome unnamed = run({"limit", "-", "--fractions", "--column", "f"}, "id, e\n1, 0.5\n");
  EXPECT_EQ(unnamed.err,
            "gaplimit: --column f: no such column in the header of standard input, which names "
            "\"id\", \"e\"\n");
}

// Input size is bounded as it is read: the event cap and the line length are
// refused at the first line beyond, naming it, whatever follows.
TEST(CommandLine, RefusesTooManyEventsAndEndlessLinesAtOnce) {
  std::string many;
  for (int i = 0; i < 150000; ++i) many += "0.5\n";
  const Outcome cap = run({"limit", "-", "--fractions"}, many + "junk that is never read\n");
  EXPECT_EQ(cap.status, 2);
  EXPECT_EQ(cap.err,
            "gaplimit: standard input, line 150000: more than 149999 events (the most a limit "
            "takes)\n");
  // 70000 zero bytes without a line end, more than the 65536 a line may have. The string is built
  // from a count, so the zero bytes do not cut it short, and the complaint must be about the
  // length, not about a bad number.
  const Outcome endless = run({"limit", "-", "--fractions"}, std::string(70000, '\0'));
  EXPECT_EQ(endless.status, 2);
  EXPECT_EQ(endless.err,
            "gaplimit: standard input, line 1: longer than 65536 bytes (not a text table of "
            "numbers?)\n");
  // A spectrum file too (here a device without line ends).
  const Outcome zero = run({"limit", fixture("events.txt"), "--spectrum", "/dev/zero"});
  EXPECT_EQ(zero.status, 2);
  EXPECT_EQ(zero.err,
            "gaplimit: /dev/zero, line 1: longer than 65536 bytes (not a text table of "
            "numbers?)\n");
}

// The program itself: arguments lead to the command line, and the README's
// example gives the output the README shows.
std::string shell(const std::string& cmd, int* status) {
  // Runs cmd through the system's shell and returns its standard output alone. Whoever wants the
  // program's messages must add 2>&1 to the command. Reading goes on until the program closes its
  // end of the pipe, and the bytes are appended by count, so zero bytes are kept.
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // pclose waits for the command and returns a wait status, not the exit code. The code can be
  // taken out only after a normal exit; an end by a signal is reported as -1, which equals no
  // status expected in these tests.
  const int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(Program, ArgumentsLeadToTheCommandLine) {
  int status = -1;
  EXPECT_NE(shell("'" + kProgram + "' --help", &status).find("limit"), std::string::npos);
  EXPECT_EQ(status, 0);
  // A command without the input it needs. The message goes to standard error, so the redirection
  // is required for it to arrive here.
  EXPECT_EQ(shell("'" + kProgram + "' limit 2>&1", &status).rfind("gaplimit: ", 0), 0u);
  EXPECT_EQ(status, 2);
}

// Output that does not reach standard output is an error for every
// subcommand and for --help: a full disk, a closed descriptor.
TEST(Program, FailedOutputIsAnError) {
  testing::TempDir dir;
  const std::string quiet = " --mu-background 2 --experiments 3 --threads 1";
  // sensitivity-merge needs a file to merge. The run below writes it, with few experiments and one
  // thread to keep it short, and must succeed before the failing outputs are tried on it.
  const std::string shard = dir.file("shard.txt");
  int status = -1;
  shell("'" + kProgram + "' sensitivity --fractions" + quiet + " --shard 0/1 --limits '" + shard +
            "' >/dev/null",
        &status);
  ASSERT_EQ(status, 0);
  const std::string events =
      "'" + fixture("events.txt") + "' --spectrum '" + fixture("flat.txt") + "'";
  // The bare literals are wrapped in std::string because all entries of a braced list in a
  // range-based for must have one type.
  for (const std::string& args :
       {"limit " + events, "limit " + events + " --json", "sensitivity --fractions" + quiet,
        "sensitivity --fractions" + quiet + " --json", "sensitivity-merge '" + shard + "'",
        std::string("--help"), std::string("limit --help"), std::string("--version")}) {
    // Writing to /dev/full fails as on a disk without space; >&- starts the program with its
    // standard output closed.
    for (const char* where : {">/dev/full", ">&-"}) {
      // The order of the redirections matters: 2>&1 first joins standard error to the pipe, then
      // where takes standard output away. The other way round, the message would follow standard
      // output and err would be empty.
      const std::string err = shell("'" + kProgram + "' " + args + " 2>&1 " + where, &status);
      EXPECT_EQ(status, 2) << args << " " << where;
      EXPECT_NE(err.find("gaplimit: cannot write to standard output"), std::string::npos)
          << args << " " << where << ": " << err;
    }
  }
}

// A read that fails on standard input is an error, not 0 events.
TEST(Program, ReadErrorOnEventsIsAnError) {
  int status = -1;
  // Two inputs that cannot be read: a closed descriptor, and a directory, which opens but fails on
  // the first read. The check stops at "cannot read: " because the reason that follows differs
  // between the two.
  for (const char* input : {"<&-", "</"}) {
    const std::string err =
        shell("'" + kProgram + "' limit - --fractions 2>&1 >/dev/null " + input, &status);
    EXPECT_EQ(status, 2) << input;
    EXPECT_NE(err.find("gaplimit: standard input, line 1: cannot read: "), std::string::npos)
        << input << ": " << err;
  }
}

// What a newcomer types first: a word that is no command, and no argument in
// a folder without ULinput (still the batch job, exit status 2).
TEST(Program, SaysWhatCommandsThereAreAndWhatNoArgumentMeans) {
  int status = -1;
  // Compared as a whole, so a new command has to be added to this list as well.
  EXPECT_EQ(shell("'" + kProgram + "' bogus 2>&1", &status),
            "gaplimit: bogus: no such command; the commands are limit, sensitivity, "
            "sensitivity-merge, spectrum, exclusion. gaplimit --help says more; without arguments "
            "gaplimit is the batch "
            "job\n");
  EXPECT_EQ(status, 2);
  // A fresh directory, so there is certainly no ULinput in it. The first line of the message is
  // the plain error, and the rest explains what a call without arguments does.
  testing::TempDir dir;
  EXPECT_EQ(
      shell("cd '" + dir.path().string() + "' && '" + kProgram + "' 2>&1", &status),
      "gaplimit: ULinput: cannot open the file for reading\nWithout arguments gaplimit is the "
      "batch job: it reads the cases of ULinput and writes to ULoutput, both in the working "
      "directory; gaplimit --help shows the commands.\n");
  EXPECT_EQ(status, 2);
  // sensitivity takes no list of events, so its help must not mention one. The two calls after it
  // check that a seed may not be negative and that at least one experiment is asked for.
  const Outcome help = run({"sensitivity", "--help"});
  EXPECT_EQ(help.out.find("EVENTS"), std::string::npos) << help.out;
  const Outcome seed = run({"sensitivity", "--fractions", "--mu-background", "1", "--seed", "-1"});
  EXPECT_EQ(seed.status, 2);
  EXPECT_NE(seed.err.find("--seed: -1 is not a whole number of 0 or more"), std::string::npos)
      << seed.err;
  const Outcome zero =
      run({"sensitivity", "--fractions", "--mu-background", "1", "--experiments", "0"});
  EXPECT_NE(zero.err.find("--experiments: 0 is not a whole number of 1 or more\n"),
            std::string::npos)
      << zero.err;
}

TEST(Program, ReadmeExampleRunsAsShown) {
  std::ifstream readme(kSource + "/README.md");
  std::string line;
  std::string command;
  std::string shown;
  bool in_block = false;
  while (std::getline(readme, line)) {
    // The first line that begins with this prompt starts the example. What follows it, up to the
    // closing fence of the block, is the output shown; later examples are not reached.
    if (!in_block && line.rfind("$ gaplimit limit examples/energies.txt", 0) == 0) {
      // Drops the "$ " of the prompt.
      command = line.substr(2);
      in_block = true;
    } else if (in_block && line.rfind("```", 0) == 0) {
      break;
    } else if (in_block) {
      // getline removes the line break, so it is put back; the text is later compared with the
      // program's output byte for byte.
      shown += line + "\n";
    }
  }
  // This also catches a README that could not be opened: the loop then reads nothing and command
  // stays empty.
  ASSERT_FALSE(command.empty()) << "README.md shows no example";
  int status = -1;
  // substr(8) cuts off the word gaplimit, 8 letters, and keeps the blank after it, so the
  // arguments follow the path of the built program. The run starts in the source directory, where
  // examples/energies.txt resolves, and standard error is included: a note the README does not
  // show would fail the comparison.
  const std::string out =
      shell("cd '" + kSource + "' && '" + kProgram + "'" + command.substr(8) + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, shown);
}

}  // namespace
}  // namespace gaplimit::driver
