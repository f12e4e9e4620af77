// Spectra against closed forms (flat, exponential, power laws, an exponential
// times a piecewise-linear efficiency) and tabulated spectra against their own
// exact integrals; the quantile as the inverse of the cdf; every refusal.
#include "gaplimit/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/quadrature/gauss.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gaplimit/spectrum/number_table.h"

namespace gaplimit {
namespace {

// Builds spectra from tables, functions and files, with an optional range and efficiency, and
// checks total, cdf, quantile, density and fractions against answers worked out separately.
// closed_forms() and refusals() return lists of cases that one looping test each walks through.
// For tabulated curves, linear() and exact() form a second calculation that shares no code with
// the class under test. Quantiles are mostly judged by feeding the returned energy back into the
// reference cdf, so the comparison is between fractions and not energies. The fixture files are
// found through GAPLIMIT_TEST_DIR, which the build has to define.
const std::string kFixtures = std::string(GAPLIMIT_TEST_DIR) + "/fixtures/";

// Closed-form cdfs, with the spectra they belong to.
struct ClosedForm {
  const char* name;
  Spectrum spectrum;
  // Takes an energy inside the spectrum's range and returns the fraction of the total below it,
  // from 0 to 1.
  std::function<double(double)> cdf;
  double tolerance;  // absolute, on the fraction
};

// The lambdas outlive this function inside the returned std::function objects, so they capture tau
// by value; a reference would dangle.
std::vector<ClosedForm> closed_forms() {
  const double tau = 3;
  const auto expo = [tau](double e) { return std::exp(-e / tau); };
  const auto power = [](double e) { return std::pow(e, -2.7); };
  return {
      {"flat table", Spectrum(Curve::table(std::vector{2.0, 12.0}, std::vector{4.0, 4.0})),
       [](double e) { return (e - 2) / 10; }, 1e-15},
      {"flat function", Spectrum(Curve::function([](double) { return 0.5; }, 2, 12)),
       [](double e) { return (e - 2) / 10; }, 1e-14},
      {"exponential", Spectrum(Curve::function(expo, 0, 10)),
       [tau](double e) { return std::expm1(-e / tau) / std::expm1(-10 / tau); }, 1e-13},
      {"exponential on a range", Spectrum(Curve::function(expo, 0, 30), Range{1, 10}),
       [tau](double e) {
         // The integral of exp(-E/tau) from 1 to e is tau (exp(-1/tau) - exp(-e/tau)), and tau
         // cancels in the ratio. The denominator runs over the range [1, 10], not over the
         // function's own [0, 30]: a range renormalizes the spectrum.
         return (std::exp(-1 / tau) - std::exp(-e / tau)) /
                (std::exp(-1 / tau) - std::exp(-10 / tau));
       },
       1e-13},
      {"power law -2.7", Spectrum(Curve::function(power, 1, 1000)),
       [](double e) {
         // The integral of E^-2.7 from 1 to e is (1 - e^-1.7) / 1.7, and 1.7 cancels. Writing
         // e^-1.7 - 1 as expm1(-1.7 ln e) avoids the loss of digits near e = 1, where the two
         // terms almost agree.
         return -std::expm1(-1.7 * std::log(e)) / -std::expm1(-1.7 * std::log(1000));
       },
       1e-13},
      {"power law -1", Spectrum(Curve::function([](double e) { return 1 / e; }, 0.01, 100)),
       [](double e) { return std::log(e / 0.01) / std::log(1e4); }, 1e-13},
      // A linear ramp as a two-point table is a linear ramp exactly.
      {"ramp table", Spectrum(Curve::table(std::vector{0.0, 4.0}, std::vector{0.0, 8.0})),
       [](double e) { return e * e / 16; }, 1e-15},
  };
}

TEST(Spectrum, CdfAndQuantileAgainstClosedForms) {
  for (const ClosedForm& c : closed_forms()) {
    const Spectrum& s = c.spectrum;
    for (int j = 0; j <= 100; ++j) {
      const double e = s.emin() + (s.emax() - s.emin()) * j / 100;
      EXPECT_NEAR(s.cdf(e), c.cdf(e), c.tolerance) << c.name << " E = " << e;
    }
    // The ends must be exactly 0 and 1, with no tolerance, and energies outside the range give the
    // same two values instead of an error.
    EXPECT_EQ(s.cdf(s.emin()), 0) << c.name;
    EXPECT_EQ(s.cdf(s.emax()), 1) << c.name;
    EXPECT_EQ(s.cdf(s.emin() - 1), 0) << c.name;
    EXPECT_EQ(s.cdf(s.emax() + 1), 1) << c.name;
    // Besides ordinary fractions the list has both ends and values very close to them, where a
    // search for the inverse could step out of the range.
    for (double f : {0.0, 1e-9, 0.001, 0.1, 0.3, 0.5, 0.77, 0.999, 1 - 1e-12, 1.0}) {
      const double e = s.quantile(f);
      EXPECT_GE(e, s.emin());
      EXPECT_LE(e, s.emax());
      // For the flat table f = 0.3 should give E = 5, and (5 - 2) / 10 is 0.3 again. An energy
      // tolerance would have to change with the density, since a low density turns a tiny error in
      // the fraction into a large one in energy.
      EXPECT_NEAR(c.cdf(e), f, 2 * c.tolerance + 1e-15) << c.name << " f = " << f;
    }
  }
}

TEST(Spectrum, Totals) {
  const double tau = 3;
  EXPECT_NEAR(
      Spectrum(Curve::function([=](double e) { return std::exp(-e / tau); }, 0, 10)).total(),
      -tau * std::expm1(-10 / tau), 1e-13);
  // The total is the plain integral, not normalized: width 10 times height 4.
  EXPECT_DOUBLE_EQ(Spectrum(Curve::table(std::vector{2.0, 12.0}, std::vector{4.0, 4.0})).total(),
                   40);
  // A threshold off the quadrature's grid: the piece holding the jump shrinks.
  const Spectrum threshold(Curve::function([](double) { return 1.0; }, 0, 3), std::nullopt,
                           Curve::function([](double e) { return e > 1.234 ? 1.0 : 0.0; }, 0, 3));
  // Only the part above the threshold counts: 3 - 1.234 = 1.766. The cdf at 2 is then 0.766 /
  // 1.766, about 0.434.
  EXPECT_NEAR(threshold.total(), 3 - 1.234, 1e-12);
  EXPECT_NEAR(threshold.cdf(2), (2 - 1.234) / (3 - 1.234), 1e-12);
}

// Piecewise-linear interpolation written out again, for the oracles.
double linear(const std::vector<double>& x, const std::vector<double>& y, double e) {
  // Needs at least two points in ascending order. The index stops at the last interval, so an
  // energy beyond the table continues the last line, and an energy equal to an inner point uses
  // the interval on its left.
  std::size_t i = 0;
  while (i + 2 < x.size() && e > x[i + 1]) ++i;
  // With points 2 and 4 and values 8 and 3, e = 3 gives t = 0.5 and the result 5.5.
  const double t = (e - x[i]) / (x[i + 1] - x[i]);
  return y[i] + t * (y[i + 1] - y[i]);
}

// The integral of a polynomial of degree <= 9 over [a, b], exactly.
double exact(const std::function<double(double)>& p, double a, double b) {
  // A Gauss rule with 5 nodes is exact up to degree 2 * 5 - 1 = 9, apart from rounding. That holds
  // only inside one smooth piece, so callers must split at every kink; a product of two linear
  // pieces has degree 2.
  return boost::math::quadrature::gauss<double, 5>::integrate(p, a, b);
}

struct RandomTable {
  std::vector<double> x, y;
};

// Needs n >= 2. Energies are drawn first and values after them, so changing the order or number of
// draws changes every later table from the same generator.
RandomTable random_table(std::mt19937_64& rng, int n, double lo, double hi) {
  std::uniform_real_distribution<double> u(0, 1);
  RandomTable t;
  for (int i = 0; i < n; ++i) t.x.push_back(lo + (hi - lo) * u(rng));
  std::sort(t.x.begin(), t.x.end());
  // Pinning the ends after the sort keeps the order and makes the table cover exactly [lo, hi].
  t.x.front() = lo;
  t.x.back() = hi;
  // About one value in ten is 0, which puts zeros, and now and then whole empty intervals, into
  // the tables.
  for (int i = 0; i < n; ++i) t.y.push_back(u(rng) < 0.1 ? 0 : 5 * u(rng));
  return t;
}

// A random table, alone and times a random tabulated efficiency, on a range
// cutting pieces in two, against the exact integral of the interpolated
// product over the points of both.
TEST(Spectrum, TablesAgainstTheirExactIntegral) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 20; ++round) {
    const RandomTable s = random_table(rng, 3 + round, 0, 10);
    // The efficiency spans [-1, 11], wider than any range used below, so it is never refused for
    // being too short. It is drawn in even rounds too, where it goes unused as a factor.
    const RandomTable eff = random_table(rng, 2 + round % 5, -1, 11);
    const bool with_eff = round % 2 == 1;
    // The lower end moves from 0.5 to 2.4 over the 20 rounds.
    const Range range{0.5 + 0.1 * round, 9.3};
    const Spectrum spectrum(Curve::table(s.x, s.y), range,
                            with_eff ? std::optional(Curve::table(eff.x, eff.y)) : std::nullopt);
    const auto density = [&](double e) {
      return linear(s.x, s.y, e) * (with_eff ? linear(eff.x, eff.y, e) : 1.0);
    };
    // Collects every energy where the density can have a kink, plus the ends of the range. Points
    // of an unused efficiency merely split a smooth piece, which leaves the sum unchanged.
    std::vector<double> cuts{range.lo, range.hi};
    for (double e : s.x) cuts.push_back(e);
    for (double e : eff.x) cuts.push_back(e);
    std::sort(cuts.begin(), cuts.end());
    const auto integral = [&](double hi) {
      double sum = 0;
      for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        // Clips each piece to [range.lo, hi]. With lo = 0.5 and hi = 0.9, a piece [0.2, 1.1]
        // contributes [0.5, 0.9]; pieces wholly outside, or of no width, fail b > a.
        const double a = std::max(cuts[k], range.lo);
        const double b = std::min(cuts[k + 1], hi);
        if (b > a) sum += exact(density, a, b);
      }
      return sum;
    };
    const double total = integral(range.hi);
    EXPECT_NEAR(spectrum.total(), total, 1e-13 * total) << round;
    std::uniform_real_distribution<double> u(range.lo, range.hi);
    for (int j = 0; j < 50; ++j) {
      // The first probe is one of the cuts, so each round also tests a point where two pieces
      // meet; the other 49 are random.
      const double e = j == 0 ? cuts[cuts.size() / 2] : u(rng);
      EXPECT_NEAR(spectrum.cdf(e), integral(e) / total, 1e-14) << round << " E = " << e;
      EXPECT_NEAR(spectrum.density(std::clamp(e, range.lo, range.hi)), density(e), 1e-13);
    }
    for (double f : {1e-6, 0.25, 0.5, 0.9, 1 - 1e-9}) {
      // Where neighbouring values are both 0 the cdf is flat, and comparing fractions does not
      // depend on which energy of the flat part comes back.
      EXPECT_NEAR(integral(spectrum.quantile(f)) / total, f, 1e-14) << round << " f = " << f;
    }
  }
}

