#pragma once
// The three file layouts that CMaxinf reads, written from plain values:
//
//   CMaxf.txt        ncl, nfmin (2I4); levels and fmin values (F6.3, 47 to a
//                    line); per mu record a mu line (F9.3) and one block per
//                    column of ncl values (F9.5, 10 to a line); then a 0 mu line
//                    and the pairs a, b of a + b/sqrt(mu) by column and level.
//   CMaxfLow.txt     per record a mu line (F9.3, not read by the routine) and
//                    the column blocks as above.
//   CMaxflowNew.txt  the 80 levels (F9.5, 10 to a line); per record mu and its
//                    80 values in one read (F9.5, 10 to a line).
//
// Critical values are rounded up to their five decimals: an experiment
// excludes mu when its statistic exceeds the value, and the statistic has
// atoms (a Poisson bound GAMDIS(mu, m + 1) shared by many experiments) on
// which the critical value often sits; rounding down would let a whole atom
// exclude. The generated note stands after the last field of the first line,
// where the reader ignores text. A value that does not fit its field throws.
#include <cstddef>
#include <iosfwd>
#include <vector>

namespace gaplimit::tablegen {

struct CriticalLayout {
  std::vector<double> levels;
  std::vector<double> fmins;  // one column for CMaxflowNew.txt
  std::vector<double> mus;
  std::vector<double> values;  // values[(r * columns + j) * levels + k]
  // CMaxf.txt only: a, b by column and level ([j * levels + k]); empty for no
  // asymptotic record.
  std::vector<double> asym_a;
  std::vector<double> asym_b;

  double& at(std::size_t r, std::size_t k, std::size_t j) {
    return values[(r * fmins.size() + j) * levels.size() + k];
  }
  double at(std::size_t r, std::size_t k, std::size_t j) const {
    return values[(r * fmins.size() + j) * levels.size() + k];
  }
};

void write_cmaxf(const CriticalLayout& table, std::ostream& out);
void write_cmaxf_low(const CriticalLayout& table, std::ostream& out);
void write_cmaxflow_new(const CriticalLayout& table, std::ostream& out);

// The level grids the lookups presume: 0.795 + 0.005 k (k = 1..40) and
// 0.7975 + 0.0025 k (k = 1..80), as the decimals they are written with.
std::vector<double> cmaxf_levels();
std::vector<double> cmaxflow_new_levels();
// The smallest number of `decimals` decimals that reads back at or above value.
double rounded_up(double value, int decimals);

}  // namespace gaplimit::tablegen
