#pragma once
// A set of the seven table files, written in their layouts into a directory,
// whose values make the limits known in closed form:
//
// - every critical value is `cmax` (so CMaxinf gives max(cmax, CL), and 0
//   below mu = 1.6);
// - both confidence-level tables hold two levels (0.001 and 0.002) per m and
//   mu, at x = mu/2 and x = 0.998 mu. An interval with f(m) < 0.998 then gets
//   a value of at most 0.002 (the parabola through these two points and
//   (mu, plim) dips below them), and the whole range (f = 1) gets the Poisson
//   bound GAMDIS(mu, m + 1). For up to 40 events of which no N - 1 span 0.998
//   the limit is the classical Poisson upper limit, GAMDIS(mu, N + 1) = cmax;
//   where the first interval with f(m) = 1 holds m < N events (a position at
//   0 or 1), it is the Poisson limit for m;
// - the asymptotic table is the constant `cinf` (above mu = 54.5 fup is
//   cinf - cmax, positive for the defaults);
// - the y_vs_CLf table is the constant z0, so that y(f) = (z0 + 1.7 ln f) /
//   (1 - 0.3 ln f) and the background-free iteration converges in its second
//   pass to min over m of s(m, y(f(m))) / f(m), with (s - m)/sqrt(s) = y.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace gaplimit::testing {

struct FixtureValues {
  double cmax = 0.9;
  double cinf = 0.95;
  double z0 = 10.0;
};

namespace fixture_detail {

inline std::string fixed(double v, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  if (static_cast<int>(std::string(buf).size()) != w) {
    throw std::logic_error(std::string("fixture value too wide: ") + buf);
  }
  return buf;
}

inline std::string integer(std::int64_t v, int w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*lld", w, static_cast<long long>(v));
  return buf;
}

// One read of values in fields Fw.d, per_line to a line.
inline void put(std::string& out, const std::vector<double>& v, int w, int d,
                std::size_t per_line) {
  for (std::size_t n = 0; n < v.size(); ++n) {
    out += fixed(v[n], w, d);
    if ((n + 1) % per_line == 0 || n + 1 == v.size()) out += '\n';
  }
}

inline void save(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline double table2_mu(std::int64_t c) {
  const auto x = static_cast<double>(c);
  if (c <= 177) return (x + 63) / 40;
  if (c <= 297) return (x - 57) / 20;
  return (x - 177) / 10;
}

// A confidence-level table with levels 0.001, 0.002 (then filler levels) and
// two tabulated levels per m and mu.
inline void put_levels_block(std::string& out, double mu, std::int64_t mt, int count_width,
                             std::size_t per_line) {
  out += fixed(mu, 9, 5);
  for (std::int64_t m = 0; m <= mt; ++m) out += integer(2, count_width);
  out += '\n';
  for (std::int64_t m = 0; m <= mt; ++m) put(out, {mu / 2, 0.998 * mu}, 9, 5, per_line);
}

inline std::vector<double> levels(std::size_t count) {
  std::vector<double> v(count);
  for (std::size_t k = 0; k < count; ++k) v[k] = 0.001 * static_cast<double>(k + 1);
  return v;
}

}  // namespace fixture_detail

// 0, n uniform positions in ascending order, 1: the events of a case drawn
// with seed.
inline std::vector<double> sorted_uniform(std::int64_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> p(static_cast<std::size_t>(n + 2));
  for (double& x : p) x = u(rng);
  std::sort(p.begin(), p.end());
  p.front() = 0;
  p.back() = 1;
  return p;
}

inline void write_fixture_tables(const std::filesystem::path& dir, const FixtureValues& v = {}) {
  using namespace fixture_detail;
  const std::vector<double> column(40, v.cmax);

  std::string cmaxf = integer(40, 4) + integer(7, 4) + "\n";
  for (int k = 1; k <= 40; ++k) cmaxf += fixed(0.795 + 0.005 * k, 6, 3);
  for (const double f : {0.0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5}) cmaxf += fixed(f, 6, 3);
  cmaxf += '\n';
  for (const double mu : {50.0, 100.0, 500.0, 2000.0}) {
    cmaxf += fixed(mu, 9, 3) + "\n";
    for (int j = 0; j < 7; ++j) put(cmaxf, column, 9, 5, 10);
  }
  save(dir / "CMaxf.txt", cmaxf);

  std::string low;
  for (std::int64_t c = 1; c <= 730; ++c) {
    low += fixed(table2_mu(c), 9, 3) + "\n";
    for (int j = 0; j < 7; ++j) put(low, column, 9, 5, 10);
  }
  save(dir / "CMaxfLow.txt", low);

  std::string fine_cmax;
  std::vector<double> levels3(80);
  for (std::size_t k = 0; k < 80; ++k) levels3[k] = 0.7975 + 0.0025 * static_cast<double>(k + 1);
  put(fine_cmax, levels3, 9, 5, 10);
  for (std::int64_t c = 1; c <= 840; ++c) {
    std::vector<double> record(81, v.cmax);
    record[0] = (static_cast<double>(c) + 127) / 80;
    put(fine_cmax, record, 9, 5, 10);
  }
  save(dir / "CMaxflowNew.txt", fine_cmax);

  std::string yclf = fixed(0, 9, 5) + fixed(0, 9, 5) + integer(0, 5) + integer(100, 5) +
                     integer(0, 5) + integer(0, 9) + "\n";
  for (int i = 0; i < 100; ++i) put(yclf, std::vector<double>(425, v.z0), 9, 5, 10);
  save(dir / "y_vs_CLf.txt", yclf);

  std::string coarse;
  put(coarse, std::vector<double>(70, 0.0), 8, 4, 70);
  put(coarse, std::vector<double>(70, 0.0), 8, 4, 70);
  put(coarse, levels(22), 8, 5, 22);
  for (int i = 1; i <= 41; ++i) {
    put_levels_block(coarse, std::round(std::exp((i - 1) / 10.0) * 1e5) / 1e5, 50, 3, 22);
  }
  save(dir / "CLtable.txt", coarse);

  std::string fine;
  put(fine, levels(44), 9, 5, 10);
  for (int i = 1; i <= 51; ++i) {
    put_levels_block(fine, std::round(std::exp((i - 1) / 20.0) * 1e5) / 1e5, 5, 4, 10);
  }
  save(dir / "CLtableNew.txt", fine);

  constexpr int kRows = 10;
  std::string ymin = fixed(-999, 9, 3) + fixed(999, 9, 3) + integer(0, 5) + integer(100, 5) +
                     integer(kRows, 5) + integer(0, 9) + "\n";
  for (int i = 0; i < 100; ++i) put(ymin, std::vector<double>(kRows, v.cinf), 9, 6, 10);
  save(dir / "ymintable.txt", ymin);
}

}  // namespace gaplimit::testing
