/*
 * Computes a critical value for (cl, ifmin, mu) by linear interpolation in the confidence level
 * and in a mu coordinate. Depending on mu and the options, the values come from table 3, table 2,
 * table 1 or an asymptotic form in 1/sqrt(mu). Table 1 is loaded first because its level and
 * column counts fix the record shape of table 2. The level grids are checked against formulas,
 * since evaluate calculates its level index instead of searching for it. upper_bound repeats
 * evaluate's table 1 and asymptotic arithmetic for a range of mu, so the two must change together.
 */
#include "gaplimit/tables/critical_value_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "gaplimit/tables/indexing.h"
#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit::tables {

using textio::FixedWidthReader;
using textio::Layout;

// The grid has steps of 1/40, 1/20 and 1/10: record 1 is mu = 1.6, record 177 is 6 and record 297
// is 12. evaluate uses the inverse formulas, and neighbouring pieces agree at the joints, as 40 *
// 6 - 63 and 20 * 6 + 57 are both 177.
double CriticalValueData::table2_mu(std::int64_t c) {
  auto x = static_cast<double>(c);
  if (c <= 177) return (x + 63.0) / 40.0;
  if (c <= 297) return (x - 57.0) / 20.0;
  return (x - 177.0) / 10.0;
}

// Uniform steps of 0.0125 from mu = 1.6 at record 1; the inverse is x = 80 mu - 127 in evaluate.
double CriticalValueData::table3_mu(std::int64_t c) {
  return (static_cast<double>(c) + 127.0) / 80.0;
}

// Level 1 is 0.800 and level 40 is 0.995.
double CriticalValueData::level(std::int64_t k) {
  return 0.795 + 0.005 * static_cast<double>(k);
}

// Half the step of the other level grid: level 1 is 0.8 and level 80 is 0.9975.
double CriticalValueData::level3(std::int64_t k) {
  return 0.7975 + 0.0025 * static_cast<double>(k);
}

