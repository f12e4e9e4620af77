#pragma once
// Accuracy budgets of the numerical routines, in one place, and the reader of
// the reference files that tools/reference/numerics_reference.py writes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gaplimit::test {

namespace budget {
// DFREQ: relative on [-10, 0], relative on [-37, -10), absolute for x > 0.
inline constexpr double kDfreqRelNear = 2e-14;
inline constexpr double kDfreqRelTail = 3e-13;
inline constexpr double kDfreqAbsUpper = 1e-15;
// Neighbouring approximations of DFREQ at a branch limit, relative.
inline constexpr double kDfreqBranchJump = 3e-15;
// DGAUSN round trip |DFREQ(DGAUSN(p)) - p|: absolute on [1e-4, 1 - 1e-4],
// relative from 1e-300 to 1e-4.
inline constexpr double kDgausnRoundTripAbs = 1e-15;
inline constexpr double kDgausnRoundTripRel = 4e-13;
// DGAUSN at its quoted quantiles, absolute.
inline constexpr double kDgausnQuoted = 1e-15;
// ALGAMA: relative where |ln Gamma| > 1, absolute elsewhere.
inline constexpr double kAlgama = 2e-14;
// GAMMA: relative on (0, 170].
inline constexpr double kGamma = 2.5e-15;
// GAMDIS: absolute; against 1 - exp(-x) at a = 1. The series stop at a term of
// 1e-5 relative, so near a = x the truncation error grows like 1.2e-6 sqrt(a):
// 1e-5 holds up to a of about 150, the large budget up to the convergence limit.
inline constexpr double kGamdis = 1e-5;
inline constexpr double kGamdisLarge = 1e-4;
inline constexpr double kGamdisExponential = 4e-7;
}  // namespace budget

// One reference row: the inputs, then the reference value.
struct RefRow {
  std::vector<double> in;
  double value;
};

inline std::vector<RefRow> read_reference(const std::string& name) {
  const std::string path = std::string(GAPLIMIT_TEST_DIR) + "/reference/" + name;
  std::ifstream file(path);
  std::vector<RefRow> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<double> values;
    std::string token;
    while (fields >> token) values.push_back(std::strtod(token.c_str(), nullptr));
    if (values.size() < 2) continue;
    const double value = values.back();
    values.pop_back();
    rows.push_back({values, value});
  }
  return rows;
}

// Largest error seen over a set of cases, with the input that gave it.
struct WorstError {
  explicit WorstError(const char* what) : label(what) {}
  const char* label;
  double error = 0.0;
  std::vector<double> input;
  double got = 0.0;
  double want = 0.0;

  void add(double err, const std::vector<double>& in, double g, double w) {
    if (!(err <= error)) {
      error = err;
      input = in;
      got = g;
      want = w;
    }
  }
  std::string describe() const {
    std::ostringstream out;
    out.precision(17);
    out << label << ": worst " << error << " at";
    for (double v : input) out << ' ' << v;
    out << " (got " << got << ", reference " << want << ")";
    return out.str();
  }
  // Printed so that the figures show in every run's log.
  void report() const { std::printf("[ accuracy ] %s\n", describe().c_str()); }
};

}  // namespace gaplimit::test
