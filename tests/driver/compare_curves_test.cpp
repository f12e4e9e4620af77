// --compare FILE[:LABEL] of gaplimit exclusion --plot: the curves of other
// experiments, read and checked before any limit is computed, and handed to
// the plot as a member of the curve's JSON.
#include "driver/compare_curves.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver/subcommand.h"

namespace gaplimit::driver {
namespace {

namespace fs = std::filesystem;

// Checks how a curve given as FILE or FILE:LABEL is read, refused and added to a plot's JSON. The
// reading tests write small text files through the fixture into a directory of their own and pass
// the path, with or without a label, to read_compare_curve. For input that must fail, the fixture
// turns the CommandError into its message, so the tests compare plain text. The last test needs no
// file: it builds curves by hand and parses what with_compare_curves returns.
class CompareCurves : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once out of each other's directory. Tests
    // within one process share the name, which works because TearDown empties it between them.
    dir_ = fs::temp_directory_path() / ("gaplimit-compare-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the caller gets the path to read.
    std::ofstream(p) << text;
    return p.string();
  }

  std::string refusal(const std::string& argument) {
    try {
      read_compare_curve(argument);
    } catch (const CommandError& e) {
      return e.what();
    }
    // Reached only when nothing was thrown. ADD_FAILURE does not stop the test, so the caller goes
    // on with the empty string.
    ADD_FAILURE() << argument << " was accepted";
    return "";
  }

  fs::path dir_;
};

TEST_F(CompareCurves, ReadsMassAndSigmaSortedByMassWithTheLabelGivenOrTheFilesName) {
  // The rows stand in the order 30, 10, 1000, with a comma, a blank line and a trailing comment
  // among them. Each sigma has to move with its mass, so 3e-45 comes first after the sort.
  const std::string file =
      write("other-2020.txt", "# mass sigma\n30 1e-46\n10, 3e-45\n\n1000 2.5e-45  # last\n");
  const struct {
    std::string argument, label;
  } cases[] = {{file, "other-2020"}, {file + ":Other (2020)", "Other (2020)"}};
  for (const auto& c : cases) {
    const CompareCurve curve = read_compare_curve(c.argument);
    EXPECT_EQ(curve.file, file);
    EXPECT_EQ(curve.label, c.label);
    EXPECT_EQ(curve.mass_GeV, (std::vector<double>{10, 30, 1000}));
    EXPECT_EQ(curve.sigma_cm2, (std::vector<double>{3e-45, 1e-46, 2.5e-45}));
  }
}

TEST_F(CompareCurves, AFileWhoseNameHoldsAColonIsTakenWhole) {
  // A split at the first colon would look for a file "run" and take "2.txt" as its label.
  const std::string file = write("run:2.txt", "10 1e-45\n20 1e-46\n");
  EXPECT_EQ(read_compare_curve(file).label, "run:2");
  EXPECT_EQ(read_compare_curve(file + ":Run 2").label, "Run 2");
}

TEST_F(CompareCurves, RefusalsNameTheOptionTheFileTheLineAndTheValue) {
  const struct {
    std::string name, text, suffix, want;
  } cases[] = {
      {"zero.txt", "10 1e-45\n20 0\n", "", "zero.txt, line 2: sigma_cm2 = 0"},
      {"negative_mass.txt", "-10 1e-45\n", "", "negative_mass.txt, line 1: mass_GeV = -10"},
      {"inf.txt", "10 inf\n20 1\n", "", "inf.txt, line 1: sigma_cm2 = inf"},
      {"three.txt", "10 1e-45 7\n", "", "three.txt, line 1: 3 numbers, want 2"},
      {"one.txt", "# c\n10\n", "", "one.txt, line 2: 1 numbers, want 2"},
      {"header.txt", "mass sigma\n10 1e-45\n", "", "header.txt, line 1"},
      {"empty.txt", "# nothing\n", "", "empty.txt: 0 lines of mass_GeV sigma_cm2"},
      {"point.txt", "10 1e-45\n", "", "point.txt: 1 lines of mass_GeV sigma_cm2, a curve needs"},
      {"label.txt", "10 1e-45\n20 1e-46\n", ":", "label after ':' is empty"},
  };
  for (const auto& c : cases) {
    const std::string message = refusal(write(c.name, c.text) + c.suffix);
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the option.
    EXPECT_EQ(message.rfind("--compare ", 0), 0u) << message;
    EXPECT_NE(message.find(c.want), std::string::npos) << c.name << ": " << message;
  }
  const std::string missing = refusal((dir_ / "missing.txt").string() + ":Missing");
  EXPECT_NE(missing.find("missing.txt: "), std::string::npos) << missing;
  // The search is case-sensitive: "missing.txt" is the file and "Missing" the label, so the label
  // must have been split off before the file was named.
  EXPECT_EQ(missing.find("Missing"), std::string::npos) << missing;
}

TEST_F(CompareCurves, TheCurvesJoinTheJsonAsAMemberAndTheRestStaysAsItWas) {
  const std::string json =
      "{\n  \"target\": \"Ge\",\n  \"points\": [\n    {\"mass_GeV\": 10}\n  ]\n}\n";
  EXPECT_EQ(with_compare_curves(json, {}), json);
  // The quotes in this label must be escaped in the output, or the parse below throws.
  CompareCurve a{"a.txt", "A \"quoted\"", {10, 100}, {1e-45, 2.5e-46}};
  CompareCurve b{"b.txt", "b", {50}, {0.1}};
  const nlohmann::json out = nlohmann::json::parse(with_compare_curves(json, {a, b}));
  const nlohmann::json in = nlohmann::json::parse(json);
  EXPECT_EQ(out["target"], in["target"]);
  EXPECT_EQ(out["points"], in["points"]);
  ASSERT_EQ(out["compare"].size(), 2u);
  EXPECT_EQ(out["compare"][0]["label"], "A \"quoted\"");
  EXPECT_EQ(out["compare"][0]["mass_GeV"].get<std::vector<double>>(), a.mass_GeV);
  EXPECT_EQ(out["compare"][0]["sigma_cm2"].get<std::vector<double>>(), a.sigma_cm2);
  EXPECT_EQ(out["compare"][1]["sigma_cm2"].get<std::vector<double>>(), b.sigma_cm2);
}

}  // namespace
}  // namespace gaplimit::driver
