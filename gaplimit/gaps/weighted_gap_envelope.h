#pragma once
// The weighted gaps of one case at many weights w = muB / mu, for the calls of
// fup with a background.
//
// For one m the weighted gap is the largest of the N - m + 1 values
//   g_i(w) = (FB(i+m+1) - FB(i)) w + (1 - w) (FC(i+m+1) - FC(i)),
// each a straight line in w, so that over a range of w only the few lines near
// their upper envelope can ever be the largest. WeightedGapEnvelope finds, once
// per case, for each m and each piece of the range of w, the lines that come
// within the rounding error of the envelope there (a line farther below it
// cannot hold the largest rounded value), and evaluates only those, with the
// very formula of the kernel. Its gap(m, w) is therefore bit for bit
// max_gap_weighted(fc, fb, m, w), at a cost of a few lines instead of N - m + 1.
//
// How lines are kept, on a piece [wa, wb] of the range: with a the line of the
// largest value at wa and b the one at wb, the envelope H lies above
// max(g_a, g_b) and so above the line Q through the chord of H's end values,
// lowered by t = da db / (da + db) (da = g_a(wa) - g_b(wa), db = g_b(wb) -
// g_a(wb)). A line that reaches within the error bound of H somewhere in the
// piece reaches within it of Q at one of the two ends, which is the test. Every
// quantity of the test carries a bound of its rounding, so that no line that
// could hold the largest rounded value is dropped; a piece whose list is still
// long is halved, and an m whose lists stay long is evaluated by the kernel.
// Cases with positions that are not finite or large, or w outside the range,
// go to the kernel as well.
//
// Cost: finding the lines takes two passes over all lines of each m (four m
// at a time, as the kernel shares its loads), about five calls of the blocked
// kernel; over a narrow range of w about one line per m remains and a call
// costs O(N). Over a wide range many lines come near the envelope somewhere,
// so WeightedGaps builds it only once the calls of a search close in. Where
// the kernel prunes (prunes_weighted), so do the passes (two calls of the
// seeded kernel and a pruned band, about four calls of the pruning kernel),
// and WeightedGaps builds it there only while the search still takes steps
// of a few per cent, with several calls to come. Memory: at most 48 line
// indices per m (an m that needs more goes to the kernel).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gaplimit/gaps/max_gaps.h"
#include "gaplimit/parallel/thread_pool.h"

namespace gaplimit::gaps {

using parallel::ThreadPool;

class WeightedGapEnvelope {
 public:
  // For positions fc and fb (N + 2 each) and w in [w_lo, w_hi] (either
  // order), with the kernels of width isa (one this processor runs). The
  // lines of each m are found when a gap of that m is first asked for, a run
  // of m at a time (so that a scan that stops early pays only for the m it
  // reached). It views the positions: they must stay as they are while it is
  // used.
  //
  // Where the kernel prunes (positions finite and ascending, 0 <= w_lo, w_hi
  // <= 1, at least min_pruned events), the first pass prunes too: the largest
  // values at the two ends come from the seeded kernel (seeded_weighted_gaps.h,
  // started from seeds, per m a line of an earlier w, when given), and the
  // lines near them from its band of the same test, which leaves out only
  // runs of lines that cannot pass it. The lines found are those of the plain
  // pass, up to which line holds a largest value where several do (any such
  // line makes the test sound), so that gap() stays bit for bit the kernel's.
  WeightedGapEnvelope(std::span<const double> fc, std::span<const double> fb, double w_lo,
                      double w_hi, Isa isa = best_isa(), std::span<const std::uint32_t> seeds = {},
                      std::int64_t min_pruned = kWeightedPruneMinEvents);

  // Whether gap(m, w) answers from the envelope (else it runs the kernel).
  bool covers(double w) const;
  // max_gap_weighted(fc, fb, m, w) for the positions it was built for; the
  // lines of the m not yet found are found over the pool when one is given.
  double gap(std::int64_t m, double w, ThreadPool* pool = nullptr);

  std::int64_t events() const { return n_; }
  // Lines kept over the m found so far, and those of them left to the kernel.
  std::size_t lines_kept() const;
  std::int64_t m_found() const;
  std::int64_t direct_m() const;

