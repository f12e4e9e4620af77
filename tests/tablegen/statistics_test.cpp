// The statistics behind the tables, at small sizes, against closed forms and
// mpmath. Statistical checks use fixed seeds; each tolerance is 4.5 standard
// errors, a chance failure below 1e-5 per value (under 1e-3 for the file).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/gaps/padded_max_gaps.h"
#include "gaplimit/toys/draws.h"
#include "tablegen/asymptotic_job.h"
#include "tablegen/brownian_windows.h"
#include "tablegen/fixed_writer.h"
#include "tablegen/histogram_bins.h"
#include "tablegen/interval_fit.h"
#include "tablegen/interval_law.h"
#include "tablegen/random_stream.h"
#include "tablegen/signal_experiment.h"

namespace gaplimit::tablegen {
namespace {

struct GapCase {
  double x, mu, c0;
};

std::vector<GapCase> reference_cases() {
  std::ifstream in(std::string(GAPLIMIT_TEST_DIR) + "/fixtures/largest_gap_reference.txt");
  std::vector<GapCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    GapCase c{};
    s >> c.x >> c.mu >> c.c0;
    cases.push_back(c);
  }
  return cases;
}

TEST(LargestGapLaw, MatchesMpmathAcrossTheCancellingRange) {
  const auto cases = reference_cases();
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    EXPECT_NEAR(largest_gap_cdf(c.x, c.mu), c.c0, 1e-13) << "x = " << c.x << ", mu = " << c.mu;
  }
}

TEST(LargestGapLaw, EndsAndQuantile) {
  EXPECT_EQ(largest_gap_cdf(0.0, 5.0), 0.0);
  // Just below mu: the Poisson bound 1 - e^-mu (the atom n = 0 sits at mu).
  EXPECT_NEAR(largest_gap_cdf(5.0 * (1 - 1e-12), 5.0), -std::expm1(-5.0), 1e-10);
  for (const double mu : {1.0, 7.5, 54.59815}) {
    for (const double c : {0.1, 0.5, 0.9, 0.999}) {
      if (!(c < -std::expm1(-mu))) continue;
      EXPECT_NEAR(largest_gap_cdf(largest_gap_quantile(c, mu), mu), c, 1e-12);
    }
  }
}

TEST(SignalExperiment, LargestIntervalsOfAKnownConfiguration) {
  // Boundaries 0, 1, 3, 4, 8: three events, spacings 1, 2, 1, 4 of 8.
  const std::vector<double> cum = {0, 1, 3, 4, 8};
  std::vector<double> f(5);
  largest_intervals(cum, f);
  EXPECT_DOUBLE_EQ(f[0], 4.0 / 8);
  EXPECT_DOUBLE_EQ(f[1], 5.0 / 8);
  EXPECT_DOUBLE_EQ(f[2], 7.0 / 8);
  EXPECT_DOUBLE_EQ(f[3], 1.0);
  EXPECT_DOUBLE_EQ(f[4], 1.0);
}

TEST(SignalExperiment, BoundariesAreTheSumsOfTheStreamsExponentials) {
  // After a draw of the count, as a direct simulation has it, and from a
  // fresh stream: the running sum of exponential(), bit for bit.
  for (const std::size_t n : {0u, 1u, 2u, 3u, 6u, 45u, 130u}) {
    for (const int before : {0, 1}) {
      RandomStream rs(3, 8, n, 2), plain(3, 8, n, 2);
      for (int k = 0; k < before; ++k) {
        rs.uniform();
        plain.uniform();
      }
      std::vector<double> cum(n + 2);
      draw_boundaries(rs, n, cum);
      double sum = 0.0;
      EXPECT_EQ(cum[0], 0.0);
      for (std::size_t k = 1; k <= n + 1; ++k) {
        sum += plain.exponential();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(cum[k]), std::bit_cast<std::uint64_t>(sum))
            << "n = " << n << ", k = " << k;
      }
    }
  }
}

