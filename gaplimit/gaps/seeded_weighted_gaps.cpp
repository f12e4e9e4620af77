/*
 * Finds the largest weighted intervals of tiles of m, and the line (lower end i) that attains
 * each, starting from lines given by the caller. Such a line, evaluated at the current weight, is
 * a floor under its maximum; seeded_tile raises the floors by sampling where needed, then skips
 * runs of lines whose bound does not exceed them. The lines it writes back can seed another call.
 * band_kernel uses the same kind of bound to collect the lines that reach given floors at either
 * of two weights. Both need a tile with enough lines for a non-zero stride, which tile_prunes
 * tells.
 */
#include "gaplimit/gaps/seeded_weighted_gaps.h"

#include <algorithm>
#include <cstddef>

#include "gaplimit/gaps/pruned_runs.h"
#include "gaplimit/gaps/vector_lanes.h"
#include "gaplimit/gaps/weighted_length.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps {
namespace {

// The vectors of the gap kernels (max_gaps.cpp): two, four or eight doubles,
// the wider ones where the processor has them; the library is built without
// fused multiply-add, so that every width rounds the form as the plain loop.
using lanes::any_lane;
using lanes::load;
using lanes::Vec2;
using lanes::Vec4;
using lanes::Vec8;
using pruning::kRun;
using pruning::kShortRun;
using pruning::kTile;
using pruning::kWeightedRun;
using pruning::kWeightedShortRun;

// i must not be negative, or the cast wraps to a huge index.
std::size_t slot(std::int64_t i) {
  return static_cast<std::size_t>(i);
}

// Runs per outer run where the floors start from the lines of the w before:
// measured at N = 10^4, two cost a tenth less than one, four or eight more.
constexpr std::size_t kOuterRuns = 2;

template <class V>
using Lines = WeightedLines<V>;

// The largest of the lines lo .. lo + count - 1 of m if it exceeds floor,
// with the first line that has it; else floor and line unchanged.
template <class V, std::size_t S>
GAPLIMIT_KERNEL void raise(const Lines<V>& lines, std::size_t lo, std::size_t count, std::size_t m,
                           double& floor, std::uint32_t& line) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  double best = floor;
  std::size_t i = 0;
  // S, the length of a short run, fixes the branch at compile time: runs of 8 go by vectors of two
  // or four doubles, but line by line at eight, where one vector would be the whole run; runs of
  // 32 use vectors at each width.
  if constexpr (S >= 2 * width) {
    // Whole vectors first: the lanes are consecutive lines of m.
    V acc = V{} * 0.0 + floor;
    for (; i + width <= count; i += width) {
      V bh, bl, ch, cl, g;
      load(bh, lines.fb + lo + i + m + 1);
      load(bl, lines.fb + lo + i);
      load(ch, lines.fc + lo + i + m + 1);
      load(cl, lines.fc + lo + i);
      weighted_length<V>(bh - bl, ch - cl, lines.wv, lines.vv, g);
      acc = g > acc ? g : acc;
    }
    for (std::size_t k = 0; k < width; ++k) best = acc[k] > best ? acc[k] : best;
  }
  if constexpr (S < 2 * width) {
    // Line by line, as the pruned kernel takes runs this short: the line
    // that has the largest value comes with it.
    std::size_t at = count;
    // at == count means that no line beat the floor. The strict comparison keeps the first of
    // equal lines.
    for (; i < count; ++i) {
      const double d = lines.one(lo + i, lo + i + m + 1);
      if (d > best) {
        best = d;
        at = i;
      }
    }
    if (at < count) {
      floor = best;
      line = static_cast<std::uint32_t>(lo + at);
    }
    return;
  }
  for (; i < count; ++i) {
    const double d = lines.one(lo + i, lo + i + m + 1);
    best = d > best ? d : best;
  }
  // The vector pass gives the value without its line, so a second scan has to find it; it is spent
  // only on a run that did beat the floor.
  if (!(best > floor)) return;
  floor = best;
  for (std::size_t k = 0; k < count; ++k) {
    // The very value found: the same formula on the same operands.
    if (lines.one(lo + k, lo + k + m + 1) == best) {
      line = static_cast<std::uint32_t>(lo + k);
      return;
    }
  }
}

