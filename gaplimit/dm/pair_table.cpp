/*
 * Turns a file or a text into two columns of numbers. Both entry points build the same row cap,
 * let the spectrum reader split the rows, and pass them to one function that insists on two
 * numbers a row; reader errors are rethrown under the caller's field name.
 */
#include "gaplimit/dm/pair_table.h"

#include <sstream>

#include "gaplimit/dm.h"
#include "gaplimit/spectrum/number_table.h"

namespace gaplimit::dm {
namespace {

spectrum::NumberTableLayout layout(const PairTableForm& form) {
  spectrum::NumberTableLayout l;
  l.max_rows = spectrum::kMaxTablePoints;
  l.rows_what = "more than " + std::to_string(spectrum::kMaxTablePoints) + " " + form.rows;
  return l;
}

PairColumns columns(const spectrum::NumberTable& t, const PairTableForm& form) {
  PairColumns c;
  for (const spectrum::NumberRow& r : t.rows) {
    // Must come before the indexing below, which would run past the end of a shorter row.
    if (r.values.size() != 2) {
      throw InputError(form.field, " " + t.source + ", line " + std::to_string(r.line) +
                                       ": need two numbers, " + form.columns);
    }
    c.first.push_back(r.values[0]);
    c.second.push_back(r.values[1]);
  }
  c.source = t.source;
  return c;
}

}  // namespace

PairColumns read_pairs(const std::filesystem::path& path, const PairTableForm& form) {
  try {
    return columns(spectrum::read_number_table(path, layout(form)), form);
  } catch (const spectrum::NumberTableError& e) {
    throw InputError(form.field, std::string(" ") + e.what() + form.read_hint);
  }
}

// Differs from read_pairs only in its input: the text is copied into a stream, and source stands
// in for the file name in messages.
PairColumns parse_pairs(std::string_view text, std::string source, const PairTableForm& form) {
  std::istringstream in{std::string(text)};
  try {
    return columns(spectrum::read_number_table(in, source, layout(form)), form);
  } catch (const spectrum::NumberTableError& e) {
    throw InputError(form.field, std::string(" ") + e.what() + form.read_hint);
  }
}

}  // namespace gaplimit::dm
