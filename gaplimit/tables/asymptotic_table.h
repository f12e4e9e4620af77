#pragma once
// The table of Cinf: confidence values ctab(k, i) at z = zlo + k dz,
// dz = (zhi - zlo)/nz, for k = 1..nz, and f = i/nf, i = 1..nf; z is
// (1 - 0.3 ln f) y - 1.7 ln f. Below f = 0.01 the value at 0.01 is raised to
// the power (1/f - 0.94)/(1/0.01 - 0.94). Storage: k fastest, indices from 1.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace gaplimit::tables {

inline constexpr std::string_view kYmintableFile = "ymintable.txt";

struct AsymptoticHeader {
  double zlo = 0.0;  // single precision, widened (as read)
  double zhi = 0.0;
  std::int64_t hdr3 = 0;  // not used
  std::int64_t nf = 0;
  std::int64_t nz = 0;
  std::int64_t hdr6 = 0;  // not used
};

class AsymptoticTable {
 public:
  static constexpr std::int64_t kMaxRows = 2000;
  static constexpr std::int64_t kMaxColumns = 100;
  static constexpr std::int64_t kMinRows = 3;
  static constexpr std::int64_t kMinColumns = 2;
  static constexpr double kF0 = 0.01;

  // From values: ctab has header.nz * header.nf entries, row fastest, used as
  // given (the loader rounds each through single precision). Throws
  // std::invalid_argument outside the capacities or when zhi <= zlo.
  AsymptoticTable(AsymptoticHeader header, const std::vector<double>& ctab);

  // Reads ymintable.txt; throws textio::InputError.
  static AsymptoticTable load(const std::filesystem::path& path);

  // Cinf(y, f) with status 0..5.
  double evaluate(double y, double f, std::int64_t& status) const;
  // The bilinear interpolation alone at table coordinate z and size fe
  // (0.01 <= fe <= 1 in use): column and row clamps as in evaluate, no range
  // tests, no power law.
  double interpolate(double z, double fe) const;
  // A value not above evaluate(y, f) for any y in [y_lo, y_hi] at this f, with
  // room for evaluate's rounding; NaN where it cannot say (f outside
  // 0.01..1, a y whose z leaves the rows interpolated between, a NaN value).
  double lower_bound(double y_lo, double y_hi, double f) const;

  const AsymptoticHeader& header() const { return header_; }
  std::int64_t nf() const { return header_.nf; }
  std::int64_t nz() const { return header_.nz; }
  double zlo() const { return header_.zlo; }
  double zhi() const { return header_.zhi; }
  double dz() const { return dz_; }
  double value(std::int64_t k, std::int64_t i) const {
    return ctab_[static_cast<std::size_t>((k - 1) + kMaxRows * (i - 1))];
  }

 private:
  AsymptoticTable() = default;

  AsymptoticHeader header_;
  double dz_ = 0.0;
  double fnf_ = 0.0;
  std::vector<double> ctab_ = std::vector<double>(kMaxRows * kMaxColumns);
};

}  // namespace gaplimit::tables
