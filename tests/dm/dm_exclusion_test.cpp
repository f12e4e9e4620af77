// The exclusion: sigma_n limit times the expected events is mu_hat; the
// limit equals gaplimit limit's for the same spectrum given as a table; the
// expected spectrum against an adaptive integral of the rate and, smeared,
// conserving the events; masses without events give infinite limits with
// their reason; and the subcommands spectrum and exclusion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver/subcommand.h"
#include "gaplimit/dm.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/spectrum/quadrature.h"
#include "gaplimit/textio/number_text.h"
#include "tests/driver/command_line_runner.h"
#include "tests/support/temp_dir.h"

namespace gaplimit::dm {
namespace {

using textio::number_text;

// Twelve recoil energies in [2, 50] keV, falling towards higher energies.
const std::vector<double> kEvents = {2.4,  3.1,  3.3,  4.9,  6.2,  8.8,
                                     11.5, 14.0, 19.7, 26.3, 33.0, 47.2};

// The efficiency table runs from 0 to 60 keV, so it covers the whole range of 2 to 50 keV, and the
// twelve events lie inside that range. Several tests compare library results with command runs on
// these same numbers ("Xe", 1000, "2,50"), so a change here has to be repeated in their argument
// lists.
Detector xenon_detector() {
  Detector d;
  d.events_keV = kEvents;
  d.target = Target::parse("Xe");
  d.range_keV = {2, 50};
  d.exposure_kg_day = 1000;
  const std::vector<double> e = {0, 2, 5, 10, 60}, eff = {0, 0.3, 0.6, 0.8, 0.8};
  d.efficiency = Curve::table(e, eff, "efficiency");
  return d;
}

// Writes one pair per line, or a single column when y is empty; otherwise y needs at least as many
// values as x, since it is indexed by x's count. The numbers go through number_text because the
// bit-for-bit comparisons below need text that reads back to the same double. The stream closes on
// return, so the file is complete before a command opens it.
std::filesystem::path write_table(const std::filesystem::path& path, std::span<const double> x,
                                  std::span<const double> y) {
  std::ofstream out(path);
  for (std::size_t i = 0; i < x.size(); ++i) {
    out << number_text(x[i]) << (y.empty() ? "" : " " + number_text(y[i])) << "\n";
  }
  return path;
}

TEST(Exclusion, SigmaLimitTimesExpectedEventsIsMuHat) {
  const std::vector<double> masses = log_masses(6, 1000, 7);
  const auto points = exclusion(xenon_detector(), masses, {}, {});
  ASSERT_EQ(points.size(), masses.size());
  for (const ExclusionPoint& p : points) {
    // This is an assertion that stops the test: a point with a reason has no usable event count,
    // and the checks that follow divide and multiply by it.
    ASSERT_TRUE(p.reason.empty()) << p.reason;
    EXPECT_GT(p.mu_limit, 2.3);
    // Exact equality holds because the limit is defined by this single division. Computing it by
    // another route, such as scaling a limit from some reference cross-section, would add
    // roundings and fail here.
    EXPECT_EQ(p.sigma_limit_cm2, p.mu_limit / p.events_per_cm2);  // one rounding, no more
    const double back = p.sigma_limit_cm2 * p.events_per_cm2;
    // Dividing and multiplying back rounds twice, so the product may miss mu_limit slightly. The
    // allowance is the gap to the next larger double, one unit in the last place at that value.
    EXPECT_LE(std::abs(back - p.mu_limit), std::nextafter(p.mu_limit, INFINITY) - p.mu_limit)
        << p.mass_GeV;
    EXPECT_TRUE(p.has_interval);
    EXPECT_LE(2, p.interval_lower_keV);
    EXPECT_LT(p.interval_lower_keV, p.interval_upper_keV);
    EXPECT_LE(p.interval_upper_keV, 50);
  }
  // Heavier than the nucleus, the limit rises about linearly with the mass.
  const double ratio = points.back().sigma_limit_cm2 / points[points.size() - 2].sigma_limit_cm2;
  // Seven masses from 6 to 1000 GeV make six equal steps in the logarithm, so neighbours differ by
  // (1000/6)^(1/6), about 2.35. A limit linear in the mass must grow by that factor between the
  // last two points; 0.25 leaves room for "about linearly".
  EXPECT_NEAR(ratio, std::pow(1000.0 / 6, 1.0 / 6), 0.25);
}

// The expected spectrum is the exposure times the rate: its table against an
// adaptive integral of recoil_rate (table budget 2e-6 relative).
TEST(Exclusion, ExpectedSpectrumTableMatchesTheIntegralOfTheRate) {
  // No events and no efficiency are set: the expected spectrum is built here from target, range,
  // exposure, mass and halo.
  Detector d;
  d.range_keV = {1, 100};
  d.exposure_kg_day = 250;
  const Halo h;
  for (const char* t : {"Xe", "Ge", "Ar", "CaWO4", "NaI"}) {
    const Target target = Target::parse(t);
    d.target = target;
    for (double m : {5.0, 12.0, 40.0, 300.0, 5000.0}) {
      const ExpectedSpectrum s = expected_spectrum(d, m, h);
      // A missing spectrum is accepted where the largest recoil stays at or below the lower edge
      // of 1 keV. The continue also keeps the code below from dereferencing an empty spectrum.
      if (!s.spectrum) {
        EXPECT_LE(target.max_recoil_keV(m, h), 1) << t << " " << m << ": " << s.reason;
        continue;
      }
      // The integral stops at the endpoint when that lies below 100 keV, so the quadrature does
      // not have to resolve the edge where the rate drops to 0.
      const double top = std::min(100.0, target.max_recoil_keV(m, h));
      // The factor 250 repeats d.exposure_kg_day, and the cross-section of 1 cm2 matches the
      // spectrum's unit, events per cm2. The quadrature is asked for 1e-13, far below the 2e-6
      // allowed, so a failure points at the table and not at the reference.
      const double exact =
          250 * spectrum::integrate([&](double e) { return recoil_rate(target, m, e, 1, h); }, 1,
                                    top, 1e-13)
                    .value;
      EXPECT_NEAR(s.spectrum->total(), exact, 2e-6 * exact) << t << " " << m;
    }
  }
}

// A resolution proportional to E loses nothing below 0, so the smeared
// spectrum over a range well past the endpoint holds every event.
TEST(Exclusion, ResolutionConservesTheEvents) {
  const Target ge = Target::parse("Ge");
  const Halo h;
  const double top = ge.max_recoil_keV(20, h);
  Detector d;
  d.target = ge;
  d.range_keV = {0, 2 * top};
  d.exposure_kg_day = 1;
  d.grid_points = 1000;
  // The unsmeared total has to be taken before the resolution is set, because the same Detector is
  // changed in place and used again.
  const double unsmeared = expected_spectrum(d, 20, h).spectrum->total();
  // The width is 0.005 sqrt(E) + 0.1 E, so at the endpoint it is a little over a tenth of the
  // endpoint. The range ends at twice the endpoint, nearly ten widths further up, and the upper
  // tail it cuts off is negligible. The square-root term is kept small so that little leaks below
  // 0.
  d.resolution = Resolution{0.005, 0.1};
  const double smeared = expected_spectrum(d, 20, h).spectrum->total();
  EXPECT_NEAR(smeared, unsmeared, 3e-5 * unsmeared);
  // and a resolution spreads events below a threshold over it
  d.range_keV = {0.9 * top, 2 * top};
  EXPECT_GT(expected_spectrum(d, 20, h).spectrum->total(), 0);
}

// The smeared spectrum at a few observed energies against an adaptive
// convolution of the rate itself (the table folds a table of it).
TEST(Exclusion, SmearedSpectrumIsTheConvolutionOfTheRate) {
  const Target ge = Target::parse("Ge");
  const Halo h;
  const double mass = 10, top = ge.max_recoil_keV(mass, h);
  Detector d;
  d.target = ge;
  d.range_keV = {0.5, 40};
  d.exposure_kg_day = 1;
  d.resolution = Resolution{0.3, 0.02};
  // The spectrum is copied out of the temporary result; a reference into it would dangle after
  // this statement.
  const Spectrum s = *expected_spectrum(d, mass, h).spectrum;
  // Budget: 5e-6 relative, or 1e-7 of the spectrum's peak in the tail above
  // the endpoint, where the table of the rate falls to 0.
  const double peak = s.density(0.5);
  // The list starts at the lower edge of the range and includes points 5% below and 5% above the
  // endpoint. Above the endpoint the density comes from smearing alone, which tests the tail
  // separately.
  for (double e : {0.5, 2.0, 7.5, 20.0, 0.95 * top, 1.05 * top}) {
    // The integrand runs over the true energy t at a fixed observed energy e. The Gaussian's width
    // is taken at t, not at e; using e would give a different convolution and break the
    // comparison.
    const auto integrand = [&](double t) {
      const double w = 0.3 * std::sqrt(t) + 0.02 * t;
      // At t = 0 the width is 0 and the division below would fail, so the point contributes
      // nothing.
      if (!(w > 0)) return 0.0;
      const double z = (e - t) / w;
      return recoil_rate(ge, mass, t, 1, h) * std::exp(-z * z / 2) / (w * std::sqrt(2 * M_PI));
    };
    double direct = 0;
    // The cuts bracket the Gaussian around e, so the adaptive rule cannot step over a narrow peak.
    // For e = 0.5 they begin 0, 0, 0.5, 3.5 and the empty first piece is skipped. For e above the
    // endpoint the later cuts run backwards and are skipped too; the pieces up to e then cover the
    // whole rate, which is 0 past the endpoint.
    const double cuts[] = {0, std::max(0.0, e - 3), e, std::min(top, e + 3), top};
    for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
      if (cuts[k + 1] > cuts[k]) {
        direct += spectrum::integrate(integrand, cuts[k], cuts[k + 1], 1e-12).value;
      }
    }
    EXPECT_NEAR(s.density(e), direct, 5e-6 * direct + 1e-7 * peak) << "E' = " << e;
  }
}

TEST(Exclusion, MassWithoutEventsGivesAnInfiniteLimitAndItsReason) {
  ExclusionOptions o;
  o.experiments = 20;
  Detector xe = xenon_detector();
  // A background expectation is given so that the pseudo-experiments have something to draw; the
  // infinite bands can then be checked as well as the infinite limit.
  xe.background.expected = 3;
  const std::vector<double> masses = {1.0, 3.0, 50.0};
  const auto points = exclusion(xe, masses, {}, o);
  for (int i : {0, 1}) {
    const ExclusionPoint& p = points[static_cast<std::size_t>(i)];
    EXPECT_EQ(p.sigma_limit_cm2, std::numeric_limits<double>::infinity());
    EXPECT_EQ(p.events_per_cm2, 0);
    EXPECT_NE(p.reason.find("no recoil reaches the range"), std::string::npos) << p.reason;
    ASSERT_TRUE(p.expected_cm2);
    // Each band is a limit in events divided by the expected events, so with 0 expected events the
    // bands are infinite like the limit itself.
    for (double q : *p.expected_cm2) EXPECT_EQ(q, std::numeric_limits<double>::infinity());
  }
  // The masses without events must not spoil the others in the same call.
  EXPECT_TRUE(std::isfinite(points[2].sigma_limit_cm2));

  // An efficiency that is 0 wherever the spectrum is not (6 GeV on Xe ends
  // near 3.6 keV).
  Detector d = xenon_detector();
  // The efficiency is still 0 at 5 keV, above the 3.6 keV endpoint. Recoils do reach the range
  // from 2 keV up, so this case must report a different reason from the one above.
  const std::vector<double> e = {0, 5, 5.5, 60}, eff = {0, 0, 1, 1};
  d.efficiency = Curve::table(e, eff, "late efficiency");
  const std::vector<double> six = {6.0};
  const auto late = exclusion(d, six, {}, {});
  EXPECT_EQ(late[0].sigma_limit_cm2, std::numeric_limits<double>::infinity());
  EXPECT_NE(late[0].reason.find("efficiency is 0"), std::string::npos) << late[0].reason;
}

// Background shaped like the signal: the limits of the pseudo-experiments do
// not depend on the mass, so the bands times the expected events agree.
TEST(Exclusion, BandsOfABackgroundShapedLikeTheSignal) {
  ExclusionOptions o;
  o.experiments = 40;
  o.seed = 7;
  o.limit.threads = 2;
  Detector xe = xenon_detector();
  xe.background.expected = 4;
  const std::vector<double> masses = {20.0, 200.0};
  const auto p = exclusion(xe, masses, {}, o);
  SensitivityOptions so;
  so.experiments = 40;
  so.seed = 7;
  so.limit.threads = 2;
  // The reference uses the same expectation of 4, the same 40 experiments and the same seed as the
  // call above. The exact comparison below needs these to stay equal, so change them in both
  // places.
  const Sensitivity s = expected_sensitivity(PseudoExperiments(4), so);
  for (const ExclusionPoint& point : p) {
    ASSERT_TRUE(point.expected_cm2);
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ((*point.expected_cm2)[k], s.quantiles[k] / point.events_per_cm2);
      if (k > 0) {
        // The five bands run from minus 2 to plus 2 sigma, so they may not decrease.
        EXPECT_LE((*point.expected_cm2)[k - 1], (*point.expected_cm2)[k]);
      }
    }
  }
}

