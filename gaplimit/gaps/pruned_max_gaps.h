#pragma once
// Single maximum gaps of many events without forming every interval. For
// sorted positions P(0..N+1) and an m, the intervals i of a block of kBlock
// starts k kBlock .. k kBlock + kBlock - 1 all lie inside the one from the
// block's first start to its last end:
// P(i+m+1) - P(i) <= P((k+1) kBlock + m) - P(k kBlock), and rounding keeps that
// order since both operands move the same way (an end past P(N+1) is read as
// P(N+1), which only widens the bound). A block whose bound does not beat the
// best interval found is skipped whole: N / kBlock bounds and a few blocks
// per m instead of N differences. A form of its own beside max_gap and
// max_gaps, for a caller that wants some m of many events, each with a floor
// (the table generator's critical statistic, every eighth m and then a few):
// for every eighth m, with its preparation, it takes a fifth longer than
// max_gap at 1000 events, a quarter to nine tenths of its time from 2000 to
// 20,000, and a fifth or less of what max_gaps takes for every m
// (bench/tablegen_bench.cpp).
#include <cstddef>
#include <span>
#include <vector>

namespace gaplimit::gaps {

class PrunedMaxGaps {
 public:
  static constexpr std::size_t kBlock = 8;  // faster than 16 from 2000 to 10^4 events

  // Takes the positions P(0..N+1), sorted ascending; they must outlive the
  // calls below.
  void prepare(std::span<const double> positions);

  // f(m), equal to max_gap bit for bit, given a floor 0 <= floor <=
  // f(m) (f of a smaller m will do: f rises with m, rounding included). hint
  // is the block k (starts k kBlock ..) taken first; it is set to the block of
  // the largest interval found, a good hint for the next m.
  double gap(std::size_t m, double floor, std::size_t& hint) const;

 private:
  std::span<const double> positions_;
  // block_rows_[r * block_stride_ + k] = P(k kBlock + r); past P(N+1) it
  // repeats it.
  std::vector<double> block_rows_;
  std::size_t block_stride_ = 0;
};

}  // namespace gaplimit::gaps
