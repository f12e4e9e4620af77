#pragma once
// Text tables of numbers, as in spectrum, efficiency and event files: one row
// a line, the values separated by blanks or by commas (a line with a comma is
// split at its commas, each field then holding one number between optional
// blanks); '#' starts a comment that runs to the end of the line; blank and
// comment-only lines are skipped; lines end with LF or CR LF. A value is any
// decimal number that reads back exactly (2, 0.25, 2.5e-1, also inf and nan,
// which the users of the table refuse with the line).
//
// A field that is not a number, or an empty field between commas, a line
// longer than kMaxLineLength, more rows than the reader was told to take, or
// a failed read throws NumberTableError naming the source, the line and (for
// a field) the column and the text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <limits>
#include <string>
#include <vector>

#include "gaplimit/spectrum.h"

namespace gaplimit::spectrum {

// The longest line read, in bytes before the line end: far beyond any table
// of numbers, and a bound on what a file without line ends (a device, a
// binary file) can make the reader hold.
inline constexpr std::size_t kMaxLineLength = 65536;

// The most points a spectrum or efficiency table holds: far beyond any
// measured or simulated curve, and a bound on what a file of endless lines
// makes the reader hold (about 100 MB), as events have theirs.
inline constexpr std::size_t kMaxTablePoints = 1000000;

// What a refusal of a header-like line adds to its message.
inline constexpr const char* kHeaderHint =
    " (a header line? begin it with '#' to make it a comment)";

class NumberTableError : public SpectrumError {
 public:
  NumberTableError(const std::string& message, std::int64_t line, bool header_like)
      : SpectrumError(message), line_(line), header_like_(header_like) {}
  std::int64_t line() const { return line_; }
  // The refused line is the table's first and holds no number at all: most
  // likely a header of column names.
  bool header_like() const { return header_like_; }

 private:
  std::int64_t line_;
  bool header_like_;
};

struct NumberRow {
  std::int64_t line = 0;  // from 1
  std::vector<double> values;
};

struct NumberTable {
  std::string source;              // the name used in messages
  std::vector<std::string> names;  // the header's fields, when one was read
  std::vector<NumberRow> rows;
};

struct NumberTableLayout {
  // Lines at the top skipped whatever they hold (blank or comment lines
  // count).
  std::int64_t skip_lines = 0;
  // The first row after them holds the columns' names, split as a row is.
  bool header = false;
  // More rows than this are refused at the first row beyond, naming it and
  // saying `rows_what` ("more than 149999 events").
  std::size_t max_rows = std::numeric_limits<std::size_t>::max();
  std::string rows_what = "rows";
};

// Reads a table from in; source names it in messages.
NumberTable read_number_table(std::istream& in, const std::string& source,
                              const NumberTableLayout& layout = {});
// Reads the file at path; a file that cannot be opened or read is refused
// naming it.
NumberTable read_number_table(const std::filesystem::path& path,
                              const NumberTableLayout& layout = {});

// The value of column (from 1) of every row, with the rows' line numbers; a
// row without that column is refused naming its line.
struct NumberColumn {
  std::vector<double> values;
  std::vector<std::int64_t> lines;
};
NumberColumn column_of(const NumberTable& table, int column);

}  // namespace gaplimit::spectrum
