#pragma once
// Bounds of the maximum gaps of many events, and single gaps without forming
// every interval. For sorted positions P(0..N+1) and an m, the intervals i of
// a block of kBlock starts k kBlock .. k kBlock + kBlock - 1 all lie inside
// the one from the block's first start to its last end:
// P(i+m+1) - P(i) <= P((k+1) kBlock + m) - P(k kBlock), and rounding keeps that
// order since both operands move the same way (an end past P(N+1) is read as
// P(N+1), which only widens the bound). The block's first interval is one of
// the differences of f(m) itself. So, over the blocks, the largest first
// interval is a lower bound of f(m) that f(m) may equal, and the largest block
// bound an upper one, for about N / kBlock differences per m instead of N.
#include <cstddef>
#include <span>
#include <vector>

namespace gaplimit::tablegen {

class PrunedMaxGaps {
 public:
  static constexpr std::size_t kBlock = 8;
  // The lower bound looks at every kSample-th start only.
  static constexpr std::size_t kSample = 32;

  // Takes the positions P(0..N+1), sorted ascending; they must outlive the
  // calls below.
  void prepare(std::span<const double> positions);

  // lower[m] <= f(m) <= upper[m] for m = 0..N (both of size at least N + 1);
  // lower[m] is the difference of one interval of m.
  void bounds(std::span<double> lower, std::span<double> upper) const;

  // f(m), equal to solver::max_gap bit for bit, given a floor no larger
  // than f(m) that is 0 or one of its differences (lower[m]): only the blocks
  // whose bound beats the best so far are looked at.
  double gap(std::size_t m, double floor);

 private:
  std::span<const double> positions_;
  // block_rows_[r * block_stride_ + k] = P(k kBlock + r), and the same for
  // kSample; past P(N+1) they repeat it.
  std::vector<double> block_rows_;
  std::size_t block_stride_ = 0;
  std::vector<double> sample_rows_;
  std::size_t sample_stride_ = 0;
  std::vector<double> scratch_;  // the block bounds of one m
};

}  // namespace gaplimit::tablegen