 private:
  struct Piece {
    double w_end;         // the piece is [the previous piece's w_end, w_end]
    std::uint32_t begin;  // its lines: lines[begin .. begin + count) of its run
    std::uint32_t count;
  };
  // The pieces of a run of kRun consecutive m.
  struct Run {
    bool found = false;
    std::vector<Piece> pieces;
    std::vector<std::uint32_t> lines;        // lower indices i of the kept lines
    std::vector<std::uint32_t> first_piece;  // per m of the run, and one past the last
  };
  static constexpr std::int64_t kRun = 32;
  void find(std::size_t run, ThreadPool* pool);
  void first_pass(std::int64_t m0, std::size_t block, std::vector<std::uint32_t>* first) const;
  void find_m(std::int64_t m, Run& out, std::vector<double>& scratch,
              std::vector<std::uint32_t>& first) const;
  // The first pass of the tile of kSeededTile m from m0 by the pruned kernels;
  // false (first untouched) where an m has no line above 0 at an end. buffer
  // holds room for kSeededTile (N / 2 + 2) indices.
  bool pruned_first_pass(std::int64_t m0, std::vector<std::uint32_t>* first,
                         std::uint32_t* buffer) const;

  std::int64_t n_ = -1;
  Isa isa_;
  bool usable_ = false;               // finite positions and range
  bool pruned_ = false;               // the first pass prunes
  std::vector<std::uint32_t> seeds_;  // per m, a line to start from, when pruned_
  double w_lo_ = 0, w_hi_ = 0;
  double error_ = 0;  // bound of the rounding error of one value g_i(w)
  std::span<const double> fc_, fb_;
  std::vector<Run> runs_;
  std::size_t wave_ = 1;  // runs found at once; doubles as the scan goes on
};

// What fup keeps from one call with a background to the next: the envelope
// of the case over the range of w where its calls have closed in, and the gaps
// at the current w.
class WeightedGaps {
 public:
  // Below this many events every call runs the kernel.
  static constexpr std::int64_t kEnvelopeMinEvents = 64;

  // Ready for gap(m) of the case fc, fb (N + 2 each) with the background muB
  // at the trial expectation mu (w = muB / mu); pool, when given, runs the
  // kernel or builds the envelope on its threads. case_id names the case
  // (SolverContext::load_case): what was prepared for one identity serves
  // later calls of the same one, so the positions, viewed and not copied,
  // must not change under the same identity.
  void prepare(std::uint64_t case_id, std::span<const double> fc, std::span<const double> fb,
               double muB, double mu, ThreadPool* pool);
  // max_gap_weighted(fc, fb, m, w) for the case and w of the last prepare;
  // m ascending from one prepare to the next, as the scan asks.
  double gap(std::int64_t m);

  const WeightedGapEnvelope* envelope() const { return envelope_.get(); }

 private:
  // The gaps of gaps_ from gaps_.done to end, by the seeded kernel or the
  // pruned or plain one.
  void kernel(std::int64_t end);

  std::span<const double> fc_, fb_;
  double w_ = 0;
  enum class Source { per_m, all_m, envelope } source_ = Source::per_m;
  // Source::all_m: the gaps of one case and w, those of the m below done
  // computed (step: the m the next pass adds).
  struct GapSet {
    std::vector<double> gaps;
    std::uint64_t case_id = 0;
    double w = 0;
    std::int64_t done = 0;
    std::int64_t step = 0;
  };
  GapSet gaps_;
  GapSet earlier_;  // those of the w before, kept for a call that comes back to it
  ThreadPool* pool_ = nullptr;
  std::unique_ptr<WeightedGapEnvelope> envelope_;
  std::uint64_t envelope_case_ = 0;
  double envelope_muB_ = 0;
  std::optional<std::uint64_t> ascending_case_;  // the case ascending_ is for
  std::int64_t ascending_events_ = 0;
  bool ascending_ = false;       // its positions are finite and ascending
  std::uint64_t last_case_ = 0;  // the case of the last calls
  std::vector<double> recent_;   // w of its last calls
  // Where the kernel prunes: per m, the line that held the largest value at
  // the last w it was computed at, for the case lines_case_ (the start of the
  // next call's kernel; see seeded_weighted_gaps.h).
  std::vector<std::uint32_t> lines_;
  std::optional<std::uint64_t> lines_case_;
  double lines_w_ = 0;   // the w they are of
  double kernel_w_ = 0;  // the w of the kernel's last call
  int builds_ = 0;       // envelopes built for it
};

}  // namespace gaplimit::gaps