TEST(SignalExperiment, PaddedMaxGapsAreThePlainOnesAtEveryWidth) {
  // Drawn boundaries, and ones with ties and zero spacings (repeated
  // boundaries), for every kept m count the tables use and the edges.
  struct Case {
    std::size_t n, kept;
    bool ties;
  };
  const std::vector<Case> cases = {
      {1, 1, false},   {2, 2, false},    {5, 5, true},    {7, 6, false},   {9, 1, false},
      {24, 24, false}, {45, 6, true},    {51, 51, false}, {52, 51, true},  {64, 51, false},
      {101, 51, true}, {130, 51, false}, {130, 6, false}, {130, 130, true}};
  for (const Case& c : cases) {
    for (std::uint64_t e = 0; e < 20; ++e) {
      RandomStream rs(17, 4, c.n, e);
      std::vector<double> cum(c.n + 2 + gaps::kBoundaryPadding);
      draw_boundaries(rs, c.n, std::span<double>(cum.data(), c.n + 2));
      if (c.ties) {
        // Coarse values: many equal spacings and some boundaries repeated.
        for (std::size_t k = 1; k <= c.n + 1; ++k) cum[k] = std::floor(cum[k] * 2.0) / 2.0;
      }
      gaps::pad_boundaries(cum, c.n);
      const std::span<const double> drawn(cum.data(), c.n + 2);
      std::vector<double> plain(c.kept);
      for (std::size_t m = 0; m < c.kept; ++m) {
        plain[m] = gaps::max_gap_plain(drawn, static_cast<std::int64_t>(m));
      }
      for (const gaps::Isa isa : {gaps::Isa::baseline, gaps::Isa::avx2, gaps::Isa::avx512}) {
        if (!gaps::detail::runs(isa)) continue;
        std::vector<double> gaps(c.kept, -1.0);
        gaps::detail::padded_max_gaps_isa(cum, c.n, c.kept, gaps, isa);
        for (std::size_t m = 0; m < c.kept; ++m) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(gaps[m]), std::bit_cast<std::uint64_t>(plain[m]))
              << "n = " << c.n << ", m = " << m << ", " << gaps::isa_name(isa);
        }
      }
      std::vector<double> best(c.kept);
      gaps::padded_max_gaps(cum, c.n, c.kept, best);
      EXPECT_EQ(best, plain);
    }
  }
}

TEST(SignalExperiment, HistogramBinsAreTheScalarOnesAtEveryWidth) {
  // Gaps at 0, at the total, on and next to the bin edges, and drawn; bin
  // counts with and without a power of two, and lengths around the widths.
  for (const std::size_t bins : {1u, 1000u, 4096u, 16384u}) {
    for (const double total : {1.0, 0.3, 131.70000000000002}) {
      RandomStream rs(2, 5, bins, 0);
      std::vector<double> gaps = {0.0, total, std::nextafter(total, 0.0)};
      for (const double k : {1.0, 7.0, 0.5 * static_cast<double>(bins)}) {
        if (k > static_cast<double>(bins)) continue;
        const double edge = k / static_cast<double>(bins) * total;
        gaps.insert(gaps.end(),
                    {std::nextafter(edge, 0.0), edge, std::min(std::nextafter(edge, 1e9), total)});
      }
      while (gaps.size() < 51) gaps.push_back(rs.uniform() * total);
      for (std::size_t count = 0; count <= gaps.size(); count += count < 17 ? 1 : 17) {
        const std::span<const double> prefix(gaps.data(), count);
        std::vector<std::uint32_t> plain(count);
        for (std::size_t m = 0; m < count; ++m) {
          const double f = gaps[m] / total;
          plain[m] = static_cast<std::uint32_t>(
              std::min(static_cast<std::size_t>(f * static_cast<double>(bins)), bins - 1));
        }
        for (const gaps::Isa isa : {gaps::Isa::baseline, gaps::Isa::avx2, gaps::Isa::avx512}) {
          if (!gaps::detail::runs(isa)) continue;
          std::vector<std::uint32_t> bin(count, 99999);
          detail::histogram_bins_isa(prefix, total, bins, bin, isa);
          EXPECT_EQ(bin, plain) << bins << " bins, " << count << " gaps, " << gaps::isa_name(isa);
        }
        std::vector<std::uint32_t> best(count);
        histogram_bins(prefix, total, bins, best);
        EXPECT_EQ(best, plain);
      }
    }
  }
}