// f(m0 .. m0 + kTile - 1) into out, lines as seeded_gaps_weighted has them.
template <class V, std::size_t S>
GAPLIMIT_KERNEL void seeded_tile(const Lines<V>& lines, std::size_t n, std::size_t m0,
                                 std::size_t stride, std::size_t sample, double* out,
                                 std::uint32_t* line, const std::uint32_t* extra) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  constexpr std::size_t nv = kTile / width;
  static_assert(nv * width == kTile);
  // The lower ends that all m of the tile share, set by the largest m. For n = 1000 and m0 = 100
  // they are 0..885, 886 lines, while m = 100 itself has lines up to 900; the 15 left over are
  // taken singly below.
  const std::size_t common = n - (m0 + kTile - 1) + 1;
  double floor[kTile];
  std::uint32_t at[kTile];
  bool known = true;
  for (std::size_t t = 0; t < kTile; ++t) {
    const std::size_t m = m0 + t;
    floor[t] = 0;
    at[t] = kNoLine;
    const std::uint32_t i = line[t];
    // A line fits m only up to i = n - m, where its upper end is n + 1. One m without a usable
    // line clears known for the whole tile.
    if (i == kNoLine || i > n - m) {
      known = false;
      continue;
    }
    // The value of any line of m is at most the maximum, so a poor seed costs time but cannot
    // change the result.
    const double d = lines.one(i, i + m + 1);
    if (d > floor[t]) {
      floor[t] = d;
      at[t] = i;
    }
  }
  // The second candidates can only raise floors: one that is absent or out of range is passed over
  // and does not clear known.
  if (extra != nullptr) {
    for (std::size_t t = 0; t < kTile; ++t) {
      const std::size_t m = m0 + t;
      const std::uint32_t i = extra[t];
      if (i == kNoLine || i > n - m) continue;
      const double d = lines.one(i, i + m + 1);
      if (d > floor[t]) {
        floor[t] = d;
        at[t] = i;
      }
    }
  }
  // A sample of 0 trusts the seeds alone, but only if all kTile m had a usable line; otherwise
  // every stride-th line is sampled. kKernelSample asks for that same spacing outright, and
  // another non-zero value is kept as the spacing even when all seeds are known.
  if ((sample == 0 && !known) || sample == kKernelSample) sample = stride;
  const bool warm = sample == 0;
  // The sample: every line of one lower end shares it over the m of a vector.
  V acc[nv];
  for (std::size_t j = 0; j < nv; ++j) {
    for (std::size_t l = 0; l < width; ++l) acc[j][l] = floor[j * width + l];
  }
  if (sample > 0) {
    for (std::size_t j = 0; j < nv; ++j) {
      V best = acc[j];
      V from = V{} * 0.0 - 1.0;  // the lower end of the best sampled line
      for (std::size_t s = 0; s < common; s += sample) {
        V g;
        lines.spread(g, s, s + m0 + 1 + j * width);
        const auto more = g > best;
        best = more ? g : best;
        from = more ? V{} * 0.0 + static_cast<double>(s) : from;
      }
      acc[j] = best;
      for (std::size_t l = 0; l < width; ++l) {
        // from is still -1 in a lane that no sample raised, and the line found from the seeds
        // stays in place there.
        if (from[l] >= 0) at[j * width + l] = static_cast<std::uint32_t>(from[l]);
      }
    }
  }
  for (std::size_t j = 0; j < nv; ++j) {
    for (std::size_t l = 0; l < width; ++l) floor[j * width + l] = acc[j][l];
  }
  // The lines beyond the common ones, one by one.
  for (std::size_t t = 0; t < kTile; ++t) {
    const std::size_t m = m0 + t;
    // Taken before the bound pass, so that what these lines give already helps to cut off runs.
    for (std::size_t i = common; i <= n - m; ++i) {
      const double d = lines.one(i, i + m + 1);
      if (d > floor[t]) {
        floor[t] = d;
        at[t] = static_cast<std::uint32_t>(i);
      }
    }
  }
  for (std::size_t j = 0; j < nv; ++j) {
    for (std::size_t l = 0; l < width; ++l) acc[j][l] = floor[j * width + l];
  }
  // The bound pass of the pruned kernel, from these floors; from floors that
  // start at the top, first over runs of kOuterRuns runs (a bound over a
  // longer run is one as well: its lines too lie within its lowest lower and
  // its highest upper end).
  const std::size_t outer = warm ? kOuterRuns * stride : stride;
  for (std::size_t os = 0; os < common; os += outer) {
    const std::size_t oe = std::min(os + outer, common) - 1;
    if (outer > stride) {
      bool any = false;
      for (std::size_t j = 0; j < nv; ++j) {
        V bound;
        // The lowest lower end goes with the highest upper end. For os = 0, oe = 127 and m = 100
        // that is the interval from 0 to 228, which contains each interval from i to i + 101 of
        // the run. The pruning relies on a wider interval never having a smaller value.
        lines.spread(bound, os, oe + m0 + 1 + j * width);
        any = any || any_lane(bound > acc[j]);
      }
      if (!any) continue;
    }
    for (std::size_t s = os; s <= oe; s += stride) {
      const std::size_t e = std::min(s + stride, oe + 1) - 1;
      V bound[nv];
      lines.spread(bound[0], s, e + m0 + 1);
      auto above = bound[0] > acc[0];
#pragma GCC unroll 16
      for (std::size_t j = 1; j < nv; ++j) {
        lines.spread(bound[j], s, e + m0 + 1 + j * width);
        above = above | (bound[j] > acc[j]);
      }
      // The run goes only if no m of the tile can gain from it. A bound equal to the floor is
      // dropped too, since a line that merely ties changes no maximum.
      if (!any_lane(above)) continue;
      // acc[j] rises as short runs are read, so later short bounds of the same run are held
      // against a higher floor.
      for (std::size_t j = 0; j < nv; ++j) {
        for (std::size_t fs = s; fs <= e; fs += S) {
          const std::size_t fe = std::min(fs + S - 1, e);
          V short_bound;
          lines.spread(short_bound, fs, fe + m0 + 1 + j * width);
          if (!any_lane(short_bound > acc[j])) continue;
          for (std::size_t l = 0; l < width; ++l) {
            if (!(short_bound[l] > acc[j][l])) continue;
            const std::size_t t = j * width + l;
            // A lane of a vector cannot bind to a double&, hence the copy; it goes back at once
            // for the next short run to be tested against.
            double f = acc[j][l];
            raise<V, S>(lines, fs, fe - fs + 1, m0 + t, f, at[t]);
            acc[j][l] = f;
          }
        }
      }
    }
  }
  for (std::size_t j = 0; j < nv; ++j) {
    for (std::size_t l = 0; l < width; ++l) {
      out[j * width + l] = acc[j][l];
      // Still kNoLine if no line examined for this m had a value above 0, where the floors start.
      line[j * width + l] = at[j * width + l];
    }
  }
}

