#include "gaplimit/gaps/weighted_gap_envelope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/gaps/seeded_weighted_gaps.h"
#include "gaplimit/gaps/vector_lanes.h"
#include "gaplimit/gaps/weighted_length.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps {
namespace {

// An m with at most this many lines is left to the kernel.
constexpr std::int64_t kKernelBelow = 16;
// A piece is halved while it keeps more lines than this...
constexpr std::size_t kTargetLines = 4;
// ... down to this depth.
constexpr int kMaxDepth = 12;
// An m whose pieces keep more lines in all goes to the kernel, which bounds
// the memory by (N + 1) kMaxLinesPerM indices.
constexpr std::size_t kMaxLinesPerM = 48;
// Positions beyond this in size are left to the kernel (no overflow in the
// bounds below).
constexpr double kLargestPosition = 1e100;

std::size_t slot(std::int64_t i) {
  return static_cast<std::size_t>(i);
}

// The value of line i for gap width m at w, as the kernel rounds it.
inline double line_value(const double* fc, const double* fb, std::int64_t m, std::uint32_t i,
                         double w, double v) {
  const std::size_t lo = i;
  const std::size_t hi = lo + slot(m) + 1;
  return weighted_length(fb[hi], fb[lo], fc[hi], fc[lo], w, v);
}

// The first pass over all lines of an m, vectorised as the gap kernels are:
// the largest value at wa and at wb, each with a line that has it, and then
// the lines whose value reaches a threshold at either end.
using lanes::load;
using lanes::Vec2;
using lanes::Vec4;
using lanes::Vec8;
using Idx2 = long long __attribute__((vector_size(16)));
using Idx4 = long long __attribute__((vector_size(32)));
using Idx8 = long long __attribute__((vector_size(64)));

struct Extremes {
  double top_a, top_b;  // the largest values at wa and at wb
  std::size_t line_a, line_b;
};

// For the B gap widths m0 .. m0 + B - 1 at once, so that the lower ends are
// loaded once for all and the upper ends of neighbouring m share the cache:
// out[b] for m0 + b, over its count - ... lines i = 0 .. n - m0 - b.
template <class V, class I, std::size_t B>
GAPLIMIT_KERNEL void extremes_kernel(const double* fc, const double* fb, std::size_t n,
                                     std::size_t m0, double wa, double wb, Extremes* out) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  const V zero = V{} * 0.0;
  const double va = 1 - wa, vb = 1 - wb;
  const V wav = zero + wa, vav = zero + va, wbv = zero + wb, vbv = zero + vb;
  const double low = -std::numeric_limits<double>::infinity();
  V top_a[B], top_b[B];
  I line_a[B], line_b[B], lane = I{};
#pragma GCC unroll 8
  for (std::size_t b = 0; b < B; ++b) {
    top_a[b] = top_b[b] = zero + low;
    line_a[b] = line_b[b] = I{};
  }
  for (std::size_t k = 0; k < width; ++k) lane[k] = static_cast<long long>(k);
  const I step = I{} + static_cast<long long>(width);
  // Lines every m of the block has.
  const std::size_t common = n - (m0 + B - 1) + 1;
  const double* chi = fc + m0 + 1;
  const double* bhi = fb + m0 + 1;
  std::size_t i = 0;
  for (; i + width <= common; i += width) {
    V bl, cl;
    load(bl, fb + i);
    load(cl, fc + i);
#pragma GCC unroll 8
    for (std::size_t b = 0; b < B; ++b) {
      V bh, ch;
      load(bh, bhi + b + i);
      load(ch, chi + b + i);
      const V db = bh - bl, dc = ch - cl;
      V ya, yb;
      weighted_length(db, dc, wav, vav, ya);
      weighted_length(db, dc, wbv, vbv, yb);
      const auto more_a = ya > top_a[b];
      top_a[b] = more_a ? ya : top_a[b];
      line_a[b] = more_a ? lane : line_a[b];
      const auto more_b = yb > top_b[b];
      top_b[b] = more_b ? yb : top_b[b];
      line_b[b] = more_b ? lane : line_b[b];
    }
    lane += step;
  }
  for (std::size_t b = 0; b < B; ++b) {
    Extremes& o = out[b];
    o = {low, low, 0, 0};
    for (std::size_t k = 0; k < width; ++k) {
      if (top_a[b][k] > o.top_a) {
        o.top_a = top_a[b][k];
        o.line_a = static_cast<std::size_t>(line_a[b][k]);
      }
      if (top_b[b][k] > o.top_b) {
        o.top_b = top_b[b][k];
        o.line_b = static_cast<std::size_t>(line_b[b][k]);
      }
    }
    const std::size_t count = n - (m0 + b) + 1;
    for (std::size_t j = i; j < count; ++j) {
      const double db = bhi[b + j] - fb[j], dc = chi[b + j] - fc[j];
      const double ya = weighted_length(db, dc, wa, va), yb = weighted_length(db, dc, wb, vb);
      if (ya > o.top_a) {
        o.top_a = ya;
        o.line_a = j;
      }
      if (yb > o.top_b) {
        o.top_b = yb;
        o.line_b = j;
      }
    }
  }
}

