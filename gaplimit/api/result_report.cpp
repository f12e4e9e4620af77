// The words about a result's status, for every front end: the command line's
// summary, Python's repr and the docs take them from here.
#include <string>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit {
namespace {

using textio::short_number;

// Puts the decoded members of a Result into words, in a long and a short form. status_report
// answers every question in a fixed order, even when nothing happened, while brief_report gathers
// only the remarks that apply and joins them into one string. Both read the decoded flags and not
// the status word itself, so the Result must have been decoded before it gets here.
const char* statistic_status(int s) {
  switch (s) {
    case 0:
      return "0, from the table";
    case 1:
      return "1, an interval below 1% of the signal, mapped onto the table by a power law";
    case 2:
      return "2, beyond the table: the normal approximation";
    // 3 is cases 1 and 2 together; any other value would also be worded this way.
    default:
      return "3, both: power law and normal approximation";
  }
}

const char* yes_no(bool b) {
  return b ? "yes" : "no";
}

// The number means something only when root_path_differs is set, which brief_report tests before
// calling.
std::string root_path_words(const Result& r) {
  return "the batch program's root path gives " + short_number(r.root_path_mu) +
         ", below totals the data do not exclude";
}

}  // namespace

// The number that opens a line is the value in the status word; lines without one report members
// that are set apart from that word.
std::vector<std::string> status_report(const Result& r) {
  std::vector<std::string> lines = {
      std::string("  1      iteration not converged (the root search gave the limit): ") +
          yes_no(r.iteration_not_converged),
      std::string("  4, 8   interval statistics met in the iteration: ") +
          (r.iteration_statuses == 0 ? "none beyond the table"
                                     : statistic_status(r.iteration_statuses)),
      std::string("  16, 32 interval statistic of the chosen interval: ") +
          statistic_status(r.chosen_interval_status),
      std::string("  64     root search failed: ") + yes_no(r.root_search_failed),
      std::string("  192    every total from the background up excluded (the limit is 0): ") +
          yes_no(r.all_totals_excluded),
      std::string("  256    two or more further roots below the limit: ") + yes_no(r.several_roots),
      std::string("         background alone excluded: ") + yes_no(r.background_excluded),
  };
  lines.push_back(std::string("         root path gives another limit: ") +
                  (r.root_path_differs ? "yes, " + short_number(r.root_path_mu) : "no"));
  return lines;
}

std::string brief_report(const Result& r) {
  std::vector<std::string> remarks;
  if (r.iteration_not_converged) remarks.push_back("the iteration did not converge");
  if (r.iteration_statuses != 0) {
    remarks.push_back(std::string("interval statistics met in the iteration: ") +
                      statistic_status(r.iteration_statuses));
  }
  if (r.chosen_interval_status != 0) {
    remarks.push_back(std::string("chosen interval's statistic: ") +
                      statistic_status(r.chosen_interval_status));
  }
  if (r.root_search_failed) remarks.push_back("the root search failed");
  // The background alone is among the totals excluded here, so its own remark is left out: it
  // would add nothing, and its claim that larger totals are allowed would be false.
  if (r.all_totals_excluded) {
    remarks.push_back("every total from the background up is excluded, the limit is 0");
  } else if (r.background_excluded) {
    remarks.push_back("the background alone is excluded, larger totals are not");
  }
  if (r.several_roots) remarks.push_back("two or more further roots below the limit");
  if (r.root_path_differs) remarks.push_back(root_path_words(r));
  // An uneventful result still gets words, so a caller never prints an empty remark.
  if (remarks.empty()) return "no remarks";
  std::string s;
  // The separator goes before each remark but the first, as in "the root search failed; two or
  // more further roots below the limit".
  for (const std::string& m : remarks) s += (s.empty() ? "" : "; ") + m;
  return s;
}

}  // namespace gaplimit
