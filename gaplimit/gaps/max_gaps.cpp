#include "gaplimit/gaps/max_gaps.h"

#include <bit>
#include <cmath>
#include <cstddef>

#include "gaplimit/gaps/pruned_runs.h"
#include "gaplimit/gaps/vector_lanes.h"
#include "gaplimit/gaps/weighted_length.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps {
namespace {

// The kernels are written once over a vector type: two doubles (SSE2, the
// baseline of the target), four (AVX2) or eight (AVX-512F), the wider ones
// chosen at run time where the processor has them. Each keeps independent
// accumulators, so that no comparison waits for the one before, and has no
// branch in its loop. acc = d > acc ? d : acc is exactly the maximum
// instruction (which keeps acc when d is not a number), so every width and
// every order of the pairs gives the same maximum.
using lanes::any_lane;
using lanes::keep_larger;
using lanes::load;
using lanes::Vec2;
using lanes::Vec4;
using lanes::Vec8;

std::size_t slot(std::int64_t i) {
  return static_cast<std::size_t>(i);
}

inline double larger(double d, double acc) {
  return d > acc ? d : acc;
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

// Pruning, for sorted positions. Every rounding of the form is monotone:
// with P ascending, a difference grows with its upper end and shrinks with its
// lower end, and so does the weighted form while w and 1 - w are not
// negative. For the lines i = s..e of one m, the line from the lowest lower
// end P(s) to the highest upper end P(e+m+1) is therefore at least each of
// their rounded values, and a run of lines whose such bound does not exceed
// the largest value found so far cannot change the maximum. Each tile of T
// consecutive m first takes the first line of every run of `stride` lines
// (vectors over the m of the tile); then, in the runs whose bound is
// above that, the short runs whose own bound is above it are evaluated line
// by line. The result is the maximum of the same values.

// The lines of the plain form: one lower end lo, the upper ends hi ... hi +
// width - 1 (the m of a tile), into out.
template <class V>
struct PlainLines {
  const double* p;
  GAPLIMIT_KERNEL void spread(V& out, std::size_t lo, std::size_t hi) const {
    V h;
    load(h, p + hi);
    out = h - (V{} * 0.0 + p[lo]);
  }
  GAPLIMIT_KERNEL double one(std::size_t lo, std::size_t hi) const { return p[hi] - p[lo]; }
  // The largest of the lines i = lo .. lo + count - 1 of gap m, and 0.
  GAPLIMIT_KERNEL double run(std::size_t lo, std::size_t count, std::size_t m) const {
    return single_kernel<V>(p + lo, p + lo + m + 1, count);
  }
};

// The weighted lines with the run the pruned tile evaluates whole.
template <class V>
struct WeightedRunLines : WeightedLines<V> {
  using WeightedLines<V>::WeightedLines;
  GAPLIMIT_KERNEL double run(std::size_t lo, std::size_t count, std::size_t m) const {
    return weighted_kernel<V>(this->fc + lo, this->fc + lo + m + 1, this->fb + lo,
                              this->fb + lo + m + 1, count, this->w);
  }
};

using pruning::kRun;
using pruning::kShortRun;
using pruning::kTile;
using pruning::kWeightedRun;
using pruning::kWeightedShortRun;
using pruning::over_m;

template <class V>
GAPLIMIT_KERNEL bool any_above(const V& bound, const V& acc) {
  return any_lane(bound > acc);
}

// f(m0 .. m0 + T - 1) into out; stride (a multiple of S) is the run length,
// S the short run's, and at least 4 runs of stride fit the lines that every m
// of the tile has.
template <class V, std::size_t T, std::size_t S, class Lines>
GAPLIMIT_KERNEL void pruned_tile(const Lines& lines, std::size_t n, std::size_t m0,
                                 std::size_t stride, double* out) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  constexpr std::size_t nv = T / width;
  static_assert(nv * width == T);
  const std::size_t common = n - (m0 + T - 1) + 1;
  const std::size_t runs = (common + stride - 1) / stride;
  V acc[nv];
#pragma GCC unroll 16
  for (V& a : acc) a = V{} * 0.0;
  for (std::size_t k = 0; k < runs; ++k) {
    const std::size_t s = k * stride;
#pragma GCC unroll 16
    for (std::size_t j = 0; j < nv; ++j) {
      V first;
      lines.spread(first, s, s + m0 + 1 + j * width);
      keep_larger(acc[j], first);
    }
  }
  // The lines beyond the common ones, one by one.
  for (std::size_t t = 0; t < T; ++t) {
    double best = acc[t / width][t % width];
    const std::size_t m = m0 + t;
    for (std::size_t i = common; i <= n - m; ++i) best = larger(lines.one(i, i + m + 1), best);
    acc[t / width][t % width] = best;
  }
  for (std::size_t k = 0; k < runs; ++k) {
    const std::size_t s = k * stride;
    const std::size_t e = std::min(s + stride, common) - 1;
    V bound[nv];
    lines.spread(bound[0], s, e + m0 + 1);
    auto above = bound[0] > acc[0];
#pragma GCC unroll 16
    for (std::size_t j = 1; j < nv; ++j) {
      lines.spread(bound[j], s, e + m0 + 1 + j * width);
      above = above | (bound[j] > acc[j]);
    }
    if (!any_lane(above)) continue;
    for (std::size_t j = 0; j < nv; ++j) {
      if (!any_above(bound[j], acc[j])) continue;
      // The short runs of this run, by their own bounds.
      for (std::size_t fs = s; fs <= e; fs += S) {
        const std::size_t fe = std::min(fs + S - 1, e);
        V short_bound;
        lines.spread(short_bound, fs, fe + m0 + 1 + j * width);
        if (!any_above(short_bound, acc[j])) continue;
        for (std::size_t l = 0; l < width; ++l) {
          if (!(short_bound[l] > acc[j][l])) continue;
          acc[j][l] = larger(lines.run(fs, fe - fs + 1, m0 + j * width + l), acc[j][l]);
        }
      }
    }
  }
  for (std::size_t t = 0; t < T; ++t) out[t] = acc[t / width][t % width];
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
  // The pruned tiles of kTile m, for sorted positions.
  void (*pruned_pass)(const double* p, std::int64_t n, std::int64_t m0, std::size_t stride,
                      double* out);
  void (*weighted_pruned_pass)(const double* fc, const double* fb, std::int64_t n, std::int64_t m0,
                               double w, std::size_t stride, double* out);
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
GAPLIMIT_TARGET_AVX2 void block_avx2(const double* p, std::int64_t n, std::int64_t m0,
                                     double* out) {
  block_kernel<Vec4, kBlockAvx2>(p, n, m0, out);
}
GAPLIMIT_TARGET_AVX2 double single_avx2(const double* lo, const double* hi, std::size_t count) {
  return single_kernel<Vec4>(lo, hi, count);
}
GAPLIMIT_TARGET_AVX2 void weighted_block_avx2(const double* fc, const double* fb, std::int64_t n,
                                              std::int64_t m0, double w, double* out) {
  weighted_block_kernel<Vec4, kWeightedAvx2>(fc, fb, n, m0, w, out);
}
GAPLIMIT_TARGET_AVX2 double weighted_avx2(const double* clo, const double* chi, const double* blo,
                                          const double* bhi, std::size_t count, double w) {
  return weighted_kernel<Vec4>(clo, chi, blo, bhi, count, w);
}

GAPLIMIT_TARGET_AVX512 void block_avx512(const double* p, std::int64_t n, std::int64_t m0,
                                         double* out) {
  block_kernel<Vec8, kBlockAvx512>(p, n, m0, out);
}
GAPLIMIT_TARGET_AVX512 double single_avx512(const double* lo, const double* hi, std::size_t count) {
  return single_kernel<Vec8>(lo, hi, count);
}
GAPLIMIT_TARGET_AVX512 void weighted_block_avx512(const double* fc, const double* fb,
                                                  std::int64_t n, std::int64_t m0, double w,
                                                  double* out) {
  weighted_block_kernel<Vec8, kWeightedAvx512>(fc, fb, n, m0, w, out);
}
GAPLIMIT_TARGET_AVX512 double weighted_avx512(const double* clo, const double* chi,
                                              const double* blo, const double* bhi,
                                              std::size_t count, double w) {
  return weighted_kernel<Vec8>(clo, chi, blo, bhi, count, w);
}

#define GAPLIMIT_PRUNED(suffix, target, V)                                                 \
  target void pruned_##suffix(const double* p, std::int64_t n, std::int64_t m0,            \
                              std::size_t stride, double* out) {                           \
    pruned_tile<V, kTile, kShortRun>(PlainLines<V>{p}, slot(n), slot(m0), stride, out);    \
  }                                                                                        \
  target void weighted_pruned_##suffix(const double* fc, const double* fb, std::int64_t n, \
                                       std::int64_t m0, double w, std::size_t stride,      \
                                       double* out) {                                      \
    const WeightedRunLines<V> lines(fc, fb, w);                                            \
    if (stride > kWeightedRun) {                                                           \
      pruned_tile<V, kTile, kShortRun>(lines, slot(n), slot(m0), stride, out);             \
    } else {                                                                               \
      pruned_tile<V, kTile, kWeightedShortRun>(lines, slot(n), slot(m0), stride, out);     \
    }                                                                                      \
  }