// The lines of m0 + b with a value of at least floor_a[b] at wa or floor_b[b]
// at wb, into kept[b] (room for its count of lines); found[b] counts them.
// Few lines pass, so the vectors only tell whether a group of 8 width lines
// holds one (x - y >= 0 exactly when x >= y), and such a group is looked at
// line by line.
template <class V, std::size_t B>
GAPLIMIT_KERNEL void band_kernel(const double* fc, const double* fb, std::size_t n, std::size_t m0,
                                 double wa, double wb, const double* floor_a, const double* floor_b,
                                 std::uint32_t* const* kept, std::size_t* found) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  constexpr std::size_t group = 8 * width;
  const V zero = V{} * 0.0;
  const double va = 1 - wa, vb = 1 - wb;
  const V wav = zero + wa, vav = zero + va, wbv = zero + wb, vbv = zero + vb;
  V fav[B], fbv[B];
#pragma GCC unroll 8
  for (std::size_t b = 0; b < B; ++b) {
    fav[b] = zero + floor_a[b];
    fbv[b] = zero + floor_b[b];
    found[b] = 0;
  }
  const double* chi = fc + m0 + 1;
  const double* bhi = fb + m0 + 1;
  const auto one_by_one = [&](std::size_t b, std::size_t from, std::size_t to) {
    for (std::size_t j = from; j < to; ++j) {
      const double db = bhi[b + j] - fb[j], dc = chi[b + j] - fc[j];
      if (weighted_length(db, dc, wa, va) >= floor_a[b] ||
          weighted_length(db, dc, wb, vb) >= floor_b[b]) {
        kept[b][found[b]++] = static_cast<std::uint32_t>(j);
      }
    }
  };
  const std::size_t common = n - (m0 + B - 1) + 1;
  std::size_t i = 0;
  for (; i + group <= common; i += group) {
    V reach[B];
#pragma GCC unroll 8
    for (std::size_t b = 0; b < B; ++b) reach[b] = zero - std::numeric_limits<double>::infinity();
#pragma GCC unroll 8
    for (std::size_t k = 0; k < group; k += width) {
      V bl, cl;
      load(bl, fb + i + k);
      load(cl, fc + i + k);
#pragma GCC unroll 8
      for (std::size_t b = 0; b < B; ++b) {
        V bh, ch;
        load(bh, bhi + b + i + k);
        load(ch, chi + b + i + k);
        const V db = bh - bl, dc = ch - cl;
        V ya, yb;
        weighted_length(db, dc, wav, vav, ya);
        weighted_length(db, dc, wbv, vbv, yb);
        const V ra = ya - fav[b];
        const V rb = yb - fbv[b];
        const V r = ra > rb ? ra : rb;
        reach[b] = r > reach[b] ? r : reach[b];
      }
    }
    for (std::size_t b = 0; b < B; ++b) {
      double most = reach[b][0];
      for (std::size_t k = 1; k < width; ++k) most = reach[b][k] > most ? reach[b][k] : most;
      if (most >= 0) one_by_one(b, i, i + group);
    }
  }
  for (std::size_t b = 0; b < B; ++b) one_by_one(b, i, n - (m0 + b) + 1);
}

// Four m at a time where there are four, one otherwise.
constexpr std::size_t kPassBlock = 4;

