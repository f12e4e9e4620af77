#include "tablegen/brownian_windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace gaplimit::tablegen {

double WindowGrid::y(std::size_t k, std::size_t i) const {
  const double l = std::log(static_cast<double>(i) / static_cast<double>(nf));
  return (z(k) + 1.7 * l) / (1.0 - 0.3 * l);
}

double normal_upper_tail(double z) {
  return 0.5 * std::erfc(z / std::numbers::sqrt2);
}

double slepian_unit_max_cdf(double a) {
  const double phi = std::exp(-0.5 * a * a) / std::sqrt(2.0 * std::numbers::pi);
  const double cdf = 1.0 - normal_upper_tail(a);
  return cdf * cdf - a * phi * cdf - phi * phi;
}

namespace {

// Four doubles: one AVX2 register, or two SSE2 ones on the baseline target.
using Vec4 = double __attribute__((vector_size(32)));

inline void load(Vec4& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

// The minimum of d[j] = p[j + width] - p[j] over each block of kBlock
// points j < points into block_min, and the minimum of all. A minimum is exact whatever
// the order of the comparisons, and v < m ? v : m is the minimum instruction,
// so the vectors give what the plain loop gives.
template <std::size_t kBlock>
__attribute__((always_inline)) inline double differences_kernel(const double* p, std::size_t width,
                                                                std::size_t points,
                                                                double* block_min) {
  static_assert(kBlock % 8 == 0, "a block is whole pairs of vectors");
  double lowest = p[width] - p[0];
  const std::size_t whole = points / kBlock;
  for (std::size_t blk = 0; blk < whole; ++blk) {
    const std::size_t j0 = blk * kBlock;
    Vec4 m0, m1, hi, lo;
    load(hi, p + j0 + width);
    load(lo, p + j0);
    m0 = hi - lo;
    m1 = m0;
    for (std::size_t j = j0; j < j0 + kBlock; j += 8) {
      Vec4 h0, l0, h1, l1;
      load(h0, p + j + width);
      load(l0, p + j);
      load(h1, p + j + 4 + width);
      load(l1, p + j + 4);
      const Vec4 v0 = h0 - l0;
      const Vec4 v1 = h1 - l1;
      m0 = v0 < m0 ? v0 : m0;
      m1 = v1 < m1 ? v1 : m1;
    }
    const Vec4 m = m0 < m1 ? m0 : m1;
    const double a = m[0] < m[1] ? m[0] : m[1];
    const double b = m[2] < m[3] ? m[2] : m[3];
    const double least = a < b ? a : b;
    block_min[blk] = least;
    lowest = std::min(lowest, least);
  }
  if (whole * kBlock < points) {
    double least = p[whole * kBlock + width] - p[whole * kBlock];
    for (std::size_t j = whole * kBlock; j < points; ++j) {
      const double v = p[j + width] - p[j];
      least = v < least ? v : least;
    }
    block_min[whole] = least;
    lowest = std::min(lowest, least);
  }
  return lowest;
}

constexpr std::size_t kDifferenceBlock = 64;

__attribute__((target("avx2"))) double differences_avx2(const double* p, std::size_t width,
                                                        std::size_t points, double* block_min) {
  return differences_kernel<kDifferenceBlock>(p, width, points, block_min);
}

double differences_baseline(const double* p, std::size_t width, std::size_t points,
                            double* block_min) {
  return differences_kernel<kDifferenceBlock>(p, width, points, block_min);
}

double window_minima(const double* p, std::size_t width, std::size_t points, double* block_min) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return (avx2 ? differences_avx2 : differences_baseline)(p, width, points, block_min);
}

}  // namespace

WindowMinimumSums::WindowMinimumSums(const WindowGrid& grid, std::size_t steps)
    : grid_(grid),
      steps_(steps),
      threshold_((grid.nf - 1) * grid.nz),
      partial_((grid.nf - 1) * grid.nz, 0.0),
      ones_((grid.nf - 1) * (grid.nz + 1), 0.0),
      block_min_(steps / kBlock + 2) {
  if (grid.nf < 2 || steps == 0 || steps % grid.nf != 0) {
    throw std::invalid_argument("Brownian grid: steps must be a positive multiple of nf");
  }
  for (std::size_t i = 1; i < grid.nf; ++i) {
    const double root_f = std::sqrt(static_cast<double>(i) / static_cast<double>(grid.nf));
    for (std::size_t k = 1; k <= grid.nz; ++k) {
      threshold_[(i - 1) * grid.nz + (k - 1)] = grid.y(k, i) * root_f;
    }
  }
}

