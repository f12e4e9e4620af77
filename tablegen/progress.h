#pragma once
// A progress bar with a time estimate on stderr. On a terminal it redraws one
// line a few times a second; otherwise, or when several bars share the
// stream (in_place false), it prints a line every 30 seconds. advance() may be
// called from many threads.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace gaplimit::tablegen {

class ProgressBar {
 public:
  // done_cost and done_records: what was finished before this run (not used
  // for the rate).
  ProgressBar(std::string label, double total_cost, std::size_t total_records, double done_cost,
              std::size_t done_records, bool enabled, std::FILE* out = stderr,
              bool in_place = true);
  // cost done, finishing `records` records (0 for a part of one).
  void advance(double cost, std::size_t records = 1);
  void finish();

  // "1h02m", "3m05s", "12s".
  static std::string format_duration(double seconds);

 private:
  void draw(bool final_line);

  std::string label_;
  double total_cost_;
  std::size_t total_records_;
  double start_cost_;
  double done_cost_;
  std::size_t done_records_;
  bool enabled_;
  bool terminal_;
  std::FILE* out_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  std::mutex mutex_;
};

}  // namespace gaplimit::tablegen
