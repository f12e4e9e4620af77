#include "solver/max_gaps.h"

#include <cstddef>
#include <cstring>

namespace gaplimit::solver {
namespace {

// Four doubles in one vector (one AVX2 register, or two SSE2 registers on the
// baseline target), and four accumulators of them: 16 differences per step,
// no branch, and no comparison waiting for the one before.
using Vec = double __attribute__((vector_size(32)));
constexpr std::size_t kWidth = 4;
constexpr std::size_t kStep = 4 * kWidth;

inline double larger(double d, double acc) {
  return d > acc ? d : acc;
}

#define GAPLIMIT_LOAD(dst, ptr) std::memcpy(&(dst), (ptr), sizeof(dst))

// The largest lane of the four accumulators, and 0.
#define GAPLIMIT_REDUCE(a0, a1, a2, a3, out)                  \
  do {                                                        \
    a0 = a1 > a0 ? a1 : a0;                                   \
    a2 = a3 > a2 ? a3 : a2;                                   \
    a0 = a2 > a0 ? a2 : a0;                                   \
    out = larger(a0[3], larger(a0[2], larger(a0[1], a0[0]))); \
  } while (false)

}  // namespace

// Compiled for AVX2 and for the baseline, chosen at run time.
__attribute__((target_clones("avx2", "default"))) double max_gap(std::span<const double> positions,
                                                                 std::int64_t m) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  const double* lo = positions.data();
  const double* hi = lo + m + 1;
  const auto count = static_cast<std::size_t>(n - m + 1);
  Vec a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
  std::size_t i = 0;
  for (; i + kStep <= count; i += kStep) {
    Vec h, l, d;
    GAPLIMIT_LOAD(h, hi + i);
    GAPLIMIT_LOAD(l, lo + i);
    d = h - l;
    a0 = d > a0 ? d : a0;
    GAPLIMIT_LOAD(h, hi + i + kWidth);
    GAPLIMIT_LOAD(l, lo + i + kWidth);
    d = h - l;
    a1 = d > a1 ? d : a1;
    GAPLIMIT_LOAD(h, hi + i + 2 * kWidth);
    GAPLIMIT_LOAD(l, lo + i + 2 * kWidth);
    d = h - l;
    a2 = d > a2 ? d : a2;
    GAPLIMIT_LOAD(h, hi + i + 3 * kWidth);
    GAPLIMIT_LOAD(l, lo + i + 3 * kWidth);
    d = h - l;
    a3 = d > a3 ? d : a3;
  }
  double result;
  GAPLIMIT_REDUCE(a0, a1, a2, a3, result);
  for (; i < count; ++i) result = larger(hi[i] - lo[i], result);
  return result;
}

namespace {

// f(m0 .. m0 + kBlock - 1) in one pass over the positions: the lower ends are
// loaded once for the whole block, and the upper ends of neighbouring m
// overlap in the cache, so that large N is not held up by memory.
constexpr std::int64_t kBlock = 8;

__attribute__((target_clones("avx2", "default"))) void max_gap_block(const double* p,
                                                                     std::int64_t n,
                                                                     std::int64_t m0, double* out) {
  // Every m of the block has the differences i = 0..common-1; the smaller m
  // have a few more, taken one by one at the end.
  const auto common = static_cast<std::size_t>(n - (m0 + kBlock - 1) + 1);
  const double* hi = p + m0 + 1;
  Vec acc[kBlock];
  for (Vec& a : acc) a = Vec{0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + kWidth <= common; i += kWidth) {
    Vec l;
    GAPLIMIT_LOAD(l, p + i);
    for (std::size_t b = 0; b < static_cast<std::size_t>(kBlock); ++b) {
      Vec h;
      GAPLIMIT_LOAD(h, hi + i + b);
      const Vec d = h - l;
      acc[b] = d > acc[b] ? d : acc[b];
    }
  }
  for (std::size_t b = 0; b < static_cast<std::size_t>(kBlock); ++b) {
    const Vec a = acc[b];
    double result = larger(a[3], larger(a[2], larger(a[1], a[0])));
    const std::size_t count = common + static_cast<std::size_t>(kBlock - 1) - b;
    for (std::size_t j = i; j < count; ++j) result = larger(hi[j + b] - p[j], result);
    out[b] = result;
  }
}

}  // namespace

void max_gaps(std::span<const double> positions, std::span<double> gaps) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  std::int64_t m = 0;
  for (; m + kBlock - 1 <= n; m += kBlock) {
    max_gap_block(positions.data(), n, m, gaps.data() + m);
  }
  for (; m <= n; ++m) gaps[static_cast<std::size_t>(m)] = max_gap(positions, m);
}

__attribute__((target_clones("avx2", "default"))) double max_gap_weighted(
    std::span<const double> fc, std::span<const double> fb, std::int64_t m, double w) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const double* clo = fc.data();
  const double* chi = clo + m + 1;
  const double* blo = fb.data();
  const double* bhi = blo + m + 1;
  const double v = 1 - w;
  const Vec wv = {w, w, w, w};
  const Vec vv = {v, v, v, v};
  const auto count = static_cast<std::size_t>(n - m + 1);
  Vec a[4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  std::size_t i = 0;
  for (; i + kStep <= count; i += kStep) {
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t j = i + k * kWidth;
      Vec bh, bl, ch, cl;
      GAPLIMIT_LOAD(bh, bhi + j);
      GAPLIMIT_LOAD(bl, blo + j);
      GAPLIMIT_LOAD(ch, chi + j);
      GAPLIMIT_LOAD(cl, clo + j);
      const Vec d = (bh - bl) * wv + vv * (ch - cl);
      a[k] = d > a[k] ? d : a[k];
    }
  }
  double result;
  GAPLIMIT_REDUCE(a[0], a[1], a[2], a[3], result);
  for (; i < count; ++i) result = larger((bhi[i] - blo[i]) * w + v * (chi[i] - clo[i]), result);
  return result;
}

#undef GAPLIMIT_REDUCE
#undef GAPLIMIT_LOAD

double max_gap_plain(std::span<const double> positions, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  double result = 0;
  for (std::int64_t i = 0; i <= n - m; ++i) {
    const double d =
        positions[static_cast<std::size_t>(i + m + 1)] - positions[static_cast<std::size_t>(i)];
    if (d > result) result = d;
  }
  return result;
}

}  // namespace gaplimit::solver
