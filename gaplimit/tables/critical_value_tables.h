#pragma once
// The three tables of the critical value CMax and their evaluation: table 1
// (CMaxf.txt, its own mu grid, with an optional asymptotic form a + b/sqrt(mu)
// beyond it), table 2 (CMaxfLow.txt, a fixed three-piece grid 1.6..55.3) and
// table 3 (CMaxflowNew.txt, mu = (c + 127)/80, 80 levels, one column for
// every Ifmin).
//
// Storage mirrors the process-wide block: fixed capacities, indices from 1,
// first index fastest. A reload overwrites the storage only as far as the new
// files reach, as the block does.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace gaplimit::tables {

inline constexpr std::string_view kCMaxfFile = "CMaxf.txt";
inline constexpr std::string_view kCMaxfLowFile = "CMaxfLow.txt";
inline constexpr std::string_view kCMaxflowNewFile = "CMaxflowNew.txt";

struct CriticalValueData {
  static constexpr std::int64_t kMaxLevels = 40;
  static constexpr std::int64_t kMaxColumns = 7;
  static constexpr std::int64_t kMaxMu = 50;
  static constexpr std::int64_t kMinMu = 4;
  static constexpr std::int64_t kTable2Records = 730;
  static constexpr std::int64_t kTable2MinRecords = 723;  // the lookups reach record 723
  static constexpr std::int64_t kLevels3 = 80;
  static constexpr std::int64_t kTable3Records = 840;
  static constexpr std::int64_t kTable3MinRecords = 834;  // the lookups reach record 834

  // cmaxinfcom, in its order.
  std::int64_t ncl = 0;
  std::int64_t nfmin = 0;
  std::array<double, kMaxLevels> cllev{};
  std::array<double, kMaxColumns> fminval{};
  std::array<double, kMaxMu> mugrid{};
  std::vector<double> table1 = std::vector<double>(kMaxLevels * kMaxColumns * kMaxMu);
  std::int64_t nmu = 0;
  std::int64_t nmuhalf = 0;
  std::int64_t nmuquarter = 0;
  std::int64_t nmuthreeq = 0;
  std::array<double, kMaxMu> logmu{};
  std::vector<double> asyma = std::vector<double>(kMaxLevels * kMaxColumns);
  std::vector<double> asymb = std::vector<double>(kMaxLevels * kMaxColumns);
  std::array<double, kLevels3> cllev3{};
  std::int64_t nmu3 = 0;
  std::vector<double> mugrid3 = std::vector<double>(kTable3Records);
  std::vector<double> table3 = std::vector<double>(kLevels3 * kTable3Records);
  // Routine-local in the interface, kept here with the rest of the data.
  std::vector<double> table2 = std::vector<double>(kMaxLevels * kMaxColumns * kTable2Records);
  std::int64_t ntable2 = 0;  // records read from CMaxfLow.txt

  // Element access with the tables' own 1-based indices.
  double& t1(std::int64_t k, std::int64_t j, std::int64_t i) {
    return table1[static_cast<std::size_t>((k - 1) +
                                           kMaxLevels * ((j - 1) + kMaxColumns * (i - 1)))];
  }
  double t1(std::int64_t k, std::int64_t j, std::int64_t i) const {
    return table1[static_cast<std::size_t>((k - 1) +
                                           kMaxLevels * ((j - 1) + kMaxColumns * (i - 1)))];
  }
  double& t2(std::int64_t k, std::int64_t j, std::int64_t c) {
    return table2[static_cast<std::size_t>((k - 1) +
                                           kMaxLevels * ((j - 1) + kMaxColumns * (c - 1)))];
  }
  double t2(std::int64_t k, std::int64_t j, std::int64_t c) const {
    return table2[static_cast<std::size_t>((k - 1) +
                                           kMaxLevels * ((j - 1) + kMaxColumns * (c - 1)))];
  }
  double& t3(std::int64_t k, std::int64_t c) {
    return table3[static_cast<std::size_t>((k - 1) + kLevels3 * (c - 1))];
  }
  double t3(std::int64_t k, std::int64_t c) const {
    return table3[static_cast<std::size_t>((k - 1) + kLevels3 * (c - 1))];
  }
  double& a(std::int64_t k, std::int64_t j) {
    return asyma[static_cast<std::size_t>((k - 1) + kMaxLevels * (j - 1))];
  }
  double a(std::int64_t k, std::int64_t j) const {
    return asyma[static_cast<std::size_t>((k - 1) + kMaxLevels * (j - 1))];
  }
  double& b(std::int64_t k, std::int64_t j) {
    return asymb[static_cast<std::size_t>((k - 1) + kMaxLevels * (j - 1))];
  }
  double b(std::int64_t k, std::int64_t j) const {
    return asymb[static_cast<std::size_t>((k - 1) + kMaxLevels * (j - 1))];
  }

  // Fixed mu grids of tables 2 and 3 (record c = 1..730, 1..840).
  static double table2_mu(std::int64_t c);
  static double table3_mu(std::int64_t c);
  // The levels that the index rules presume: 0.795 + 0.005 k and 0.7975 + 0.0025 k.
  static double level(std::int64_t k);
  static double level3(std::int64_t k);
};

enum class CriticalValueError {
  none,
  ifmin,  // Ifmin outside 1..nfmin
  cl      // CL outside the levels of the table in use
};

struct CriticalValueOptions {
  bool use_table2 = true;  // never changed by the program
  bool use_table3 = true;  // UseNewCMax
};

class CriticalValueTables {
 public:
  static constexpr double kMuCut = 54.5;   // largest mu answered by table 2
  static constexpr double kMuCut3 = 12.0;  // largest mu answered by table 3

  // Empty storage (all zero), as before the first load.
  CriticalValueTables() = default;
  // From values built in memory. Derived members (logmu, nmuhalf, nmuquarter,
  // nmuthreeq) are computed here; table3(1, c) is not forced. Throws
  // std::invalid_argument when the data break the capacities or invariants
  // that the loader enforces.
  CriticalValueTables(CriticalValueData data, CriticalValueOptions options);

  // Loads CMaxf.txt, CMaxfLow.txt (if use_table2) and CMaxflowNew.txt (if
  // use_table3) from dir; "" means the working directory. Throws
  // textio::InputError.
  static CriticalValueTables load(const std::filesystem::path& dir,
                                  CriticalValueOptions options = {});
  // Reads the files again into this storage, as the reload after UseNewCMax.
  void reload(const std::filesystem::path& dir, CriticalValueOptions options);

  // CMax for (CL, Ifmin, mu). On an Ifmin or CL failure err says which and
  // the value is 0; otherwise err is none. mu below 1.6 gives 0.
  double evaluate(double cl, std::int64_t ifmin, double mu, CriticalValueError& err) const;
  // A value not below evaluate(cl, ifmin, mu) for any mu in [mu_lo, mu_hi],
  // with room for its rounding, where table 1 or its asymptotic form answers
  // the whole range without an error; NaN elsewhere.
  double upper_bound(double cl, std::int64_t ifmin, double mu_lo, double mu_hi) const;

  const CriticalValueData& data() const { return data_; }
  const CriticalValueOptions& options() const { return options_; }

 private:
  CriticalValueData data_;
  CriticalValueOptions options_;
};

}  // namespace gaplimit::tables