namespace {

// Half a unit of the last written decimal, and a little for binary rounding.
constexpr double kLevelTolerance = 0.5e-3 + 1e-12;   // F6.3
constexpr double kLevel3Tolerance = 0.5e-5 + 1e-12;  // F9.5

// These marks tell evaluate where to start its search of the mu grid. The divisions truncate: 41
// values give 20, 10 and 30. With the minimum of 4 values they are 2, 1 and 3, so none falls to 0,
// which is no valid index.
void finish_table1(CriticalValueData& d) {
  d.nmuhalf = d.nmu / 2;
  d.nmuquarter = d.nmuhalf / 2;
  d.nmuthreeq = (3 * d.nmu) / 4;
}

// The invariants that the index rules and the interpolation divisors rely on.
// Returns an empty string when the data hold them.
std::string check_ncl(std::int64_t ncl) {
  // Two levels are the least, because the interpolation always reads level k together with k + 1.
  if (ncl < 2 || ncl > CriticalValueData::kMaxLevels) {
    return "the number of CL levels must be 2 to 40, not " + std::to_string(ncl);
  }
  return {};
}

std::string check_nfmin(std::int64_t nfmin) {
  if (nfmin < 1 || nfmin > CriticalValueData::kMaxColumns) {
    return "the number of fmin columns must be 1 to 7, not " + std::to_string(nfmin);
  }
  return {};
}

// The allowance covers a level rounded to three decimals. A larger departure would make the
// computed index point at the wrong pair of levels.
std::string check_level(std::int64_t k, double value) {
  if (std::abs(value - CriticalValueData::level(k)) > kLevelTolerance) {
    return "CL level " + std::to_string(k) + " must be " +
           std::to_string(CriticalValueData::level(k)).substr(0, 5) +
           " (0.795 + 0.005 k), as the lookup presumes";
  }
  return {};
}

std::string check_level3(std::int64_t k, double value) {
  if (std::abs(value - CriticalValueData::level3(k)) > kLevel3Tolerance) {
    return "CL level " + std::to_string(k) + " must be " +
           std::to_string(CriticalValueData::level3(k)).substr(0, 6) +
           " (0.7975 + 0.0025 k), as the lookup presumes";
  }
  return {};
}

std::string check_mu(std::int64_t i, double mu, double previous) {
  // The log of each mu is taken, so zero and negative values cannot be stored; NaN fails this test
  // as well.
  if (!(mu > 0.0)) return "mu values must be positive";
  // Equal neighbours would make the difference of logs zero, and evaluate divides by it.
  if (i > 1 && !(mu > previous)) return "mu values must ascend";
  return {};
}

void read_cmaxf(CriticalValueData& d, const std::filesystem::path& path) {
  FixedWidthReader in = FixedWidthReader::open(path);
  std::vector<std::int64_t> counts = in.read_integers(Layout("2I4"), 2, "ncl, nfmin");
  // Both counts are checked before they serve as read sizes and array limits.
  if (std::string why = check_ncl(counts[0]); !why.empty()) throw in.refuse(0, why);
  if (std::string why = check_nfmin(counts[1]); !why.empty()) throw in.refuse(1, why);
  d.ncl = counts[0];
  d.nfmin = counts[1];
  const auto ncl = static_cast<std::size_t>(d.ncl);
  const auto nfmin = static_cast<std::size_t>(d.nfmin);

  // The levels and the fmin values share one record. At the largest permitted counts, 40 and 7, it
  // has 47 fields, as many as the layout describes.
  std::vector<double> line2 = in.read_reals(Layout("47F6.3"), ncl + nfmin, "cllev, fminval");
  for (std::size_t k = 0; k < ncl; ++k) {
    if (std::string why = check_level(static_cast<std::int64_t>(k + 1), line2[k]); !why.empty()) {
      throw in.refuse(k, why);
    }
    d.cllev[k] = line2[k];
  }
  for (std::size_t j = 0; j < nfmin; ++j) d.fminval[j] = line2[ncl + j];

  const Layout mu_line("F9.3");
  const Layout values("10F9.5");
  // evaluate takes a nonzero a(1, 1) as the sign that asymptotic coefficients exist. Clearing it
  // first keeps those of an earlier load from counting when the file brings none.
  d.asyma[0] = 0.0;
  d.nmu = 0;
  while (true) {
    // Counted before the record is known to exist, so on either way out of the loop nmu is one too
    // high; the decrement after the loop corrects that.
    ++d.nmu;
    if (in.at_end()) break;
    double mu = in.read_reals(mu_line, 1, "mu")[0];
    if (mu == 0.0) {
      // After 50 full records the terminating zero is entry 51, which has no slot in mugrid.
      if (d.nmu <= d.kMaxMu) d.mugrid[static_cast<std::size_t>(d.nmu - 1)] = 0.0;
      // An end of file inside the asymptotic record keeps what was read.
      std::vector<textio::Value> asym =
          in.read_partial(values, 2 * ncl * nfmin, "asymptotic record");
      for (std::size_t n = 0; n < asym.size(); ++n) {
        // Coefficients come as pairs a, b with the level running fastest. With 40 levels, n = 83
        // is pair 41, so k = 2 and j = 2, and the odd n makes it b(2, 2).
        auto pair = static_cast<std::int64_t>(n / 2);
        std::int64_t k = pair % d.ncl + 1;
        std::int64_t j = pair / d.ncl + 1;
        (n % 2 == 0 ? d.a(k, j) : d.b(k, j)) = asym[n].real;
      }
      break;
    }
    // Placed after the zero test so that 50 records followed by the terminator are accepted, and
    // before the first write to the arrays.
    if (d.nmu > d.kMaxMu) throw in.refuse(0, "more than 50 mu records");
    auto i = static_cast<std::size_t>(d.nmu - 1);
    if (std::string why = check_mu(d.nmu, mu, i > 0 ? d.mugrid[i - 1] : 0.0); !why.empty()) {
      throw in.refuse(0, why);
    }
    d.mugrid[i] = mu;
    d.logmu[i] = std::log(mu);
    for (std::int64_t j = 1; j <= d.nfmin; ++j) {
      std::vector<double> column =
          in.read_reals(values, ncl, "table1 values, fmin column " + std::to_string(j));
      for (std::int64_t k = 1; k <= d.ncl; ++k) {
        d.t1(k, j, d.nmu) = column[static_cast<std::size_t>(k - 1)];
      }
    }
  }
  --d.nmu;
  if (d.nmu < d.kMinMu) {
    throw in.refuse_line("the file holds " + std::to_string(d.nmu) +
                         " mu records; the table needs 4 to 50");
  }
  finish_table1(d);
}

// Relies on ncl and nfmin from read_cmaxf, which must have run on the same data.
void read_cmaxflow(CriticalValueData& d, const std::filesystem::path& path) {
  FixedWidthReader in = FixedWidthReader::open(path);
  const Layout mu_line("F9.3");
  const Layout values("10F9.5");
  const auto ncl = static_cast<std::size_t>(d.ncl);
  std::int64_t c = 0;
  while (!in.at_end()) {
    ++c;
    // The value is read only to move past its line; evaluate derives the record number from mu by
    // formula.
    in.read_reals(mu_line, 1, "mu of record " + std::to_string(c));  // the grid is fixed
    if (c > d.kTable2Records) throw in.refuse(0, "more than 730 records");
    for (std::int64_t j = 1; j <= d.nfmin; ++j) {
      std::vector<double> column = in.read_reals(
          values, ncl, "record " + std::to_string(c) + ", fmin column " + std::to_string(j));
      for (std::int64_t k = 1; k <= d.ncl; ++k) {
        d.t2(k, j, c) = column[static_cast<std::size_t>(k - 1)];
      }
    }
  }
  d.ntable2 = c;
  // evaluate reads records c and c + 1 without comparing them with ntable2, so a short table has
  // to be stopped here. Record 723 stands for mu = 54.6.
  if (c < d.kTable2MinRecords) {
    throw in.refuse_line("the file holds " + std::to_string(c) +
                         " records; the table needs 723 to 730");
  }
}

void read_cmaxflownew(CriticalValueData& d, const std::filesystem::path& path) {
  FixedWidthReader in = FixedWidthReader::open(path);
  const Layout values("10F9.5");
  // The levels come first in this file; after them each record is one mu followed by a value for
  // each level.
  std::vector<double> levels = in.read_reals(values, d.kLevels3, "cllev3");
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (std::string why = check_level3(static_cast<std::int64_t>(k + 1), levels[k]); !why.empty()) {
      throw in.refuse(k, why);
    }
    d.cllev3[k] = levels[k];
  }
  std::int64_t c = 0;
  while (true) {
    std::vector<textio::Value> record =
        in.read_partial(values, d.kLevels3 + 1, "record " + std::to_string(c + 1));
    // Nothing read means that the file ended between records, which is the normal end.
    if (record.empty()) break;
    if (c + 1 > d.kTable3Records) throw in.refuse(0, "more than 840 records");
    // A record cut short by the end of the file is stored as far as it goes
    // but not counted.
    std::int64_t rec = c + 1;
    d.mugrid3[static_cast<std::size_t>(rec - 1)] = record[0].real;
    // Field 0 is mu, so field n is the value of level n.
    for (std::size_t n = 1; n < record.size(); ++n) {
      d.t3(static_cast<std::int64_t>(n), rec) = record[n].real;
    }
    if (record.size() < static_cast<std::size_t>(d.kLevels3 + 1)) break;
    c = rec;
  }
  d.nmu3 = c;
  if (c < d.kTable3MinRecords) {
    throw in.refuse_line("the file holds " + std::to_string(c) +
                         " whole records; the table needs 834 to 840");
  }
}