#define GAPLIMIT_PASSES(suffix, target, V, I)                                                      \
  target void extremes_##suffix(const double* fc, const double* fb, std::size_t n, std::size_t m0, \
                                std::size_t block, double wa, double wb, Extremes* out) {          \
    if (block == kPassBlock) {                                                                     \
      extremes_kernel<V, I, kPassBlock>(fc, fb, n, m0, wa, wb, out);                               \
    } else {                                                                                       \
      extremes_kernel<V, I, 1>(fc, fb, n, m0, wa, wb, out);                                        \
    }                                                                                              \
  }                                                                                                \
  target void band_##suffix(const double* fc, const double* fb, std::size_t n, std::size_t m0,     \
                            std::size_t block, double wa, double wb, const double* floor_a,        \
                            const double* floor_b, std::uint32_t* const* kept,                     \
                            std::size_t* found) {                                                  \
    if (block == kPassBlock) {                                                                     \
      band_kernel<V, kPassBlock>(fc, fb, n, m0, wa, wb, floor_a, floor_b, kept, found);            \
    } else {                                                                                       \
      band_kernel<V, 1>(fc, fb, n, m0, wa, wb, floor_a, floor_b, kept, found);                     \
    }                                                                                              \
  }

GAPLIMIT_PASSES(base, , Vec2, Idx2)
GAPLIMIT_PASSES(avx2, GAPLIMIT_TARGET_AVX2, Vec4, Idx4)
GAPLIMIT_PASSES(avx512, GAPLIMIT_TARGET_AVX512, Vec8, Idx8)
#undef GAPLIMIT_PASSES

void extremes(Isa isa, const double* fc, const double* fb, std::size_t n, std::size_t m0,
              std::size_t block, double wa, double wb, Extremes* out) {
  pick(isa, extremes_base, extremes_avx2, extremes_avx512)(fc, fb, n, m0, block, wa, wb, out);
}

void band(Isa isa, const double* fc, const double* fb, std::size_t n, std::size_t m0,
          std::size_t block, double wa, double wb, const double* floor_a, const double* floor_b,
          std::uint32_t* const* kept, std::size_t* found) {
  pick(isa, band_base, band_avx2, band_avx512)(fc, fb, n, m0, block, wa, wb, floor_a, floor_b, kept,
                                               found);
}

}  // namespace

WeightedGapEnvelope::WeightedGapEnvelope(std::span<const double> fc, std::span<const double> fb,
                                         double w_lo, double w_hi, Isa isa,
                                         std::span<const std::uint32_t> seeds,
                                         std::int64_t min_pruned)
    : n_(static_cast<std::int64_t>(fc.size()) - 2),
      isa_(isa),
      w_lo_(std::min(w_lo, w_hi)),
      w_hi_(std::max(w_lo, w_hi)),
      fc_(fc),
      fb_(fb) {
  if (n_ < 0 || fb.size() != fc.size() || n_ >= std::numeric_limits<std::int32_t>::max()) return;
  double largest_c = 0, largest_b = 0;
  bool ascending = true;
  for (std::size_t i = 0; i < fc_.size(); ++i) {
    if (!(std::fabs(fc_[i]) <= kLargestPosition) || !(std::fabs(fb_[i]) <= kLargestPosition)) {
      return;
    }
    if (i > 0 && !(fc_[i - 1] <= fc_[i] && fb_[i - 1] <= fb_[i])) ascending = false;
    largest_c = std::max(largest_c, std::fabs(fc_[i]));
    largest_b = std::max(largest_b, std::fabs(fb_[i]));
  }
  if (!(std::fabs(w_lo_) <= 1e6) || !(std::fabs(w_hi_) <= 1e6)) return;
  // |FB difference| <= 2 largest_b, and so on; the value of a line is the sum
  // of two rounded products, with v = 1 - w rounded as well, so its error is
  // below 3u (|b w| + |c (1 - w)|) plus what underflow loses (u = 2^-53). The
  // bound here is twice that and then some.
  const double w_abs = std::max(std::fabs(w_lo_), std::fabs(w_hi_));
  const double v_abs = std::max(std::fabs(1 - w_lo_), std::fabs(1 - w_hi_)) * (1 + 0x1p-50);
  const double size = 2 * largest_b * w_abs + 2 * largest_c * v_abs;
  error_ = size * 0x1p-50 + 0x1p-1000;
  usable_ = true;
  runs_.resize(slot((n_ + 1 + kRun - 1) / kRun));
  pruned_ = ascending && prunes_weighted(n_, w_lo_, true, min_pruned) &&
            prunes_weighted(n_, w_hi_, true, min_pruned);
  if (pruned_) {
    seeds_.assign(slot(n_ + 1), kNoLine);
    if (seeds.size() == seeds_.size()) std::copy(seeds.begin(), seeds.end(), seeds_.begin());
  }
}

