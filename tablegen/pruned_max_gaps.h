#pragma once
// The maximum gaps of many events without forming every interval. For sorted
// positions P(0..N+1) and an m, the intervals i of a block of kBlock starts
// all lie inside the one from the block's first start to its last end:
// P(i+m+1) - P(i) <= P(last + m + 1) - P(first), and rounding keeps that order
// since both operands move the same way. A block whose bound does not beat an
// interval already found is skipped whole. The blocks around the largest
// interval of m - 1 are taken whole first, so that the others meet a bound
// that is almost always the final maximum. f(m) is then the maximum of the
// very same differences as in the full loop, bit for bit, for about
// N / kBlock bounds and a few blocks per m: 1.5 times faster than the full
// kernel at 10^4 events, slower below about 5000.
#include <cstddef>
#include <span>
#include <vector>

namespace gaplimit::tablegen {

class PrunedMaxGaps {
 public:
  static constexpr std::size_t kBlock = 16;

  // f(0..N) into gaps (size at least N + 1): P(0..N+1) in positions, sorted
  // ascending. Equal to solver::max_gaps bit for bit.
  void compute(std::span<const double> positions, std::span<double> gaps);

 private:
  // strided_[r * stride_ + k] = P(k kBlock + r); past P(N+1) it repeats it.
  std::vector<double> strided_;
  std::size_t stride_ = 0;
};

}  // namespace gaplimit::tablegen
