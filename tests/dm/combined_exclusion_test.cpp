// The exclusion of several detectors: one detector alone is its own curve,
// bands and all; the combined point is the generic combination of the
// detectors' expected spectra and fractions; a detector without signal at a
// mass drops out, said in the notes; one detector cut in two energy ranges
// (with and without a known background) gives the curve of the whole; the
// bands do not depend on the threads; refusals name the detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "gaplimit/combine.h"
#include "gaplimit/dm.h"

namespace gaplimit::dm {
namespace {

std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

Detector xenon() {
  Detector d;
  d.name = "Xe";
  d.events_keV = {47.2, 2.4, 3.1, 11.5, 6.2, 19.7, 33.0};  // any order
  d.target = Target::parse("Xe");
  d.range_keV = {2, 50};
  d.exposure_kg_day = 1000;
  return d;
}

// Germanium from 1 keV with an unknown background falling from its threshold.
Detector germanium() {
  Detector d;
  d.name = "Ge";
  d.events_keV = {1.1, 1.3, 1.2, 2.0, 5.5};
  d.target = Target::parse("Ge");
  d.range_keV = {1, 30};
  d.exposure_kg_day = 100;
  std::vector<double> e, v;
  for (int i = 0; i <= 58; ++i) {
    e.push_back(1 + 0.5 * i);
    v.push_back(std::exp(-(e.back() - 1)));
  }
  d.background.spectrum = Spectrum(Curve::table(e, v, "falling"), d.range_keV);
  d.background.expected = 4;
  return d;
}

void expect_same(const ExclusionPoint& a, const ExclusionPoint& b, const std::string& what) {
  EXPECT_EQ(bits(a.sigma_limit_cm2), bits(b.sigma_limit_cm2)) << what << " at " << a.mass_GeV;
  EXPECT_EQ(bits(a.mu_limit), bits(b.mu_limit)) << what;
  EXPECT_EQ(bits(a.events_per_cm2), bits(b.events_per_cm2)) << what;
  EXPECT_EQ(a.interval_lower_keV, b.interval_lower_keV) << what;
  EXPECT_EQ(a.interval_upper_keV, b.interval_upper_keV) << what;
  EXPECT_EQ(a.status, b.status) << what;
  EXPECT_EQ(a.reason, b.reason) << what;
  ASSERT_EQ(a.expected_cm2.has_value(), b.expected_cm2.has_value()) << what;
  if (a.expected_cm2) {
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(bits((*a.expected_cm2)[k]), bits((*b.expected_cm2)[k])) << what << " band " << k;
    }
  }
}

// One detector: the combined curve and its own are exclusion's, bit for bit,
// the bands too (its draws are stream d = 0, exclusion's; its own bands with
// detector_bands).
TEST(CombinedExclusion, OneDetectorIsItsOwnCurve) {
  const std::vector<Detector> one = {germanium()};
  const std::vector<double> masses = {4, 10, 60};
  ExclusionOptions o;
  o.experiments = 120;
  o.seed = 7;
  o.limit.threads = 3;
  const CombinedExclusion c = exclusion(one, masses, {}, o, true);
  const std::vector<ExclusionPoint> alone = exclusion(one[0], masses, {}, o);
  ASSERT_EQ(c.points.size(), 3u);
  ASSERT_EQ(c.detectors.size(), 1u);
  for (std::size_t i = 0; i < masses.size(); ++i) {
    expect_same(c.points[i], alone[i], "combined");
    expect_same(c.detectors[0][i], alone[i], "own");
    EXPECT_TRUE(c.points[i].dropped.empty());
  }
}

// Two detectors: the combined point is combined_limit on the detectors'
// signal fractions with their expected events as weights; the interval's
// ends are events (or range ends) of the detectors named.
TEST(CombinedExclusion, PointIsTheCombinationOfTheDetectors) {
  const std::vector<Detector> two = {germanium(), xenon()};
  const std::vector<double> masses = {12, 100};
  ExclusionOptions o;
  o.experiments = 40;
  const CombinedExclusion c = exclusion(two, masses, {}, o, true);
  // Without detector_bands the same curves, each detector's own observed only.
  const CombinedExclusion plain = exclusion(two, masses, {}, o);
  for (std::size_t i = 0; i < masses.size(); ++i) {
    expect_same(plain.points[i], c.points[i], "combined without detector bands");
    for (std::size_t d = 0; d < 2; ++d) {
      EXPECT_FALSE(plain.detectors[d][i].expected_cm2);
      EXPECT_EQ(bits(plain.detectors[d][i].sigma_limit_cm2),
                bits(c.detectors[d][i].sigma_limit_cm2));
    }
  }
  for (std::size_t i = 0; i < masses.size(); ++i) {
    std::vector<DataSet> sets;
    for (const Detector& d : two) {
      const ExpectedSpectrum s = expected_spectrum(d, masses[i], {});
      ASSERT_TRUE(s.spectrum);
      std::vector<double> e = d.events_keV;
      std::sort(e.begin(), e.end());
      sets.push_back({d.name, s.spectrum->fractions(e), s.spectrum->total(), std::nullopt});
    }
    const CombinedLimit want = combined_limit(sets);
    const CombinedExclusionPoint& p = c.points[i];
    EXPECT_EQ(bits(p.mu_limit), bits(want.limit.mu));
    EXPECT_EQ(bits(p.sigma_limit_cm2), bits(want.per_unit));
    EXPECT_EQ(p.events_per_cm2, sets[0].weight + sets[1].weight);
    // The combined limit is no better than the background-free limit on
    // every event at once would allow: at least ln 10 over the total.
    EXPECT_GE(p.mu_limit, std::log(10.0) - 1e-9);
    ASSERT_TRUE(p.has_interval);
    const auto is_end = [&](std::size_t d, double keV) {
      const Detector& det = two.at(d);
      return keV == det.range_keV.lo || keV == det.range_keV.hi ||
             std::find(det.events_keV.begin(), det.events_keV.end(), keV) != det.events_keV.end();
    };
    EXPECT_TRUE(is_end(p.interval_lower_detector, p.interval_lower_keV)) << p.interval_lower_keV;
    EXPECT_TRUE(is_end(p.interval_upper_detector, p.interval_upper_keV)) << p.interval_upper_keV;
    EXPECT_LE(p.interval_lower_detector, p.interval_upper_detector);
    // Each detector's own curve is exclusion's for it alone.
    for (std::size_t d = 0; d < 2; ++d) {
      expect_same(c.detectors[d][i], exclusion(two[d], masses, {}, o)[i], two[d].name);
    }
    ASSERT_TRUE(p.expected_cm2);
    EXPECT_LE((*p.expected_cm2)[0], (*p.expected_cm2)[2]);
    EXPECT_LE((*p.expected_cm2)[2], (*p.expected_cm2)[4]);
  }
}

// Xenon from 2 keV sees no recoil of a 3 GeV WIMP: it drops out there, said
// in the notes, and the combined point is germanium's alone, bit for bit.
TEST(CombinedExclusion, DetectorWithoutSignalDropsOut) {
  const std::vector<Detector> two = {xenon(), germanium()};
  const std::vector<double> masses = {3};
  ExclusionOptions o;
  o.experiments = 30;
  const CombinedExclusion c = exclusion(two, masses, {}, o);
  const CombinedExclusionPoint& p = c.points[0];
  EXPECT_EQ(p.dropped, (std::vector<std::size_t>{0}));
  ASSERT_EQ(p.notes.size(), 1u);
  EXPECT_NE(p.notes[0].find("detector 0 (\"Xe\"): no signal expected ("), std::string::npos);
  EXPECT_NE(p.notes[0].find("it takes no part (7 events left out)"), std::string::npos);
  EXPECT_TRUE(std::isinf(c.detectors[0][0].sigma_limit_cm2));
  const ExclusionPoint& ge = c.detectors[1][0];
  EXPECT_EQ(bits(p.sigma_limit_cm2), bits(ge.sigma_limit_cm2));
  EXPECT_EQ(p.interval_lower_detector, 1u);
  EXPECT_EQ(p.interval_lower_keV, ge.interval_lower_keV);
  // The bands differ from germanium's own only by the draws (stream d = 1
  // here, 0 alone); both are finite.
  ASSERT_TRUE(p.expected_cm2);
  EXPECT_TRUE(std::isfinite((*p.expected_cm2)[2]));
  // No detector with a signal: infinite, with the reason.
  const std::vector<Detector> none = {xenon()};
  const CombinedExclusion n = exclusion(none, masses, {}, o);
  EXPECT_TRUE(std::isinf(n.points[0].sigma_limit_cm2));
  EXPECT_EQ(n.points[0].reason, "no detector expects a signal at this mass");
  EXPECT_TRUE(std::isinf((*n.points[0].expected_cm2)[2]));
}

// One germanium detector cut at 6 keV into two: the combination is the whole
// detector again (to the precision of the spectra's tables: 2e-7 here), with the
// background unknown and with it known.
TEST(CombinedExclusion, OneDetectorCutInTwoIsTheWhole) {
  for (const bool known : {false, true}) {
    Detector whole = germanium();
    whole.background.known = known;
    Detector lo = whole, hi = whole;
    lo.name = "Ge low";
    hi.name = "Ge high";
    lo.range_keV = {1, 6};
    hi.range_keV = {6, 30};
    lo.events_keV.clear();
    hi.events_keV.clear();
    for (double e : whole.events_keV) (e < 6 ? lo : hi).events_keV.push_back(e);
    hi.events_keV.push_back(9.0);
    whole.events_keV.push_back(9.0);
    const Curve& shape = whole.background.spectrum->shape();
    const double below = whole.background.spectrum->cdf(6);
    lo.background.spectrum = Spectrum(shape, lo.range_keV);
    hi.background.spectrum = Spectrum(shape, hi.range_keV);
    lo.background.expected = whole.background.expected * below;
    hi.background.expected = whole.background.expected * (1 - below);
    const std::vector<double> masses = {8, 40};
    ExclusionOptions o;
    o.experiments = known ? 0 : 20;  // an unknown background needs experiments
    const std::vector<Detector> parts = {lo, hi};
    const CombinedExclusion c = exclusion(parts, masses, {}, o);
    const std::vector<ExclusionPoint> w = exclusion(whole, masses, {}, o);
    for (std::size_t i = 0; i < masses.size(); ++i) {
      EXPECT_NEAR(c.points[i].events_per_cm2, w[i].events_per_cm2, 1e-5 * w[i].events_per_cm2)
          << known;
      EXPECT_NEAR(c.points[i].sigma_limit_cm2, w[i].sigma_limit_cm2, 1e-5 * w[i].sigma_limit_cm2)
          << "known " << known << " at " << masses[i];
    }
  }
}

// The bands are the same bits on 1 thread and on 4.
TEST(CombinedExclusion, BandsDoNotDependOnTheThreads) {
  const std::vector<Detector> two = {germanium(), xenon()};
  const std::vector<double> masses = {10, 50};
  ExclusionOptions o;
  o.experiments = 101;
  o.seed = 3;
  o.limit.threads = 1;
  const CombinedExclusion a = exclusion(two, masses, {}, o);
  o.limit.threads = 4;
  std::uint64_t last = 0, whole = 0;
  bool rising = true;
  o.progress = [&](std::uint64_t done, std::uint64_t total) {
    rising = rising && done >= last;
    last = done;
    whole = total;
  };
  const CombinedExclusion b = exclusion(two, masses, {}, o);
  for (std::size_t i = 0; i < masses.size(); ++i) expect_same(a.points[i], b.points[i], "threads");
  EXPECT_TRUE(rising);
  EXPECT_EQ(last, whole);
}

TEST(CombinedExclusion, RefusalsNameTheDetector) {
  const std::vector<double> masses = {10};
  const auto refused = [&](std::vector<Detector> dets, const ExclusionOptions& o,
                           const std::string& want) {
    try {
      exclusion(std::span<const Detector>(dets), masses, {}, o);
      ADD_FAILURE() << "not refused: " << want;
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
    }
  };
  ExclusionOptions with;
  with.experiments = 10;
  refused({}, with, "detectors: none given");
  Detector bad = xenon();
  bad.exposure_kg_day = -1;
  refused({germanium(), bad}, with, "detectors[1] (\"Xe\"): exposure -1");
  Detector known = germanium();
  known.background.known = true;
  refused({xenon(), known}, with,
          "detectors[0] (\"Xe\"): background.known false: detectors[1] (\"Ge\") has a known");
  refused({xenon(), germanium()}, {}, "detectors[1] (\"Ge\"): background.expected 4");
}

}  // namespace
}  // namespace gaplimit::dm
