#include "gaplimit/solver/max_gaps.h"

#include <cstddef>
#include <cstring>
#include <functional>

#include "gaplimit/solver/thread_pool.h"
#include "gaplimit/solver/weighted_length.h"

namespace gaplimit::solver {
namespace {

// The kernels are written once over a vector type: two doubles (SSE2, the
// baseline of the target), four (AVX2) or eight (AVX-512F), the wider ones
// chosen at run time where the processor has them. Each keeps independent
// accumulators, so that no comparison waits for the one before, and has no
// branch in its loop. acc = d > acc ? d : acc is exactly the maximum
// instruction (which keeps acc when d is not a number), so every width and
// every order of the pairs gives the same maximum.
using Vec2 = double __attribute__((vector_size(16)));
using Vec4 = double __attribute__((vector_size(32)));
using Vec8 = double __attribute__((vector_size(64)));

#define GAPLIMIT_KERNEL __attribute__((always_inline)) inline

inline double larger(double d, double acc) {
  return d > acc ? d : acc;
}

// Vectors pass by reference only: by value they would change the calling
// convention between the targets.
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

// f(m0 .. m0 + B - 1) in one pass over the positions: the lower ends are
// loaded once for the whole block, and the upper ends of neighbouring m
// overlap in the cache, so that the pass is held up neither by memory nor by
// loads but by the one subtraction and one maximum per pair.
template <class V, std::size_t B>
GAPLIMIT_KERNEL void block_kernel(const double* p, std::int64_t n, std::int64_t m0, double* out) {
  constexpr std::size_t w = sizeof(V) / sizeof(double);
  // Every m of the block has the differences i = 0..common-1; the smaller m
  // have a few more, taken one by one at the end.
  const auto common = static_cast<std::size_t>(n - (m0 + static_cast<std::int64_t>(B) - 1) + 1);
  const double* hi = p + m0 + 1;
  // The accumulators stay in registers only if the loops over the block are
  // unrolled whole.
  V acc[B];
#pragma GCC unroll 32
  for (V& a : acc) a = V{} * 0.0;
  std::size_t i = 0;
  for (; i + w <= common; i += w) {
    V l, h;
    load(l, p + i);
#pragma GCC unroll 32
    for (std::size_t b = 0; b < B; ++b) {
      load(h, hi + i + b);
      keep_larger(acc[b], h - l);
    }
  }
  for (std::size_t b = 0; b < B; ++b) {
    double result = lanes_max(acc[b]);
    const std::size_t count = common + (B - 1) - b;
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

// The weighted gaps of m0 .. m0 + B - 1 in one pass; FB(i) and FC(i) are
// loaded once for the block.
template <class V, std::size_t B>
GAPLIMIT_KERNEL void weighted_block_kernel(const double* fc, const double* fb, std::int64_t n,
                                           std::int64_t m0, double w, double* out) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  const double v = 1 - w;
  const V wv = V{} * 0.0 + w;
  const V vv = V{} * 0.0 + v;
  const auto common = static_cast<std::size_t>(n - (m0 + static_cast<std::int64_t>(B) - 1) + 1);
  const double* chi = fc + m0 + 1;
  const double* bhi = fb + m0 + 1;
  V acc[B];
#pragma GCC unroll 32
  for (V& a : acc) a = V{} * 0.0;
  std::size_t i = 0;
  for (; i + width <= common; i += width) {
    V bl, cl;
    load(bl, fb + i);
    load(cl, fc + i);
#pragma GCC unroll 32
    for (std::size_t b = 0; b < B; ++b) {
      V bh, ch;
      load(bh, bhi + i + b);
      load(ch, chi + i + b);
      V g;
      weighted_length<V>(bh - bl, ch - cl, wv, vv, g);
      keep_larger(acc[b], g);
    }
  }
  for (std::size_t b = 0; b < B; ++b) {
    double result = lanes_max(acc[b]);
    const std::size_t count = common + (B - 1) - b;
    for (std::size_t j = i; j < count; ++j) {
      result = larger(weighted_length(bhi[j + b], fb[j], chi[j + b], fc[j], w, v), result);
    }
    out[b] = result;
  }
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
      V g;
      weighted_length<V>(bh - bl, ch - cl, wv, vv, g);
      keep_larger(acc[k], g);
    }
  }
  keep_larger(acc[0], acc[1]);
  double result = lanes_max(acc[0]);
  for (; i < count; ++i) {
    result = larger(weighted_length(bhi[i], blo[i], chi[i], clo[i], w, v), result);
  }
  return result;
}

// One set of entry points per width. The library is compiled with
// -ffp-contract=off, so that the AVX-512 target (which has FMA) rounds the
// products and sums of the weighted form as the others do.
struct Kernels {
  std::size_t block;           // m per pass of block()
  std::size_t weighted_block;  // m per pass of weighted_block()
  void (*block_pass)(const double* p, std::int64_t n, std::int64_t m0, double* out);
  double (*single)(const double* lo, const double* hi, std::size_t count);
  void (*weighted_pass)(const double* fc, const double* fb, std::int64_t n, std::int64_t m0,
                        double w, double* out);
  double (*weighted_single)(const double* clo, const double* chi, const double* blo,
                            const double* bhi, std::size_t count, double w);
};

// Blocks fill the registers: the block's accumulators, the lower ends and a
// few temporaries (16 registers below AVX-512, 32 with it).
constexpr std::size_t kBlockBase = 6, kBlockAvx2 = 8, kBlockAvx512 = 16;
constexpr std::size_t kWeightedBase = 4, kWeightedAvx2 = 6, kWeightedAvx512 = 12;

void block_base(const double* p, std::int64_t n, std::int64_t m0, double* out) {
  block_kernel<Vec2, kBlockBase>(p, n, m0, out);
}
double single_base(const double* lo, const double* hi, std::size_t count) {
  return single_kernel<Vec2>(lo, hi, count);
}
void weighted_block_base(const double* fc, const double* fb, std::int64_t n, std::int64_t m0,
                         double w, double* out) {
  weighted_block_kernel<Vec2, kWeightedBase>(fc, fb, n, m0, w, out);
}
double weighted_base(const double* clo, const double* chi, const double* blo, const double* bhi,
                     std::size_t count, double w) {
  return weighted_kernel<Vec2>(clo, chi, blo, bhi, count, w);
}

// AVX2 without FMA.
__attribute__((target("avx2"))) void block_avx2(const double* p, std::int64_t n, std::int64_t m0,
                                                double* out) {
  block_kernel<Vec4, kBlockAvx2>(p, n, m0, out);
}
__attribute__((target("avx2"))) double single_avx2(const double* lo, const double* hi,
                                                   std::size_t count) {
  return single_kernel<Vec4>(lo, hi, count);
}
__attribute__((target("avx2"))) void weighted_block_avx2(const double* fc, const double* fb,
                                                         std::int64_t n, std::int64_t m0, double w,
                                                         double* out) {
  weighted_block_kernel<Vec4, kWeightedAvx2>(fc, fb, n, m0, w, out);
}
__attribute__((target("avx2"))) double weighted_avx2(const double* clo, const double* chi,
                                                     const double* blo, const double* bhi,
                                                     std::size_t count, double w) {
  return weighted_kernel<Vec4>(clo, chi, blo, bhi, count, w);
}

__attribute__((target("avx512f"))) void block_avx512(const double* p, std::int64_t n,
                                                     std::int64_t m0, double* out) {
  block_kernel<Vec8, kBlockAvx512>(p, n, m0, out);
}
__attribute__((target("avx512f"))) double single_avx512(const double* lo, const double* hi,
                                                        std::size_t count) {
  return single_kernel<Vec8>(lo, hi, count);
}
__attribute__((target("avx512f"))) void weighted_block_avx512(const double* fc, const double* fb,
                                                              std::int64_t n, std::int64_t m0,
                                                              double w, double* out) {
  weighted_block_kernel<Vec8, kWeightedAvx512>(fc, fb, n, m0, w, out);
}
__attribute__((target("avx512f"))) double weighted_avx512(const double* clo, const double* chi,
                                                          const double* blo, const double* bhi,
                                                          std::size_t count, double w) {
  return weighted_kernel<Vec8>(clo, chi, blo, bhi, count, w);
}

#undef GAPLIMIT_KERNEL

constexpr Kernels kBase = {kBlockBase,  kWeightedBase,       block_base,
                           single_base, weighted_block_base, weighted_base};
constexpr Kernels kAvx2 = {kBlockAvx2,  kWeightedAvx2,       block_avx2,
                           single_avx2, weighted_block_avx2, weighted_avx2};
constexpr Kernels kAvx512 = {kBlockAvx512,  kWeightedAvx512,       block_avx512,
                             single_avx512, weighted_block_avx512, weighted_avx512};

const Kernels& kernels(Isa isa) {
  switch (isa) {
    case Isa::avx512:
      return kAvx512;
    case Isa::avx2:
      return kAvx2;
    case Isa::baseline:
      break;
  }
  return kBase;
}

// For m = m_begin..m_end-1: whole blocks of `block` m (m0 = m_begin,
// m_begin + block, ...) go to pass(m0), the m after the last whole block to
// one(m). Blocks are handed out from the smallest m on, the longest first,
// which keeps the threads evenly loaded.
void over_m(std::int64_t n, std::int64_t m_begin, std::int64_t m_end, std::size_t block,
            ThreadPool* pool, std::int64_t min_parallel,
            const std::function<void(std::int64_t)>& pass,
            const std::function<void(std::int64_t)>& one) {
  const auto b = static_cast<std::int64_t>(block);
  const std::int64_t whole = (m_end - m_begin) / b;
  const std::int64_t first_single = m_begin + whole * b;
  const auto tasks = static_cast<std::size_t>(whole + (first_single < m_end ? 1 : 0));
  const auto task = [&](std::size_t k) {
    const auto kk = static_cast<std::int64_t>(k);
    if (kk < whole) {
      pass(m_begin + kk * b);
    } else {
      for (std::int64_t m = first_single; m < m_end; ++m) one(m);
    }
  };
  if (pool != nullptr && pool->size() > 1 && n >= min_parallel) {
    pool->parallel_for(tasks, task, min_parallel == 0 ? 0 : threads_for_events(n));
  } else {
    for (std::size_t k = 0; k < tasks; ++k) task(k);
  }
}

std::size_t slot(std::int64_t i) {
  return static_cast<std::size_t>(i);
}

}  // namespace

