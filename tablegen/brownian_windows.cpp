#include "tablegen/brownian_windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "gaplimit/gaps/isa.h"
#include "gaplimit/gaps/vector_lanes.h"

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
using gaps::lanes::load;
using gaps::lanes::Vec4;

// A lower bound of D_j = p[j + width] - p[j] over each block b of `block`
// points j (b < count) into bound[b], and the least bound of each group of
// kGroup blocks into group[b / kGroup], from the minima and maxima of p over
// the blocks of `block` grid points: the points j + width of block b lie in the
// grid blocks b + width / block and b + (width + block - 1) / block (one block
// when the width is a multiple of it), so p[j + width] - p[j] >= min(p_min of
// those two) - p_max[b] exactly, and rounding both subtractions to doubles
// keeps that order.
constexpr std::size_t kGroup = 8;

GAPLIMIT_KERNEL void bounds_kernel(const double* p_min, const double* p_max, std::size_t block,
                                   std::size_t width, std::size_t count, double* bound,
                                   double* group) {
  const std::size_t near_shift = width / block;
  const std::size_t far_shift = (width + block - 1) / block;
  std::size_t b = 0;
  for (; b + kGroup <= count; b += kGroup) {
    Vec4 lo_a, lo_b, hi, v[2];
    for (int h = 0; h < 2; ++h) {
      load(lo_a, p_min + b + 4 * h + near_shift);
      load(lo_b, p_min + b + 4 * h + far_shift);
      load(hi, p_max + b + 4 * h);
      v[h] = (lo_a < lo_b ? lo_a : lo_b) - hi;
      std::memcpy(bound + b + 4 * h, &v[h], sizeof v[h]);
    }
    const Vec4 m = v[0] < v[1] ? v[0] : v[1];
    const double x = m[0] < m[1] ? m[0] : m[1];
    const double y = m[2] < m[3] ? m[2] : m[3];
    group[b / kGroup] = x < y ? x : y;
  }
  if (b < count) {
    double least = std::numeric_limits<double>::infinity();
    for (; b < count; ++b) {
      const double lo_a = p_min[b + near_shift];
      const double lo_b = p_min[b + far_shift];
      bound[b] = (lo_a < lo_b ? lo_a : lo_b) - p_max[b];
      least = bound[b] < least ? bound[b] : least;
    }
    group[(count - 1) / kGroup] = least;
  }
}

GAPLIMIT_TARGET_AVX2 void bounds_avx2(const double* p_min, const double* p_max, std::size_t block,
                                      std::size_t width, std::size_t count, double* bound,
                                      double* group) {
  bounds_kernel(p_min, p_max, block, width, count, bound, group);
}

void bounds_baseline(const double* p_min, const double* p_max, std::size_t block, std::size_t width,
                     std::size_t count, double* bound, double* group) {
  bounds_kernel(p_min, p_max, block, width, count, bound, group);
}

void block_bounds(const double* p_min, const double* p_max, std::size_t block, std::size_t width,
                  std::size_t count, double* bound, double* group) {
  static const auto kernel = gaps::detail::runs(gaps::Isa::avx2) ? bounds_avx2 : bounds_baseline;
  kernel(p_min, p_max, block, width, count, bound, group);
}

// The minimum of p[j + width] - p[j] over from <= j < to (from < to). A
// minimum is exact whatever the order of the comparisons; four running minima
// (v < m ? v : m is the minimum instruction) keep four comparisons in flight.
double difference_minimum(const double* p, std::size_t width, std::size_t from, std::size_t to) {
  const double* hi = p + width;
  double m[4];
  for (double& x : m) x = hi[from] - p[from];
  std::size_t j = from;
  for (; j + 4 <= to; j += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const double v = hi[j + lane] - p[j + lane];
      m[lane] = v < m[lane] ? v : m[lane];
    }
  }
  for (; j < to; ++j) {
    const double v = hi[j] - p[j];
    m[0] = v < m[0] ? v : m[0];
  }
  const double x = m[0] < m[1] ? m[0] : m[1];
  const double y = m[2] < m[3] ? m[2] : m[3];
  return x < y ? x : y;
}

// The block of the grid points used for the bounds: the largest divisor of the
// steps of a window of 1/nf up to 32, so that every width is a whole number
// of blocks and the shifted block is one block.
std::size_t bound_block(std::size_t unit) {
  for (std::size_t b = std::min<std::size_t>(unit, 32); b > 1; --b) {
    if (unit % b == 0) return b;
  }
  return 1;
}

}  // namespace

