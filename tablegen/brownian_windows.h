#pragma once
// The large-mu limit of the per-interval confidence level from Brownian paths:
//   C_inf(y, f) = P( min over 0 <= t <= 1 - f of (W(t + f) - W(t)) / sqrt(f) > y ).
// A path is simulated on G steps (G a multiple of nf, so that every window is
// w = i G / nf whole steps). For each window the differences
// D_j = W_{j+w} - W_j are known at the grid points; between two of them the
// difference is a Brownian bridge with variance rate 2, which stays above
// Y = y sqrt(f) with probability 1 - exp(-(D_j - Y)(D_{j+1} - Y) G). The path
// contributes the product of these factors over j (0 when a D_j <= Y): the grid
// minimum alone would be biased high by about 0.58 sqrt(2 / (f G)). The factors
// of steps j and j + w share one bridge, which this product ignores; doubling G
// shows the effect.
//
// Only steps whose pair product is below kBridgeCut / G contribute factors
// different from 1; they lie next to the grid minimum.
#include <cstddef>
#include <span>
#include <vector>

namespace gaplimit::tablegen {

struct WindowGrid {
  std::size_t nf = 100;   // columns f = i/nf; column nf (f = 1) is 1 - Phi(z) in closed form
  std::size_t nz = 2000;  // rows z = zlo + k dz, k = 1..nz, dz = (zhi - zlo)/nz
  double zlo = -8.0;
  double zhi = 8.0;

  double z(std::size_t k) const {
    return zlo + static_cast<double>(k) * ((zhi - zlo) / static_cast<double>(nz));
  }
  // y of row k in column i: y = (z + 1.7 ln f)/(1 - 0.3 ln f).
  double y(std::size_t k, std::size_t i) const;
};

class WindowMinimumSums {
 public:
  // A factor is taken as 1 when (a - Y)(b - Y) G >= kBridgeCut: it then differs
  // from 1 by less than e^-30 = 1e-13, and a path has fewer than 10^5 factors.
  static constexpr double kBridgeCut = 30.0;

  // steps: G, a multiple of grid.nf.
  WindowMinimumSums(const WindowGrid& grid, std::size_t steps);

  // Adds one path: w[s * j] is W at grid point j = 0..G (w has at least
  // s G + 1 values), so that a path on 2G steps serves G with s = 2.
  void add_path(std::span<const double> w, std::size_t stride);

  // The sum over the added paths of each path's contribution, for columns
  // i = 1..nf-1 and rows k = 1..nz: values[(i - 1) * nz + (k - 1)].
  std::vector<double> sums() const;

 private:
  WindowGrid grid_;
  std::size_t steps_;
  std::vector<double> threshold_;  // Y = y sqrt(f) by column, rows ascending
  std::vector<double> partial_;    // contributions below 1
  std::vector<double> ones_;       // ones_[(i-1)(nz+1) + k]: paths contributing 1 to rows 1..k
  std::size_t block_;              // grid points per block, a divisor of G / nf
  std::vector<double> points_;     // scratch: the grid points of a strided path
  std::vector<double> p_min_;      // scratch: min and max of the points of each block
  std::vector<double> p_max_;
  std::vector<double> bound_;            // scratch: a lower bound of D over each block
  std::vector<double> group_;            // scratch: the least bound of each group of blocks
  std::vector<std::size_t> candidates_;  // scratch: the blocks whose D were looked at
  std::vector<double> candidate_min_;    // and their minima
  std::vector<double> pair_a_, pair_b_, pair_from_;  // scratch: a slot for every j
  std::vector<double> product_;
};

// Standard normal upper tail 1 - Phi(z).
double normal_upper_tail(double z);

// Slepian's law of the maximum of S(s) = B(s + 1) - B(s) over [0, 1] (T = 1):
// P(max < a) = Phi(a)^2 - a phi(a) Phi(a) - phi(a)^2. C_inf(y, 1/2) is its
// value at a = -y.
double slepian_unit_max_cdf(double a);

}  // namespace gaplimit::tablegen
