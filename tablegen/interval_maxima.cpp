/*
 * Finds the largest windows over a list of ascending boundaries and sorts the resulting fractions
 * into histogram bins, several m at a time in vector lanes. Each of the two jobs is one template,
 * compiled at three vector widths behind thin wrappers, and a function pointer picks the wrapper
 * for the processor. The public functions choose once and keep the pointer; the variants in detail
 * take the width from the caller and check the sizes first. The boundaries must be padded before
 * the windows are taken, because the wider lanes read past the last one.
 */
#include "tablegen/interval_maxima.h"

#include <algorithm>
#include <stdexcept>

#include "gaplimit/gaps/isa.h"
#include "gaplimit/gaps/vector_lanes.h"

namespace gaplimit::tablegen {
namespace {

using gaps::lanes::keep_larger;
using gaps::lanes::load;
using gaps::lanes::Vec2;
using gaps::lanes::Vec4;
using gaps::lanes::Vec8;

// The lanes of vector j hold m = j w .. j w + w - 1. Lane m0 = j w has the
// lower ends i = 0..n-m0, the other lanes of the vector fewer, the rest
// being padded windows; four accumulators keep the maxima independent.
template <class V>
GAPLIMIT_KERNEL void kernel(const double* p, std::size_t n, std::size_t kept, double* out) {
  constexpr std::size_t w = sizeof(V) / sizeof(double);
  for (std::size_t m0 = 0; m0 < kept; m0 += w) {
    // With n = 100, m0 = 8 and four lanes there are 93 lower ends, 0 to 92. Lane m = 11 has
    // genuine windows only up to i = 89; for 90 to 92 it reads the padding at 102 to 104.
    const std::size_t lines = n - m0 + 1;
    const double* hi = p + m0 + 1;
    V acc[4];
    // Zero is a neutral start, as no window is negative. Here and below, adding a scalar to a zero
    // vector copies it into every lane.
    for (V& a : acc) a = V{} * 0.0;
    std::size_t i = 0;
    for (; i + 4 <= lines; i += 4) {
#pragma GCC unroll 4
      // Each accumulator depends only on its own earlier value, so the four comparisons need not
      // wait for one another.
      for (std::size_t k = 0; k < 4; ++k) {
        V h;
        load(h, hi + i + k);
        keep_larger(acc[k], h - (V{} * 0.0 + p[i + k]));
      }
    }
    // The up to three lower ends that do not fill a group of four.
    for (; i < lines; ++i) {
      V h;
      load(h, hi + i);
      keep_larger(acc[0], h - (V{} * 0.0 + p[i]));
    }
    keep_larger(acc[0], acc[1]);
    keep_larger(acc[2], acc[3]);
    keep_larger(acc[0], acc[2]);
    // The last vector can reach beyond kept: with kept = 10 and four lanes, the block at m0 = 8
    // writes two results and drops the others.
    const std::size_t lanes = std::min(w, kept - m0);
    for (std::size_t l = 0; l < lanes; ++l) out[m0 + l] = acc[0][l];
  }
}

void kernel_base(const double* p, std::size_t n, std::size_t kept, double* out) {
  kernel<Vec2>(p, n, kept, out);
}
// The target attribute lets this function use wider instructions than the rest of the program, so
// it may be called only on a processor that has them.
GAPLIMIT_TARGET_AVX2 void kernel_avx2(const double* p, std::size_t n, std::size_t kept,
                                      double* out) {
  kernel<Vec4>(p, n, kept, out);
}
GAPLIMIT_TARGET_AVX512 void kernel_avx512(const double* p, std::size_t n, std::size_t kept,
                                          double* out) {
  kernel<Vec8>(p, n, kept, out);
}

// The 32-bit integer vector of as many lanes as a double vector.
template <std::size_t W>
struct IntLanes;
// Half the bytes of the double vector, since __builtin_convertvector needs the same number of
// lanes on both sides.
template <>
struct IntLanes<2> {
  using type = std::int32_t __attribute__((vector_size(8)));
};
template <>
struct IntLanes<4> {
  using type = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct IntLanes<8> {
  using type = std::int32_t __attribute__((vector_size(32)));
};

// The bins of histogram_bins, w lanes at a time and the rest one by one.
template <class V>
GAPLIMIT_KERNEL void bins_kernel(const double* gaps, std::size_t count, double total,
                                 std::size_t bins, std::uint32_t* out) {
  constexpr std::size_t w = sizeof(V) / sizeof(double);
  using I = typename IntLanes<w>::type;
  const V t = V{} * 0.0 + total;
  const V scale = V{} * 0.0 + static_cast<double>(bins);
  // Fits in 32 bits because bins is at most 2^30.
  const auto top = static_cast<std::int32_t>(bins - 1);
  std::size_t m = 0;
  for (; m + w <= count; m += w) {
    V g;
    load(g, gaps + m);
    // Divides first and scales afterwards, as the scalar tail does. Folding both into one factor
    // bins / total would round differently and could move a value across a bin edge.
    const V f = g / t;
    I b = __builtin_convertvector(f * scale, I);
    // The conversion cuts off the fraction, so only f = 1 needs the limit: with 16384 bins it
    // gives 16384, which becomes 16383.
    b = b < top ? b : I{} + top;
    for (std::size_t l = 0; l < w; ++l) out[m + l] = static_cast<std::uint32_t>(b[l]);
  }
  // Fewer than w values are left; the same order of operations gives them the bin they would get
  // in a lane.
  for (; m < count; ++m) {
    const double f = gaps[m] / total;
    out[m] = static_cast<std::uint32_t>(
        std::min(static_cast<std::size_t>(f * static_cast<double>(bins)), bins - 1));
  }
}

void bins_base(const double* gaps, std::size_t count, double total, std::size_t bins,
               std::uint32_t* out) {
  bins_kernel<Vec2>(gaps, count, total, bins, out);
}
GAPLIMIT_TARGET_AVX2 void bins_avx2(const double* gaps, std::size_t count, double total,
                                    std::size_t bins, std::uint32_t* out) {
  bins_kernel<Vec4>(gaps, count, total, bins, out);
}
GAPLIMIT_TARGET_AVX512 void bins_avx512(const double* gaps, std::size_t count, double total,
                                        std::size_t bins, std::uint32_t* out) {
  bins_kernel<Vec8>(gaps, count, total, bins, out);
}

using Bins = void (*)(const double*, std::size_t, double, std::size_t, std::uint32_t*);

Bins bins_for(gaps::Isa isa) {
  return gaps::pick<Bins>(isa, bins_base, bins_avx2, bins_avx512);
}

using Kernel = void (*)(const double*, std::size_t, std::size_t, double*);

Kernel kernel_for(gaps::Isa isa) {
  return gaps::pick<Kernel>(isa, kernel_base, kernel_avx2, kernel_avx512);
}

}  // namespace

void pad_boundaries(std::span<double> cum, std::size_t n) {
  // Fills up to the end of the span, however long it is, so the span must end where the padding
  // does.
  std::fill(cum.begin() + static_cast<std::ptrdiff_t>(n + 2), cum.end(), cum[n + 1]);
}

void detail::padded_max_gaps_isa(std::span<const double> cum, std::size_t n, std::size_t kept,
                                 std::span<double> gaps, gaps::Isa isa) {
  // kept <= n also keeps n - m0 + 1 in the kernel from wrapping.
  if (kept < 1 || kept > n || cum.size() < n + 2 + kBoundaryPadding || gaps.size() < kept) {
    throw std::invalid_argument("padded_max_gaps: sizes");
  }
  kernel_for(isa)(cum.data(), n, kept, gaps.data());
}

void padded_max_gaps(std::span<const double> cum, std::size_t n, std::size_t kept,
                     std::span<double> gaps) {
  // Set on the first call, which C++ makes safe between threads. The sizes are not checked on this
  // path, so the caller must keep to the limits in the header.
  static const Kernel best = kernel_for(gaps::best_isa());
  best(cum.data(), n, kept, gaps.data());
}

}  // namespace gaplimit::tablegen

namespace gaplimit::tablegen {

void detail::histogram_bins_isa(std::span<const double> gaps, double total, std::size_t bins,
                                std::span<std::uint32_t> bin, gaps::Isa isa) {
  // The upper limit on bins is what allows the kernel to use 32-bit lanes.
  if (bins < 1 || bins > kMaxBins || bin.size() < gaps.size()) {
    throw std::invalid_argument("histogram_bins: sizes");
  }
  bins_for(isa)(gaps.data(), gaps.size(), total, bins, bin.data());
}

void histogram_bins(std::span<const double> gaps, double total, std::size_t bins,
                    std::span<std::uint32_t> bin) {
  static const Bins best = bins_for(gaps::best_isa());
  best(gaps.data(), gaps.size(), total, bins, bin.data());
}

}  // namespace gaplimit::tablegen
