#include "gaplimit/gaps/pruned_max_gaps.h"

#include <algorithm>

#include "gaplimit/gaps/isa.h"
#include "gaplimit/gaps/vector_lanes.h"

namespace gaplimit::gaps {

namespace {

// Four doubles: one AVX2 register, or two SSE2 ones on the baseline target.
using lanes::load;
using lanes::Vec4;

// a = max(a, hi - lo) lane by lane.
GAPLIMIT_KERNEL void raise(Vec4& a, const double* hi, const double* lo) {
  Vec4 h, l;
  load(h, hi);
  load(l, lo);
  const Vec4 d = h - l;
  a = d > a ? d : a;
}

GAPLIMIT_KERNEL double lanes_max(const Vec4& v) {
  const double a = v[0] > v[1] ? v[0] : v[1];
  const double b = v[2] > v[3] ? v[2] : v[3];
  return a > b ? a : b;
}

constexpr std::size_t kBlock = PrunedMaxGaps::kBlock;
static_assert(kBlock % 4 == 0, "a block is whole vectors");

// rows.at(j)[k] = P(k width + j): row j % width from column j / width.
struct Rows {
  const double* data;
  std::size_t stride;
  std::size_t width;
  const double* at(std::size_t j) const { return data + (j % width) * stride + j / width; }
};

// The largest of hi[j] - lo[j], j = 0..count-1, and of start. Four
// accumulators, so that the loop is not held up by the latency of the max.
GAPLIMIT_KERNEL double max_difference(const double* hi, const double* lo, std::size_t count,
                                      double start) {
  std::size_t j = 0;
  if (count >= 4) {
    Vec4 a = {0.0, 0.0, 0.0, 0.0};
    if (count >= 16) {
      Vec4 b = a, c = a, d = a;
      for (; j + 16 <= count; j += 16) {
        raise(a, hi + j, lo + j);
        raise(b, hi + j + 4, lo + j + 4);
        raise(c, hi + j + 8, lo + j + 8);
        raise(d, hi + j + 12, lo + j + 12);
      }
      a = b > a ? b : a;
      c = d > c ? d : c;
      a = c > a ? c : a;
    }
    for (; j + 4 <= count; j += 4) raise(a, hi + j, lo + j);
    const double v = lanes_max(a);
    if (v > start) start = v;
  }
  for (; j < count; ++j) {
    const double d = hi[j] - lo[j];
    if (d > start) start = d;
  }
  return start;
}

// The block of the hint (that of the largest interval of a nearby m, where
// this one almost always lies too) is taken first, so that the bounds of the
// others seldom beat the best so far; they are tested sixteen at a time.
GAPLIMIT_KERNEL double gap_kernel(const double* p, const Rows& rows, std::size_t n, std::size_t m,
                                  double best, std::size_t& hint) {
  const double* first = rows.data;
  const double* last = rows.at(m + kBlock);
  const std::size_t starts = n - m + 1;
  const std::size_t blocks = (n - m) / kBlock + 1;
  const auto take = [&](std::size_t k) {
    const std::size_t i0 = k * kBlock;
    const double b = max_difference(p + i0 + m + 1, p + i0, std::min(kBlock, starts - i0), best);
    if (b > best) {
      best = b;
      hint = k;
    }
  };
  take(std::min(hint, blocks - 1));
  std::size_t k0 = 0;
  for (; k0 + 16 <= blocks; k0 += 16) {
    Vec4 top = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t q = 0; q < 16; q += 4) raise(top, last + k0 + q, first + k0 + q);
    if (!(lanes_max(top) > best)) continue;
    for (std::size_t k = k0; k < k0 + 16; ++k) {
      if (last[k] - first[k] > best) take(k);
    }
  }
  for (std::size_t k = k0; k < blocks; ++k) {
    if (last[k] - first[k] > best) take(k);
  }
  return best;
}

GAPLIMIT_TARGET_AVX2 double gap_avx2(const double* p, const Rows& rows, std::size_t n,
                                     std::size_t m, double best, std::size_t& hint) {
  return gap_kernel(p, rows, n, m, best, hint);
}

double gap_baseline(const double* p, const Rows& rows, std::size_t n, std::size_t m, double best,
                    std::size_t& hint) {
  return gap_kernel(p, rows, n, m, best, hint);
}

// Row r of width rows holds P(k width + r), k = 0..stride-1, P(N+1) past the end.
std::size_t fill_rows(std::span<const double> positions, std::size_t width,
                      std::vector<double>& rows) {
  const std::size_t n = positions.size() - 2;
  const std::size_t stride = (n + 2) / width + 2;
  rows.resize(width * stride);
  for (std::size_t r = 0; r < width; ++r) {
    double* row = rows.data() + r * stride;
    for (std::size_t k = 0; k < stride; ++k) row[k] = positions[std::min(k * width + r, n + 1)];
  }
  return stride;
}

}  // namespace

void PrunedMaxGaps::prepare(std::span<const double> positions) {
  positions_ = positions;
  block_stride_ = fill_rows(positions, kBlock, block_rows_);
}

double PrunedMaxGaps::gap(std::size_t m, double floor, std::size_t& hint) const {
  const std::size_t n = positions_.size() - 2;
  // The gap is the largest of floor and the differences: floor is 0, where
  // the full loop starts, or no larger than the gap, and a skipped block
  // holds none above the best so far, which never exceeds the gap.
  const Rows blocks{block_rows_.data(), block_stride_, kBlock};
  static const auto kernel = detail::runs(Isa::avx2) ? gap_avx2 : gap_baseline;
  return kernel(positions_.data(), blocks, n, m, floor, hint);
}

}  // namespace gaplimit::gaps