// The files in fixtures: 10, 8, 3, 0.5 at 1, 2, 4, 10 keV, trapezoids 9, 11
// and 10.5; times an efficiency 0.2 + 0.14 E up to 5 keV, 0.9 + E/150 above.
TEST(Spectrum, FromFiles) {
  const Spectrum plain(Curve::file(kFixtures + "recoil.csv"));
  EXPECT_DOUBLE_EQ(plain.total(), 30.5);
  // At the table's own points the cdf is a running sum of trapezoids: 9, then 9 + 11 = 20, over
  // 30.5.
  EXPECT_DOUBLE_EQ(plain.cdf(2), 9 / 30.5);
  EXPECT_DOUBLE_EQ(plain.cdf(4), 20 / 30.5);
  EXPECT_DOUBLE_EQ(plain.quantile(20 / 30.5), 4);

  const Spectrum s(Curve::file(kFixtures + "recoil.csv"), std::nullopt,
                   Curve::file(kFixtures + "efficiency.txt"));
  const auto eff = [](double e) { return e <= 5 ? 0.2 + 0.14 * e : 0.9 + (e - 5) / 150; };
  const std::vector<double> x{1, 2, 4, 10}, y{10, 8, 3, 0.5};
  const auto density = [&](double e) { return linear(x, y, e) * eff(e); };
  // The split at 5 is needed although the spectrum has no point there: the efficiency changes
  // slope at 5, so one rule over [4, 10] would not be exact.
  const double total =
      exact(density, 1, 2) + exact(density, 2, 4) + exact(density, 4, 5) + exact(density, 5, 10);
  EXPECT_NEAR(s.total(), total, 1e-13 * total);
  EXPECT_NEAR(s.cdf(4.5),
              (exact(density, 1, 2) + exact(density, 2, 4) + exact(density, 4, 4.5)) / total,
              1e-15);
}

