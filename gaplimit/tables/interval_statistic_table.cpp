/*
 * Turns a confidence level and an interval size into a deviation by interpolating z between levels
 * and sizes, then undoing the map from y to z. The public constructor and load fill the same
 * members, which evaluate only reads. Both check nf before storing any z, since it fixes how many
 * columns are used. Sizes below 0.01 are first moved to 0.01 or 0.1, and a formula through DGAUSN
 * answers where neither trial lands within the levels.
 */
#include "gaplimit/tables/interval_statistic_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "gaplimit/numerics/normal_distribution.h"
#include "gaplimit/tables/indexing.h"
#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit::tables {

namespace {

constexpr double kCtop = 0.9999;
constexpr double kCbot = 0.8;
constexpr double kF0 = 0.01;
constexpr double kF0a = 0.1;

std::string check_nf(std::int64_t nf) {
  if (nf < IntervalStatisticTable::kMinColumns || nf > IntervalStatisticTable::kMaxColumns) {
    return "nf must be 2 to 100, not " + std::to_string(nf);
  }
  return {};
}

}  // namespace

double IntervalStatisticTable::level(std::int64_t k) {
  auto x = static_cast<double>(k);
  return k <= 175 ? x * 0.001 + 0.799 : x * 0.0001 + 0.9574;
}

IntervalStatisticTable::IntervalStatisticTable(IntervalStatisticHeader header,
                                               const std::vector<double>& z)
    : header_(header) {
  if (std::string why = check_nf(header_.nf); !why.empty()) {
    throw std::invalid_argument("y_vs_CLf table: " + why);
  }
  // With nf already at most 100, an exact size match also keeps the copy inside ztab_; columns
  // beyond nf stay zero.
  if (z.size() != static_cast<std::size_t>(kLevels * header_.nf)) {
    throw std::invalid_argument("y_vs_CLf table: expected 425 * nf values");
  }
  std::copy(z.begin(), z.end(), ztab_.begin());
  fnf_ = static_cast<double>(header_.nf);
  for (std::int64_t k = 1; k <= kLevels; ++k) cllev_[static_cast<std::size_t>(k - 1)] = level(k);
}

IntervalStatisticTable IntervalStatisticTable::load(const std::filesystem::path& path) {
  textio::FixedWidthReader in = textio::FixedWidthReader::open(path);
  std::vector<textio::Value> head = in.read(textio::Layout("2F9.5,3I5,I9"), 6, "header");
  for (std::size_t n = 2; n < 6; ++n) {
    if (head[n].integer < std::numeric_limits<std::int32_t>::min() ||
        head[n].integer > std::numeric_limits<std::int32_t>::max()) {
      throw in.refuse(n, "integer beyond 32 bits");
    }
  }
  if (std::string why = check_nf(head[3].integer); !why.empty()) throw in.refuse(3, why);
  IntervalStatisticTable t;
  t.header_ = {static_cast<double>(head[0].single),
               static_cast<double>(head[1].single),
               head[2].integer,
               head[3].integer,
               head[4].integer,
               head[5].integer};
  t.fnf_ = static_cast<double>(t.header_.nf);
  const textio::Layout values("10F9.5");
  for (std::int64_t i = 1; i <= t.header_.nf; ++i) {
    std::vector<float> column = in.read_singles(values, kLevels, "z column " + std::to_string(i));
    for (std::size_t k = 0; k < column.size(); ++k) {
      t.ztab_[k + static_cast<std::size_t>(kLevels * (i - 1))] = static_cast<double>(column[k]);
    }
  }
  for (std::int64_t k = 1; k <= kLevels; ++k) t.cllev_[static_cast<std::size_t>(k - 1)] = level(k);
  return t;
}

double IntervalStatisticTable::evaluate(double cl, double f, std::int64_t& status) const {
  status = 0;
  // A NaN argument has no answer (it would otherwise index the table with an
  // undefined row).
  if (cl > kCtop || std::isnan(cl)) {
    status = 3;
    return -10.0;
  }
  if (f > 1.0 || std::isnan(f)) {
    status = 4;
    return -10.0;
  }
  double c;
  double g;
  if (f >= 0.01) {
    // The lower limit on CL applies only here: for smaller f, the moved level is tested instead.
    if (cl < kCbot) {
      status = 5;
      return -10.0;
    }
    c = cl;
    g = f;
  } else {
    // Move the interval to f0 (or f0a) keeping ln CL / (1/f - 0.94) fixed.
    status = 1;
    const double inv = reciprocal(f);
    c = std::pow(cl, (1.0 / kF0 - 0.94) / (inv - 0.94));
    g = kF0;
    // The exponent for 0.1 is smaller and brings c nearer 1. For CL = 0.5 and f = 0.005, c is
    // about 0.708 at 0.01, too low, but about 0.969 at 0.1.
    if (c < kCbot) {
      c = std::pow(cl, (1.0 / kF0a - 0.94) / (inv - 0.94));
      g = kF0a;
    }
    // Written as a negation so that a NaN c also takes this branch.
    if (!(c >= kCbot && c <= kCtop)) {
      status = 2;
      const double t = std::pow(cl, 0.051 / (inv - 0.946));
      if (std::isnan(t)) {
        status = 6;
        return -10.0;
      }
      const double y = -DGAUSN(t);
      // f = 0 ends here: its infinite reciprocal makes the exponent zero and t exactly 1.
      if (t <= 0.0 || t >= 1.0) {
        status = 6;
        return -10.0;
      }
      return y;
    }
  }
  std::int64_t i = truncate_index(fnf_ * g);
  if (i < 1) i = 1;
  // Column i + 1 must exist. At g = 1 this gives i = nf - 1 and s = 1, so the last column is used
  // in full.
  if (i > header_.nf - 1) i = header_.nf - 1;
  const double s = fnf_ * g - static_cast<double>(i);
  const std::int64_t k =
      c < 0.975 ? truncate_index(1000.0 * (c - 0.799)) : truncate_index(10000.0 * (c - 0.9574));
  const double lk = cllev_[static_cast<std::size_t>(k - 1)];
  // Divides by the stored spacing because the step changes at 0.975. For c = 0.9005, k is 101, its
  // level 0.900 and w about 0.5.
  const double w = (c - lk) / (cllev_[static_cast<std::size_t>(k)] - lk);
  const double zv = (1.0 - w) * ((1.0 - s) * z(k, i) + s * z(k, i + 1)) +
                    w * ((1.0 - s) * z(k + 1, i) + s * z(k + 1, i + 1));
  // Uses g, not f, because z was looked up at the moved size.
  const double lg = std::log(g);
  return (1.7 * lg + zv) / (1.0 - 0.3 * lg);
}

}  // namespace gaplimit::tables
