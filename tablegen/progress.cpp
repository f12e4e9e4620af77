/*
 * Tracks finished cost and records and prints them as a bar with an estimate of the time left.
 * Worker threads report through advance, which updates the totals under the mutex and redraws only
 * when enough time has passed; finish prints the closing line. draw takes no lock itself, so its
 * callers must hold the mutex, except the constructor, whose object no other thread can see yet.
 */
#include "tablegen/progress.h"

#include <unistd.h>

#include <cmath>

namespace gaplimit::tablegen {

ProgressBar::ProgressBar(std::string label, double total_cost, std::size_t total_records,
                         double done_cost, std::size_t done_records, bool enabled, std::FILE* out,
                         bool in_place)
    : label_(std::move(label)),
      total_cost_(total_cost),
      total_records_(total_records),
      start_cost_(done_cost),
      done_cost_(done_cost),
      done_records_(done_records),
      enabled_(enabled),
      terminal_(in_place && ::isatty(::fileno(out)) != 0),
      out_(out),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {
  if (enabled_) draw(false);
}

std::string ProgressBar::format_duration(double seconds) {
  // The negated test also catches NaN; draw passes -1 when it has no rate yet, which prints as
  // "--".
  if (!(seconds >= 0.0) || !std::isfinite(seconds)) return "--";
  // Rounded before the unit is chosen, so 59.6 seconds gives "1m00s" and not "60s".
  const auto s = static_cast<long>(std::lround(seconds));
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, (s % 3600) / 60);
  } else if (s >= 60) {
    std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lds", s);
  }
  return buf;
}

void ProgressBar::advance(double cost, std::size_t records) {
  std::lock_guard lock(mutex_);
  done_cost_ += cost;
  done_records_ += records;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const double since = std::chrono::duration<double>(now - last_draw_).count();
  if (since >= (terminal_ ? 0.2 : 30.0)) draw(false);
}

void ProgressBar::finish() {
  std::lock_guard lock(mutex_);
  if (enabled_) draw(true);
}

void ProgressBar::draw(bool final_line) {
  const auto now = std::chrono::steady_clock::now();
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double fraction = total_cost_ > 0.0 ? done_cost_ / total_cost_ : 1.0;
  const double gained = done_cost_ - start_cost_;
  // The rate comes from this run's work alone. With total 100, start 40 and done 55 after 30 s,
  // the rest takes 30 * 45 / 15 = 90 s.
  const double eta = gained > 0.0 ? elapsed * (total_cost_ - done_cost_) / gained : -1.0;
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(std::floor(fraction * kWidth));
  std::string bar(static_cast<std::size_t>(kWidth), '.');
  // The second bound keeps the writes inside the string if the finished cost exceeds the total.
  for (int i = 0; i < filled && i < kWidth; ++i) bar[static_cast<std::size_t>(i)] = '#';
  std::fprintf(out_, "%s%s [%s] %5.1f%% %zu/%zu records, elapsed %s, %s %s%s",
               terminal_ ? "\r" : "", label_.c_str(), bar.c_str(), 100.0 * fraction, done_records_,
               total_records_, format_duration(elapsed).c_str(), final_line ? "done" : "left",
               final_line ? "" : format_duration(eta).c_str(),
               terminal_ && !final_line ? "   " : "\n");
  std::fflush(out_);
}

}  // namespace gaplimit::tablegen