// The lines of the tile at m0 that reach floor_a at wa or floor_b at wb, as
// band_tile has them.
template <class V, std::size_t S>
GAPLIMIT_KERNEL void band_kernel(const Lines<V>& la, const Lines<V>& lb, std::size_t n,
                                 std::size_t m0, std::size_t stride, const double* floor_a,
                                 const double* floor_b, std::uint32_t* const* kept,
                                 const std::size_t* room, std::size_t* found) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  constexpr std::size_t nv = kTile / width;
  const std::size_t common = n - (m0 + kTile - 1) + 1;
  V fa[nv], fb[nv];
  for (std::size_t j = 0; j < nv; ++j) {
    for (std::size_t l = 0; l < width; ++l) {
      fa[j][l] = floor_a[j * width + l];
      fb[j][l] = floor_b[j * width + l];
    }
  }
  for (std::size_t t = 0; t < kTile; ++t) found[t] = 0;
  const auto test = [&](std::size_t t, std::size_t from, std::size_t to) {
    const std::size_t m = m0 + t;
    for (std::size_t i = from; i < to; ++i) {
      if (la.one(i, i + m + 1) >= floor_a[t] || lb.one(i, i + m + 1) >= floor_b[t]) {
        // found goes on counting when kept[t] is full: with room for four and six lines that
        // qualify, the first four are stored and found ends at 6, which shows the caller that the
        // list is cut short.
        if (found[t] < room[t]) kept[t][found[t]] = static_cast<std::uint32_t>(i);
        ++found[t];
      }
    }
  };
  // Rounded up, so that a shorter last run is included: 886 common lines at a stride of 96 make
  // ten runs, the last from 864 to 885. The stride must not be zero here.
  const std::size_t runs = (common + stride - 1) / stride;
  for (std::size_t k = 0; k < runs; ++k) {
    const std::size_t s = k * stride;
    const std::size_t e = std::min(s + stride, common) - 1;
    bool any = false;
    for (std::size_t j = 0; j < nv; ++j) {
      V ba, bb;
      la.spread(ba, s, e + m0 + 1 + j * width);
      lb.spread(bb, s, e + m0 + 1 + j * width);
      // At least, not above, as in test: a run whose bound just equals a floor may hold a line
      // that equals it, and such a line belongs to the band.
      any = any || any_lane((ba >= fa[j]) | (bb >= fb[j]));
    }
    if (!any) continue;
    for (std::size_t j = 0; j < nv; ++j) {
      for (std::size_t fs = s; fs <= e; fs += S) {
        const std::size_t fe = std::min(fs + S - 1, e);
        V ba, bb;
        la.spread(ba, fs, fe + m0 + 1 + j * width);
        lb.spread(bb, fs, fe + m0 + 1 + j * width);
        const auto reach = (ba >= fa[j]) | (bb >= fb[j]);
        for (std::size_t l = 0; l < width; ++l) {
          // The bound says only that some line may reach a floor, so test evaluates each line of
          // the short run. Runs and short runs are walked upwards, which leaves kept[t] ascending
          // in i.
          if (reach[l] != 0) test(j * width + l, fs, fe + 1);
        }
      }
    }
  }
  // The lines beyond the common ones, last: they have the highest i.
  for (std::size_t t = 0; t < kTile; ++t) test(t, common, n - (m0 + t) + 1);
}