TEST(SignalExperiment, DirectSimulationFollowsTheExactGapLaw) {
  // Poisson count, uniform positions: the empirical P(mu f_0 < x) against C_0.
  constexpr int kExperiments = 40000;
  const double mu = 5.0;
  const std::vector<double> xs = {1.0, 1.75, 2.5, 3.5};
  std::vector<int> below(xs.size(), 0);
  std::vector<double> cum;
  std::vector<double> f(1);
  const toys::PoissonInverse count(mu);
  for (int e = 0; e < kExperiments; ++e) {
    RandomStream rs(11, 1, 0, static_cast<std::uint64_t>(e));
    const std::size_t n = count(rs.uniform());
    cum.resize(n + 2);
    draw_boundaries(rs, n, cum);
    largest_intervals(cum, f);
    for (std::size_t q = 0; q < xs.size(); ++q) below[q] += mu * f[0] < xs[q] ? 1 : 0;
  }
  for (std::size_t q = 0; q < xs.size(); ++q) {
    const double exact = largest_gap_cdf(xs[q], mu);
    const double sigma = std::sqrt(exact * (1 - exact) / kExperiments);
    EXPECT_NEAR(static_cast<double>(below[q]) / kExperiments, exact, 4.5 * sigma)
        << "x = " << xs[q];
  }
}

TEST(IntervalLaw, ConditioningOnTheCountReproducesTheGapLaw) {
  // Histograms per n, weighted by Poisson(mu): the mixture CDF and quantile of
  // f_0 against the exact law.
  const IntervalLawShape shape{30, 2, 4096};
  constexpr std::uint64_t kExperiments = 20000;
  std::vector<Payload> records;
  for (std::size_t n = 1; n <= shape.n_max; ++n) {
    records.push_back(simulate_interval_histograms(5, 9, n, kExperiments, shape));
  }
  const IntervalLaw law(records, shape);
  const double mu = 4.0;
  const std::vector<double> w = poisson_weights(mu, shape.n_max);
  // Var of the mixture <= sum_n w_n^2 / (4 K).
  double sum_w2 = 0.0;
  for (const double p : w) sum_w2 += p * p;
  const double sigma = std::sqrt(sum_w2 / (4.0 * kExperiments));
  for (const double x : {0.8, 1.5, 2.2, 3.0}) {
    EXPECT_NEAR(law.mixture(0, x / mu, w), largest_gap_cdf(x, mu), 4.5 * sigma) << "x = " << x;
  }
  for (const double c : {0.2, 0.6, 0.9}) {
    EXPECT_NEAR(largest_gap_cdf(mu * law.quantile(0, c, w), mu), c, 4.5 * sigma) << "c = " << c;
  }
  // The n <= m experiments never fall below t = 1: the mixture tops out at P(n > m).
  EXPECT_NEAR(law.mixture_at(2, shape.bins, w), poisson_tail(mu, 2), 1e-9);
}

TEST(BrownianWindows, OnePairGivesTheBridgeFactor) {
  // nf = 2, G = 2: the window f = 1/2 has D_0 = W_1 - W_0, D_1 = W_2 - W_1 and
  // one bridge between them; below min(D) the path contributes
  // 1 - exp(-(D_0 - Y)(D_1 - Y) G) with Y = y sqrt(1/2).
  WindowGrid grid{2, 40, -4.0, 4.0};
  WindowMinimumSums sums(grid, 2);
  const std::vector<double> w = {0.0, 0.3, 0.5};  // D_0 = 0.3, D_1 = 0.2
  sums.add_path(w, 1);
  const std::vector<double> s = sums.sums();
  for (std::size_t k = 1; k <= grid.nz; ++k) {
    const double y = grid.y(k, 1) * std::sqrt(0.5);
    double expected = 0.0;
    if (y < 0.2) {
      const double x = (0.3 - y) * (0.2 - y) * 2.0;
      expected = x >= WindowMinimumSums::kBridgeCut ? 1.0 : 1.0 - std::exp(-x);
    }
    EXPECT_NEAR(s[k - 1], expected, 1e-12) << "row " << k;
  }
}