// A table file is read to at most kMaxTablePoints points: one more is
// refused at its line, before the file is read further, as events are.
TEST(Spectrum, FilesOfEndlessPointsAreRefusedAtTheFirstBeyond) {
  const std::string path = ::testing::TempDir() + "endless-spectrum.txt";
  {
    // The inner block closes the stream, so the whole file is on disk before it is read.
    std::ofstream out(path);
    // The bound is inclusive, so this writes kMaxTablePoints + 11 rows. They ascend and are
    // positive, leaving their number as the only ground for refusal.
    for (std::size_t i = 0; i <= spectrum::kMaxTablePoints + 10; ++i) out << i << " 1\n";
  }
  try {
    (void)Curve::file(path);
    FAIL() << "read " << spectrum::kMaxTablePoints + 11 << " points";
  } catch (const SpectrumError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ", line 1000001: more than 1000000 points"),
              std::string::npos)
        << e.what();
  }
  {
    std::ofstream out(path);
    for (std::size_t i = 0; i < spectrum::kMaxTablePoints; ++i) out << i << " 1\n";
  }
  // Exactly the cap is still accepted, which pins the limit from both sides.
  EXPECT_EQ(Curve::file(path).energies().size(), spectrum::kMaxTablePoints);
  std::remove(path.c_str());
}

