#pragma once
// An upper bound of Cinf over the intervals of m events whose size lies in
// [lo, hi], from the table alone: the statistic of a large experiment then
// needs the exact gap and value only of the m whose bound beats the largest
// value found. See upper() for why the bound holds in floating point.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gaplimit/tables/asymptotic_table.h"

namespace gaplimit::tablegen {

class CinfBound {
 public:
  explicit CinfBound(const tables::AsymptoticTable& table);

  // What the bound of one size range [lo, hi] shares between the m.
  class Range {
   public:
    // A number no smaller than table.evaluate((m - f mu) / sqrt(mu f), f)
    // computed as the statistic computes it, for every f in [lo, hi] (m >= 0);
    // +infinity where it cannot tell.
    double upper(double m) const;
    // upper(m) into out[m - from] for m = from..to-1.
    void upper(std::size_t from, std::size_t to, double* out) const;

   private:
    friend class CinfBound;
    const CinfBound* table_ = nullptr;
    bool usable_ = false;
    double mu_ = 0.0;
    double hi_mu_ = 0.0;    // hi mu
    double root_hi_ = 0.0;  // sqrt(mu hi)
    double inverse_root_hi_ = 0.0;
    double inverse_root_lo_ = 0.0;  // 1 / sqrt(mu lo)
    double slope_ = 0.0;            // 1 - 0.3 L
    double offset_ = 0.0;           // -1.7 L
    bool raised_ = false;           // lo < 0.01: the value may be raised to a power
    std::int64_t i_lo_ = 0;         // the columns from i_lo to i_hi + 1
    std::int64_t i_hi_ = 0;
  };

  // The range of sizes [lo, hi] (0 < lo <= hi) at expectation mu > 0.
  Range range(double mu, double lo, double hi) const;

 private:
  std::int64_t nf_ = 0;
  std::int64_t nz_ = 0;
  double zlo_ = 0.0;
  double zhi_ = 0.0;
  double dz_ = 0.0;
  double inverse_dz_ = 0.0;
  bool usable_ = false;
  // tail_[(k - 1) * nf + i - 1]: the largest value of column i from row k on
  // (the columns of a row side by side, as one bound reads them).
  std::vector<double> tail_;
};

}  // namespace gaplimit::tablegen