TEST(BrownianWindows, HalfWindowFollowsSlepian) {
  // f = 1/2: (W(t + 1/2) - W(t)) / sqrt(1/2) on [0, 1/2] is B(s + 1) - B(s) on
  // [0, 1], whose maximum has Slepian's closed form.
  WindowGrid grid{2, 24, -3.0, 3.0};
  constexpr std::size_t kSteps = 400;
  constexpr int kPaths = 20000;
  WindowMinimumSums sums(grid, kSteps);
  std::vector<double> w(kSteps + 1);
  for (int p = 0; p < kPaths; ++p) {
    RandomStream rs(3, 4, 0, static_cast<std::uint64_t>(p));
    w[0] = 0.0;
    for (std::size_t j = 1; j <= kSteps; ++j) w[j] = w[j - 1] + rs.normal() / std::sqrt(400.0);
    sums.add_path(w, 1);
  }
  const std::vector<double> s = sums.sums();
  for (std::size_t k = 1; k <= grid.nz; ++k) {
    const double exact = slepian_unit_max_cdf(-grid.y(k, 1));
    const double sigma = std::sqrt(exact * (1 - exact) / kPaths) + 1e-4;
    EXPECT_NEAR(s[k - 1] / kPaths, exact, 4.5 * sigma) << "y = " << grid.y(k, 1);
  }
}

// The per-path contribution straight from its definition, every D looked at:
// the minimum over all j, the pairs (j, j + 1) with a member below
// minimum + reach and a pair product below cut / G in ascending j, and each
// row's product over the pairs whose first row (by a search) it reaches.
std::vector<double> plain_window_sums(const WindowGrid& grid, std::size_t g,
                                      const std::vector<std::vector<double>>& paths,
                                      std::size_t stride) {
  const std::size_t nz = grid.nz;
  const double cut = WindowMinimumSums::kBridgeCut;
  const auto gd = static_cast<double>(g);
  const double reach = std::sqrt(cut / gd);
  std::vector<double> out((grid.nf - 1) * nz, 0.0);
  std::vector<double> ones((grid.nf - 1) * (nz + 1), 0.0);
  for (const std::vector<double>& w : paths) {
    for (std::size_t i = 1; i < grid.nf; ++i) {
      const std::size_t width = i * (g / grid.nf);
      const auto d = [&](std::size_t j) { return w[stride * (j + width)] - w[stride * j]; };
      double lowest = d(0);
      for (std::size_t j = 1; j + width <= g; ++j) lowest = std::min(lowest, d(j));
      const double root_f = std::sqrt(static_cast<double>(i) / static_cast<double>(grid.nf));
      std::vector<double> y(nz);
      for (std::size_t k = 0; k < nz; ++k) y[k] = grid.y(k + 1, i) * root_f;
      const auto full = static_cast<std::size_t>(
          std::upper_bound(y.begin(), y.end(), lowest - reach) - y.begin());
      const auto open =
          static_cast<std::size_t>(std::lower_bound(y.begin(), y.end(), lowest) - y.begin());
      ones[(i - 1) * (nz + 1) + full] += 1.0;
      std::vector<double> product(open - full, 1.0);
      const double near = lowest + reach;
      for (std::size_t j = 0; j + 1 + width <= g; ++j) {
        const double a = d(j);
        const double b = d(j + 1);
        if (!((a < near || b < near) && (a - lowest) * (b - lowest) * gd < cut)) continue;
        const double mid = 0.5 * (a + b);
        const double half = 0.5 * (b - a);
        const double from = mid - std::sqrt(half * half + cut / gd);
        for (std::size_t k = full; k < open; ++k) {
          if (y[k] > from) product[k - full] *= 1.0 - std::exp(-(a - y[k]) * (b - y[k]) * gd);
        }
      }
      for (std::size_t k = full; k < open; ++k) out[(i - 1) * nz + k] += product[k - full];
    }
  }
  for (std::size_t i = 1; i < grid.nf; ++i) {
    double above = 0.0;
    for (std::size_t k = nz; k >= 1; --k) {
      above += ones[(i - 1) * (nz + 1) + k];
      out[(i - 1) * nz + (k - 1)] += above;
    }
  }
  return out;
}