GAPLIMIT_PRUNED(base, , Vec2)
GAPLIMIT_PRUNED(avx2, GAPLIMIT_TARGET_AVX2, Vec4)
GAPLIMIT_PRUNED(avx512, GAPLIMIT_TARGET_AVX512, Vec8)
#undef GAPLIMIT_PRUNED

constexpr Kernels kBase = {kBlockBase,          kWeightedBase, block_base,  single_base,
                           weighted_block_base, weighted_base, pruned_base, weighted_pruned_base};
constexpr Kernels kAvx2 = {kBlockAvx2,          kWeightedAvx2, block_avx2,  single_avx2,
                           weighted_block_avx2, weighted_avx2, pruned_avx2, weighted_pruned_avx2};
constexpr Kernels kAvx512 = {kBlockAvx512,  kWeightedAvx512,       block_avx512,
                             single_avx512, weighted_block_avx512, weighted_avx512,
                             pruned_avx512, weighted_pruned_avx512};

const Kernels& kernels(Isa isa) {
  return pick(isa, kBase, kAvx2, kAvx512);
}

// Whether the positions are finite and ascending, as pruning needs.
bool ascending(std::span<const double> p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!std::isfinite(p[i]) || (i > 0 && !(p[i - 1] <= p[i]))) return false;
  }
  return true;
}

}  // namespace

