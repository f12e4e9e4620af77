#include "gaplimit/solver/max_gaps.h"

#include <cstddef>
#include <cstring>

namespace gaplimit::solver {
namespace {

// The kernels are written once over a vector type: two doubles (SSE2, the
// baseline of the target) or four (AVX2, chosen at run time where the
// processor has it). Each keeps several independent accumulators, so that no
// comparison waits for the one before, and has no branch in its loop.
using Vec2 = double __attribute__((vector_size(16)));
using Vec4 = double __attribute__((vector_size(32)));

#define GAPLIMIT_KERNEL __attribute__((always_inline)) inline

inline double larger(double d, double acc) {
  return d > acc ? d : acc;
}

// Vectors pass by reference only: by value they would change the calling
// convention between the two targets.
template <class V>
GAPLIMIT_KERNEL void load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

template <class V>
GAPLIMIT_KERNEL void keep_larger(V& acc, const V& d) {
  acc = d > acc ? d : acc;
}

template <class V>
GAPLIMIT_KERNEL double lanes_max(const V& v) {
  double r = v[0];
  for (std::size_t k = 1; k < sizeof(V) / sizeof(double); ++k) r = larger(v[k], r);
  return r;
}

// f(m0 .. m0 + kBlock - 1) in one pass over the positions: the lower ends are
// loaded once for the whole block, and the upper ends of neighbouring m
// overlap in the cache, so that large N is not held up by memory.
constexpr std::int64_t kBlock = 8;

template <class V>
GAPLIMIT_KERNEL void block_kernel(const double* p, std::int64_t n, std::int64_t m0, double* out) {
  constexpr std::size_t w = sizeof(V) / sizeof(double);
  // Every m of the block has the differences i = 0..common-1; the smaller m
  // have a few more, taken one by one at the end.
  const auto common = static_cast<std::size_t>(n - (m0 + kBlock - 1) + 1);
  const double* hi = p + m0 + 1;
  V acc[kBlock];
  for (V& a : acc) a = V{} * 0.0;
  std::size_t i = 0;
  for (; i + w <= common; i += w) {
    V l, h;
    load(l, p + i);
    for (std::size_t b = 0; b < static_cast<std::size_t>(kBlock); ++b) {
      load(h, hi + i + b);
      keep_larger(acc[b], h - l);
    }
  }
  for (std::size_t b = 0; b < static_cast<std::size_t>(kBlock); ++b) {
    double result = lanes_max(acc[b]);
    const std::size_t count = common + static_cast<std::size_t>(kBlock - 1) - b;
    for (std::size_t j = i; j < count; ++j) result = larger(hi[j + b] - p[j], result);
    out[b] = result;
  }
}

// One m, with four accumulators.
template <class V>
GAPLIMIT_KERNEL double single_kernel(const double* lo, const double* hi, std::size_t count) {
  constexpr std::size_t w = sizeof(V) / sizeof(double);
  V acc[4];
  for (V& a : acc) a = V{} * 0.0;
  std::size_t i = 0;
  for (; i + 4 * w <= count; i += 4 * w) {
    for (std::size_t k = 0; k < 4; ++k) {
      V h, l;
      load(h, hi + i + k * w);
      load(l, lo + i + k * w);
      keep_larger(acc[k], h - l);
    }
  }
  keep_larger(acc[0], acc[1]);
  keep_larger(acc[2], acc[3]);
  keep_larger(acc[0], acc[2]);
  double result = lanes_max(acc[0]);
  for (; i < count; ++i) result = larger(hi[i] - lo[i], result);
  return result;
}

template <class V>
GAPLIMIT_KERNEL double weighted_kernel(const double* clo, const double* chi, const double* blo,
                                       const double* bhi, std::size_t count, double w) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  const double v = 1 - w;
  const V wv = V{} * 0.0 + w;
  const V vv = V{} * 0.0 + v;
  V acc[2];
  for (V& a : acc) a = V{} * 0.0;
  std::size_t i = 0;
  for (; i + 2 * width <= count; i += 2 * width) {
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t j = i + k * width;
      V bh, bl, ch, cl;
      load(bh, bhi + j);
      load(bl, blo + j);
      load(ch, chi + j);
      load(cl, clo + j);
      keep_larger(acc[k], (bh - bl) * wv + vv * (ch - cl));
    }
  }
  keep_larger(acc[0], acc[1]);
  double result = lanes_max(acc[0]);
  for (; i < count; ++i) result = larger((bhi[i] - blo[i]) * w + v * (chi[i] - clo[i]), result);
  return result;
}