// Defines both kernels for one vector width. The stride picks the short run as a template
// constant: 600 common lines give a long-form stride of 64 and short runs of 32, while 300 give a
// stride of 32 and short runs of 8. Either length divides its stride.
#define GAPLIMIT_SEEDED(suffix, target, V)                                                       \
  target void seeded_##suffix(const double* fc, const double* fb, std::size_t n, std::size_t m0, \
                              double w, std::size_t stride, std::size_t sample, double* out,     \
                              std::uint32_t* line, const std::uint32_t* extra) {                 \
    const Lines<V> lines(fc, fb, w);                                                             \
    if (stride > kWeightedRun) {                                                                 \
      seeded_tile<V, kShortRun>(lines, n, m0, stride, sample, out, line, extra);                 \
    } else {                                                                                     \
      seeded_tile<V, kWeightedShortRun>(lines, n, m0, stride, sample, out, line, extra);         \
    }                                                                                            \
  }                                                                                              \
  target void band_##suffix(const double* fc, const double* fb, std::size_t n, std::size_t m0,   \
                            double wa, double wb, std::size_t stride, const double* floor_a,     \
                            const double* floor_b, std::uint32_t* const* kept,                   \
                            const std::size_t* room, std::size_t* found) {                       \
    const Lines<V> la(fc, fb, wa), lb(fc, fb, wb);                                               \
    if (stride > kWeightedRun) {                                                                 \
      band_kernel<V, kShortRun>(la, lb, n, m0, stride, floor_a, floor_b, kept, room, found);     \
    } else {                                                                                     \
      band_kernel<V, kWeightedShortRun>(la, lb, n, m0, stride, floor_a, floor_b, kept, room,     \
                                        found);                                                  \
    }                                                                                            \
  }
// The empty target argument leaves this pair on the instruction set the file is built for.
GAPLIMIT_SEEDED(base, , Vec2)
GAPLIMIT_SEEDED(avx2, GAPLIMIT_TARGET_AVX2, Vec4)
GAPLIMIT_SEEDED(avx512, GAPLIMIT_TARGET_AVX512, Vec8)
#undef GAPLIMIT_SEEDED

