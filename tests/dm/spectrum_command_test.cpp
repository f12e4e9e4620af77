// gaplimit spectrum in electron-equivalent energy at and near 0 keVee, where
// the Lindhard yield vanishes and the observed density grows without bound:
// nothing infinite is printed with a success, and the densities shown are
// the library's.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "driver/subcommand.h"
#include "gaplimit/dm.h"
#include "tests/driver/command_line_runner.h"
#include "tests/support/temp_dir.h"

namespace gaplimit::dm {
namespace {

// The (energy, density) lines of the text output, comments left out.
std::vector<std::pair<double, double>> lines_of(const std::string& out) {
  std::vector<std::pair<double, double>> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string e, r;
    fields >> e >> r;
    v.emplace_back(std::stod(e), std::stod(r));
  }
  return v;
}

TEST(SpectrumCommand, LindhardDefaultGridHasNoInfinity) {
  const testing::Outcome r =
      testing::run({"spectrum", "--target", "Ge", "--mass", "50", "--energy-scale", "ee"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
  const auto v = lines_of(r.out);
  ASSERT_EQ(v.size(), 100u);  // the grid's point at 0 keVee is left out
  const Target ge = Target::parse("Ge");
  for (const auto& [e, rate] : v) {
    EXPECT_GT(e, 0);
    EXPECT_TRUE(std::isfinite(rate)) << e;
    EXPECT_EQ(rate, observed_rate(ge, 50, e, 1e-45, {}, EnergyScale::ee)) << e;
  }
  const testing::Outcome j = testing::run(
      {"spectrum", "--target", "Ge", "--mass", "50", "--energy-scale", "ee", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  const nlohmann::json doc = nlohmann::json::parse(j.out);
  ASSERT_EQ(doc.at("rate_per_keV_kg_day").size(), doc.at("energies_keV").size());
  for (const auto& x : doc.at("rate_per_keV_kg_day")) EXPECT_TRUE(x.is_number()) << x;
  // nr keeps its grid from 0, where the recoil spectrum is finite.
  EXPECT_EQ(lines_of(testing::run({"spectrum", "--target", "Ge", "--mass", "50"}).out).size(),
            101u);
}

TEST(SpectrumCommand, ZeroKeVeeAskedForIsRefusedWithLindhard) {
  const testing::Outcome r = testing::run(
      {"spectrum", "--target", "Ge", "--mass", "50", "--energy-scale", "ee", "--energies", "0,1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("--energies: at 0 keVee"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("give energies above 0"), std::string::npos) << r.err;
  // Constant factors keep a finite density at 0: NaI at 0 keVee is the
  // sodium and iodine recoil spectra at 0 over their factors.
  const testing::Outcome c =
      testing::run({"spectrum", "--target", "NaI", "--mass", "50", "--energy-scale", "ee",
                    "--quenching", "Na:0.3,I:0.09", "--energies", "0"});
  ASSERT_EQ(c.status, 0) << c.err;
  const auto v = lines_of(c.out);
  ASSERT_EQ(v.size(), 1u);
  const double na = recoil_rate(Target::parse("Na"), 50, 0, 1e-45, {});
  const double iodine = recoil_rate(Target::parse("I"), 50, 0, 1e-45, {});
  EXPECT_NEAR(v[0].second, (23.0 / 150) * na / 0.3 + (127.0 / 150) * iodine / 0.09,
              1e-12 * v[0].second);
}

// An empty --quenching is refused by both commands, naming the option, the
// value and what is accepted, not taken as the Lindhard default.
TEST(SpectrumCommand, EmptyQuenchingIsRefused) {
  testing::TempDir dir("dm-empty-q");
  const std::string ev = (dir.path() / "events.txt").string();
  { std::ofstream(ev) << "1.3\n4.2\n"; }
  const std::vector<std::vector<std::string>> commands = {
      {"spectrum", "--target", "Ge", "--mass", "50", "--energy-scale", "ee", "--quenching", ""},
      {"exclusion", ev, "--target", "Ge", "--exposure", "100", "--range", "1,20", "--mass", "50",
       "--energy-scale", "ee", "--quenching", ""}};
  for (const auto& args : commands) {
    const testing::Outcome r = testing::run(args);
    EXPECT_EQ(r.status, 2) << args[0] << ": " << r.out;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("--quenching ''"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("give lindhard, factors per element"), std::string::npos) << r.err;
  }
}

// A rate beyond a double names the option at fault, not the other one.
TEST(SpectrumCommand, ExtremeRateNamesTheOptionAtFault) {
  const testing::Outcome tiny_mass =
      testing::run({"spectrum", "--target", "Ge", "--mass", "1e-300"});
  EXPECT_EQ(tiny_mass.status, 2);
  EXPECT_EQ(tiny_mass.err.rfind("gaplimit: --mass 1e-300: ", 0), 0u) << tiny_mass.err;
  const testing::Outcome tiny_sigma =
      testing::run({"spectrum", "--target", "Ge", "--mass", "1000", "--sigma", "5e-324"});
  EXPECT_EQ(tiny_sigma.status, 2);
  EXPECT_EQ(tiny_sigma.err.rfind("gaplimit: --sigma 5e-324: ", 0), 0u) << tiny_sigma.err;
  EXPECT_NE(tiny_sigma.err.find("give a larger cross section"), std::string::npos)
      << tiny_sigma.err;
}

}  // namespace
}  // namespace gaplimit::dm