void WeightedGapEnvelope::find(std::size_t run, ThreadPool* pool) {
  if (pool != nullptr && (n_ < kParallelMinEvents || pool->size() < 2)) pool = nullptr;
  if (pool != nullptr) wave_ = std::max<std::size_t>(wave_, pool->size());
  // This run and the next ones not yet found, wave_ in all.
  std::size_t end = run;
  while (end < runs_.size() && end < run + wave_ && !runs_[end].found) ++end;
  const auto task = [&](std::size_t k) {
    Run& out = runs_[run + k];
    std::vector<double> scratch;
    const auto m0 = static_cast<std::int64_t>(run + k) * kRun;
    out.first_piece.push_back(0);
    const std::int64_t stop = std::min(n_ + 1, m0 + kRun);
    std::array<std::vector<std::uint32_t>, kPassBlock> first;
    std::array<std::vector<std::uint32_t>, kSeededTile> tile_first;
    // Not set to zero: only what the band writes is read.
    std::unique_ptr<std::uint32_t[]> buffer;
    if (pruned_) buffer.reset(new std::uint32_t[slot(kSeededTile) * (slot(n_) / 2 + 2)]);
    for (std::int64_t m = m0; m < stop;) {
      if (pruned_ && m % kSeededTile == 0 && m + kSeededTile <= stop && tile_prunes(n_, m) &&
          pruned_first_pass(m, tile_first.data(), buffer.get())) {
        for (std::int64_t t = 0; t < kSeededTile; ++t)
          find_m(m + t, out, scratch, tile_first[slot(t)]);
        m += kSeededTile;
        continue;
      }
      const auto block = static_cast<std::int64_t>(
          m + static_cast<std::int64_t>(kPassBlock) <= stop &&
                  n_ - (m + static_cast<std::int64_t>(kPassBlock) - 1) + 1 > kKernelBelow
              ? kPassBlock
              : 1);
      if (n_ - m + 1 > kKernelBelow) first_pass(m, static_cast<std::size_t>(block), first.data());
      for (std::int64_t b = 0; b < block; ++b) find_m(m + b, out, scratch, first[slot(b)]);
      m += block;
    }
    out.found = true;
  };
  if (pool != nullptr) {
    pool->parallel_for(end - run, task, threads_for_events(n_));
  } else {
    for (std::size_t k = 0; k < end - run; ++k) task(k);
  }
  wave_ = std::min<std::size_t>(2 * wave_, 1024);
}

// The thresholds of the test on a piece [wa, wb]: top_a the largest value at
// wa, of line a, cross_a the value of line b at wa, and top_b, cross_b the
// same at wb; e bounds the rounding error of one value.
std::pair<double, double> floors(double top_a, double cross_a, double top_b, double cross_b,
                                 double e) {
  // Upper bounds of da and db, then of t (which grows with both).
  const double da = std::max(0.0, top_a - cross_a + 3 * e);
  const double db = std::max(0.0, top_b - cross_b + 3 * e);
  const double t = da + db > 0 ? da * db / (da + db) * (1 + 0x1p-40) : 0.0;
  return {top_a - t - 8 * e, top_b - t - 8 * e};
}