using Tile = void (*)(const double*, const double*, std::size_t, std::size_t, double, std::size_t,
                      std::size_t, double*, std::uint32_t*, const std::uint32_t*);

using Band = void (*)(const double*, const double*, std::size_t, std::size_t, double, double,
                      std::size_t, const double*, const double*, std::uint32_t* const*,
                      const std::size_t*, std::size_t*);

Band band_for(Isa isa) {
  return pick<Band>(isa, band_base, band_avx2, band_avx512);
}

Tile tile_for(Isa isa) {
  return pick<Tile>(isa, seeded_base, seeded_avx2, seeded_avx512);
}

}  // namespace

// gaps and lines are indexed by m itself, not from m_begin, so both must reach m_end - 1. Each
// task writes only the entries of its own m, which lets the pool run them without locks.
void seeded_gaps_weighted(std::span<const double> fc, std::span<const double> fb, double w,
                          std::int64_t m_begin, std::int64_t m_end, std::span<double> gaps,
                          std::span<std::uint32_t> lines, ThreadPool* pool, std::size_t sample,
                          Isa isa, std::int64_t min_parallel, std::int64_t min_long_runs) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const Tile tile = tile_for(isa);
  const auto t = static_cast<std::int64_t>(kTile);
  // Gives the value alone: lines[m] keeps what the caller put there.
  const auto single = [&](std::int64_t m) {
    gaps[slot(m)] = detail::max_gap_weighted_isa(fc, fb, m, w, isa);
  };
  // Blocks from the smallest m on, the longest first, as max_gaps_weighted.
  pruning::over_m(
      n, m_begin, m_end, kTile, pool, min_parallel,
      [&](std::int64_t m0) {
        const std::size_t stride = pruning::weighted_stride(n, m0, min_long_runs);
        // Fewer than 256 common lines: for n = 300 a tile at m0 = 30 has 256 and is pruned, one at
        // m0 = 32 has 254 and goes m by m.
        if (stride == 0) {
          for (std::int64_t m = m0; m < m0 + t; ++m) single(m);
          return;
        }
        tile(fc.data(), fb.data(), slot(n), slot(m0), w, stride, sample, gaps.data() + m0,
             lines.data() + m0, nullptr);
      },
      single);
}

// To be asked, with the same min_long_runs, before seeded_tile_gaps or band_tile, which take the
// stride as it comes and have no way to go m by m.
bool tile_prunes(std::int64_t n, std::int64_t m0, std::int64_t min_long_runs) {
  return n >= 0 && m0 >= 0 && pruning::weighted_stride(n, m0, min_long_runs) > 0;
}

// Here gaps, lines and extra point at the entry of m0 and hold kTile entries each, unlike the
// spans of seeded_gaps_weighted. lines is read as the seeds and then overwritten; extra may be
// null.
void seeded_tile_gaps(std::span<const double> fc, std::span<const double> fb, double w,
                      std::int64_t m0, double* gaps, std::uint32_t* lines,
                      const std::uint32_t* extra, std::size_t sample, Isa isa,
                      std::int64_t min_long_runs) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  tile_for(isa)(fc.data(), fb.data(), slot(n), slot(m0), w,
                pruning::weighted_stride(n, m0, min_long_runs), sample, gaps, lines, extra);
}

// The floors, kept, room and found hold one entry for each of the kTile m from m0 on; kept[t]
// needs space for room[t] lines. Both weights share one stride, as it depends only on n, m0 and
// min_long_runs.
void band_tile(std::span<const double> fc, std::span<const double> fb, std::int64_t m0, double wa,
               double wb, const double* floor_a, const double* floor_b, std::uint32_t* const* kept,
               const std::size_t* room, std::size_t* found, Isa isa, std::int64_t min_long_runs) {
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  band_for(isa)(fc.data(), fb.data(), slot(n), slot(m0), wa, wb,
                pruning::weighted_stride(n, m0, min_long_runs), floor_a, floor_b, kept, room,
                found);
}

}  // namespace gaplimit::gaps
