#pragma once
// Writers of small and full-size table files for the tests, and a temporary
// directory to hold them. The values come from functions the tests choose
// (constants, lines) so that the exact interpolated value is known.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gaplimit/tables/confidence_level_table.h"
#include "gaplimit/tables/critical_value_tables.h"
#include "gaplimit/tables/interval_statistic_table.h"
#include "tests/support/temp_dir.h"

namespace gaplimit::tables::testing {

// Fw.d with a written decimal point; a value that does not fit is a test bug.
inline std::string fixed(double v, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  std::string s(buf);
  if (static_cast<int>(s.size()) != w) throw std::logic_error("fixture value too wide: " + s);
  return s;
}

inline std::string integer(std::int64_t v, int w) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > w) throw std::logic_error("fixture integer too wide: " + s);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// One read of values, per_line to a line.
inline void put_values(std::string& out, const std::vector<double>& v, int w, int d,
                       std::size_t per_line) {
  for (std::size_t n = 0; n < v.size(); ++n) {
    out += fixed(v[n], w, d);
    if ((n + 1) % per_line == 0 || n + 1 == v.size()) out += '\n';
  }
}

using gaplimit::testing::TempDir;

// CMaxf.txt: ncl levels and nfmin columns, table 1 value(k, j, i) at mus[i-1],
// then (optionally) the 0 mu line and asymptotic_values values of the
// asymptotic record a(k, j), b(k, j).
struct CMaxfSpec {
  int ncl = 40;
  int nfmin = 7;
  std::vector<double> mus;
  std::function<double(int, int, int)> value;
  bool asymptotic = false;
  std::function<double(int, int)> a;
  std::function<double(int, int)> b;
  std::size_t asymptotic_values = static_cast<std::size_t>(-1);  // all
  std::function<double(int)> level = [](int k) { return CriticalValueData::level(k); };
};

inline std::string cmaxf_text(const CMaxfSpec& s) {
  std::string out = integer(s.ncl, 4) + integer(s.nfmin, 4) + "\n";
  std::vector<double> line2;
  for (int k = 1; k <= s.ncl; ++k) line2.push_back(s.level(k));
  for (int j = 1; j <= s.nfmin; ++j) line2.push_back(0.01 * (j - 1));
  put_values(out, line2, 6, 3, 47);
  for (std::size_t i = 1; i <= s.mus.size(); ++i) {
    out += fixed(s.mus[i - 1], 9, 3) + "\n";
    for (int j = 1; j <= s.nfmin; ++j) {
      std::vector<double> column;
      for (int k = 1; k <= s.ncl; ++k) column.push_back(s.value(k, j, static_cast<int>(i)));
      put_values(out, column, 9, 5, 10);
    }
  }
  if (s.asymptotic) {
    out += fixed(0.0, 9, 3) + "\n";
    std::vector<double> record;
    for (int j = 1; j <= s.nfmin; ++j) {
      for (int k = 1; k <= s.ncl; ++k) {
        record.push_back(s.a(k, j));
        record.push_back(s.b(k, j));
      }
    }
    if (s.asymptotic_values < record.size()) record.resize(s.asymptotic_values);
    put_values(out, record, 9, 5, 10);
  }
  return out;
}

// CMaxfLow.txt: records c = 1..records, value(k, j, c).
inline std::string cmaxflow_text(int ncl, int nfmin, int records,
                                 const std::function<double(int, int, int)>& value) {
  std::string out;
  for (int c = 1; c <= records; ++c) {
    out += fixed(CriticalValueData::table2_mu(c), 9, 3) + "\n";
    for (int j = 1; j <= nfmin; ++j) {
      std::vector<double> column;
      for (int k = 1; k <= ncl; ++k) column.push_back(value(k, j, c));
      put_values(out, column, 9, 5, 10);
    }
  }
  return out;
}