// The lines of m0 .. m0 + block - 1 kept for [wl, wh] by the test over all
// their lines, into first[0 .. block).
void WeightedGapEnvelope::first_pass(std::int64_t m0, std::size_t block,
                                     std::vector<std::uint32_t>* first) const {
  const double* fc = fc_.data();
  const double* fb = fb_.data();
  const auto n = slot(n_);
  std::array<Extremes, kPassBlock> top;
  std::array<double, kPassBlock> floor_lo, floor_hi;
  std::array<std::uint32_t*, kPassBlock> kept;
  std::array<std::size_t, kPassBlock> found;
  extremes(isa_, fc, fb, n, slot(m0), block, w_lo_, w_hi_, top.data());
  for (std::size_t b = 0; b < block; ++b) {
    const std::int64_t m = m0 + static_cast<std::int64_t>(b);
    const Extremes& t = top[b];
    const double cross_lo =
        line_value(fc, fb, m, static_cast<std::uint32_t>(t.line_b), w_lo_, 1 - w_lo_);
    const double cross_hi =
        line_value(fc, fb, m, static_cast<std::uint32_t>(t.line_a), w_hi_, 1 - w_hi_);
    std::tie(floor_lo[b], floor_hi[b]) = floors(t.top_a, cross_lo, t.top_b, cross_hi, error_);
    first[b].resize(n - slot(m) + 1);
    kept[b] = first[b].data();
  }
  band(isa_, fc, fb, n, slot(m0), block, w_lo_, w_hi_, floor_lo.data(), floor_hi.data(),
       kept.data(), found.data());
  for (std::size_t b = 0; b < block; ++b) first[b].resize(found[b]);
}

bool WeightedGapEnvelope::pruned_first_pass(std::int64_t m0, std::vector<std::uint32_t>* first,
                                            std::uint32_t* buffer) const {
  constexpr auto tile = static_cast<std::size_t>(kSeededTile);
  std::array<double, tile> top_lo, top_hi, floor_lo, floor_hi;
  std::array<std::uint32_t, tile> line_lo, line_hi;
  std::copy_n(seeds_.begin() + m0, tile, line_lo.begin());
  seeded_tile_gaps(fc_, fb_, w_lo_, m0, top_lo.data(), line_lo.data(), nullptr, 0, isa_);
  // From the lines of w_lo and of the seeds' w, which may lie nearer w_hi.
  line_hi = line_lo;
  seeded_tile_gaps(fc_, fb_, w_hi_, m0, top_hi.data(), line_hi.data(), seeds_.data() + m0, 0, isa_);
  for (std::size_t t = 0; t < tile; ++t) {
    if (line_lo[t] == kNoLine || line_hi[t] == kNoLine) return false;
  }
  const double* fc = fc_.data();
  const double* fb = fb_.data();
  std::array<std::uint32_t*, tile> kept;
  std::array<std::size_t, tile> found, room;
  for (std::size_t t = 0; t < tile; ++t) {
    const std::int64_t m = m0 + static_cast<std::int64_t>(t);
    // As first_pass, with the lines of the seeded kernel: line_lo[t] has the
    // largest value top_lo[t] at w_lo, line_hi[t] the largest at w_hi.
    const double cross_lo = line_value(fc, fb, m, line_hi[t], w_lo_, 1 - w_lo_);
    const double cross_hi = line_value(fc, fb, m, line_lo[t], w_hi_, 1 - w_hi_);
    std::tie(floor_lo[t], floor_hi[t]) = floors(top_lo[t], cross_lo, top_hi[t], cross_hi, error_);
    // find_m gives an m up with more than half its lines kept, so that only
    // one more than that need be held.
    room[t] = slot(n_ - m + 1) / 2 + 1;
    kept[t] = buffer + t * (slot(n_) / 2 + 2);
  }
  band_tile(fc_, fb_, m0, w_lo_, w_hi_, floor_lo.data(), floor_hi.data(), kept.data(), room.data(),
            found.data(), isa_);
  for (std::size_t t = 0; t < tile; ++t) {
    first[t].assign(kept[t], kept[t] + std::min(found[t], room[t]));
  }
  return true;
}