// Record 2 is mu = 129/80 = 1.6125 and record 112 is 239/80 = 2.9875. The values read for level 1
// in this stretch are replaced by 0.8, the level itself.
void force_table3(CriticalValueData& d) {
  // CL level 1 for mu = 1.6125 to 2.9875.
  for (std::int64_t c = 2; c <= 112; ++c) d.t3(1, c) = 0.8;
}

void require(const std::string& why) {
  if (!why.empty()) throw std::invalid_argument("critical value tables: " + why);
}

}  // namespace

// Only the tables that the options switch on are checked beyond table 1. The logs and search marks
// are recomputed here, so the caller has to supply only the mu grid itself.
CriticalValueTables::CriticalValueTables(CriticalValueData data, CriticalValueOptions options)
    : data_(std::move(data)), options_(options) {
  CriticalValueData& d = data_;
  require(check_ncl(d.ncl));
  require(check_nfmin(d.nfmin));
  for (std::int64_t k = 1; k <= d.ncl; ++k)
    require(check_level(k, d.cllev[static_cast<std::size_t>(k - 1)]));
  // Must precede the loop, which indexes mugrid and logmu up to nmu.
  if (d.nmu < d.kMinMu || d.nmu > d.kMaxMu) require("table 1 needs 4 to 50 mu values");
  for (std::int64_t i = 1; i <= d.nmu; ++i) {
    auto n = static_cast<std::size_t>(i - 1);
    require(check_mu(i, d.mugrid[n], n > 0 ? d.mugrid[n - 1] : 0.0));
    d.logmu[n] = std::log(d.mugrid[n]);
  }
  finish_table1(d);
  if (options_.use_table2 && (d.ntable2 < d.kTable2MinRecords || d.ntable2 > d.kTable2Records)) {
    require("table 2 needs 723 to 730 records");
  }
  if (options_.use_table3) {
    if (d.nmu3 < d.kTable3MinRecords || d.nmu3 > d.kTable3Records) {
      require("table 3 needs 834 to 840 records");
    }
    for (std::int64_t k = 1; k <= d.kLevels3; ++k) {
      require(check_level3(k, d.cllev3[static_cast<std::size_t>(k - 1)]));
    }
  }
}

