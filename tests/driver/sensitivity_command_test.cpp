// gaplimit sensitivity: its quantiles and limits are the library's for the
// same model, bit for bit; the limits file holds every limit; refusals exit
// with status 2 and name their cause.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/subcommand.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/spectrum.h"
#include "tests/driver/command_line_runner.h"

namespace gaplimit::driver {
namespace {

// Compares the sensitivity subcommand with direct calls of expected_sensitivity on the same model,
// and checks its limits file, its summary, its README example and its refusals. The comparison
// tests build the command's arguments and the library's options side by side, so a value changed
// in one must be changed in the other. One helper makes the options and another compares the
// parsed JSON with the result by exact equality. The refusals are a table of arguments and
// expected words run through one parameterised test.
const std::string kFixtures = GAPLIMIT_TEST_DIR "/fixtures/";
const std::string kExamples = GAPLIMIT_SOURCE_DIR "/examples/";

using gaplimit::testing::Outcome;
using gaplimit::testing::run;

SensitivityOptions library_options(std::uint64_t experiments, std::uint64_t seed, bool known) {
  SensitivityOptions o;
  o.experiments = experiments;
  o.seed = seed;
  o.known_background = known;
  // Asks the library to return the single limits too; the test of the limits file compares them
  // with what the command wrote.
  o.keep_limits = true;
  return o;
}

void expect_same(const nlohmann::json& j, const Sensitivity& s) {
  // A fatal failure leaves this helper but not the test that called it.
  ASSERT_EQ(j.at("experiments").get<std::uint64_t>(), s.experiments);
  for (std::size_t k = 0; k < 5; ++k) {
    // EXPECT_EQ on doubles is exact, so the JSON must print enough digits for each number to read
    // back as the same double.
    EXPECT_EQ(j.at("quantiles").at(k).get<double>(), s.quantiles[k]) << "quantile " << k;
    EXPECT_EQ(j.at("probabilities").at(k).get<double>(), s.probabilities[k]);
  }
  EXPECT_EQ(j.at("median").get<double>(), s.median());
  EXPECT_EQ(j.at("mean").get<double>(), s.mean);
}

TEST(SensitivityCommand, FractionsEqualTheLibrary) {
  // The option is a bare flag, so the unknown background is tested by leaving it out.
  for (const bool known : {false, true}) {
    std::vector<std::string> args{
        "sensitivity", "--fractions", "--mu-background", "6.5", "--experiments", "40", "--seed",
        "7",           "--json",      "--threads",       "3"};
    if (known) args.push_back("--known-background");
    const Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("known_background").get<bool>(), known);
    // Must repeat the arguments above: 6.5 events, 40 experiments, seed 7. The three threads have
    // no counterpart in these options, since they must not alter the result.
    expect_same(j, expected_sensitivity(PseudoExperiments(6.5), library_options(40, 7, known)));
  }
}

TEST(SensitivityCommand, SpectraEqualTheLibraryAndLimitsAreWritten) {
  const std::string limits = ::testing::TempDir() + "sensitivity_limits.txt";
  const Outcome r = run({"sensitivity", "--spectrum", kExamples + "recoil_spectrum.csv", "--range",
                         "1,10", "--efficiency", kExamples + "efficiency.csv",
                         "--background-spectrum", kFixtures + "flat.txt", "--mu-background", "9",
                         "--experiments", "30", "--json", "--limits", limits});
  ASSERT_EQ(r.status, 0) << r.err;
  const Spectrum signal(Curve::file(kExamples + "recoil_spectrum.csv"), Range{1, 10},
                        Curve::file(kExamples + "efficiency.csv"));
  // The background is cut to the energies the signal spectrum ends up with, read back from it
  // rather than repeated as 1 and 10, so both cover the same interval.
  const Spectrum background(Curve::file(kFixtures + "flat.txt"),
                            Range{signal.emin(), signal.emax()});
  // Turns a number u from 0 to 1 into a background energy and that energy into the fraction of the
  // signal below it, which is the scale the model works on. Both spectra are captured by reference
  // and must outlive the model.
  const PseudoExperiments model(9.0, [&](double u) { return signal.cdf(background.quantile(u)); });
  // The command above gets no --seed, so this equality also fixes its default seed at 0.
  const Sensitivity s = expected_sensitivity(model, library_options(30, 0, false));
  expect_same(nlohmann::json::parse(r.out), s);

  std::ifstream in(limits);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("#", 0), 0u);
  std::size_t index = 0;
  double value = 0;
  std::vector<double> read;
  while (in >> index >> value) {
    // The indices must run 0, 1, 2 and so on without a gap; the count read so far is the next one
    // expected.
    EXPECT_EQ(index, read.size());
    read.push_back(value);
  }
  // Compares length and values at once, so a missing line fails as surely as a rounded number.
  EXPECT_EQ(read, s.limits);
}