// A function times a tabulated efficiency: exp(-E/4) (0.2 + 0.14 E) to 5,
// then (0.9 + (E - 5)/150); the integral of (p + qE) exp(-E/t) is
// -t exp(-E/t) (p + qE + qt).
TEST(Spectrum, FunctionTimesTableAgainstClosedForm) {
  const double t = 4;
  const Spectrum s(Curve::function([t](double e) { return std::exp(-e / t); }, 0, 20), std::nullopt,
                   Curve::file(kFixtures + "efficiency.txt"));
  const auto primitive = [t](double p, double q, double e) {
    return -t * std::exp(-e / t) * (p + q * e + q * t);
  };
  const auto integral = [&](double e) {
    // The upper piece 0.9 + (E - 5)/150 rewritten as p + qE, the form primitive() takes: p2 is
    // about 0.8667, and p2 + 5 q2 gives 0.9 again at 5.
    const double p2 = 0.9 - 5.0 / 150, q2 = 1.0 / 150;
    if (e <= 5) return primitive(0.2, 0.14, e) - primitive(0.2, 0.14, 0);
    // Each difference must use one pair p, q throughout, because the two primitives do not agree
    // at 5.
    return primitive(0.2, 0.14, 5) - primitive(0.2, 0.14, 0) + primitive(p2, q2, e) -
           primitive(p2, q2, 5);
  };
  EXPECT_NEAR(s.total(), integral(20), 1e-13);
  for (double e : {0.3, 2.0, 5.0, 7.5, 19.0}) {
    EXPECT_NEAR(s.cdf(e), integral(e) / integral(20), 1e-13) << e;
  }
  for (double f : {0.01, 0.5, 0.99}) EXPECT_NEAR(integral(s.quantile(f)) / integral(20), f, 1e-13);
}

// Where the spectrum is 0 over an interval, the quantile is its lower end.
TEST(Spectrum, QuantileTakesTheLowestEnergy) {
  // The two triangles have area 0.5 each, so the cdf stays at exactly 0.5 from 1 to 2 and every
  // energy there would be a valid inverse.
  const Spectrum s(Curve::table(std::vector{0.0, 1.0, 2.0, 3.0}, std::vector{1.0, 0.0, 0.0, 1.0}));
  // The density vanishes at 1 like (1 - E): the cdf is flat to second order
  // there, which leaves the quantile about sqrt(epsilon) wide.
  EXPECT_NEAR(s.quantile(0.5), 1.0, 1e-7);
  EXPECT_EQ(s.cdf(1.5), 0.5);
  // The same rule at the top: the cdf already reaches 1 at E = 1, so quantile(1) is 1 and not the
  // end of the range, 2.
  const Spectrum top(Curve::table(std::vector{0.0, 1.0, 2.0}, std::vector{1.0, 0.0, 0.0}));
  EXPECT_NEAR(top.quantile(1), 1.0, 1e-7);
  const Spectrum flat_gap(
      Curve::function([](double e) { return e < 1 || e > 2 ? 1.0 : 0.0; }, 0, 3));
  // Here the density drops from 1 straight to 0, so the cdf reaches 0.5 with a slope of 1/2 and
  // the energy is sharply defined, which allows a much tighter tolerance than above.
  EXPECT_NEAR(flat_gap.quantile(0.5), 1.0, 1e-12);
}