// CMaxflowNew.txt: the 80 levels, then records c = 1..records of value(k, c).
inline std::string cmaxflownew_text(
    int records, const std::function<double(int, int)>& value,
    const std::function<double(int)>& level = [](int k) { return CriticalValueData::level3(k); }) {
  std::string out;
  std::vector<double> levels;
  for (int k = 1; k <= 80; ++k) levels.push_back(level(k));
  put_values(out, levels, 9, 5, 10);
  for (int c = 1; c <= records; ++c) {
    std::vector<double> record{CriticalValueData::table3_mu(c)};
    for (int k = 1; k <= 80; ++k) record.push_back(value(k, c));
    put_values(out, record, 9, 5, 10);
  }
  return out;
}

// The head record shared by y_vs_CLf.txt and ymintable.txt.
inline std::string six_field_head(double r1, double r2, std::int64_t i3, std::int64_t nf,
                                  std::int64_t i5, std::int64_t i6) {
  return fixed(r1, 9, 5) + fixed(r2, 9, 5) + integer(i3, 5) + integer(nf, 5) + integer(i5, 5) +
         integer(i6, 9) + "\n";
}

// y_vs_CLf.txt: nf columns of z(k, i), k = 1..425.
inline std::string yvsclf_text(std::int64_t nf, const std::function<double(int, int)>& z) {
  std::string out = six_field_head(0.9, -1.5, 0, nf, 425, 0);
  for (int i = 1; i <= nf; ++i) {
    std::vector<double> column;
    for (int k = 1; k <= 425; ++k) column.push_back(z(k, i));
    put_values(out, column, 9, 5, 10);
  }
  return out;
}

// ymintable.txt: nf columns of nz values c(k, i).
inline std::string ymintable_text(double zlo, double zhi, std::int64_t nf, std::int64_t nz,
                                  const std::function<double(int, int)>& c) {
  std::string out = six_field_head(zlo, zhi, 0, nf, nz, 0);
  for (int i = 1; i <= nf; ++i) {
    std::vector<double> column;
    for (int k = 1; k <= nz; ++k) column.push_back(c(k, i));
    put_values(out, column, 9, 6, 10);
  }
  return out;
}

// A small confidence-level table: max_levels levels per m and mu, level k at
// 0.9 k / max_levels and at x = scale mu k / (max_levels + 1).
inline ConfidenceLevelData levels_data(const ConfidenceLevelParams& p, double scale = 1.0) {
  ConfidenceLevelData d(p);
  for (std::int64_t k = 1; k <= p.max_levels; ++k) {
    d.cllev[static_cast<std::size_t>(k - 1)] =
        0.9 * static_cast<double>(k) / static_cast<double>(p.max_levels);
  }
  for (std::int64_t i = 1; i <= p.nm; ++i) {
    const double mu = d.grid_mu(i);
    d.mugrid[static_cast<std::size_t>(i - 1)] = mu;
    for (std::int64_t m = 0; m <= p.mt; ++m) {
      d.count(m, i) = p.max_levels;
      for (std::int64_t k = 1; k <= p.max_levels; ++k) {
        d.x(m, k, i) = scale * mu * static_cast<double>(k) / static_cast<double>(p.max_levels + 1);
      }
    }
  }
  return d;
}

// CLtable.txt (coarse layout) or CLtableNew.txt (fine layout) from data.
inline std::string cltable_text(const ConfidenceLevelData& d) {
  const bool fine = d.params.mt == kFineParams.mt;
  std::string out;
  if (!fine) {
    std::vector<double> aux(70, 0.0);
    put_values(out, aux, 8, 4, 70);
    put_values(out, aux, 8, 4, 70);
    put_values(out, d.cllev, 8, 5, 22);
  } else {
    put_values(out, d.cllev, 9, 5, 10);
  }
  for (std::int64_t i = 1; i <= d.params.nm; ++i) {
    out += fixed(d.mugrid[static_cast<std::size_t>(i - 1)], 9, 5);
    for (std::int64_t m = 0; m <= d.params.mt; ++m) out += integer(d.count(m, i), fine ? 4 : 3);
    out += "\n";
    for (std::int64_t m = 0; m <= d.params.mt; ++m) {
      std::vector<double> x;
      for (std::int64_t k = 1; k <= d.count(m, i); ++k) x.push_back(d.x(m, k, i));
      if (!x.empty()) put_values(out, x, 9, 5, fine ? 10 : 22);
    }
  }
  return out;
}

}  // namespace gaplimit::tables::testing
