#pragma once
// A table of per-interval confidence levels: for m events, mu = mugrid(i) and
// level cllev(k), xcl(m, k, i) is the expected content x at which the level is
// reached. One class serves the coarse table (CLtable.txt: m = 0..50, 41 mu
// values e^((i-1)/10), up to 22 levels) and the fine one (CLtableNew.txt:
// m = 0..5, 51 mu values e^((i-1)/20), up to 44 levels, every value read
// through single precision).
//
// evaluate() is the procedure shared by ConfLev and ConfLevNew: linear
// interpolation of the x of each level in ln mu, then a parabola through three
// of the points (x, level), the last point being (mu, plim) with
// plim = GAMDIS(mu, m + 1). Storage: indices from 1 (m from 0), m fastest,
// then k, then i.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace gaplimit::tables {

inline constexpr std::string_view kCLtableFile = "CLtable.txt";
inline constexpr std::string_view kCLtableNewFile = "CLtableNew.txt";

struct ConfidenceLevelParams {
  std::int64_t mt;          // largest tabulated m
  std::int64_t nm;          // number of mu values
  double s;                 // grid steps per unit of ln mu
  std::int64_t max_levels;  // most levels per m and mu
};

inline constexpr ConfidenceLevelParams kCoarseParams{50, 41, 10.0, 22};
inline constexpr ConfidenceLevelParams kFineParams{5, 51, 20.0, 44};

// The content of a table, built in memory or read from a file.
struct ConfidenceLevelData {
  explicit ConfidenceLevelData(ConfidenceLevelParams p);

  ConfidenceLevelParams params;
  std::vector<double> cllev;       // max_levels
  std::vector<double> mugrid;      // nm
  std::vector<double> xcl;         // (mt + 1) * max_levels * nm
  std::vector<std::int64_t> nlev;  // (mt + 1) * nm
  std::vector<double> aux1;        // CLtable.txt only: its two 70-value records
  std::vector<double> aux2;

  double& x(std::int64_t m, std::int64_t k, std::int64_t i) { return xcl[index(m, k, i)]; }
  double x(std::int64_t m, std::int64_t k, std::int64_t i) const { return xcl[index(m, k, i)]; }
  std::int64_t& count(std::int64_t m, std::int64_t i) {
    return nlev[static_cast<std::size_t>(m + (params.mt + 1) * (i - 1))];
  }
  std::int64_t count(std::int64_t m, std::int64_t i) const {
    return nlev[static_cast<std::size_t>(m + (params.mt + 1) * (i - 1))];
  }
  // The grid the index rule presumes: e^((i-1)/s).
  double grid_mu(std::int64_t i) const;

 private:
  std::size_t index(std::int64_t m, std::int64_t k, std::int64_t i) const {
    return static_cast<std::size_t>(m + (params.mt + 1) * ((k - 1) + params.max_levels * (i - 1)));
  }
};

// The last steps of the evaluation on a point list: xp[0..n-1] the levels' x
// at this mu (ascending), cp their levels, and the end point (xp[n], cp[n]) =
// (mu, plim). Linear below the first point, otherwise the parabola through the
// window of three points nearest x; the result is clamped to 0..plim. n >= 2.
double interpolate_points(std::span<const double> xp, std::span<const double> cp, double x,
                          double plim);

// The most points of a point list: 44 levels and (mu, plim).
inline constexpr std::size_t kMaxConfidencePoints = 45;

// What the evaluation decides from (m, mu) alone.
struct ConfidenceStage {
  enum class Kind { invalid, bound, fallback, points } kind = Kind::invalid;
  std::int64_t i = 0;  // grid index below mu
  std::int64_t n = 0;  // levels at both grid points
  double L = 0.0;      // ln mu
};

// Everything of one (m, mu) that the evaluation needs besides x, for many x
// at that (m, mu): ConfidenceLevelTable::evaluate(prepared, x, status) is
// bit-identical to evaluate(m, x, mu, plim, status).
struct PreparedConfidence {
  ConfidenceStage stage;
  double mu = 0.0;
  double plim = 0.0;
  double fallback = 0.0;
  std::size_t points = 0;
  std::array<double, kMaxConfidencePoints> xp{};
  std::array<double, kMaxConfidencePoints> cp{};
};

class ConfidenceLevelTable {
 public:
  // From values, used as given. Throws std::invalid_argument when a count is
  // outside 0..max_levels, an x does not increase with the level or is not
  // below its mu, or the mu grid departs from e^((i-1)/s) by more than the
  // rounding of five decimals.
  explicit ConfidenceLevelTable(ConfidenceLevelData data);

  // CLtable.txt and CLtableNew.txt layouts; throw textio::InputError.
  static ConfidenceLevelTable load_coarse(const std::filesystem::path& path);
  static ConfidenceLevelTable load_fine(const std::filesystem::path& path);

  // The confidence level and status (0, 1, 2) for m events, expected content
  // x and total expectation mu; GAMDIS is called as needed.
  double evaluate(std::int64_t m, double x, double mu, std::int64_t& status) const;
  // The same with plim = GAMDIS(mu, m + 1) supplied by the caller (who must
  // pass exactly that value); bit-identical to the form above.
  double evaluate(std::int64_t m, double x, double mu, double plim, std::int64_t& status) const;
  // The part of (m, mu), with plim = GAMDIS(mu, m + 1), and the evaluation at x from it.
  PreparedConfidence prepare(std::int64_t m, double mu, double plim) const;
  static double evaluate(const PreparedConfidence& prepared, double x, std::int64_t& status);

  const ConfidenceLevelData& data() const { return data_; }
  const ConfidenceLevelParams& params() const { return data_.params; }
  double logmu(std::int64_t i) const { return logmu_[static_cast<std::size_t>(i - 1)]; }

 private:
  template <class Plim>
  double evaluate_with(std::int64_t m, double x, double mu, std::int64_t& status,
                       const Plim& plim_of) const;
  ConfidenceStage stage(std::int64_t m, double mu) const;
  // E8's point list at plim into xp, cp; returns its length.
  std::size_t fill_points(std::int64_t m, const ConfidenceStage& stage, double mu, double plim,
                          std::span<double> xp, std::span<double> cp) const;

  ConfidenceLevelData data_;
  std::vector<double> logmu_;
};

}  // namespace gaplimit::tables