// AVX2 without FMA: products and sums are rounded as in the scalar code.
__attribute__((target("avx2"))) void block_avx2(const double* p, std::int64_t n, std::int64_t m0,
                                                double* out) {
  block_kernel<Vec4>(p, n, m0, out);
}
void block_base(const double* p, std::int64_t n, std::int64_t m0, double* out) {
  block_kernel<Vec2>(p, n, m0, out);
}
__attribute__((target("avx2"))) double single_avx2(const double* lo, const double* hi,
                                                   std::size_t count) {
  return single_kernel<Vec4>(lo, hi, count);
}
double single_base(const double* lo, const double* hi, std::size_t count) {
  return single_kernel<Vec2>(lo, hi, count);
}
__attribute__((target("avx2"))) double weighted_avx2(const double* clo, const double* chi,
                                                     const double* blo, const double* bhi,
                                                     std::size_t count, double w) {
  return weighted_kernel<Vec4>(clo, chi, blo, bhi, count, w);
}
double weighted_base(const double* clo, const double* chi, const double* blo, const double* bhi,
                     std::size_t count, double w) {
  return weighted_kernel<Vec2>(clo, chi, blo, bhi, count, w);
}

bool have_avx2() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}

#undef GAPLIMIT_KERNEL

}  // namespace

double max_gap(std::span<const double> positions, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  const double* lo = positions.data();
  const auto count = static_cast<std::size_t>(n - m + 1);
  return have_avx2() ? single_avx2(lo, lo + m + 1, count) : single_base(lo, lo + m + 1, count);
}

namespace {

void all_gaps(std::span<const double> positions, std::span<double> gaps, bool avx2) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  const double* p = positions.data();
  std::int64_t m = 0;
  for (; m + kBlock - 1 <= n; m += kBlock) {
    if (avx2) {
      block_avx2(p, n, m, gaps.data() + m);
    } else {
      block_base(p, n, m, gaps.data() + m);
    }
  }
  for (; m <= n; ++m) {
    const auto count = static_cast<std::size_t>(n - m + 1);
    gaps[static_cast<std::size_t>(m)] =
        avx2 ? single_avx2(p, p + m + 1, count) : single_base(p, p + m + 1, count);
  }
}

}  // namespace

void max_gaps(std::span<const double> positions, std::span<double> gaps) {
  all_gaps(positions, gaps, have_avx2());
}

void detail::max_gaps_baseline(std::span<const double> positions, std::span<double> gaps) {
  all_gaps(positions, gaps, false);
}

double max_gap_weighted(std::span<const double> fc, std::span<const double> fb, std::int64_t m,
                        double w) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const double* clo = fc.data();
  const double* blo = fb.data();
  const auto count = static_cast<std::size_t>(n - m + 1);
  return have_avx2() ? weighted_avx2(clo, clo + m + 1, blo, blo + m + 1, count, w)
                     : weighted_base(clo, clo + m + 1, blo, blo + m + 1, count, w);
}

double detail::max_gap_weighted_baseline(std::span<const double> fc, std::span<const double> fb,
                                         std::int64_t m, double w) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const auto count = static_cast<std::size_t>(n - m + 1);
  return weighted_base(fc.data(), fc.data() + m + 1, fb.data(), fb.data() + m + 1, count, w);
}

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