void WeightedGapEnvelope::find_m(std::int64_t m, Run& out, std::vector<double>& scratch,
                                 std::vector<std::uint32_t>& first) const {
  const std::int64_t count = n_ - m + 1;
  const std::size_t pieces_before = out.pieces.size();
  const std::size_t lines_before = out.lines.size();
  const auto give_up = [&] {
    out.pieces.resize(pieces_before);
    out.lines.resize(lines_before);
    out.first_piece.push_back(static_cast<std::uint32_t>(out.pieces.size()));
  };
  if (count <= kKernelBelow) {
    give_up();
    return;
  }
  const double* fc = fc_.data();
  const double* fb = fb_.data();
  const double e = error_;

  // From the lines in `in`, those that pass the test on [wa, wb], into `kept`.
  const auto filter = [&](const std::uint32_t* in, std::size_t size, double wa, double wb,
                          std::vector<std::uint32_t>& kept) {
    const double va = 1 - wa, vb = 1 - wb;
    scratch.resize(2 * size);
    double* ya = scratch.data();
    double* yb = ya + size;
    std::size_t a = 0, b = 0;
    for (std::size_t j = 0; j < size; ++j) {
      const std::uint32_t i = in[j];
      ya[j] = line_value(fc, fb, m, i, wa, va);
      yb[j] = line_value(fc, fb, m, i, wb, vb);
      if (ya[j] > ya[a]) a = j;
      if (yb[j] > yb[b]) b = j;
    }
    const auto [below_a, below_b] = floors(ya[a], ya[b], yb[b], yb[a], e);
    kept.clear();
    for (std::size_t j = 0; j < size; ++j) {
      if (ya[j] >= below_a || yb[j] >= below_b) {
        kept.push_back(in[j]);
      }
    }
  };

  if (first.size() > slot(count) / 2) {
    give_up();  // nearly every line is close to the top: nothing to gain
    return;
  }
  // Depth-first over the halves of [wl, wh], from the lines of the first pass,
  // the lower half first, so that the pieces come out in ascending w.
  struct Todo {
    double wa, wb;
    int depth;
    std::vector<std::uint32_t> lines;  // kept for the enclosing piece
  };
  std::vector<Todo> todo;
  todo.push_back({w_lo_, w_hi_, 0, std::move(first)});
  std::vector<std::uint32_t> kept;
  while (!todo.empty()) {
    Todo piece = std::move(todo.back());
    todo.pop_back();
    if (piece.depth > 0) {
      filter(piece.lines.data(), piece.lines.size(), piece.wa, piece.wb, kept);
      piece.lines.swap(kept);
    }
    double mid = piece.wa > 0 && piece.wb > 0   ? std::sqrt(piece.wa * piece.wb)
                 : piece.wa < 0 && piece.wb < 0 ? -std::sqrt(piece.wa * piece.wb)
                                                : (piece.wa + piece.wb) / 2;
    const bool split = piece.lines.size() > kTargetLines && piece.depth < kMaxDepth &&
                       mid > piece.wa && mid < piece.wb;
    if (split) {
      todo.push_back({mid, piece.wb, piece.depth + 1, piece.lines});
      todo.push_back({piece.wa, mid, piece.depth + 1, std::move(piece.lines)});
      continue;
    }
    if (out.lines.size() - lines_before + piece.lines.size() > kMaxLinesPerM) {
      give_up();
      return;
    }
    out.pieces.push_back({piece.wb, static_cast<std::uint32_t>(out.lines.size()),
                          static_cast<std::uint32_t>(piece.lines.size())});
    out.lines.insert(out.lines.end(), piece.lines.begin(), piece.lines.end());
  }
  out.first_piece.push_back(static_cast<std::uint32_t>(out.pieces.size()));
}

bool WeightedGapEnvelope::covers(double w) const {
  return usable_ && w >= w_lo_ && w <= w_hi_;
}

double WeightedGapEnvelope::gap(std::int64_t m, double w, ThreadPool* pool) {
  if (!covers(w)) return detail::max_gap_weighted_isa(fc_, fb_, m, w, isa_);
  const auto r = slot(m / kRun);
  if (!runs_[r].found) find(r, pool);
  const Run& run = runs_[r];
  const auto j = slot(m % kRun);
  const std::uint32_t first = run.first_piece[j];
  const std::uint32_t last = run.first_piece[j + 1];
  if (first == last) return detail::max_gap_weighted_isa(fc_, fb_, m, w, isa_);
  const Piece* p = std::lower_bound(run.pieces.data() + first, run.pieces.data() + last, w,
                                    [](const Piece& piece, double x) { return piece.w_end < x; });
  const double v = 1 - w;
  double result = 0;
  for (std::uint32_t k = 0; k < p->count; ++k) {
    const double d = line_value(fc_.data(), fb_.data(), m, run.lines[p->begin + k], w, v);
    result = d > result ? d : result;
  }
  return result;
}