CriticalValueTables CriticalValueTables::load(const std::filesystem::path& dir,
                                              CriticalValueOptions options) {
  CriticalValueTables tables;
  tables.reload(dir, options);
  return tables;
}

// The data are filled in place, so after an exception the object holds whatever had been read up
// to then, under the new options.
void CriticalValueTables::reload(const std::filesystem::path& dir, CriticalValueOptions options) {
  options_ = options;
  read_cmaxf(data_, dir / kCMaxfFile);
  if (options_.use_table2) read_cmaxflow(data_, dir / kCMaxfLowFile);
  if (options_.use_table3) {
    read_cmaxflownew(data_, dir / kCMaxflowNewFile);
    // Has to follow the read, which would otherwise overwrite the forced values.
    force_table3(data_);
  }
}

// A bad ifmin or cl returns 0 with err set. A mu below the first record of table 2 or 3 also
// returns 0, but err stays none, so callers can tell the two apart. Any other result is at least
// cl.
double CriticalValueTables::evaluate(double cl, std::int64_t ifmin, double mu,
                                     CriticalValueError& err) const {
  const CriticalValueData& d = data_;
  err = CriticalValueError::none;
  if (ifmin < 1 || ifmin > d.nfmin) {
    err = CriticalValueError::ifmin;
    return 0.0;
  }
  double v = 0.0;
  if (options_.use_table3 && mu <= kMuCut3) {
    // For cl = 0.901 this is 400 * 0.1035 = 41.4, so k = 41 with level 0.9, and w = 0.001/0.0025 =
    // 0.4.
    std::int64_t k = truncate_index(400.0 * (cl - 0.7975));
    // At cl = 0.8 rounding can leave the product just under 1. Index 0 is therefore taken as 1,
    // and a cl slightly below 0.8 is extrapolated from levels 1 and 2 with a negative w.
    if (k == 0) k = 1;
    if (k < 1 || k > 79) {
      err = CriticalValueError::cl;
      return 0.0;
    }
    const double lk = d.cllev3[static_cast<std::size_t>(k - 1)];
    const double w = (cl - lk) / (d.cllev3[static_cast<std::size_t>(k)] - lk);
    const double x = 80.0 * mu - 127.0;
    // Record 1 is mu = 1.6; below it there is nothing to interpolate, and this return skips the
    // floor at cl.
    if (x < 1.0) return 0.0;
    const std::int64_t c = truncate_index(x);
    const double r = x - static_cast<double>(c);
    v = (1.0 - w) * ((1.0 - r) * d.t3(k, c) + r * d.t3(k, c + 1)) +
        w * ((1.0 - r) * d.t3(k + 1, c) + r * d.t3(k + 1, c + 1));
  } else {
    // The same rule on the wider level grid: cl = 0.912 gives 23.4, so k = 23 with level 0.91 and
    // w = 0.4.
    std::int64_t k = truncate_index(200.0 * (cl - 0.795));
    if (k == 0) k = 1;
    if (k < 1 || k >= d.ncl) {
      err = CriticalValueError::cl;
      return 0.0;
    }
    const bool table2 = options_.use_table2 && mu <= kMuCut;
    std::int64_t c = 0;
    double r = 0.0;
    double L = 0.0;
    auto grid = [&d](std::int64_t i) { return d.mugrid[static_cast<std::size_t>(i - 1)]; };
    auto logmu = [&d](std::int64_t i) { return d.logmu[static_cast<std::size_t>(i - 1)]; };
    if (table2) {
      double x;
      if (mu < 6.0) {
        x = 40.0 * mu - 63.0;
        if (x < 1.0) return 0.0;
      } else if (mu < 12.0) {
        // For mu = 8.02, x = 217.4, so c = 217, which is mu = 8, and r = 0.4 of the way to record
        // 218 at 8.05.
        x = 20.0 * mu + 57.0;
      } else {
        x = 10.0 * mu + 177.0;
      }
      c = truncate_index(x);
      r = x - static_cast<double>(c);
    } else {
      L = std::log(mu);
      std::int64_t s;
      // The quarter marks only shorten the linear search. A start above the first quarter is a
      // grid point already known to lie below mu, and otherwise the search starts at 2, so c - 1
      // is always a valid grid point.
      if (mu <= grid(d.nmuhalf)) {
        s = mu <= grid(d.nmuquarter) ? 2 : d.nmuquarter;
      } else {
        s = mu <= grid(d.nmuthreeq) ? d.nmuhalf : d.nmuthreeq;
      }
      for (std::int64_t i = s; i <= d.nmu; ++i) {
        if (grid(i) >= mu) {
          c = i;
          break;
        }
      }
      if (c == 0) {  // beyond the grid: hold the last tabulated mu
        c = d.nmu;
        L = logmu(d.nmu);
      }
    }
    const double lk = d.cllev[static_cast<std::size_t>(k - 1)];
    const double w = (cl - lk) / (d.cllev[static_cast<std::size_t>(k)] - lk);
    // Tested before table 2, so a mu past the end of table 1's grid takes this form even if a
    // table 2 record has been worked out above.
    if (mu > grid(d.nmu) && d.a(1, 1) != 0.0) {
      const double s2 = std::sqrt(mu);
      v = (1.0 - w) * (d.a(k, ifmin) + d.b(k, ifmin) / s2) +
          w * (d.a(k + 1, ifmin) + d.b(k + 1, ifmin) / s2);
    } else if (table2) {
      v = (1.0 - w) * ((1.0 - r) * d.t2(k, ifmin, c) + r * d.t2(k, ifmin, c + 1)) +
          w * ((1.0 - r) * d.t2(k + 1, ifmin, c) + r * d.t2(k + 1, ifmin, c + 1));
    } else {
      // Linear in ln mu between grid points c - 1 and c. Below the first grid point r is negative
      // and the first cell extrapolates; beyond the last one L was set so that r = 1.
      r = (L - logmu(c - 1)) / (logmu(c) - logmu(c - 1));
      v = (1.0 - w) * ((1.0 - r) * d.t1(k, ifmin, c - 1) + r * d.t1(k, ifmin, c)) +
          w * ((1.0 - r) * d.t1(k + 1, ifmin, c - 1) + r * d.t1(k + 1, ifmin, c));
    }
  }
  // Needs its own test because std::max(v, cl) returns its first argument when that is NaN.
  if (std::isnan(v)) return cl;
  return std::max(v, cl);
}

