#pragma once
// The status word of a limit (UpperLim's Iflag, the public Result::status):
// its bits by name, how the solver sets them and how every reader decodes
// them. The one place that knows the numbers; standard library only.
//
//   1        the background-free iteration did not settle in five passes
//   4, 8     4 x the or of the interval-statistic statuses met in the iteration
//   16, 32   16 x that status for the interval the iteration chose
//   64       the root finder that gave the limit failed
//   192      64 + 128: every total from the background up is excluded, the
//            limit is 0 (bit 128 is never set without bit 64)
//   256      the root path's scan found two or more further roots
// The value 2 is never set.
#include <cstdint>

namespace gaplimit::solver::status_word {

inline constexpr std::int64_t kIterationNotConverged = 1;
inline constexpr std::int64_t kIterationStatuses = 4 | 8;
inline constexpr std::int64_t kChosenIntervalStatus = 16 | 32;
inline constexpr std::int64_t kRootSearchFailed = 64;
inline constexpr std::int64_t kAllTotalsExcluded = 64 | 128;
inline constexpr std::int64_t kSeveralRoots = 256;

// The bits of an interval-statistic status (0..3) met in the iteration, and
// of the chosen interval's.
constexpr std::int64_t iteration_statuses(std::int64_t statistic_status) {
  return 4 * statistic_status;
}
constexpr std::int64_t chosen_interval_status(std::int64_t statistic_status) {
  return 16 * statistic_status;
}

// The decode.
constexpr bool iteration_not_converged(std::int64_t word) {
  return (word & kIterationNotConverged) != 0;
}
constexpr int iteration_statuses_of(std::int64_t word) {
  return static_cast<int>((word & kIterationStatuses) >> 2);
}
constexpr int chosen_interval_status_of(std::int64_t word) {
  return static_cast<int>((word & kChosenIntervalStatus) >> 4);
}
constexpr bool all_totals_excluded(std::int64_t word) {
  return (word & kAllTotalsExcluded) == kAllTotalsExcluded;
}
// Bit 64 alone: not the 64 of 192.
constexpr bool root_search_failed(std::int64_t word) {
  return (word & kAllTotalsExcluded) == kRootSearchFailed;
}
constexpr bool several_roots(std::int64_t word) {
  return (word & kSeveralRoots) != 0;
}

}  // namespace gaplimit::solver::status_word
