#pragma once
// The largest windows of the table experiments: for boundaries cum[0..n+1]
// (ascending) and m = 0..kept-1, G_m = the largest cum[i+m+1] - cum[i] over
// i = 0..n-m, so that f_m = G_m / cum[n+1]. The tables need a few m of a
// hundred events at a time, many millions of times, and keep at most m < n.
//
// The kernel puts the m in the lanes of a vector and walks the lower ends i:
// one broadcast of cum[i] and one load of cum[i+m0+1 .. i+m0+w] give the
// windows of w consecutive m at once. Lanes whose window would run past
// cum[n+1] read padding equal to cum[n+1] (pad_boundaries); the padded value
// cum[n+1] - cum[i], for i > n - m, never exceeds the genuine window of the
// same m from i' = n - m >= 0 (m <= n), cum[n+1] - cum[i'], because cum[i'] <=
// cum[i] and a rounded difference does not shrink as the subtrahend does. So
// every lane's maximum is that of exactly the genuine windows, and the maximum
// of a set (all of them >= 0, none not a number) is exact and independent of
// the order of the comparisons: every width gives bit for bit the maximum
// gaps of gaps::max_gap_plain.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gaplimit/gaps/max_gaps.h"

namespace gaplimit::tablegen {

// Entries after cum[n+1] that the kernel reads (the widest vector less one,
// rounded up).
inline constexpr std::size_t kBoundaryPadding = 8;

// Sets the kBoundaryPadding entries after cum[n+1] to cum[n+1]; cum holds
// n + 2 + kBoundaryPadding entries.
void pad_boundaries(std::span<double> cum, std::size_t n);

// G_m for m = 0..kept-1 into gaps (1 <= kept <= n); cum as pad_boundaries
// leaves it, ascending up to cum[n+1].
void padded_max_gaps(std::span<const double> cum, std::size_t n, std::size_t kept,
                     std::span<double> gaps);

// The histogram bins of the f_m = gaps[m] / total: bin[m] = min(floor(f_m *
// bins), bins - 1) for m < gaps.size(), with 0 <= gaps[m] <= total, total > 0
// and 1 <= bins <= kMaxBins. A vector division rounds each lane as the scalar
// one does, f_m * bins is f_m scaled (exact while bins is a power of two,
// and the same rounding as the scalar product in any case), and truncation
// of a value in [0, bins] to an integer is the same in a vector lane: the
// bins of the scalar expression, bit for bit.
inline constexpr std::size_t kMaxBins = std::size_t{1} << 30;
void histogram_bins(std::span<const double> gaps, double total, std::size_t bins,
                    std::span<std::uint32_t> bin);

namespace detail {
// The same at one vector width (isa must be one this processor runs).
void padded_max_gaps_isa(std::span<const double> cum, std::size_t n, std::size_t kept,
                         std::span<double> gaps, gaps::Isa isa);
void histogram_bins_isa(std::span<const double> gaps, double total, std::size_t bins,
                        std::span<std::uint32_t> bin, gaps::Isa isa);
}  // namespace detail

}  // namespace gaplimit::tablegen
