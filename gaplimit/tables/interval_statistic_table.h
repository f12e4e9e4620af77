#pragma once
// The table of y_vs_CLf: z at 425 confidence levels (0.800..0.974 by 0.001,
// 0.9750..0.9999 by 0.0001) and nf interval sizes f = i/nf, and its inverse
// map y = (z + 1.7 ln f)/(1 - 0.3 ln f). Storage: ztab(k, i), k fastest,
// indices from 1.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace gaplimit::tables {

inline constexpr std::string_view kYvsCLfFile = "y_vs_CLf.txt";

struct IntervalStatisticHeader {
  double hdr1 = 0.0;  // single precision, widened
  double hdr2 = 0.0;
  std::int64_t hdr3 = 0;
  std::int64_t nf = 0;
  std::int64_t hdr5 = 0;
  std::int64_t hdr6 = 0;
};

class IntervalStatisticTable {
 public:
  static constexpr std::int64_t kLevels = 425;
  static constexpr std::int64_t kMaxColumns = 100;
  static constexpr std::int64_t kMinColumns = 2;

  // cllev(k), k = 1..425: k * 0.001 + 0.799 up to k = 175, then k * 0.0001 + 0.9574.
  static double level(std::int64_t k);

  // From values: z has kLevels * header.nf entries, level fastest, used as
  // given (the loader rounds each through single precision). Throws
  // std::invalid_argument outside the capacities.
  IntervalStatisticTable(IntervalStatisticHeader header, const std::vector<double>& z);

  // Reads y_vs_CLf.txt; throws textio::InputError.
  static IntervalStatisticTable load(const std::filesystem::path& path);

  // y for (CL, f); status 0..6 as for y_vs_CLf, and -10 for statuses 3..6.
  double evaluate(double cl, double f, std::int64_t& status) const;

  const IntervalStatisticHeader& header() const { return header_; }
  std::int64_t nf() const { return header_.nf; }
  double z(std::int64_t k, std::int64_t i) const {
    return ztab_[static_cast<std::size_t>((k - 1) + kLevels * (i - 1))];
  }

 private:
  IntervalStatisticTable() = default;

  IntervalStatisticHeader header_;
  double fnf_ = 0.0;
  std::vector<double> ztab_ = std::vector<double>(kLevels * kMaxColumns);
  std::vector<double> cllev_ = std::vector<double>(kLevels);
};

}  // namespace gaplimit::tables
