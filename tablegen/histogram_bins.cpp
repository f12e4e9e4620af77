/*
 * Turns gaps into histogram bin numbers by dividing by the total, scaling by the bin count,
 * truncating and capping at the last bin. One template kernel holds the arithmetic, and thin
 * wrappers instantiate it for two, four or eight doubles under the matching instruction set. Both
 * entry points get their wrapper from the same selector, one for a given instruction set, the
 * other for the best one, chosen once.
 */
#include "tablegen/histogram_bins.h"

#include <algorithm>
#include <stdexcept>

#include "gaplimit/gaps/vector_lanes.h"

namespace gaplimit::tablegen {
namespace {

using gaps::lanes::load;
using gaps::lanes::Vec2;
using gaps::lanes::Vec4;
using gaps::lanes::Vec8;

// The 32-bit integer vector of as many lanes as a double vector.
template <std::size_t W>
struct IntLanes;
// The conversion from doubles needs equal lane counts, so two 4-byte integers make 8 bytes.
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
  // With bins at most 2^30, both this cap and the uncapped product fit a signed 32-bit lane.
  const auto top = static_cast<std::int32_t>(bins - 1);
  std::size_t m = 0;
  // With count 11 and w 4, this loop fills 0 to 7 and the scalar loop 8 to 10.
  for (; m + w <= count; m += w) {
    V g;
    load(g, gaps + m);
    // Divide first, then scale, as the scalar loop does; another order could round differently and
    // move a gap across a bin edge.
    const V f = g / t;
    I b = __builtin_convertvector(f * scale, I);
    // A gap equal to the total gives f = 1, so with 4 bins the product 4 becomes 3.
    b = b < top ? b : I{} + top;
    for (std::size_t l = 0; l < w; ++l) out[m + l] = static_cast<std::uint32_t>(b[l]);
  }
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

}  // namespace

void detail::histogram_bins_isa(std::span<const double> gaps, double total, std::size_t bins,
                                std::span<std::uint32_t> bin, gaps::Isa isa) {
  // Zero bins would make bins - 1 wrap around.
  if (bins < 1 || bins > kMaxBins || bin.size() < gaps.size()) {
    throw std::invalid_argument("histogram_bins: sizes");
  }
  bins_for(isa)(gaps.data(), gaps.size(), total, bins, bin.data());
}

void histogram_bins(std::span<const double> gaps, double total, std::size_t bins,
                    std::span<std::uint32_t> bin) {
  // Initialised on the first call, thread-safely; later calls reuse the pointer.
  static const Bins best = bins_for(gaps::best_isa());
  best(gaps.data(), gaps.size(), total, bins, bin.data());
}

}  // namespace gaplimit::tablegen
