/*
 * Finds, for the first few m at once, the largest difference between boundaries m + 1 apart, with
 * one loop template built for vectors of two, four and eight doubles. pad_boundaries must run
 * before either entry point, since the loop reads past the last boundary. padded_max_gaps chooses
 * its kernel once and checks no sizes, while padded_max_gaps_isa takes the width from its caller
 * and checks the sizes on each call.
 */
#include "gaplimit/gaps/padded_max_gaps.h"

#include <algorithm>
#include <stdexcept>

#include "gaplimit/gaps/isa.h"
#include "gaplimit/gaps/vector_lanes.h"

namespace gaplimit::gaps {
namespace {

using lanes::keep_larger;
using lanes::load;
using lanes::Vec2;
using lanes::Vec4;
using lanes::Vec8;

// The lanes of vector j hold m = j w .. j w + w - 1. Lane m0 = j w has the
// lower ends i = 0..n-m0, the other lanes of the vector fewer, the rest
// being padded windows; four accumulators keep the maxima independent.
template <class V>
GAPLIMIT_KERNEL void kernel(const double* p, std::size_t n, std::size_t kept, double* out) {
  constexpr std::size_t w = sizeof(V) / sizeof(double);
  for (std::size_t m0 = 0; m0 < kept; m0 += w) {
    // The count for lane m0, the longest of the vector. Its last load, at i = n - m0, ends at p[n
    // + w]: for w = 8 that is p[n + 8], within the padding, which runs to p[n + 9].
    const std::size_t lines = n - m0 + 1;
    const double* hi = p + m0 + 1;
    V acc[4];
    for (V& a : acc) a = V{} * 0.0;
    std::size_t i = 0;
    for (; i + 4 <= lines; i += 4) {
#pragma GCC unroll 4
      for (std::size_t k = 0; k < 4; ++k) {
        V h;
        load(h, hi + i + k);
        keep_larger(acc[k], h - (V{} * 0.0 + p[i + k]));
      }
    }
    for (; i < lines; ++i) {
      V h;
      load(h, hi + i);
      keep_larger(acc[0], h - (V{} * 0.0 + p[i]));
    }
    keep_larger(acc[0], acc[1]);
    keep_larger(acc[2], acc[3]);
    keep_larger(acc[0], acc[2]);
    // The last vector may hold more m than were asked for: with kept = 10 and w = 4, m0 = 8 writes
    // two lanes, so that nothing lands beyond out[kept - 1].
    const std::size_t lanes = std::min(w, kept - m0);
    for (std::size_t l = 0; l < lanes; ++l) out[m0 + l] = acc[0][l];
  }
}

void kernel_base(const double* p, std::size_t n, std::size_t kept, double* out) {
  kernel<Vec2>(p, n, kept, out);
}
GAPLIMIT_TARGET_AVX2 void kernel_avx2(const double* p, std::size_t n, std::size_t kept,
                                      double* out) {
  kernel<Vec4>(p, n, kept, out);
}
GAPLIMIT_TARGET_AVX512 void kernel_avx512(const double* p, std::size_t n, std::size_t kept,
                                          double* out) {
  kernel<Vec8>(p, n, kept, out);
}

using Kernel = void (*)(const double*, std::size_t, std::size_t, double*);

Kernel kernel_for(Isa isa) {
  return pick<Kernel>(isa, kernel_base, kernel_avx2, kernel_avx512);
}

}  // namespace

void pad_boundaries(std::span<double> cum, std::size_t n) {
  std::fill(cum.begin() + static_cast<std::ptrdiff_t>(n + 2), cum.end(), cum[n + 1]);
}

void detail::padded_max_gaps_isa(std::span<const double> cum, std::size_t n, std::size_t kept,
                                 std::span<double> gaps, Isa isa) {
  if (kept < 1 || kept > n || cum.size() < n + 2 + kBoundaryPadding || gaps.size() < kept) {
    throw std::invalid_argument("padded_max_gaps: sizes");
  }
  kernel_for(isa)(cum.data(), n, kept, gaps.data());
}

void padded_max_gaps(std::span<const double> cum, std::size_t n, std::size_t kept,
                     std::span<double> gaps) {
  // Initialised on the first call; the language lets several threads make that call together.
  static const Kernel best = kernel_for(best_isa());
  best(cum.data(), n, kept, gaps.data());
}

}  // namespace gaplimit::gaps