TEST(BrownianWindows, BlockSearchGivesThePlainSumsBitForBit) {
  // G / nf sets the block of the bounds (25, 7, 1, 32, ...); widths of a
  // third of the path to nearly all of it; paths with drift and on a lattice
  // (ties everywhere, between D and between bounds); G and G/2 of one path.
  struct Case {
    std::size_t nf, g, stride;
    double drift, lattice;  // lattice > 0: steps of +-lattice
  };
  const Case cases[] = {{100, 20000, 1, 0.0, 0.0},   {100, 10000, 2, 0.0, 0.0},
                        {3, 21, 1, 0.0, 0.0},        {5, 185, 1, 2.0, 0.0},
                        {4, 4 * 64, 1, -1.5, 0.0},   {10, 2000, 2, 0.0, 0.0},
                        {6, 1200, 1, 0.0, 1.0 / 32}, {8, 800, 2, 0.5, 1.0 / 16}};
  for (const Case& c : cases) {
    const WindowGrid grid{c.nf, 400, -5.0, 5.0};
    const std::size_t steps = c.g * c.stride;
    std::vector<std::vector<double>> paths;
    for (std::uint64_t p = 0; p < 6; ++p) {
      RandomStream rs(11, 5, c.g, p);
      std::vector<double> w(steps + 1, 0.0);
      for (std::size_t j = 1; j <= steps; ++j) {
        const double x = c.lattice > 0 ? (rs.uniform() < 0.5 ? -c.lattice : c.lattice)
                                       : rs.normal() / std::sqrt(static_cast<double>(steps));
        w[j] = w[j - 1] + x + c.drift / static_cast<double>(steps);
      }
      paths.push_back(std::move(w));
    }
    WindowMinimumSums sums(grid, c.g);
    for (const auto& w : paths) sums.add_path(w, c.stride);
    const std::vector<double> fast = sums.sums();
    const std::vector<double> plain = plain_window_sums(grid, c.g, paths, c.stride);
    ASSERT_EQ(fast.size(), plain.size());
    std::size_t differ = 0;
    std::size_t bridged = 0;  // sums with a bridge product in them (not whole numbers)
    for (std::size_t v = 0; v < fast.size(); ++v) {
      differ += std::bit_cast<std::uint64_t>(fast[v]) != std::bit_cast<std::uint64_t>(plain[v]);
      bridged += plain[v] != std::floor(plain[v]);
    }
    EXPECT_EQ(differ, 0u) << "nf " << c.nf << " G " << c.g << " stride " << c.stride;
    EXPECT_GT(bridged, 0u) << "no bridge product: the case tests only the minima";
  }
}

TEST(BrownianWindows, BatchedPathIsTheStreamsPath) {
  // Odd G leaves the last pair's sine unused.
  for (const std::size_t g : {1u, 2u, 7u, 64u, 20000u}) {
    for (const std::uint64_t p : {0u, 1u, 987654321u}) {
      std::vector<double> w(g + 1, -1.0);
      draw_brownian_path(5, 9, 3, p, w);
      RandomStream rs(5, 9, 3, p);
      const double step = std::sqrt(1.0 / static_cast<double>(g));
      double sum = 0.0;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(w[0]), 0u);
      for (std::size_t j = 1; j <= g; ++j) {
        sum += step * rs.normal();
        ASSERT_EQ(std::bit_cast<std::uint64_t>(w[j]), std::bit_cast<std::uint64_t>(sum))
            << "G " << g << " path " << p << " step " << j;
      }
    }
  }
}

