/*
 * Turns a pair (y, f) into a confidence value by bilinear interpolation in a grid of z and f. The
 * constructor and load apply the same header checks and both finish by setting dz_ and fnf_, the
 * scale factors that the lookups turn z and f into row and column coordinates with. evaluate
 * screens f and then z, and only then calls interpolate; lower_bound repeats the same row and
 * column arithmetic over a whole range of y, so a change to one has to be made in the other.
 */
#include "gaplimit/tables/asymptotic_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "gaplimit/tables/indexing.h"
#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit::tables {

namespace {

// An empty string means the value passed, which lets the constructor and the loader wrap the same
// text in different exceptions. Two columns are the least that interpolation between i and i + 1
// can work with.
std::string check_nf(std::int64_t nf) {
  if (nf < AsymptoticTable::kMinColumns || nf > AsymptoticTable::kMaxColumns) {
    return "nf must be 2 to 100, not " + std::to_string(nf);
  }
  return {};
}

// Three rows are the minimum because the row index is held within 2..nz - 1 and the row after it
// is read as well.
std::string check_nz(std::int64_t nz) {
  if (nz < AsymptoticTable::kMinRows || nz > AsymptoticTable::kMaxRows) {
    return "nz must be 3 to 2000, not " + std::to_string(nz);
  }
  return {};
}

// dz = (zhi - zlo)/nz divides the row coordinate.
std::string check_range(double zlo, double zhi) {
  // Written as a negation so that a NaN end is refused too. Equal ends would make dz zero, and the
  // lookups divide by it.
  if (!(zhi > zlo)) return "zhi must lie above zlo";
  return {};
}

}  // namespace

AsymptoticTable::AsymptoticTable(AsymptoticHeader header, const std::vector<double>& ctab)
    : header_(header) {
  // The header is checked before the sizes are multiplied and copied: within these limits nz * nf
  // stays small and each column fits its slot in ctab_.
  for (const std::string& why :
       {check_nf(header_.nf), check_nz(header_.nz), check_range(header_.zlo, header_.zhi)}) {
    if (!why.empty()) throw std::invalid_argument("ymintable: " + why);
  }
  if (ctab.size() != static_cast<std::size_t>(header_.nz * header_.nf)) {
    throw std::invalid_argument("ymintable: expected nz * nf values");
  }
  for (std::int64_t i = 1; i <= header_.nf; ++i) {
    // The input is packed with nz values per column, while the storage keeps columns kMaxRows
    // apart. With nz = 500, column 2 moves from offset 500 to offset 2000.
    std::copy_n(ctab.begin() + (i - 1) * header_.nz, header_.nz,
                ctab_.begin() + (i - 1) * kMaxRows);
  }
  dz_ = (header_.zhi - header_.zlo) / static_cast<double>(header_.nz);
  fnf_ = static_cast<double>(header_.nf);
}

AsymptoticTable AsymptoticTable::load(const std::filesystem::path& path) {
  textio::FixedWidthReader in = textio::FixedWidthReader::open(path);
  std::vector<textio::Value> head = in.read(textio::Layout("2F9.5,3I5,I9"), 6, "header");
  AsymptoticTable t;
  t.header_ = {static_cast<double>(head[0].single),
               static_cast<double>(head[1].single),
               head[2].integer,
               head[3].integer,
               head[4].integer,
               head[5].integer};
  // The number given to refuse is the field's position in the header record: 0 for zlo, 1 for zhi,
  // 3 for nf and 4 for nz.
  if (std::isinf(head[0].single)) throw in.refuse(0, "value out of single-precision range");
  if (std::isinf(head[1].single)) throw in.refuse(1, "value out of single-precision range");
  // nf and nz must pass before the column loop, which uses them as read sizes and storage indices.
  if (std::string why = check_nf(t.header_.nf); !why.empty()) throw in.refuse(3, why);
  if (std::string why = check_nz(t.header_.nz); !why.empty()) throw in.refuse(4, why);
  if (std::string why = check_range(t.header_.zlo, t.header_.zhi); !why.empty()) {
    throw in.refuse(1, why);
  }
  const textio::Layout values("10F9.6");
  const auto nz = static_cast<std::size_t>(t.header_.nz);
  for (std::int64_t i = 1; i <= t.header_.nf; ++i) {
    std::vector<float> column = in.read_singles(values, nz, "column " + std::to_string(i));
    for (std::size_t k = 0; k < nz; ++k) {
      t.ctab_[k + static_cast<std::size_t>(kMaxRows * (i - 1))] = static_cast<double>(column[k]);
    }
  }
  t.dz_ = (t.header_.zhi - t.header_.zlo) / static_cast<double>(t.header_.nz);
  t.fnf_ = static_cast<double>(t.header_.nf);
  return t;
}