bool detail::runs(Isa isa) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  switch (isa) {
    case Isa::avx512:
      return avx512;
    case Isa::avx2:
      return avx2;
    case Isa::baseline:
      break;
  }
  return true;
}

Isa best_isa() {
  static const Isa best = detail::runs(Isa::avx512) ? Isa::avx512
                          : detail::runs(Isa::avx2) ? Isa::avx2
                                                    : Isa::baseline;
  return best;
}

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::avx512:
      return "avx512";
    case Isa::avx2:
      return "avx2";
    case Isa::baseline:
      break;
  }
  return "baseline";
}

double max_gap(std::span<const double> positions, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  const double* lo = positions.data();
  return kernels(best_isa()).single(lo, lo + m + 1, slot(n - m + 1));
}

void detail::max_gaps_isa(std::span<const double> positions, std::span<double> gaps, Isa isa,
                          ThreadPool* pool, std::int64_t min_parallel) {
  const Kernels& k = kernels(isa);
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  const double* p = positions.data();
  double* out = gaps.data();
  over_m(
      n, 0, n + 1, k.block, pool, min_parallel,
      [&](std::int64_t m0) { k.block_pass(p, n, m0, out + m0); },
      [&](std::int64_t m) { out[m] = k.single(p, p + m + 1, slot(n - m + 1)); });
}

