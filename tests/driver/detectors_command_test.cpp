// gaplimit exclusion --detectors FILE.json: the file's detectors are the
// library's (paths relative to the file), the output gives the combined curve
// and then each detector's own in every form, the single detector's options
// are refused beside it and still required without it, and every refusal of
// the file names the file, the detector, the key and the value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "driver/detectors_file.h"
#include "driver/subcommand.h"
#include "gaplimit/dm.h"
#include "tests/driver/command_line_runner.h"
#include "tests/support/temp_dir.h"

namespace gaplimit {
namespace {

using testing::run;
using testing::TempDir;

// Two detectors in a folder of their own, the file beside their events.
struct Fixture {
  // Declared as a member, so it exists before the constructor's body writes into it.
  TempDir dir{"detectors"};
  Fixture() {
    std::filesystem::create_directory(dir.path() / "data");
    // The events are out of order on purpose, 1.3 before 1.2, so that a test can see them sorted
    // after reading.
    dir.write("data/ge.txt", "1.1\n1.3\n1.2\n2.0\n5.5\n");
    dir.write("data/xe.txt", "# energy keV\n2.4\n3.1\n11.5\n6.2\n19.7\n33.0\n47.2\n");
    // Two equal points at 1 and 30 keV make a flat spectrum that just covers the germanium range
    // [1, 30].
    dir.write("data/flat.txt", "1 1\n30 1\n");
  }
  // The name is the same det.json at each call, so two calls return the same path. A test that
  // needs two different files has to finish with the first before it asks for the second.
  std::string file(const std::string& detectors) const {
    dir.write("det.json", "{\"detectors\": [" + detectors + "]}");
    return dir.file("det.json");
  }
  // The two entries differ in form: germanium has a name, a numeric exposure and a background,
  // while xenon leaves out the name and the background and gives its exposure as text with units.
  // One file thus covers both the given values and the defaults.
  std::string two() const {
    return file(
        R"({"name": "Ge", "events": "data/ge.txt", "target": "Ge", "exposure": 100, "range": [1, 30],
            "background": {"spectrum": "data/flat.txt", "expected": 4}},
           {"events": "data/xe.txt", "target": "Xe", "exposure": "1 t yr", "range": [2, 50]})");
  }
};

TEST(DetectorsFile, DetectorsAsTheLibraryTakesThem) {
  const Fixture f;
  const driver::DetectorsFile file = driver::read_detectors_file(f.two());
  ASSERT_EQ(file.detectors.size(), 2u);
  const dm::Detector& ge = file.detectors[0].detector;
  const dm::Detector& xe = file.detectors[1].detector;
  EXPECT_EQ(ge.name, "Ge");
  EXPECT_EQ(xe.name, "Xe");  // the target's, when no name is given
  EXPECT_EQ(ge.events_keV, (std::vector<double>{1.1, 1.2, 1.3, 2.0, 5.5}));
  EXPECT_EQ(xe.events_keV.size(), 7u);
  // 1 t yr is 1000 kg times 365.25 days, which is 365250 kg day. A double holds this whole number
  // exactly, so plain equality is enough.
  EXPECT_EQ(xe.exposure_kg_day, 365250);  // "1 t yr"
  EXPECT_EQ(ge.background.expected, 4);
  ASSERT_TRUE(ge.background.spectrum);
  EXPECT_EQ(ge.background.spectrum->emax(), 30);
  // The file says "data/ge.txt"; the stored path is joined to the folder of the JSON file, so it
  // does not depend on the working directory.
  EXPECT_EQ(file.detectors[0].events_path, (f.dir.path() / "data/ge.txt").string());
}

// The guide's example reads, its paths beside it.
TEST(DetectorsFile, TheExampleOfTheGuide) {
  const driver::DetectorsFile file = driver::read_detectors_file(
      std::string(GAPLIMIT_SOURCE_DIR) + "/examples/combination/detectors.json");
  ASSERT_EQ(file.detectors.size(), 3u);
  EXPECT_EQ(file.detectors[1].detector.name, "CaWO4");
  EXPECT_EQ(file.detectors[0].detector.events_keV.size(), 7u);
  EXPECT_EQ(file.detectors[0].detector.background.expected, 7);
  EXPECT_FALSE(file.detectors[2].detector.background.spectrum);  // shaped like the signal
}

// Bands need a background: one detector at least must give its expectation
// (0 allowed), as --experiments needs --mu-background for one detector.
TEST(DetectorsCommand, BandsNeedABackgroundGivenForOneDetector) {
  const Fixture f;
  const std::string bare = f.file(
      R"({"events": "data/xe.txt", "target": "Xe", "exposure": "1 t yr", "range": [2, 50]})");
  const testing::Outcome r =
      run({"exclusion", "--detectors", bare, "--mass", "10", "--experiments", "5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("det.json: --experiments: the pseudo-experiments need the background "
                       "events expected"),
            std::string::npos)
      << r.err;
  // Only the background key differs from the first file, so success here shows that the missing
  // expectation alone caused the refusal, and that a given 0 is not treated as absent.
  const std::string zero = f.file(
      R"({"events": "data/xe.txt", "target": "Xe", "exposure": "1 t yr", "range": [2, 50],
          "background": {"expected": 0}})");
  EXPECT_EQ(run({"exclusion", "--detectors", zero, "--mass", "10", "--experiments", "5"}).status,
            0);
}

