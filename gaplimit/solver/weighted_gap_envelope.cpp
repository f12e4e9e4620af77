#include "gaplimit/solver/weighted_gap_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "gaplimit/solver/max_gaps.h"
#include "gaplimit/solver/thread_pool.h"

namespace gaplimit::solver {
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
// m per task of the build.
constexpr std::int64_t kMPerTask = 32;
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
  return (fb[hi] - fb[lo]) * w + v * (fc[hi] - fc[lo]);
}

}  // namespace

WeightedGapEnvelope::WeightedGapEnvelope(std::span<const double> fc, std::span<const double> fb,
                                         double w_lo, double w_hi, ThreadPool* pool)
    : n_(static_cast<std::int64_t>(fc.size()) - 2),
      w_lo_(std::min(w_lo, w_hi)),
      w_hi_(std::max(w_lo, w_hi)),
      fc_(fc.begin(), fc.end()),
      fb_(fb.begin(), fb.end()),
      pool_(pool) {
  if (n_ < 0 || fb.size() != fc.size() || n_ >= std::numeric_limits<std::int32_t>::max()) return;
  double largest_c = 0, largest_b = 0;
  for (std::size_t i = 0; i < fc_.size(); ++i) {
    if (!(std::fabs(fc_[i]) <= kLargestPosition) || !(std::fabs(fb_[i]) <= kLargestPosition)) {
      return;
    }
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
  if (pool_ != nullptr && (n_ < kParallelMinEvents || pool_->size() < 2)) pool_ = nullptr;
  wave_ = pool_ != nullptr ? pool_->size() : 1;
}

void WeightedGapEnvelope::find(std::size_t run) {
  // This run and the next ones not yet found, wave_ in all.
  std::size_t end = run;
  while (end < runs_.size() && end < run + wave_ && !runs_[end].found) ++end;
  const auto task = [&](std::size_t k) {
    Run& out = runs_[run + k];
    std::vector<double> scratch;
    const auto m0 = static_cast<std::int64_t>(run + k) * kRun;
    out.first_piece.push_back(0);
    for (std::int64_t m = m0; m < std::min(n_ + 1, m0 + kRun); ++m) find_m(m, out, scratch);
    out.found = true;
  };
  if (pool_ != nullptr) {
    pool_->parallel_for(end - run, task);
  } else {
    for (std::size_t k = 0; k < end - run; ++k) task(k);
  }
  wave_ = std::min<std::size_t>(2 * wave_, 1024);
}

// The lines of m kept for [wl, wh], then for the halves of the pieces that
// keep too many, appended to out.
void WeightedGapEnvelope::find_m(std::int64_t m, Run& out, std::vector<double>& scratch) const {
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

  // From the lines in `in` (all i when all is set), those that pass the test on
  // [wa, wb], into `kept`.
  const auto filter = [&](const std::uint32_t* in, std::size_t size, bool all, double wa, double wb,
                          std::vector<std::uint32_t>& kept) {
    const double va = 1 - wa, vb = 1 - wb;
    scratch.resize(2 * size);
    double* ya = scratch.data();
    double* yb = ya + size;
    std::size_t a = 0, b = 0;
    for (std::size_t j = 0; j < size; ++j) {
      const std::uint32_t i = all ? static_cast<std::uint32_t>(j) : in[j];
      ya[j] = line_value(fc, fb, m, i, wa, va);
      yb[j] = line_value(fc, fb, m, i, wb, vb);
      if (ya[j] > ya[a]) a = j;
      if (yb[j] > yb[b]) b = j;
    }
    // Upper bounds of da and db, then of t (which grows with both).
    const double da = std::max(0.0, ya[a] - ya[b] + 3 * e);
    const double db = std::max(0.0, yb[b] - yb[a] + 3 * e);
    const double t = da + db > 0 ? da * db / (da + db) * (1 + 0x1p-40) : 0.0;
    const double below_a = ya[a] - t - 8 * e;
    const double below_b = yb[b] - t - 8 * e;
    kept.clear();
    for (std::size_t j = 0; j < size; ++j) {
      if (ya[j] >= below_a || yb[j] >= below_b) {
        kept.push_back(all ? static_cast<std::uint32_t>(j) : in[j]);
      }
    }
  };

  std::vector<std::uint32_t> first;
  filter(nullptr, slot(count), true, w_lo_, w_hi_, first);
  if (first.size() > slot(count) / 2) {
    give_up();  // nearly every line is close to the top: nothing to gain
    return;
  }
  // Depth-first over the halves, the lower half first, so that the pieces come
  // out in ascending w.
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
      filter(piece.lines.data(), piece.lines.size(), false, piece.wa, piece.wb, kept);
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

bool WeightedGapEnvelope::built_for(std::span<const double> fc, std::span<const double> fb) const {
  return fc.size() == fc_.size() && fb.size() == fb_.size() &&
         std::memcmp(fc.data(), fc_.data(), fc.size_bytes()) == 0 &&
         std::memcmp(fb.data(), fb_.data(), fb.size_bytes()) == 0;
}

bool WeightedGapEnvelope::covers(double w) const {
  return usable_ && w >= w_lo_ && w <= w_hi_;
}

double WeightedGapEnvelope::gap(std::int64_t m, double w) {
  if (!covers(w)) return max_gap_weighted(fc_, fb_, m, w);
  const auto r = slot(m / kRun);
  if (!runs_[r].found) find(r);
  const Run& run = runs_[r];
  const auto j = slot(m % kRun);
  const std::uint32_t first = run.first_piece[j];
  const std::uint32_t last = run.first_piece[j + 1];
  if (first == last) return max_gap_weighted(fc_, fb_, m, w);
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

// FNV-1a over the bits of both arrays: equal positions give equal prints. A
// collision costs only an early envelope, which checks the positions itself.
std::uint64_t fingerprint(std::span<const double> fc, std::span<const double> fb, double muB) {
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&](std::span<const double> a) {
    for (const double x : a) {
      std::uint64_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    }
  };
  mix(fc);
  mix(fb);
  mix(std::span<const double>(&muB, 1));
  return h ^ fc.size();
}

// The root path of UpperLim searches mu in [A, B], A >= ln(1 / (1 - CL)) >
// 1.6 and B = 4 sqrt(N) + N + 5, and scans from above 1.0; the envelope covers
// w = muB / mu over mu in [1, B].
constexpr double kLowestMu = 1.0;
// From this many events on, the kernel computes all m at once (blocked over
// m, on the pool) rather than one m as the scan reaches it.
constexpr std::int64_t kAllAtOnceEvents = 64;

}  // namespace

void WeightedGaps::prepare(std::span<const double> fc, std::span<const double> fb, double muB,
                           double mu, ThreadPool* pool) {
  const double w = muB / mu;
  fc_ = fc;
  fb_ = fb;
  w_ = w;
  const auto n = static_cast<std::int64_t>(fc.size()) - 2;
  const bool current = envelope_ && envelope_muB_ == muB && envelope_->built_for(fc, fb);
  if (!current && n >= kEnvelopeMinEvents && std::isfinite(muB)) {
    const std::uint64_t print = fingerprint(fc, fb, muB);
    if (print == last_case_) {
      const double highest_mu = 4 * std::sqrt(static_cast<double>(n)) + static_cast<double>(n) + 5;
      envelope_.reset();
      envelope_ =
          std::make_unique<WeightedGapEnvelope>(fc, fb, muB / highest_mu, muB / kLowestMu, pool);
      envelope_muB_ = muB;
    }
    last_case_ = print;
  }
  if (envelope_ && envelope_muB_ == muB && envelope_->covers(w) && envelope_->built_for(fc, fb)) {
    source_ = Source::envelope;
    return;
  }
  if (n >= kAllAtOnceEvents) {
    gaps_.resize(static_cast<std::size_t>(n + 1));
    gaps_done_ = 0;
    gaps_step_ = kAllAtOnceEvents;
    pool_ = pool;
    source_ = Source::all_m;
    return;
  }
  source_ = Source::per_m;
}

double WeightedGaps::gap(std::int64_t m) {
  switch (source_) {
    case Source::envelope:
      return envelope_->gap(m, w_);
    case Source::all_m:
      // A run of m at a time, each run twice the one before, so that a scan
      // that stops early pays at most about twice what it reached.
      while (m >= gaps_done_) {
        const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(gaps_.size()),
                                                        gaps_done_ + gaps_step_);
        max_gaps_weighted(fc_, fb_, w_, gaps_done_, end, gaps_, pool_);
        gaps_done_ = end;
        gaps_step_ *= 2;
      }
      return gaps_[static_cast<std::size_t>(m)];
    case Source::per_m:
      break;
  }
  return max_gap_weighted(fc_, fb_, m, w_);
}

}  // namespace gaplimit::solver