double AsymptoticTable::interpolate(double z, double fe) const {
  // Column i stands for f = i/nf, so u is the column coordinate. With nf = 50, fe = 0.01 gives u =
  // 0.5, i is raised to 1 and wf = -0.5 extrapolates from columns 1 and 2; fe = 1 gives i = 49 and
  // wf = 1, which is column 50 itself.
  const double u = fnf_ * fe;
  std::int64_t i = truncate_index(u);
  if (i <= 0) i = 1;
  if (i > header_.nf - 1) i = header_.nf - 1;
  const double wf = u - static_cast<double>(i);
  const double v = (z - header_.zlo) / dz_;
  std::int64_t k = truncate_index(v);
  // Row 1 is never consulted: below row 2 the rows 2 and 3 extrapolate.
  if (k <= 1) k = 2;
  // At z = zhi, v is nz; k then drops to nz - 1 and wz = 1 selects the last row without reading
  // past it.
  if (k > header_.nz - 1) k = header_.nz - 1;
  const double wz = v - static_cast<double>(k);
  return (1.0 - wf) * (value(k + 1, i) * wz + value(k, i) * (1.0 - wz)) +
         wf * (value(k + 1, i + 1) * wz + value(k, i + 1) * (1.0 - wz));
}

double AsymptoticTable::evaluate(double y, double f, std::int64_t& status) const {
  status = 0;
  double fe = f;
  if (f > 1.0) {
    status = 4;
    return 1.0;
  }
  if (f < 1e-10) {
    status = 5;
    return 1.0;
  }
  if (f < 0.01) {
    // Status 1 also serves as the flag for the power law at the end. A z outside the table
    // replaces it with 2 or 3 and returns before that step.
    status = 1;
    fe = kF0;
  }
  const double L = std::log(fe);
  const double z = (1.0 - 0.3 * L) * y - 1.7 * L;
  if (z < header_.zlo) {
    status = 2;
    return 1.0;
  }
  if (z > header_.zhi) {
    status = 3;
    return 0.0;
  }
  double c = interpolate(z, fe);
  // The exponent is 1 at f = 0.01, so the two regimes join without a jump. For f = 0.005 it is
  // (200 - 0.94)/(100 - 0.94), about 2.01.
  if (status == 1) c = std::pow(c, (1.0 / f - 0.94) / (1.0 / kF0 - 0.94));
  return c;
}

double AsymptoticTable::lower_bound(double y_lo, double y_hi, double f) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The negated tests also turn NaN arguments away. An f under kF0 is refused because the bound
  // covers the plain interpolated value, not the power law.
  if (!(f >= kF0 && f <= 1.0) || !(y_lo <= y_hi)) return kNaN;
  // evaluate's z rises with y (1 - 0.3 L > 0 for f <= 1); its rounding is far
  // inside the widening.
  const double L = std::log(f);
  const auto z_of = [L](double y) { return (1.0 - 0.3 * L) * y - 1.7 * L; };
  const double widen = 1e-12 * (1.0 + std::fabs(z_of(y_lo)) + std::fabs(z_of(y_hi)));
  const double z_lo = z_of(y_lo) - widen;
  const double z_hi = z_of(y_hi) + widen;
  // Only rows interpolated between (row 2 up; z up to zhi), where the value
  // at v = (z - zlo) / dz is (1 - wz) P(k) + wz P(k + 1), k = trunc(v) (the
  // last row's k for v up to nz), wz = v - k in 0..1, and P(k) the row's
  // value at f: piecewise linear in v, its least value over [v_lo, v_hi] is
  // at an end or at a row in between.
  if (!(z_lo >= header_.zlo + 2.0 * dz_) || !(z_hi <= header_.zhi)) return kNaN;
  // The column choice must match interpolate's exactly. With f fixed, the two columns collapse
  // into one value per row, which is what row(k) returns.
  const double u = fnf_ * f;
  std::int64_t i = truncate_index(u);
  if (i <= 0) i = 1;
  if (i > header_.nf - 1) i = header_.nf - 1;
  const double wf = u - static_cast<double>(i);
  const auto row = [&](std::int64_t k) { return (1.0 - wf) * value(k, i) + wf * value(k, i + 1); };
  const auto at = [&](double v) {
    const std::int64_t k = std::clamp<std::int64_t>(truncate_index(v), 2, header_.nz - 1);
    const double wz = v - static_cast<double>(k);
    return (1.0 - wz) * row(k) + wz * row(k + 1);
  };
  const double v_lo = (z_lo - header_.zlo) / dz_;
  const double v_hi = (z_hi - header_.zlo) / dz_;
  double low = std::min(at(v_lo), at(v_hi));
  double size = 0.0;
  // The end rows are visited for their NaN test and their share of size, but only rows strictly
  // between them compete for the minimum, since an end row can lie outside the range. For v from
  // 4.3 to 6.8 the loop runs over 4..7 and compares rows 5 and 6.
  const std::int64_t k_lo = std::max<std::int64_t>(2, truncate_index(v_lo));
  const std::int64_t k_hi = std::min(header_.nz, truncate_index(v_hi) + 1);
  for (std::int64_t k = k_lo; k <= k_hi; ++k) {
    if (std::isnan(value(k, i)) || std::isnan(value(k, i + 1))) return kNaN;
    size = std::max({size, std::fabs(value(k, i)), std::fabs(value(k, i + 1))});
    if (k > k_lo && k < k_hi) low = std::min(low, row(k));
  }
  // The margin grows with the largest table entry touched, and the added 1 keeps it above zero
  // when the entries are all zero.
  return low - 1e-12 * (1.0 + size);
}

}  // namespace gaplimit::tables