void max_gaps(std::span<const double> positions, std::span<double> gaps, ThreadPool* pool) {
  detail::max_gaps_isa(positions, gaps, best_isa(), pool);
}

void detail::max_gaps_baseline(std::span<const double> positions, std::span<double> gaps) {
  max_gaps_isa(positions, gaps, Isa::baseline);
}

double detail::max_gap_weighted_isa(std::span<const double> fc, std::span<const double> fb,
                                    std::int64_t m, double w, Isa isa) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const double* clo = fc.data();
  const double* blo = fb.data();
  return kernels(isa).weighted_single(clo, clo + m + 1, blo, blo + m + 1, slot(n - m + 1), w);
}

double max_gap_weighted(std::span<const double> fc, std::span<const double> fb, std::int64_t m,
                        double w) {
  return detail::max_gap_weighted_isa(fc, fb, m, w, best_isa());
}

double detail::max_gap_weighted_baseline(std::span<const double> fc, std::span<const double> fb,
                                         std::int64_t m, double w) {
  return max_gap_weighted_isa(fc, fb, m, w, Isa::baseline);
}

void detail::max_gaps_weighted_isa(std::span<const double> fc, std::span<const double> fb, double w,
                                   std::int64_t m_begin, std::int64_t m_end, std::span<double> gaps,
                                   Isa isa, ThreadPool* pool, std::int64_t min_parallel) {
  const Kernels& k = kernels(isa);
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const double* c = fc.data();
  const double* b = fb.data();
  double* out = gaps.data();
  over_m(
      n, m_begin, m_end, k.weighted_block, pool, min_parallel,
      [&](std::int64_t m0) { k.weighted_pass(c, b, n, m0, w, out + m0); },
      [&](std::int64_t m) {
        out[m] = k.weighted_single(c, c + m + 1, b, b + m + 1, slot(n - m + 1), w);
      });
}

void max_gaps_weighted(std::span<const double> fc, std::span<const double> fb, double w,
                       std::int64_t m_begin, std::int64_t m_end, std::span<double> gaps,
                       ThreadPool* pool) {
  detail::max_gaps_weighted_isa(fc, fb, w, m_begin, m_end, gaps, best_isa(), pool);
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
