#pragma once
// gaplimit: upper limits on the expected number of signal events from the gaps
// and intervals between the observed events, for data that may hold an
// unknown background.
//
//   gaplimit::Options opt;   // cl = 0.9, ifmin = 1, no background
//   opt.cl = 0.95;
//   gaplimit::Result r = gaplimit::upper_limit(positions, opt);
//   r.mu;                    // the limit on the signal expectation
//
// Every function here checks its input and reports a fault by throwing
// (InvalidArgument for a bad argument, TableError for a missing or damaged
// table); nothing prints and nothing ends the process. Any number of threads
// may call upper_limit at once. Field by field: docs/api.md.
#if __cplusplus < 202002L
#error "<gaplimit/gaplimit.h> needs C++20: -std=c++20 (pkg-config --cflags gaplimit has it)"
#endif
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace gaplimit {

// A bad argument: the message names the argument, the index and the value.
class InvalidArgument : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A table that cannot be found, read or understood: the message names the
// file, the line and the field.
class TableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The seven tables, loaded once and shared read-only by every copy and every
// thread.
class Tables {
 public:
  // Reads the seven files from dir; throws TableError.
  static Tables load(const std::filesystem::path& dir);
  // The tables found first of: the directory named by GAPLIMIT_DATA, the
  // installed ones, the source tree's data/ (a build that is not installed).
  // Loaded at the first call that succeeds, then shared; throws TableError.
  static Tables standard();
  // The directory the tables were read from.
  const std::filesystem::path& directory() const;

  struct Loaded;  // the loaded tables themselves (the library's own use)
  const Loaded& loaded() const { return *loaded_; }

 private:
  explicit Tables(std::shared_ptr<const Loaded> loaded) : loaded_(std::move(loaded)) {}
  std::shared_ptr<const Loaded> loaded_;
};

// A known background: its expectation and, for each event, the fraction of
// the background expected below it (ascending, same length as the positions).
struct Background {
  double expected = 0;
  std::vector<double> fractions;
};

struct Options {
  double cl = 0.9;  // confidence level, 0.8..0.995
  int ifmin = 1;    // smallest interval admitted: 1..7 for 0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5
  std::optional<Background> background;  // none: the background is unknown
  std::optional<Tables> tables;          // none: Tables::standard()
  // Threads for upper_limits' pool and for the gap kernels of one large case
  // (2000 events or more) in upper_limit; 0 means the hardware's. Results do
  // not depend on it, bit for bit. At most 1024 are used, and never more than
  // the work can use (one per case, one per 1000 events of a case); threads
  // the system cannot start leave fewer.
  unsigned threads = 0;
};

// The interval that set the limit: the widest interval between two events
// (or an end) that holds exactly `events` events. Indices count the events
// from 1; 0 stands for the lower end 0 and N + 1 for the upper end 1.
struct Interval {
  std::int64_t lower_index = 0;  // event index, 0 for the lower end 0
  std::int64_t upper_index = 0;  // event index, N + 1 for the upper end 1
  double lower = 0;              // its ends as fractions of the signal
  double upper = 0;
  std::int64_t events = 0;  // events inside it: upper_index - lower_index - 1
};

/// A limit and how it was found (docs/api.md).
///
/// The limit is the largest total (signal plus background) that the data do
/// not exclude, less the background: the supremum of the totals mu >= A =
/// max(background, ln(1/(1 - cl))) at which the most significant interval
/// does not exceed its critical value, found from the top down. Where that is
/// the answer of the root path (or, from 55 events up, of the iteration) that
/// the batch program gives, the limit is that answer bit for bit; where the
/// root path stops at a lower crossing, root_path_differs says so.
struct Result {
  /// The upper limit on the expected signal (less the background); never negative.
  double mu = 0;
  /// N, the number of events.
  std::int64_t events = 0;
  /// The interval that set the limit, when has_interval.
  Interval interval;
  /// False only when N > 0 and the limit is 0 because every total from the
  /// background up is excluded.
  bool has_interval = false;
  /// The crossings the root path found besides the limit, less the
  /// background: its further roots (several_roots), then, when
  /// root_path_differs, the root path's own limit (unless that is the 0 of
  /// status 192). Empty otherwise.
  std::vector<double> further_roots;

  /// What the batch program's root path (or iteration) gives for the case.
  double root_path_mu = 0;
  /// The root path would have given another limit (root_path_mu): it stopped
  /// at a crossing below a total that the data do not exclude.
  bool root_path_differs = false;

  /// The status word, and each of its bits by name.
  std::int64_t status = 0;
  /// 1: the iteration did not converge; the root search gave the limit.
  bool iteration_not_converged = false;
  /// Bits 2-3: the or of the interval-statistic statuses met in the iteration.
  int iteration_statuses = 0;
  /// Bits 4-5: that status for the chosen interval.
  int chosen_interval_status = 0;
  /// 64: the root finder that gave the limit failed.
  bool root_search_failed = false;
  /// 192 in status: every total from the background up is excluded, the limit is 0.
  bool all_totals_excluded = false;
  /// A known background alone (the total A) is excluded; set whether or not
  /// a larger total is allowed and a limit found.
  bool background_excluded = false;
  /// 256: the root path's scan found two or more further roots.
  bool several_roots = false;

  /// The lines the solver would have printed (a root finder that failed, a
  /// table status out of range), in order; nothing is printed.
  std::vector<std::string> messages;
};

/// The status of r in one line: each remark that applies ("root path gave
/// 7.4331"), separated by "; ", or "no remarks". The command line's summary,
/// Python's repr and the docs use these words.
std::string brief_report(const Result& r);

/// Each bit of r's status word in words, one line each (such as
/// `  64     root search failed: no`), then the root-path comparison: what
/// the command line's summary prints under "status".
std::vector<std::string> status_report(const Result& r);

// The upper limit for events at positions (each the fraction of the expected
// signal below the event, ascending, in [0, 1]; ties allowed).
Result upper_limit(std::span<const double> positions, const Options& options = {});

// Many independent limits with the same options, over a pool of
// options.threads threads, returned in input order; each equals upper_limit
// on its case. Every case is checked before any is solved (a message starts
// with "cases[i]: "); a background must then fit every case.
std::vector<Result> upper_limits(std::span<const std::vector<double>> cases,
                                 const Options& options = {});

// The library's version, "major.minor.patch".
std::string version();

}  // namespace gaplimit
