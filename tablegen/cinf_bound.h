#pragma once
// An upper bound of Cinf over the intervals of m events whose size lies in
// [lo, hi], from the table alone: the statistic of a large experiment then
// needs the exact gap and value only of the m whose bound beats the largest
// value found. See upper() for why the bound holds in floating point.
#include <cstdint>
#include <vector>

#include "gaplimit/tables/asymptotic_table.h"

namespace gaplimit::tablegen {

class CinfBound {
 public:
  explicit CinfBound(const tables::AsymptoticTable& table);

  // A number no smaller than table.evaluate((m - f mu) / sqrt(mu f), f)
  // computed as the statistic computes it, for every f in [lo, hi]
  // (0 < lo <= hi, mu > 0, m >= 0); +infinity where it cannot tell.
  double upper(double m, double mu, double lo, double hi) const;

 private:
  std::int64_t nf_ = 0;
  std::int64_t nz_ = 0;
  double zlo_ = 0.0;
  double zhi_ = 0.0;
  double dz_ = 0.0;
  bool usable_ = false;
  // tail_[(i - 1) * nz + k - 1]: the largest value of column i from row k on.
  std::vector<double> tail_;
};

}  // namespace gaplimit::tablegen