double max_gap(std::span<const double> positions, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  const double* lo = positions.data();
  return kernels(best_isa()).single(lo, lo + m + 1, slot(n - m + 1));
}

void detail::max_gaps_isa(std::span<const double> positions, std::span<double> gaps, Isa isa,
                          ThreadPool* pool, std::int64_t min_parallel, std::int64_t min_pruned) {
  const Kernels& k = kernels(isa);
  const auto n = static_cast<std::int64_t>(positions.size()) - 2;
  const double* p = positions.data();
  double* out = gaps.data();
  if (n >= min_pruned && ascending(positions)) {
    over_m(
        n, 0, n + 1, kTile, pool, min_parallel,
        [&](std::int64_t m0) {
          const std::size_t stride = pruning::stride(n, m0);
          if (stride > 0) return k.pruned_pass(p, n, m0, stride, out + m0);
          for (std::int64_t m = m0; m < m0 + static_cast<std::int64_t>(kTile); ++m) {
            out[m] = k.single(p, p + m + 1, slot(n - m + 1));
          }
        },
        [&](std::int64_t m) { out[m] = k.single(p, p + m + 1, slot(n - m + 1)); });
    return;
  }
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
                                   Isa isa, ThreadPool* pool, std::int64_t min_parallel,
                                   std::int64_t min_pruned, std::optional<bool> ascending,
                                   std::int64_t min_long_runs) {
  const Kernels& k = kernels(isa);
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const double* c = fc.data();
  const double* b = fb.data();
  double* out = gaps.data();
  const auto single = [&](std::int64_t m) {
    out[m] = k.weighted_single(c, c + m + 1, b, b + m + 1, slot(n - m + 1), w);
  };
  const bool prunes = ascending ? prunes_weighted(n, w, *ascending, min_pruned)
                                : prunes_weighted(fc, fb, w, min_pruned);
  if (prunes) {
    over_m(
        n, m_begin, m_end, kTile, pool, min_parallel,
        [&](std::int64_t m0) {
          const std::size_t stride = pruning::weighted_stride(n, m0, min_long_runs);
          if (stride > 0) return k.weighted_pruned_pass(c, b, n, m0, w, stride, out + m0);
          for (std::int64_t m = m0; m < m0 + static_cast<std::int64_t>(kTile); ++m) single(m);
        },
        single);
    return;
  }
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

bool prunes_weighted(std::span<const double> fc, std::span<const double> fb, double w,
                     std::int64_t min_pruned) {
  // The cheap tests first: the look at the positions reads every event.
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  return prunes_weighted(n, w, true, min_pruned) && ascending_positions(fc, fb);
}

bool ascending_positions(std::span<const double> fc, std::span<const double> fb) {
  return ascending(fc) && ascending(fb);
}

bool prunes_weighted(std::int64_t n, double w, bool ascending, std::int64_t min_pruned) {
  return n >= min_pruned && w >= 0 && 1 - w >= 0 && ascending;
}

void max_gaps_weighted(std::span<const double> fc, std::span<const double> fb, double w,
                       std::int64_t m_begin, std::int64_t m_end, std::span<double> gaps,
                       ThreadPool* pool, bool ascending) {
  detail::max_gaps_weighted_isa(fc, fb, w, m_begin, m_end, gaps, best_isa(), pool,
                                kParallelMinEvents, kWeightedPruneMinEvents, ascending);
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

}  // namespace gaplimit::gaps
