#include "tablegen/pruned_max_gaps.h"

#include <algorithm>
#include <cstring>

namespace gaplimit::tablegen {

namespace {

// Four doubles: one AVX2 register, or two SSE2 ones on the baseline target.
using Vec4 = double __attribute__((vector_size(32)));

#define GAPLIMIT_PRUNED_INLINE __attribute__((always_inline)) inline

GAPLIMIT_PRUNED_INLINE void load(Vec4& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

GAPLIMIT_PRUNED_INLINE double lanes_max(const Vec4& v) {
  const double a = v[0] > v[1] ? v[0] : v[1];
  const double b = v[2] > v[3] ? v[2] : v[3];
  return a > b ? a : b;
}

constexpr std::size_t kBlock = PrunedMaxGaps::kBlock;
static_assert(kBlock % 8 == 0, "a block is whole pairs of vectors");
// Blocks whose bounds are tested together before any is looked at alone.
constexpr std::size_t kChunk = 16;
// Starts within this many of the last maximum are taken without bounds.
constexpr std::size_t kNear = 128;

// The exact intervals i = from..to-1 of m, raising best (and its start).
GAPLIMIT_PRUNED_INLINE void scan(const double* p, std::size_t m, std::size_t from, std::size_t to,
                                 double& best, std::size_t& arg) {
  for (std::size_t i = from; i < to; ++i) {
    const double d = p[i + m + 1] - p[i];
    if (d > best) {
      best = d;
      arg = i;
    }
  }
}

// The largest of hi[j] - lo[j], j = 0..count-1 (a multiple of 4).
template <std::size_t count>
GAPLIMIT_PRUNED_INLINE double max_difference(const double* hi, const double* lo) {
  static_assert(count % 4 == 0, "whole vectors");
  Vec4 a, b;
  load(a, hi);
  load(b, lo);
  a -= b;
  for (std::size_t q = 4; q < count; q += 4) {
    load(b, hi + q);
    Vec4 l;
    load(l, lo + q);
    const Vec4 d = b - l;
    a = d > a ? d : a;
  }
  return lanes_max(a);
}

// The largest of the kBlock intervals from start i0 of m.
GAPLIMIT_PRUNED_INLINE double block_max(const double* p, std::size_t m, std::size_t i0) {
  return max_difference<kBlock>(p + i0 + m + 1, p + i0);
}

// The kBlock intervals from start i0 of m, when their largest beats best.
GAPLIMIT_PRUNED_INLINE void scan_block(const double* p, std::size_t m, std::size_t i0, double& best,
                                       std::size_t& arg) {
  if (block_max(p, m, i0) > best) scan(p, m, i0, i0 + kBlock, best, arg);
}

// Tests the bounds of blocks k = from..to-1 and scans those that beat best.
GAPLIMIT_PRUNED_INLINE void bounded_blocks(const double* p, std::size_t m, const double* first,
                                           const double* last, std::size_t from, std::size_t to,
                                           double& best, std::size_t& arg) {
  std::size_t k0 = from;
  for (; k0 + kChunk <= to; k0 += kChunk) {
    if (!(max_difference<kChunk>(last + k0, first + k0) > best)) continue;
    for (std::size_t k = k0; k < k0 + kChunk; ++k) {
      if (last[k] - first[k] > best) scan_block(p, m, k * kBlock, best, arg);
    }
  }
  for (std::size_t k = k0; k < to; ++k) {
    if (last[k] - first[k] > best) scan_block(p, m, k * kBlock, best, arg);
  }
}

GAPLIMIT_PRUNED_INLINE void gaps_kernel(const double* p, std::size_t n, const double* strided,
                                        std::size_t stride, double* gaps) {
  double best = 0.0;
  std::size_t arg = 0;
  scan(p, 0, 0, n + 1, best, arg);
  gaps[0] = best;
  for (std::size_t m = 1; m <= n; ++m) {
    const std::size_t starts = n - m + 1;
    const std::size_t full = starts / kBlock;
    // The largest interval of m lies almost always next to that of m - 1:
    // the blocks around it are taken whole first, so that the bounds of the
    // others meet the final maximum and the tests seldom branch.
    const std::size_t known = arg;
    best = 0.0;
    arg = 0;
    const std::size_t near_from = (known > kNear ? known - kNear : 0) / kBlock;
    const std::size_t near_to = std::max(near_from, std::min(full, (known + kNear) / kBlock + 1));
    for (std::size_t k = near_from; k < near_to; ++k) {
      const double top = block_max(p, m, k * kBlock);
      if (top > best) {
        best = top;
        arg = k;
      }
    }
    if (near_to > near_from) {
      const std::size_t i0 = arg * kBlock;
      best = 0.0;
      scan(p, m, i0, i0 + kBlock, best, arg);
    }
    // Block k's bound: P((k + 1) kBlock + m) - P(k kBlock).
    const double* first = strided;
    const double* last = strided + (m % kBlock) * stride + 1 + m / kBlock;
    bounded_blocks(p, m, first, last, 0, near_from, best, arg);
    bounded_blocks(p, m, first, last, near_to, full, best, arg);
    scan(p, m, full * kBlock, starts, best, arg);
    gaps[m] = best;
  }
}

__attribute__((target("avx2"))) void gaps_avx2(const double* p, std::size_t n,
                                               const double* strided, std::size_t stride,
                                               double* gaps) {
  gaps_kernel(p, n, strided, stride, gaps);
}

void gaps_baseline(const double* p, std::size_t n, const double* strided, std::size_t stride,
                   double* gaps) {
  gaps_kernel(p, n, strided, stride, gaps);
}

bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace

void PrunedMaxGaps::compute(std::span<const double> positions, std::span<double> gaps) {
  const std::size_t n = positions.size() - 2;
  const double* p = positions.data();
  stride_ = (n + 2) / kBlock + 2;
  strided_.resize(kBlock * stride_);
  for (std::size_t r = 0; r < kBlock; ++r) {
    double* row = strided_.data() + r * stride_;
    for (std::size_t k = 0; k < stride_; ++k) row[k] = p[std::min(k * kBlock + r, n + 1)];
  }
  (has_avx2() ? gaps_avx2 : gaps_baseline)(p, n, strided_.data(), stride_, gaps.data());
}

}  // namespace gaplimit::tablegen