WindowMinimumSums::WindowMinimumSums(const WindowGrid& grid, std::size_t steps)
    : grid_(grid),
      steps_(steps),
      threshold_((grid.nf - 1) * grid.nz),
      partial_((grid.nf - 1) * grid.nz, 0.0),
      ones_((grid.nf - 1) * (grid.nz + 1), 0.0),
      block_(grid.nf >= 1 && steps % grid.nf == 0 ? bound_block(steps / grid.nf) : 1),
      p_min_(steps / block_ + 2),
      p_max_(steps / block_ + 2),
      bound_(steps / block_ + 1),
      group_(steps / block_ / kGroup + 1),
      pair_a_(steps + 1),
      pair_b_(steps + 1),
      pair_from_(steps + 1) {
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
  // The grid points contiguous, so that the bounds and differences load whole vectors.
  const double* p = w.data();
  if (stride != 1) {
    points_.resize(g + 1);
    for (std::size_t j = 0; j <= g; ++j) points_[j] = w[stride * j];
    p = points_.data();
  }
  // The minimum and maximum of each block of grid points; the block past the
  // last (read by the bounds of the last blocks of a window) has none.
  const std::size_t block = block_;
  const std::size_t grid_blocks = g / block + 1;
  for (std::size_t c = 0; c < grid_blocks; ++c) {
    const std::size_t end = std::min(g + 1, (c + 1) * block);
    double lo = p[c * block];
    double hi = lo;
    for (std::size_t j = c * block + 1; j < end; ++j) {
      lo = p[j] < lo ? p[j] : lo;
      hi = p[j] > hi ? p[j] : hi;
    }
    p_min_[c] = lo;
    p_max_[c] = hi;
  }
  p_min_[grid_blocks] = std::numeric_limits<double>::infinity();
  p_max_[grid_blocks] = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < grid_.nf; ++i) {
    const std::size_t width = i * (g / grid_.nf);
    const std::size_t points = g - width + 1;
    const std::size_t blocks = (points + block - 1) / block;
    // The minimum of D over the window, exactly, without computing every D:
    // a block whose bound is at least `lowest` (any D seen so far) plus reach
    // can neither hold a value below `lowest` nor be near the minimum below,
    // so it is left out. The block of the true minimum has a bound <= the
    // minimum <= lowest, so it is computed (or lowest already equals the
    // minimum), and lowest ends as the minimum, the same double as a pass over
    // every D. Rounding a sum is monotone, so near = lowest + reach is at most
    // (the lowest of any earlier time) + reach: every block whose minimum is
    // below near has its exact minimum in the list, in ascending order, and
    // the near test below picks the same blocks as a test of every block.
    block_bounds(p_min_.data(), p_max_.data(), block, width, blocks, bound_.data(), group_.data());
    const std::size_t groups = (blocks + kGroup - 1) / kGroup;
    std::size_t start = 0;  // where the search starts: a block of the lowest bound
    double start_bound = group_[0];
    for (std::size_t q = 1; q < groups; ++q) {
      if (group_[q] < start_bound) {
        start_bound = group_[q];
        start = q;
      }
    }
    start *= kGroup;
    while (bound_[start] != start_bound) ++start;  // the group's least is one of its blocks
    const auto block_minimum = [&](std::size_t blk) {
      return difference_minimum(p, width, blk * block, std::min(points, (blk + 1) * block));
    };
    const double start_min = block_minimum(start);
    double lowest = start_min;
    double cut = lowest + reach;
    candidates_.clear();
    candidate_min_.clear();
    for (std::size_t q = 0; q < groups; ++q) {
      if (!(group_[q] < cut)) continue;
      for (std::size_t blk = q * kGroup; blk < std::min(blocks, (q + 1) * kGroup); ++blk) {
        if (!(bound_[blk] < cut)) continue;
        const double m = blk == start ? start_min : block_minimum(blk);
        candidates_.push_back(blk);
        candidate_min_.push_back(m);
        if (m < lowest) {
          lowest = m;
          cut = lowest + reach;
        }
      }
    }
    const double* y = threshold_.data() + (i - 1) * nz;
    // Rows 1..full get 1, rows full+1..open get the bridge product, the rest 0.
    const auto full = static_cast<std::size_t>(std::upper_bound(y, y + nz, lowest - reach) - y);
    const auto open = static_cast<std::size_t>(std::lower_bound(y, y + nz, lowest) - y);
    ones_[(i - 1) * (nz + 1) + full] += 1.0;
    if (open == full) continue;
    // Pairs (j, j + 1) with min(D_j, D_{j+1}) near the minimum: only blocks
    // whose minimum is near it, and the pair that reaches into them from the
    // left. Every such pair is found whatever the block, in ascending j. Each
    // pair is written and kept when it passes the test (the count advances),
    // which is the branch of the plain loop without its mispredictions;
    // pair_a_ and pair_b_ hold a slot for every j.
    double* pa = pair_a_.data();
    double* pb = pair_b_.data();
    std::size_t pairs = 0;
    const double near = lowest + reach;
    std::size_t next_j = 0;  // pairs below it were looked at
    for (std::size_t c = 0; c < candidates_.size(); ++c) {
      if (!(candidate_min_[c] < near)) continue;
      const std::size_t j0 = candidates_[c] * block;
      const std::size_t from = std::max(next_j, j0 > 0 ? j0 - 1 : 0);
      const std::size_t to = std::min(points - 1, j0 + block);  // pairs j < to
      for (std::size_t j = from; j < to; ++j) {
        const double a = p[j + width] - p[j];
        const double b = p[j + 1 + width] - p[j + 1];
        pa[pairs] = a;
        pb[pairs] = b;
        pairs += static_cast<std::size_t>(((a < near) | (b < near)) &
                                          ((a - lowest) * (b - lowest) * gd < kBridgeCut));
      }
      next_j = std::max(next_j, to);
    }
    // The factor differs from 1 by more than e^-cut only for Y above
    // mid - sqrt(half^2 + cut/G), where (a - Y)(b - Y) G = cut; these first,
    // out of the chain of the products.
    double* starts = pair_from_.data();
    for (std::size_t q = 0; q < pairs; ++q) {
      const double mid = 0.5 * (pa[q] + pb[q]);
      const double half = 0.5 * (pb[q] - pa[q]);
      starts[q] = mid - std::sqrt(half * half + kBridgeCut / gd);
    }
    product_.assign(open - full, 1.0);
    for (std::size_t q = 0; q < pairs; ++q) {
      const double a = pa[q];
      const double b = pb[q];
      const double from = starts[q];
      // The rows k with y[k] > from are a tail of full..open (y ascends); a
      // few rows each, so they are walked down from open rather than searched.
      // Each row's product takes the pairs' factors in the pairs' order still.
      for (std::size_t k = open; k > full && y[k - 1] > from; --k) {
        product_[k - 1 - full] *= 1.0 - std::exp(-(a - y[k - 1]) * (b - y[k - 1]) * gd);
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