void WindowMinimumSums::add_path(std::span<const double> w, std::size_t stride) {
  const std::size_t g = steps_;
  const std::size_t nz = grid_.nz;
  const auto gd = static_cast<double>(g);
  const double reach = std::sqrt(kBridgeCut / gd);  // beyond it every factor is 1 to e^-cut
  if (w.size() < stride * g + 1) throw std::invalid_argument("Brownian path too short");
  static_assert(kBlock == kDifferenceBlock);
  // The grid points contiguous, so that the differences load whole vectors.
  const double* p = w.data();
  if (stride != 1) {
    points_.resize(g + 1);
    for (std::size_t j = 0; j <= g; ++j) points_[j] = w[stride * j];
    p = points_.data();
  }
  for (std::size_t i = 1; i < grid_.nf; ++i) {
    const std::size_t width = i * (g / grid_.nf);
    const std::size_t points = g - width + 1;
    const std::size_t blocks = (points + kBlock - 1) / kBlock;
    const double lowest = window_minima(p, width, points, block_min_.data());
    // Pairs (j, j + 1) with min(D_j, D_{j+1}) near the minimum: only blocks
    // whose minimum is near it, and the pair that reaches into them from the left.
    pair_a_.clear();
    pair_b_.clear();
    const double near = lowest + reach;
    std::size_t next_j = 0;  // pairs below it were looked at
    for (std::size_t blk = 0; blk < blocks; ++blk) {
      if (!(block_min_[blk] < near)) continue;
      const std::size_t j0 = blk * kBlock;
      const std::size_t from = std::max(next_j, j0 > 0 ? j0 - 1 : 0);
      const std::size_t to = std::min(points - 1, j0 + kBlock);  // pairs j < to
      for (std::size_t j = from; j < to; ++j) {
        const double a = p[j + width] - p[j];
        const double b = p[j + 1 + width] - p[j + 1];
        if ((a < near || b < near) && (a - lowest) * (b - lowest) * gd < kBridgeCut) {
          pair_a_.push_back(a);
          pair_b_.push_back(b);
        }
      }
      next_j = std::max(next_j, to);
    }
    const double* y = threshold_.data() + (i - 1) * nz;
    // Rows 1..full get 1, rows full+1..open get the bridge product, the rest 0.
    const auto full = static_cast<std::size_t>(std::upper_bound(y, y + nz, lowest - reach) - y);
    const auto open = static_cast<std::size_t>(std::lower_bound(y, y + nz, lowest) - y);
    ones_[(i - 1) * (nz + 1) + full] += 1.0;
    if (open == full) continue;
    product_.assign(open - full, 1.0);
    for (std::size_t q = 0; q < pair_a_.size(); ++q) {
      const double a = pair_a_[q];
      const double b = pair_b_[q];
      // The factor differs from 1 by more than e^-cut only for Y above
      // mid - sqrt(half^2 + cut/G), where (a - Y)(b - Y) G = cut.
      const double mid = 0.5 * (a + b);
      const double half = 0.5 * (b - a);
      const double from = mid - std::sqrt(half * half + kBridgeCut / gd);
      const auto first = static_cast<std::size_t>(std::upper_bound(y + full, y + open, from) - y);
      for (std::size_t k = first; k < open; ++k) {
        product_[k - full] *= 1.0 - std::exp(-(a - y[k]) * (b - y[k]) * gd);
      }
    }
    double* row = partial_.data() + (i - 1) * nz;
    for (std::size_t k = full; k < open; ++k) row[k] += product_[k - full];
  }
}

std::vector<double> WindowMinimumSums::sums() const {
  const std::size_t nz = grid_.nz;
  std::vector<double> out(partial_);
  for (std::size_t i = 1; i < grid_.nf; ++i) {
    // Paths whose count of full rows is at least k contribute 1 to row k.
    double above = 0.0;
    for (std::size_t k = nz; k >= 1; --k) {
      above += ones_[(i - 1) * (nz + 1) + k];
      out[(i - 1) * nz + (k - 1)] += above;
    }
  }
  return out;
}

}  // namespace gaplimit::tablegen