TEST(Spectrum, FractionsOfEvents) {
  const Spectrum s(Curve::table(std::vector{0.0, 10.0}, std::vector{1.0, 1.0}));
  // Deliberately not in ascending order: the fractions must come back in the order of the input.
  // Both ends of the range are accepted.
  const std::vector<double> energies{0, 2.5, 10, 7};
  EXPECT_EQ(s.fractions(energies), (std::vector<double>{0, 0.25, 1, 0.7}));
}

// Concurrent reads give what one thread gets.
TEST(Spectrum, ConcurrentReads) {
  const Spectrum s(
      Curve::function([](double e) { return std::exp(-e) * (1 + std::sin(e)); }, 0, 12),
      std::nullopt, Curve::file(kFixtures + "efficiency.txt"));
  std::vector<double> want;
  // Computed on one thread first. The fractions run from 0 to 1 and the energies up to 11.94,
  // inside [0, 12].
  for (int j = 0; j < 200; ++j) want.push_back(s.quantile(j / 199.0) + s.cdf(j * 0.06));
  // Sized before the threads start, so each one appends to its own vector and the outer one never
  // reallocates.
  std::vector<std::vector<double>> got(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    // The index is captured by value because the loop changes it while threads run; the references
    // stay valid because all threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int j = 0; j < 200; ++j) got[t].push_back(s.quantile(j / 199.0) + s.cdf(j * 0.06));
    });
  }
  for (std::thread& t : threads) t.join();
  // Exact equality: sharing the spectrum must not change even the last bit.
  for (const auto& g : got) EXPECT_EQ(g, want);
}

struct Refusal {
  const char* name;
  // Holds the call back until the test runs it, so that the exception is thrown inside the test's
  // try block.
  std::function<void()> make;
  // Left empty when the text contains an energy that depends on the quadrature; the test then
  // checks only its beginning and one later phrase.
  std::string message;  // the whole message
};