TEST(BrownianWindows, SlepianClosedFormAtTheAnchors) {
  // F_1(0) and F_1(1) of the unit window (Slepian 1961).
  EXPECT_NEAR(slepian_unit_max_cdf(0.0), 0.0908451, 5e-8);
  EXPECT_NEAR(slepian_unit_max_cdf(1.0), 0.4457304, 5e-8);
  EXPECT_NEAR(normal_upper_tail(1.0), 0.15865525393145707, 1e-16);
}

}  // namespace
}  // namespace gaplimit::tablegen

namespace gaplimit::tablegen {
namespace {

// A law with a closed-form quantile: C_m(x, mu) = plim (x / mu)^3.
double cubic_law(std::size_t m, double x, double mu) {
  return poisson_tail(mu, static_cast<std::int64_t>(m)) * std::pow(x / mu, 3.0);
}
double cubic_quantile(std::size_t m, double c, double mu) {
  return mu * std::cbrt(c / poisson_tail(mu, static_cast<std::int64_t>(m)));
}

TEST(IntervalFit, RefitKeepsTheInvariantsAndLowersTheRoutinesError) {
  IntervalTableContent t;
  t.levels = {0.01, 0.05, 0.1, 0.2, 0.4, 0.6, 0.8, 0.9, 0.95, 0.99};
  constexpr double kSteps = 10.0;
  for (int i = 0; i < 41; ++i) {
    const double mu = std::exp(i / kSteps);
    t.mugrid.push_back(rounded(mu, 5));
    t.nlev.emplace_back();
    t.xcl.emplace_back();
    for (std::size_t m = 0; m < 2; ++m) {
      std::vector<double> xs;
      for (const double c : t.levels) {
        if (c < poisson_tail(mu, static_cast<std::int64_t>(m))) {
          xs.push_back(rounded(cubic_quantile(m, c, mu), 5));
        }
      }
      t.nlev.back().push_back(static_cast<std::int64_t>(xs.size()));
      t.xcl.back().push_back(xs);
    }
  }
  // Between the grid points, where the routine interpolates in ln mu.
  const auto worst = [](const IntervalTableContent& table) {
    double w = 0.0;
    for (int i = 0; i < 40; ++i) {
      const double mu = std::exp((i + 0.37) / kSteps);
      for (std::size_t m = 0; m < 2; ++m) {
        const double plim = poisson_tail(mu, static_cast<std::int64_t>(m));
        for (double x = 0.01 * mu; x < mu; x += 0.01 * mu) {
          const double c = cubic_law(m, x, mu);
          if (c < 0.1) continue;
          w = std::max(w, std::abs(interpolate_interval_table(table, kSteps, m, x, mu, plim) - c));
        }
      }
    }
    return w;
  };
  const double before = worst(t);
  IntervalTableContent fitted = t;
  refit_interval_table(fitted, kSteps, false, 2, cubic_quantile);
  EXPECT_LT(worst(fitted), before);
  for (std::size_t i = 0; i < fitted.mugrid.size(); ++i) {
    for (std::size_t m = 0; m < 2; ++m) {
      const auto& xs = fitted.xcl[i][m];
      ASSERT_EQ(xs.size(), t.xcl[i][m].size());
      for (std::size_t k = 0; k < xs.size(); ++k) {
        EXPECT_LT(xs[k], fitted.mugrid[i]);
        if (k > 0) {
          EXPECT_GT(xs[k], xs[k - 1]);
        }
        EXPECT_EQ(xs[k], rounded(xs[k], 5));
      }
    }
  }
}

}  // namespace
}  // namespace gaplimit::tablegen