TEST(DetectorsCommand, CombinedCurveFirstThenEachDetector) {
  const Fixture f;
  const std::string path = f.two();
  // These arguments serve the JSON, table and CSV runs below, so the three forms describe the same
  // calculation. The mass grid is three points from 3 to 300 GeV, which is why the loops and sizes
  // below use 3.
  const std::vector<std::string> args = {"exclusion", "--detectors", path,
                                         "--masses",  "3:300:3",     "--experiments",
                                         "20",        "--threads",   "2"};
  std::vector<std::string> json_args = args;
  json_args.push_back("--json");
  const testing::Outcome r = run(json_args);
  // Fatal on purpose: with a failed run there would be no JSON to parse.
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["order"], (nlohmann::json{"Ge", "Xe"}));
  ASSERT_EQ(j["points"].size(), 3u);
  ASSERT_EQ(j["detectors"].size(), 2u);
  EXPECT_EQ(j["detectors"][1]["name"], "Xe");
  // The library's curves on the file's detectors, to the last bit.
  const driver::DetectorsFile file = driver::read_detectors_file(path);
  // The library takes plain dm::Detector values, so the path that the file reader keeps beside
  // each one is left behind.
  std::vector<dm::Detector> detectors;
  for (const auto& e : file.detectors) detectors.push_back(e.detector);
  dm::ExclusionOptions o;
  // The command was given --threads 2 and nothing here sets a thread count, so the exact
  // comparisons below also need results that do not depend on it. The seed stays at its default on
  // both sides.
  o.experiments = 20;
  const std::vector<double> masses = dm::parse_masses("3:300:3");
  const dm::CombinedExclusion c = dm::exclusion(detectors, masses, {}, o);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(j["points"][i]["mu_limit"].get<double>(), c.points[i].mu_limit);
    // The library holds the bands in an optional, filled here because experiments were asked for.
    // Index 2 is the entry that the JSON calls the median.
    EXPECT_EQ(j["points"][i]["expected_cm2"]["median"].get<double>(),
              (*c.points[i].expected_cm2)[2]);
    // The library's own curves are indexed by detector first and by mass second, as in the JSON.
    EXPECT_EQ(j["detectors"][0]["points"][i]["mu_limit"].get<double>(), c.detectors[0][i].mu_limit);
  }
  // At 3 GeV xenon sees nothing: it drops out, and the output says so.
  EXPECT_EQ(j["points"][0]["dropped"], nlohmann::json{"Xe"});
  // With xenon out at this mass, both names given for the interval have to be germanium.
  EXPECT_EQ(j["points"][0]["interval_detectors"], (nlohmann::json{"Ge", "Ge"}));
  // The dropped detector still has a point at this mass in its own curve, so the curves keep equal
  // lengths; its limit is null instead of a number.
  EXPECT_TRUE(j["detectors"][1]["points"][0]["sigma_limit_cm2"].is_null());

  const testing::Outcome table = run(args);
  ASSERT_EQ(table.status, 0) << table.err;
  // The positions of the three headings in the text stand for the order of the sections, which the
  // comparisons below check.
  const std::size_t combined = table.out.find("# combined:");
  const std::size_t ge = table.out.find("# detector 0 \"Ge\" alone:");
  const std::size_t xe = table.out.find("# detector 1 \"Xe\" alone:");
  ASSERT_NE(combined, std::string::npos) << table.out;
  EXPECT_LT(combined, ge);
  EXPECT_LT(ge, xe);
  EXPECT_NE(table.out.find("# without Xe (no signal expected)"), std::string::npos) << table.out;
  // Progress is expected on the error stream, which leaves standard output to the results.
  EXPECT_NE(table.err.find("of the pseudo-experiments done"), std::string::npos);

  std::vector<std::string> csv_args = args;
  csv_args.push_back("--csv");
  const testing::Outcome csv = run(csv_args);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("curve,mass_GeV,", 0), 0u);
  // The leading newline ties the match to the start of a row, so the same text inside a row does
  // not count.
  EXPECT_NE(csv.out.find("\ncombined,3,"), std::string::npos);
  // The last combined mass stands before the first germanium one, so the whole combined block
  // comes first. Detector names are quoted and the word combined is not, which would keep the two
  // apart even for a detector of that name.
  EXPECT_LT(csv.out.find("\ncombined,300,"), csv.out.find("\n\"Ge\",3,"));
  EXPECT_NE(csv.out.find("\n\"Xe\",300,"), std::string::npos);
  // Every row has the header's columns (the detectors' own without bands too).
  const auto fields = [](const std::string& row) {  // commas outside quotes
    // Starts at 1 because a row has one field more than it has separating commas: "Ge",3,5 has two
    // commas and three fields.
    std::size_t n = 1;
    bool quoted = false;
    for (char ch : row) {
      // A doubled quote inside a quoted field flips the flag twice and so leaves it as it was.
      if (ch == '"') quoted = !quoted;
      n += ch == ',' && !quoted;
    }
    return n;
  };
  std::istringstream lines(csv.out);
  std::string line;
  std::getline(lines, line);
  // The header line is already consumed here, so the loop below compares data rows only.
  const std::size_t columns = fields(line);
  while (std::getline(lines, line)) EXPECT_EQ(fields(line), columns) << line;
  // Each detector's own bands only with --detector-bands, as it gets them alone.
  EXPECT_FALSE(j["detectors"][0]["points"][1].contains("expected_cm2"));
  json_args.push_back("--detector-bands");
  const testing::Outcome banded = run(json_args);
  ASSERT_EQ(banded.status, 0) << banded.err;
  const nlohmann::json b = nlohmann::json::parse(banded.out);
  // Asking for the detectors' own bands must not disturb the pseudo-experiments of the
  // combination, so the combined points have to stay identical.
  EXPECT_EQ(b["points"], j["points"]);
  EXPECT_TRUE(b["detector_bands"].get<bool>());
  EXPECT_TRUE(b["detectors"][0]["points"][1].contains("expected_cm2"));
  // The germanium entry of two() spelled out as options of a single-detector run, with the same
  // masses and number of experiments. Every value has to match the file's for the comparison below
  // to hold.
  const testing::Outcome alone =
      run({"exclusion", f.dir.file("data/ge.txt"), "--target", "Ge", "--exposure", "100", "--range",
           "1,30", "--mu-background", "4", "--background-spectrum", f.dir.file("data/flat.txt"),
           "--masses", "3:300:3", "--experiments", "20", "--json"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  // Whole arrays are compared, so limits and bands must agree at all three masses, not just one
  // number.
  EXPECT_EQ(b["detectors"][0]["points"], nlohmann::json::parse(alone.out)["points"]);
}

TEST(DetectorsCommand, OptionsOfOneDetectorBesideTheFile) {
  const Fixture f;
  const std::string path = f.two();
  // What the file describes is refused beside it...
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {"--range", "1,2"}, {"--target", "Xe"}, {"--exposure", "3"}, {"--mu-background", "2"}}) {
    std::vector<std::string> args = {"exclusion", "--detectors", path, "--experiments", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    const testing::Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << extra[0];
    EXPECT_NE(r.err.find(extra[0] + " excludes --detectors"), std::string::npos) << r.err;
  }
  // ... and without it the single detector's options are required as before.
  testing::Outcome r = run({"exclusion", "--target", "Xe", "--exposure", "3", "--range", "1,2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("EVENTS is required"), std::string::npos) << r.err;
  r = run({"exclusion", f.dir.file("data/xe.txt"), "--exposure", "3", "--range", "1,50"});
  EXPECT_NE(r.err.find("--target is required"), std::string::npos) << r.err;
  // Complete for a single detector except for the extra option, so that nothing else is there to
  // refuse.
  r = run({"exclusion", f.dir.file("data/xe.txt"), "--target", "Xe", "--exposure", "3", "--range",
           "1,50", "--detector-bands"});
  EXPECT_NE(r.err.find("--detector-bands requires --detectors"), std::string::npos) << r.err;
  r = run({"exclusion", f.dir.file("data/xe.txt"), "--target", "Xe", "--exposure", "3", "--range",
           "1,50", "--experiments", "4"});
  EXPECT_NE(r.err.find("--experiments requires --mu-background"), std::string::npos) << r.err;
  // An unknown background with no experiments to use it: named in the file's words.
  r = run({"exclusion", "--detectors", path, "--masses", "3:300:3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(path + ": detectors[0] (\"Ge\"): background.expected 4: "),
            std::string::npos)
      << r.err;
}

struct Bad {
  // Names the case in failure messages; it takes no part in the check.
  const char* what;
  std::string text;  // the whole file
  // Each of these must occur somewhere in the message. They are searched for separately, so their
  // order and the words between them are free.
  std::vector<std::string> message;
};

// Holds the keys without the surrounding braces, so that one() can append keys and a case can
// place two such entries in a list.
const std::string kGe =
    R"("name": "Ge", "events": "data/ge.txt", "target": "Ge", "exposure": 100, "range": [1, 30])";

// The extra text goes straight behind the last key, so it must be empty or begin with a comma.
std::string one(const std::string& extra) {
  return "{\"detectors\": [{" + kGe + extra + "}]}";
}

// The file of one germanium detector with `from` in its keys turned into `to`.
std::string with(const std::string& from, const std::string& to) {
  std::string s = one("");
  // Only the first occurrence is replaced, and a text that does not occur makes replace throw
  // std::out_of_range. "Ge" stands first as the name, so the case with a bad target searches for
  // "Ge" together with the "exposure" key after it, which hits the target.
  return s.replace(s.find(from), from.size(), to);
}

TEST(DetectorsFile, RefusalsNameFileDetectorKeyAndValue) {
  const Fixture f;
  // Each text spoils one thing in an otherwise readable file, so the expected words point at one
  // cause. In "events outside", for example, raising the low end from 1 to 1.15 leaves the event
  // at 1.1 keV out of range, and the message must quote that 1.1.
  const std::vector<Bad> cases = {
      {"not json", "{\"detectors\": [", {"not a JSON file", "line 1"}},
      // A number beyond a double (a fuzz finding: it escaped as the JSON
      // library's own exception, without the file).
      {"huge number", one(", \"lindhard_k\": 1e99999"), {"not a JSON file", "1e99999"}},
      {"no list", "{}", {"need a JSON object {\"detectors\""}},
      {"top key",
       "{\"detectors\": [{" + kGe + "}], \"order\": 1}",
       {"unknown key \"order\" at the top"}},
      {"empty list", "{\"detectors\": []}", {"\"detectors\" []: need a list of one or more"}},
      {"twice", one(", \"range\": [2, 30]"), {"the key \"range\" is given twice"}},
      {"unknown key",
       one(", \"treshold\": 2"),
       {"detectors[0] (\"Ge\"): unknown key \"treshold\"; the keys are name, events"}},
      {"background key",
       one(", \"background\": {\"expectd\": 2}"),
       {"unknown key \"background.expectd\""}},
      {"no target",
       "{\"detectors\": [{\"name\": \"A\", \"events\": \"data/ge.txt\"}]}",
       {"detectors[0] (\"A\"): no \"target\""}},
      {"bad target",
       with("\"Ge\", \"exposure\"", "\"Gx\", \"exposure\""),
       {"detectors[0] (\"Ge\"): target \"Gx\": ", "Gx"}},
      {"range type",
       with("[1, 30]", "\"1,30\""),
       {"detectors[0] (\"Ge\"): range \"1,30\": must be a list of two numbers"}},
      {"range order",
       with("[1, 30]", "[30, 1]"),
       {"detectors[0] (\"Ge\"): range [30,1]: need 0 <= LO < HI keV"}},
      {"exposure text", with("100", "\"many\""), {"detectors[0] (\"Ge\"): exposure \"many\": "}},
      {"exposure negative", with("100", "-5"), {"detectors[0] (\"Ge\"): exposure -5"}},
      {"events missing",
       with("data/ge.txt", "data/nope.txt"),
       {"detectors[0] (\"Ge\"): events \"data/nope.txt\": ", "nope.txt"}},
      {"events stdin", with("data/ge.txt", "-"), {"events \"-\": standard input"}},
      {"events outside",
       with("[1, 30]", "[1.15, 30]"),
       {"detectors[0] (\"Ge\"): events \"data/ge.txt\": ", "1.1"}},
      {"efficiency file",
       one(", \"efficiency\": \"data/none.txt\""),
       {"detectors[0] (\"Ge\"): efficiency \"data/none.txt\": "}},
      {"quenching nr",
       one(", \"quenching\": \"lindhard\""),
       {"quenching \"lindhard\": applies only with \"energy_scale\": \"ee\""}},
      {"scale",
       one(", \"energy_scale\": \"keV\""),
       {"detectors[0] (\"Ge\"): energy_scale \"keV\": "}},
      {"known type",
       one(", \"background\": {\"known\": 1}"),
       {"background.known 1: must be true or false"}},
      {"known without spectrum",
       one(", \"background\": {\"known\": true, \"expected\": 1}"),
       {"detectors[0] (\"Ge\"): background."}},
      {"same names",
       "{\"detectors\": [{" + kGe + "}, {" + kGe + "}]}",
       {"detectors[1] (\"Ge\"): the name \"Ge\" is also detectors[0]'s"}},
      {"not an object", "{\"detectors\": [3]}", {"detectors[0] 3: each detector is an object"}},
  };
  for (const Bad& b : cases) {
    f.dir.write("det.json", b.text);
    const std::string path = f.dir.file("det.json");
    try {
      driver::read_detectors_file(path);
      // Not fatal, so the remaining cases still run after one that was wrongly accepted.
      ADD_FAILURE() << b.what << ": not refused";
    } catch (const driver::CommandError& e) {
      const std::string what = e.what();
      // The path must open the message, also when the JSON itself does not parse and there is no
      // detector to name.
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << b.what << ": " << what;
      for (const std::string& m : b.message) {
        EXPECT_NE(what.find(m), std::string::npos)
            << b.what << ": \"" << m << "\" not in: " << what;
      }
    }
  }
}

}  // namespace
}  // namespace gaplimit