// Gives a value that evaluate does not exceed for this cl and ifmin at any mu from mu_lo to mu_hi,
// or NaN when the range does not allow such a statement.
double CriticalValueTables::upper_bound(double cl, std::int64_t ifmin, double mu_lo,
                                        double mu_hi) const {
  const CriticalValueData& d = data_;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Tables 2 and 3 are not bounded here.
  if (!(mu_lo > kMuCut && mu_lo > kMuCut3 && mu_lo <= mu_hi) || ifmin < 1 || ifmin > d.nfmin) {
    // The negated condition also catches NaN limits. Both cuts apply whether or not tables 2 and 3
    // are switched on.
    return kNaN;
  }
  // Level index and weight have to be formed exactly as in evaluate, or the bound would belong to
  // another pair of levels.
  std::int64_t k = truncate_index(200.0 * (cl - 0.795));
  if (k == 0) k = 1;
  if (k < 1 || k >= d.ncl || d.nmu < 2) return kNaN;
  const double lk = d.cllev[static_cast<std::size_t>(k - 1)];
  const double w = (cl - lk) / (d.cllev[static_cast<std::size_t>(k)] - lk);
  auto grid = [&d](std::int64_t i) { return d.mugrid[static_cast<std::size_t>(i - 1)]; };
  auto logmu = [&d](std::int64_t i) { return d.logmu[static_cast<std::size_t>(i - 1)]; };
  // Each form is linear in one quantity q (r in a grid cell, 1/sqrt(mu)
  // beyond the grid) with cl fixed, so over a range of q it lies below the
  // larger of its values at the range's ends.
  double top = -HUGE_VAL;
  double size = 0.0;
  // Reports NaN separately because std::max(top, v) would silently keep the old top.
  const auto take = [&](double v) {
    top = std::max(top, v);
    size = std::max(size, std::fabs(v));
    return !std::isnan(v);
  };
  const double end = grid(d.nmu);
  if (mu_lo > end && d.a(1, 1) != 0.0) {
    for (const double mu : {mu_lo, mu_hi}) {
      const double s2 = std::sqrt(mu);
      const double v = (1.0 - w) * (d.a(k, ifmin) + d.b(k, ifmin) / s2) +
                       w * (d.a(k + 1, ifmin) + d.b(k + 1, ifmin) / s2);
      if (!take(v)) return kNaN;
    }
  } else if (mu_hi <= end) {
    // The cell of mu is the first grid point at or above it from 2 on (the
    // search's start only skips points below mu): with an ascending grid, the
    // cells from mu_lo's to mu_hi's, and in each the part of the range inside.
    for (std::int64_t i = 2; i <= d.nmu; ++i) {
      if (!(grid(i) > grid(i - 1))) return kNaN;
    }
    // The loop stops within the grid because mu_lo <= mu_hi <= grid(nmu).
    std::int64_t c = 2;
    while (grid(c) < mu_lo) ++c;
    for (; c <= d.nmu; ++c) {
      // The first cell also takes the totals below the grid.
      const double a = c == 2 ? mu_lo : std::max(mu_lo, grid(c - 1));
      // Each cell contributes only its overlap with the range: for grid points 10, 20, 40 and mu
      // from 15 to 30 these are 15..20 and 20..30.
      const double b = std::min(mu_hi, grid(c));
      const double span = logmu(c) - logmu(c - 1);
      if (!(span > 0.0)) return kNaN;
      for (const double mu : {a, b}) {
        const double L = std::log(mu);
        // The log's rounding, and r's, widened far beyond.
        for (const double r :
             {(L - logmu(c - 1)) / span - 1e-12, (L - logmu(c - 1)) / span + 1e-12}) {
          const double v = (1.0 - w) * ((1.0 - r) * d.t1(k, ifmin, c - 1) + r * d.t1(k, ifmin, c)) +
                           w * ((1.0 - r) * d.t1(k + 1, ifmin, c - 1) + r * d.t1(k + 1, ifmin, c));
          if (!take(v)) return kNaN;
        }
      }
      if (grid(c) >= mu_hi) break;
    }
  } else {
    // Reached when the range straddles the end of the grid, or lies beyond it without asymptotic
    // coefficients.
    return kNaN;
  }
  // The floor at cl mirrors evaluate. The margin is added after it and scales with the largest
  // value seen, to cover rounding.
  return std::max(top, cl) + 1e-12 * (1.0 + size);
}

}  // namespace gaplimit::tables
