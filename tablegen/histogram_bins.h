#pragma once
// The histogram bins of the interval tables' experiments: for the largest
// windows G_m of one experiment (gaps/padded_max_gaps.h) and their total, the
// bin of each f_m = G_m / total.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gaplimit/gaps/isa.h"

namespace gaplimit::tablegen {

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
void histogram_bins_isa(std::span<const double> gaps, double total, std::size_t bins,
                        std::span<std::uint32_t> bin, gaps::Isa isa);
}  // namespace detail

}  // namespace gaplimit::tablegen