// A nonzero status is recorded with the command's error text, but parsing still goes ahead; output
// that is not JSON then throws, which ends the test as a failure.
nlohmann::json json_of(const testing::Outcome& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// The same spectrum, written as a table, through gaplimit limit; and the
// exclusion subcommand: the same limits, bit for bit.
TEST(ExclusionCommand, EqualsLimitOfTheSameSpectrumAsATable) {
  testing::TempDir dir("dm");
  const Detector d = xenon_detector();
  const double mass = 40;
  const std::vector<double> masses = {mass};
  const ExclusionPoint p = exclusion(d, masses, {}, {}).at(0);
  const Spectrum s = *expected_spectrum(d, mass, {}).spectrum;

  const std::string events = write_table(dir.path() / "events.txt", kEvents, {}).string();
  // The efficiency is passed in a file of its own, so the equality below can hold only if shape()
  // is the spectrum before the efficiency; otherwise it would be applied twice.
  const std::string shape =
      write_table(dir.path() / "shape.txt", s.shape().energies(), s.shape().values()).string();
  const std::string eff =
      write_table(dir.path() / "eff.txt", d.efficiency->energies(), d.efficiency->values())
          .string();
  const nlohmann::json limit = json_of(testing::run(
      {"limit", events, "--spectrum", shape, "--range", "2,50", "--efficiency", eff, "--json"}));
  EXPECT_EQ(limit.at("mu").get<double>(), p.mu_limit);

  const nlohmann::json ex =
      json_of(testing::run({"exclusion", events, "--target", "Xe", "--exposure", "1000", "--range",
                            "2,50", "--efficiency", eff, "--mass", "40", "--json"}));
  const nlohmann::json& q = ex.at("points").at(0);
  EXPECT_EQ(q.at("mu_limit").get<double>(), p.mu_limit);
  EXPECT_EQ(q.at("sigma_limit_cm2").get<double>(), p.sigma_limit_cm2);
  EXPECT_EQ(q.at("events_per_cm2").get<double>(), p.events_per_cm2);
  EXPECT_EQ(q.at("interval_keV").at(0).get<double>(), p.interval_lower_keV);
  EXPECT_EQ(ex.at("events").get<int>(), 12);

  // Tonne years, and a mass without events: null limit with its reason.
  const nlohmann::json ty =
      json_of(testing::run({"exclusion", events, "--target", "Xe", "--exposure", "2 t yr",
                            "--range", "2,50", "--mass", "2", "--mass", "40", "--json"}));
  // 2 t yr is 2 x 1000 kg x 365.25 days = 730500 kg day, so a year counts 365.25 days.
  EXPECT_EQ(ty.at("exposure_kg_day").get<double>(), 730500);
  // JSON has no infinity, so the infinite limit appears as null and the reason tells why.
  EXPECT_TRUE(ty.at("points").at(0).at("sigma_limit_cm2").is_null());
  EXPECT_NE(ty.at("points").at(0).at("reason").get<std::string>().find("no recoil"),
            std::string::npos);

  const testing::Outcome csv = testing::run(
      {"exclusion", events, "--target", "Xe", "--exposure", "1000", "--range", "2,50", "--masses",
       "10:100:3", "--experiments", "10", "--mu-background", "3", "--csv", "--threads", "2"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
            "mass_GeV,sigma_limit_cm2,mu_limit,events_per_cm2,interval_lower_keV,"
            "interval_upper_keV,interval_events,expected_minus2_cm2,expected_minus1_cm2,"
            "expected_median_cm2,expected_plus1_cm2,expected_plus2_cm2,status,"
            "root_path_differs,root_path_mu,several_roots,reason");
  // One header line and one line for each of the three masses of 10:100:3. The progress message is
  // looked for in the error stream, so it does not disturb this count.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);
  EXPECT_NE(csv.err.find("10 of 10 pseudo-experiments done"), std::string::npos) << csv.err;
}

TEST(SpectrumCommand, GivesTheLibrarysRateAtFullPrecision) {
  const nlohmann::json j =
      json_of(testing::run({"spectrum", "--target", "CaWO4", "--mass", "50", "--energies",
                            "1,5,20,60", "--halo", "v0=238,vesc=600", "--json"}));
  Halo h;
  h.v0_km_s = 238;
  h.vesc_km_s = 600;
  const Target t = Target::parse("CaWO4");
  const std::vector<double> e = {1, 5, 20, 60};
  for (std::size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(j.at("energies_keV").at(i).get<double>(), e[i]);
    // No --sigma is given, so the command's default has to be 1e-45 cm2. Equality without
    // tolerance requires the output to carry every digit of the double.
    EXPECT_EQ(j.at("rate_per_keV_kg_day").at(i).get<double>(), recoil_rate(t, 50, e[i], 1e-45, h));
  }
  // The --halo option named v0 and vesc; vE keeps its default of 232 km/s.
  EXPECT_EQ(j.at("halo").at("vE_km_s").get<double>(), 232);
  const testing::Outcome grid = testing::run({"spectrum", "--target", "Ar", "--mass", "100"});
  ASSERT_EQ(grid.status, 0) << grid.err;
  EXPECT_EQ(std::count(grid.out.begin(), grid.out.end(), '\n'), 2 + 101);
}

TEST(Commands, RefuseBadInputNamingTheOptionAndValue) {
  testing::TempDir dir("dm");
  const std::string events = write_table(dir.path() / "events.txt", kEvents, {}).string();
  const std::vector<double> e = {0, 100}, bad = {0.5, 1.2}, percent = {60, 80};
  const std::string eff = write_table(dir.path() / "eff.txt", e, bad).string();
  const std::string eff_percent = write_table(dir.path() / "percent.txt", e, percent).string();
  const std::vector<double> ev = {3100, 4100};
  const std::string in_ev = write_table(dir.path() / "ev.txt", ev, {}).string();
  // The shared arguments leave out the target and the exposure, which each case supplies itself.
  // The events file comes first, so stray values after an option cannot be taken for it.
  const std::vector<std::string> common = {"exclusion", events, "--range", "2,50"};
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--target", "Xq", "--exposure", "1000"}, "--target 'Xq': unknown element Xq; known: H, He"},
      {{"--target", "Xe2(", "--exposure", "1000"}, "--target 'Xe2(': cannot read"},
      {{"--target", "Xe", "--exposure", "0"}, "--exposure '0'"},
      {{"--target", "Xe", "--exposure", "1000", "--mass", "-4"}, "--mass -4"},
      {{"--target", "Xe", "--exposure", "1000", "--efficiency", eff}, "1.2 lies outside [0, 1]"},
      {{"--target", "Xe", "--exposure", "1000", "--halo", "vesc=0"}, "--halo vesc=0"},
      {{"--target", "Xe", "--exposure", "1000", "--halo", "v0=-220"}, "--halo v0=-220"},
      {{"--target", "Xe", "--exposure", "1000", "--masses", "5:1"}, "--masses '5:1'"},
      // Counts below 0 are refused, never wrapped.
      {{"--target", "Xe", "--exposure", "1000", "--experiments", "-1", "--mu-background", "1"},
       "--experiments: -1 is not a whole number of 0 or more"},
      {{"--target", "Xe", "--exposure", "1000", "--experiments", "2", "--mu-background", "1",
        "--seed", "-1"},
       "--seed: -1 is not a whole number of 0 or more"},
      {{"--target", "Xe", "--exposure", "1000", "--threads", "-1"}, "--threads: -1"},
      // One reading of numbers: decimal, whole, each field once.
      {{"--target", "Xe", "--exposure", "1000", "--mass", "0x10"}, "--mass: 0x10 is not a number"},
      {{"--target", "Xe", "--exposure", "1000", "--mass", "5,,10"}, "'5,,10' holds an empty value"},
      {{"--target", "Xe", "--exposure", "1000", "--mass", "5", "10", "100"},
       "not expected: 100 10 (an option takes one value: give several as one list, as "
       "--mass 5,10,100)"},
      {{"--target", "Xe", "--exposure", "1000", "--mass", events},
       "is not a number but a file: give the file before the options"},
      {{"--target", "Xe", "--exposure", "1000", "--halo", "v0=100,v0=220"}, "v0 is given twice"},
      {{"--target", "Xe", "--exposure", "1 ..."}, "--exposure '1 ...'"},
      // What to do: the line, a percentage's fraction, keV for eV.
      {{"--target", "Xe", "--exposure", "1000", "--efficiency", eff},
       "eff.txt, line 2: the efficiency 1.2 lies outside [0, 1]"},
      {{"--target", "Xe", "--exposure", "1000", "--efficiency", eff_percent},
       "percent.txt, line 1: the efficiency 60 lies outside [0, 1]; percentages? give the "
       "efficiency as a fraction (60% is 0.6)"},
      {{"--target", "Xe", "--exposure", "1000", "--resolution", "0.1-0"},
       "--resolution: '0.1-0' is not A,B"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = common;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::Outcome r = testing::run(args);
    EXPECT_EQ(r.status, 2) << c.message;
    // Only a fragment is searched for, so the full message may say more. Both checks are
    // non-fatal, and the remaining cases still run after a failure.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const testing::Outcome outside =
      testing::run({"exclusion", events, "--range", "3,50", "--target", "Xe", "--exposure", "1"});
  // Raising the lower edge from 2 to 3 keV puts the first event, 2.4, outside the range. Such an
  // event is refused by line and value and not silently dropped.
  EXPECT_NE(outside.err.find("line 1: the energy 2.4 lies outside the range [3, 50]"),
            std::string::npos)
      << outside.err;
  const testing::Outcome ev_events =
      testing::run({"exclusion", in_ev, "--range", "2,50", "--target", "Xe", "--exposure", "1"});
  EXPECT_NE(ev_events.err.find("line 1: the energy 3100 lies outside the range [2, 50] (energies "
                               "in eV? they are read in keV: 3100 eV is 3.1 keV)"),
            std::string::npos)
      << ev_events.err;
  const testing::Outcome sigma =
      testing::run({"spectrum", "--target", "Xe", "--mass", "10", "--sigma", "0"});
  EXPECT_NE(sigma.err.find("--sigma 0"), std::string::npos) << sigma.err;
  // An empty list, an empty field in the middle, a trailing comma and a hexadecimal number must
  // each be refused with status 2.
  for (const char* energies : {"", "1,,2", "1,", "0x1"}) {
    const testing::Outcome r =
        testing::run({"spectrum", "--target", "Xe", "--mass", "10", "--energies", energies});
    EXPECT_EQ(r.status, 2) << energies << ": " << r.out;
    EXPECT_NE(r.err.find("gaplimit: --energies: "), std::string::npos) << r.err;
  }
  // Several masses as one list, the events file after them.
  const testing::Outcome list = testing::run({"exclusion", "--target", "Xe", "--exposure", "1000",
                                              "--range", "2,50", "--mass", "10,20", events});
  EXPECT_EQ(list.status, 0) << list.err;
  // Two of the five lines belong to the masses 10 and 20. A file name read as a third mass would
  // have been refused, so --mass must stop after its one list.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 3 + 2) << list.out;
}

}  // namespace
}  // namespace gaplimit::dm