TEST(SensitivityCommand, SummaryNamesTheBands) {
  const Outcome r =
      run({"sensitivity", "--fractions", "--mu-background", "3", "--experiments", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* text : {"median limit", "1 sigma band", "2 sigma band", "15.866%", "97.725%",
                           "unknown to the limits", "type 7"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
}

TEST(SensitivityCommand, ReadmeExampleRunsAsShown) {
  std::ifstream readme(GAPLIMIT_SOURCE_DIR "/README.md");
  std::string line, command, shown;
  bool in_block = false;
  while (std::getline(readme, line)) {
    // Only the first matching block is used. The command must fit on this one line, because the
    // lines after it, up to the closing fence, count as its output.
    if (!in_block && line.rfind("$ gaplimit sensitivity ", 0) == 0) {
      // Cuts off the prompt and the program's name but keeps the space behind them, which then
      // separates the binary's path from the arguments.
      command = line.substr(std::string("$ gaplimit").size());
      in_block = true;
    } else if (in_block && line.rfind("```", 0) == 0) {
      break;
    } else if (in_block) {
      shown += line + "\n";
    }
  }
  ASSERT_FALSE(command.empty()) << "README.md shows no sensitivity example";
  // The command starts in the source directory, so relative paths in the example are resolved
  // there. 2>&1 puts error output into the compared text as well.
  const std::string shell = "cd '" GAPLIMIT_SOURCE_DIR "' && '" GAPLIMIT_BINARY_DIR
                            "/driver/gaplimit'" +
                            command + " 2>&1";
  std::FILE* pipe = popen(shell.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  // pclose waits for the command and returns its wait status, which is 0 only for a normal exit
  // with status 0.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out, shown);
}

struct Refusal {
  std::vector<std::string> args;
  std::string message;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show a failing
// case as its command line instead of raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
  for (const std::string& a : r.args) *os << a << ' ';
  *os << "-> " << r.message;
}

class SensitivityRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(SensitivityRefusals, ExitWithTwoAndNameTheCause) {
  // The subcommand is added here, so the table lists only what follows it.
  std::vector<std::string> args{"sensitivity"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Outcome r = run(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// Messages repeat the value as it was typed, so 1e9 is expected back as 1e9 and 0x10 as 0x10.
// Cases with only an option or a file name as text leave the rest of the wording free.
INSTANTIATE_TEST_SUITE_P(
    Cases, SensitivityRefusals,
    ::testing::Values(Refusal{{"--mu-background", "5"}, "--spectrum FILE, or --fractions"},
                      Refusal{{"--fractions"}, "--mu-background"},
                      Refusal{{"--fractions", "--mu-background", "-2"},
                              "--mu-background: -2 is not a number from 0 to 1e+05"},
                      Refusal{{"--fractions", "--mu-background", "1e9"},
                              "--mu-background: 1e9 is not a number from 0 to 1e+05"},
                      Refusal{{"--fractions", "--mu-background", "5", "--seed", "-1"},
                              "--seed: -1 is not a whole number"},
                      Refusal{{"--fractions", "--mu-background", "5", "--seed", "0x10"},
                              "--seed: 0x10 is not a whole number"},
                      Refusal{{"--fractions", "--mu-background", "5", "--threads", "-1"},
                              "--threads: -1 is not a whole number"},
                      Refusal{{"--fractions", "--mu-background", "5", "--experiments", "0"},
                              "--experiments"},
                      Refusal{{"--fractions", "--mu-background", "5", "--cl", "0.5"}, "--cl"},
                      Refusal{{"--fractions", "--mu-background", "5", "--background-spectrum",
                               kFixtures + "missing.txt"},
                              "missing.txt"},
                      Refusal{{"--fractions", "--mu-background", "5", "--experiments", "2",
                               "--limits", "/nonexistent/dir/limits.txt"},
                              "/nonexistent/dir/limits.txt"}));

}  // namespace
}  // namespace gaplimit::driver