std::size_t WeightedGapEnvelope::lines_kept() const {
  std::size_t k = 0;
  for (const Run& run : runs_) k += run.lines.size();
  return k;
}

std::int64_t WeightedGapEnvelope::m_found() const {
  std::int64_t k = 0;
  for (const Run& run : runs_)
    k += run.found ? static_cast<std::int64_t>(run.first_piece.size()) - 1 : 0;
  return k;
}

std::int64_t WeightedGapEnvelope::direct_m() const {
  std::int64_t k = 0;
  for (const Run& run : runs_) {
    for (std::size_t j = 0; j + 1 < run.first_piece.size(); ++j) {
      k += run.first_piece[j] == run.first_piece[j + 1];
    }
  }
  return k;
}

namespace {

// The envelope is built once the last kRecentCalls calls of a case lie within
// a factor kNarrowRange in w (a root search closing in on its root), for their
// range widened by kWiden on either side (not widened where the kernel prunes:
// its band keeps fewer lines over a narrower range, and the calls to come lie
// inside it; measured at N = 10^4, a known background of N / 10 from a falling
// spectrum, the widened range made the root path a fifth slower than the
// kernel alone, the range itself a tenth faster), at most kMaxBuilds times per
// case.
// Over a wide range too many lines come near the envelope somewhere for it to
// pay; over a narrow one about one line per m remains.
constexpr std::size_t kRecentCalls = 3;
constexpr double kNarrowRange = 1.25;
constexpr double kWiden = 1.02;
constexpr int kMaxBuilds = 3;
// Where the kernel prunes, the envelope is built only at a call whose w lies
// more than this factor from the call before. Measured at N = 10^4 (muB =
// N / 10): after a step of 5% the root path makes 9 more calls, in a third of
// the time with the envelope; the covering limit closes in by steps of 1.5%
// and then below 0.1%, with 3 more calls, two of which find their gaps kept,
// and a build there costs more than it saves.
constexpr double kPrunedMinStep = 1.02;
// From this many events on, the kernel computes all m at once (blocked over
// m, on the pool) rather than one m as the scan reaches it.
constexpr std::int64_t kAllAtOnceEvents = 64;

}  // namespace

void WeightedGaps::prepare(std::uint64_t case_id, std::span<const double> fc,
                           std::span<const double> fb, double muB, double mu, ThreadPool* pool) {
  const double w = muB / mu;
  fc_ = fc;
  fb_ = fb;
  w_ = w;
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const bool current =
      envelope_ && envelope_case_ == case_id && envelope_muB_ == muB && envelope_->events() == n;
  pool_ = pool;
  // Whether the positions are sorted, once per case: the kernel prunes only
  // then, and would look again at every event for every run of m.
  if (!ascending_case_ || *ascending_case_ != case_id || ascending_events_ != n) {
    ascending_ = ascending_positions(fc, fb);
    ascending_case_ = case_id;
    ascending_events_ = n;
  }
  if (current && envelope_->covers(w)) {
    source_ = Source::envelope;
    return;
  }
  if (n >= kEnvelopeMinEvents && std::isfinite(w) && w > 0) {
    if (case_id != last_case_) {
      recent_.clear();
      builds_ = 0;
      last_case_ = case_id;
    }
    recent_.push_back(w);
    if (recent_.size() > kRecentCalls) recent_.erase(recent_.begin());
    const auto [lo, hi] = std::minmax_element(recent_.begin(), recent_.end());
    // The envelope costs about five calls of the blocked kernel, more than
    // the calls still to come save where the kernel prunes.
    // Where the kernel prunes, a build costs about four of its calls; a
    // search whose last step is already below a part in a hundred is about
    // to end, with fewer calls to come than that.
    const double step = recent_.size() < 2 ? 0 : recent_[recent_.size() - 2] / w;
    const bool prunes = prunes_weighted(n, w, ascending_);
    const bool worth = !prunes || step > kPrunedMinStep || step * kPrunedMinStep < 1;
    if (recent_.size() == kRecentCalls && *hi <= kNarrowRange * *lo && builds_ < kMaxBuilds &&
        worth) {
      // The search has closed in: the envelope of these calls' range, a little
      // widened, serves the calls still to come.
      envelope_.reset();
      const bool seeded = lines_case_ && *lines_case_ == case_id && lines_.size() == slot(n + 1);
      envelope_ = std::make_unique<WeightedGapEnvelope>(
          fc, fb, prunes ? *lo : *lo / kWiden, prunes ? *hi : *hi * kWiden, best_isa(),
          seeded ? std::span<const std::uint32_t>(lines_) : std::span<const std::uint32_t>());
      envelope_case_ = case_id;
      envelope_muB_ = muB;
      ++builds_;
      source_ = Source::envelope;
      return;
    }
  }
  if (n >= kAllAtOnceEvents) {
    source_ = Source::all_m;
    // A call at the same w for the same case as the one before, or the one
    // before that, finds its gaps done: the root path asks for fup(A) twice in
    // a row, and RZERO ends on a point it has evaluated, the last or the one
    // before it.
    const auto same = [&] {
      return std::memcmp(&w, &gaps_.w, sizeof w) == 0 && gaps_.case_id == case_id &&
             gaps_.gaps.size() == static_cast<std::size_t>(n + 1);
    };
    if (same()) return;
    std::swap(gaps_, earlier_);
    if (same()) return;
    gaps_.case_id = case_id;
    gaps_.w = w;
    gaps_.gaps.resize(static_cast<std::size_t>(n + 1));
    gaps_.done = 0;
    gaps_.step = kAllAtOnceEvents;
    return;
  }
  source_ = Source::per_m;
}

