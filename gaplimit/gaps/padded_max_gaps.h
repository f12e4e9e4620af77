#pragma once
// The largest windows of the interval tables' experiments: for boundaries
// cum[0..n+1] (ascending) and m = 0..kept-1, G_m = the largest
// cum[i+m+1] - cum[i] over i = 0..n-m, so that f_m = G_m / cum[n+1]. The
// tables need a few m of a hundred events at a time, many millions of times,
// and keep at most m < n. A form of its own beside max_gaps, which finds every
// m: for the few kept it takes a third of the time at 10 to 130 events, and a
// seventh or less from 1000 on (bench/tablegen_bench.cpp).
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
// gaps of max_gap_plain.
#include <cstddef>
#include <span>

#include "gaplimit/gaps/isa.h"

namespace gaplimit::gaps {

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

namespace detail {
// The same at one vector width (isa must be one this processor runs).
void padded_max_gaps_isa(std::span<const double> cum, std::size_t n, std::size_t kept,
                         std::span<double> gaps, Isa isa);
}  // namespace detail

}  // namespace gaplimit::gaps
