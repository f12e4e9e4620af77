#pragma once
// Text tables of numbers, as in spectrum, efficiency and event files: one row
// a line, the values separated by blanks or by commas (a line with a comma is
// split at its commas, each field then holding one number between optional
// blanks); '#' starts a comment that runs to the end of the line; blank and
// comment-only lines are skipped; lines end with LF or CR LF. A value is any
// decimal number that reads back exactly (2, 0.25, 2.5e-1, also inf and nan,
// which the users of the table refuse with the line).
//
// A field that is not a number, or an empty field between commas, throws
// SpectrumError naming the source, the line, the column and the text.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace gaplimit::spectrum {

struct NumberRow {
  std::int64_t line = 0;  // from 1
  std::vector<double> values;
};

struct NumberTable {
  std::string source;  // the name used in messages
  std::vector<NumberRow> rows;
};

// Reads a table from in; source names it in messages.
NumberTable read_number_table(std::istream& in, const std::string& source);
// Reads the file at path; a file that cannot be opened or read is refused
// naming it.
NumberTable read_number_table(const std::filesystem::path& path);

// The value of column (from 1) of every row, with the rows' line numbers; a
// row without that column is refused naming its line.
struct NumberColumn {
  std::vector<double> values;
  std::vector<std::int64_t> lines;
};
NumberColumn column_of(const NumberTable& table, int column);

// Shortest text that reads back as v exactly ("0.1", "1e+300", "nan").
std::string number_text(double v);

}  // namespace gaplimit::spectrum