void WeightedGaps::kernel(std::int64_t end) {
  const auto n = static_cast<std::int64_t>(gaps_.gaps.size()) - 1;
  const auto close = [this](double w) { return w_ <= w * kNarrowRange && w <= w_ * kNarrowRange; };
  const bool first = gaps_.done == 0;
  const double before = kernel_w_;
  if (first) kernel_w_ = w_;
  if (!prunes_weighted(n, w_, ascending_)) {
    max_gaps_weighted(fc_, fb_, w_, gaps_.done, end, gaps_.gaps, pool_, ascending_);
    return;
  }
  // The seeded kernel where the lines of a close w are at hand. Started
  // without them it costs a fifth more than the pruned kernel, and the lines
  // of a far w start it lower still; so it starts afresh only where the call
  // before was close, a search closing in whose next calls gain.
  const bool known = lines_case_ && *lines_case_ == gaps_.case_id &&
                     lines_.size() == gaps_.gaps.size() && close(lines_w_);
  if (first && !known) {
    if (!close(before)) {
      lines_case_.reset();
      max_gaps_weighted(fc_, fb_, w_, gaps_.done, end, gaps_.gaps, pool_, ascending_);
      return;
    }
    lines_.assign(gaps_.gaps.size(), kNoLine);
    lines_case_ = gaps_.case_id;
  } else if (!first && !(lines_case_ && lines_w_ == w_)) {
    // The first run of m went to the pruned kernel: so do the others.
    max_gaps_weighted(fc_, fb_, w_, gaps_.done, end, gaps_.gaps, pool_, ascending_);
    return;
  }
  lines_w_ = w_;
  seeded_gaps_weighted(fc_, fb_, w_, gaps_.done, end, gaps_.gaps, lines_, pool_);
}

double WeightedGaps::gap(std::int64_t m) {
  switch (source_) {
    case Source::envelope:
      return envelope_->gap(m, w_, pool_);
    case Source::all_m:
      // A run of m at a time, each run twice the one before, so that a scan
      // that stops early pays at most about twice what it reached.
      while (m >= gaps_.done) {
        const std::int64_t end = std::min<std::int64_t>(
            static_cast<std::int64_t>(gaps_.gaps.size()), gaps_.done + gaps_.step);
        kernel(end);
        gaps_.done = end;
        gaps_.step *= 2;
      }
      return gaps_.gaps[static_cast<std::size_t>(m)];
    case Source::per_m:
      break;
  }
  return max_gap_weighted(fc_, fb_, m, w_);
}

}  // namespace gaplimit::gaps