std::vector<Refusal> refusals() {
  using V = std::vector<double>;
  // Valid in itself. The cases below that misuse it capture a copy, since this local is gone by
  // the time they run.
  const Spectrum unit(Curve::table(V{0, 1}, V{1, 1}, "unit"));
  return {
      {"descending",
       [] {
         Curve::table(V{0, 2, 1}, V{1, 1, 1});
       },
       "table, point 3: the energy 1 is not above the one before, 2; the energies must ascend"},
      {"repeated energy",
       [] {
         // Equal energies are refused as well: the order must be strict.
         Curve::table(V{0, 1, 1}, V{1, 1, 1});
       },
       "table, point 3: the energy 1 is not above the one before, 1; the energies must ascend"},
      {"negative",
       [] {
         // The third argument replaces the default name "table" at the start of the message.
         Curve::table(V{0, 1}, V{1, -0.5}, "signal");
       },
       "signal, point 2: the value -0.5 at E = 1 is negative"},
      {"nan value",
       [] {
         Curve::table(V{0, 1}, V{NAN, 1});
       },
       "table, point 1: the value nan at E = 0 is not finite"},
      {"infinite energy",
       [] {
         Curve::table(V{0, INFINITY}, V{1, 1});
       },
       "table, point 2: the energy inf is not finite"},
      {"one point", [] { Curve::table(V{0}, V{1}); },
       "table: a table needs at least 2 points, it has 1"},
      {"sizes differ",
       [] {
         Curve::table(V{0, 1, 2}, V{1, 1});
       },
       "table: 3 energies but 2 values"},
      {"zero total",
       [] {
         Spectrum(Curve::table(V{0, 1, 2}, V{0, 0, 0}));
       },
       "table: the total over [0, 2] is 0; it must be positive"},
      {"zero total on the range",
       [] {
         // The table as a whole has a total of 0.5, but all of it lies above 1, outside the range.
         Spectrum(Curve::table(V{0, 1, 2}, V{0, 0, 1}), Range{0, 1});
       },
       "table: the total over [0, 1] is 0; it must be positive"},
      {"zero total with efficiency",
       [] {
         // Each curve is acceptable alone; only the product has no area, so the message names
         // both.
         Spectrum(Curve::table(V{0, 2}, V{1, 1}), std::nullopt,
                  Curve::table(V{0, 2}, V{0, 0}, "eff"));
       },
       "table times eff: the total over [0, 2] is 0; it must be positive"},
      {"function negative",
       [] { Spectrum(Curve::function([](double e) { return e - 1; }, 0, 2, "f")); },
       ""},  // the energy is the quadrature's first node below 1: checked by prefix below
      {"function not finite",
       [] { Spectrum(Curve::function([](double) { return NAN; }, 0, 2, "f")); }, ""},
      {"function range", [] { Curve::function([](double) { return 1.0; }, 2, 1, "f"); },
       "f: the range [2, 1] must be finite with its lower end below its upper end"},
      {"range beyond",
       [] {
         Spectrum(Curve::table(V{0, 1}, V{1, 1}, "s"), Range{0.5, 1.5});
       },
       "range [0.5, 1.5]: reaches beyond the spectrum s, which covers [0, 1]"},
      {"efficiency short",
       [] {
         // Without a range the spectrum's own [0, 3] applies, and the efficiency must cover all of
         // it.
         Spectrum(Curve::table(V{0, 3}, V{1, 1}, "s"), std::nullopt,
                  Curve::table(V{1, 3}, V{1, 1}, "e"));
       },
       "range [0, 3]: reaches beyond the efficiency e, which covers [1, 3]"},
      {"empty range",
       [] {
         Spectrum(Curve::table(V{0, 1}, V{1, 1}), Range{0.5, 0.5});
       },
       "range [0.5, 0.5]: must be finite with its lower end below its upper end"},
      {"energy outside",
       [unit] {
         // The first energy is fine and the second is refused. Its index counts from 0, while the
         // points of a table count from 1.
         unit.fractions(V{0.5, 1.25});
       },
       "energies[1] = 1.25 lies outside the range [0, 1] of unit"},
      {"energy nan", [unit] { unit.fractions(V{NAN}); },
       "energies[0] = nan lies outside the range [0, 1] of unit"},
      {"quantile above 1", [unit] { unit.quantile(1.5); },
       "unit: quantile of 1.5: the fraction must lie in [0, 1]"},
      {"cdf of nan", [unit] { unit.cdf(NAN); }, "unit: cdf of E = nan"},
      {"file descending", [] { Curve::file(kFixtures + "descending.txt"); },
       kFixtures + "descending.txt, line 4: the energy 2 is not above the one before, 3; the "
                   "energies must ascend"},
      {"file negative", [] { Curve::file(kFixtures + "negative.csv"); },
       kFixtures + "negative.csv, line 3: the value -1 at E = 2 is negative"},
      {"file letters", [] { Curve::file(kFixtures + "letters.csv"); },
       kFixtures + "letters.csv, line 2, column 4: not a number: \"1.O\""},
      {"file one column", [] { Curve::file(kFixtures + "one_column.txt"); },
       kFixtures + "one_column.txt, line 2: has 1 column, column 2 is wanted"},
      {"file empty", [] { Curve::file(kFixtures + "comments_only.txt"); },
       kFixtures + "comments_only.txt: no points (a table needs at least 2)"},
      {"file missing", [] { Curve::file(kFixtures + "none.csv"); },
       kFixtures + "none.csv: cannot open the file for reading"},
  };
}

TEST(Spectrum, Refusals) {
  for (const Refusal& r : refusals()) {
    try {
      // A case that returns normally is recorded as a failure and the loop goes on, so one run
      // reports every case that was not refused.
      r.make();
      ADD_FAILURE() << r.name << ": not refused";
    } catch (const SpectrumError& e) {
      if (r.message.empty()) {
        const std::string what = e.what();
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the prefix.
        EXPECT_EQ(what.rfind("f: the value at E = ", 0), 0u) << r.name << ": " << what;
        EXPECT_NE(what.find("; a spectrum or efficiency must be finite and not negative"),
                  std::string::npos)
            << what;
      } else {
        // The right side is a std::string, so the text is compared and not the pointer.
        EXPECT_EQ(e.what(), r.message) << r.name;
      }
    }
  }
}

}  // namespace
}  // namespace gaplimit
