/*
 * Turns text into rows of doubles and picks single columns out of them. The path overload opens
 * the file and hands it to the stream overload, which takes one line at a time: read it, cut its
 * comment, split it into fields, parse each field. Rows keep the number of their line and fields
 * their column, so a refusal can point at the exact place, and column_of passes the line numbers
 * on for later checks. Any refusal is thrown, so a caller never receives part of a table.
 */
#include "gaplimit/spectrum/number_table.h"

#include <cctype>
#include <charconv>
#include <exception>
#include <fstream>
#include <istream>
#include <streambuf>
#include <system_error>

#include "gaplimit/textio/quoted_text.h"

namespace gaplimit::spectrum {
namespace {

// Counting '\r' as blank is what makes CR LF files work: read_line cuts only the LF, and the CR is
// then dropped like any trailing blank.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

[[noreturn]] void refuse(const std::string& source, std::int64_t line, std::size_t column,
                         const std::string& why, const std::string& text, bool header_like) {
  std::string message = source + ", line " + std::to_string(line) + ", column " +
                        std::to_string(column) + ": " + why + ": " + textio::quoted_text(text);
  if (header_like) message += kHeaderHint;
  throw NumberTableError(message, line, header_like);
}

// The whole text as a number, a leading '+' allowed (from_chars takes none).
std::errc read_number(const std::string& text, double& v) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc()) return ec;
  // from_chars stops at the first character it cannot use, so "12abc" yields 12 with end at 'a';
  // requiring end == last refuses it.
  return end == last && first != last ? std::errc() : std::errc::invalid_argument;
}

// The header hint goes only with "not a number". A field such as 1e999 fails to read and holds a
// letter, so its row can look like a header, but it is reported as out of range without the hint.
double parse(const std::string& source, std::int64_t line, std::size_t column,
             const std::string& text, bool header_like) {
  if (text.empty()) refuse(source, line, column, "empty field", text, false);
  double v = 0;
  const std::errc ec = read_number(text, v);
  if (ec == std::errc::result_out_of_range) {
    refuse(source, line, column, "out of range", text, false);
  }
  if (ec != std::errc()) refuse(source, line, column, "not a number", text, header_like);
  return v;
}

using Fields = std::vector<std::pair<std::size_t, std::string>>;

// The fields of one line (comment removed), split at commas if it holds one,
// otherwise at blanks; each with its column (from 1).
void split(const std::string& text, Fields& fields) {
  fields.clear();
  const bool commas = text.find(',') != std::string::npos;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // "1, 2" gives "1" at column 1 and "2" at column 4. "1,2," ends with an empty field at column 5,
  // which parse refuses.
  if (commas) {
    for (;;) {
      std::size_t stop = text.find(',', i);
      if (stop == std::string::npos) stop = n;
      std::size_t a = i, b = stop;
      while (a < b && blank(text[a])) ++a;
      while (b > a && blank(text[b - 1])) --b;
      // An empty field is placed just after its comma, whatever blanks follow.
      fields.emplace_back((a == b ? i : a) + 1, text.substr(a, b - a));
      if (stop == n) break;
      i = stop + 1;
    }
    return;
  }
  // A run of blanks is one separator, so this branch yields no empty fields. Columns count bytes,
  // a tab being one.
  while (i < n) {
    while (i < n && blank(text[i])) ++i;
    if (i == n) break;
    std::size_t j = i;
    while (j < n && !blank(text[j])) ++j;
    fields.emplace_back(i + 1, text.substr(i, j - i));
    i = j;
  }
}

// One line into text, without its LF; false at the end of the input. Holds
// at most kMaxLineLength bytes; a read that fails (a closed descriptor, a
// directory) throws from the stream buffer.
bool read_line(std::streambuf& in, std::string& text, const std::string& source,
               std::int64_t line) {
  text.clear();
  for (;;) {
    // Kept as int so that a byte 0xFF stays distinct from eof.
    const int c = in.sbumpc();
    // A last line without LF still counts; after a final LF there is nothing left and no extra
    // line appears.
    if (c == std::char_traits<char>::eof()) return !text.empty();
    if (c == '\n') return true;
    // Tested before the byte is added, so a line of exactly kMaxLineLength bytes passes and the
    // next byte throws. Comments count, as they are cut later.
    if (text.size() == kMaxLineLength) {
      throw NumberTableError(source + ", line " + std::to_string(line) + ": longer than " +
                                 std::to_string(kMaxLineLength) +
                                 " bytes (not a text table of numbers?)",
                             line, false);
    }
    text.push_back(static_cast<char>(c));
  }
}

}  // namespace

NumberTable read_number_table(std::istream& in, const std::string& source,
                              const NumberTableLayout& layout) {
  NumberTable table{source, {}, {}};
  std::string text;
  Fields fields;
  std::int64_t line = 0;
  bool want_header = layout.header;
  // Reading the buffer directly lets its exceptions reach the handler below; the istream's own
  // read functions would by default swallow them and only set badbit.
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) {
    throw NumberTableError(source + ": cannot read (no input)", 0, false);
  }
  try {
    while (read_line(*buffer, text, source, line + 1)) {
      ++line;
      // Skipped lines are still counted, so reported numbers match the file.
      if (line <= layout.skip_lines) continue;
      if (line == 1 && text.starts_with("\xEF\xBB\xBF")) {
        throw NumberTableError(source +
                                   ", line 1: the file begins with a UTF-8 byte-order mark (the "
                                   "bytes EF BB BF that some editors write); save it without one",
                               1, false);
      }
      // Cut before splitting, so a comma inside a comment does not switch the line to comma
      // splitting.
      const std::size_t hash = text.find('#');
      if (hash != std::string::npos) text.erase(hash);
      bool empty = true;
      for (char c : text) empty = empty && blank(c);
      if (empty) continue;
      split(text, fields);
      if (want_header) {
        want_header = false;
        for (auto& [column, field] : fields) table.names.push_back(std::move(field));
        continue;
      }
      // Checked before the row is parsed: with max_rows = 3 three rows pass and the fourth is
      // refused, even if its fields are bad.
      if (table.rows.size() == layout.max_rows) {
        throw NumberTableError(source + ", line " + std::to_string(line) + ": more than " +
                                   std::to_string(layout.max_rows) + " " + layout.rows_what,
                               line, false);
      }
      // A first row of words without a number is likely a header.
      bool header_like = false;
      // "E value" looks like a header; "E 1" does not, as one field is a number, nor does "-- --",
      // which has no letters.
      if (table.rows.empty() && table.names.empty()) {
        header_like = true;
        bool letters = false;
        double v = 0;
        for (const auto& f : fields) {
          header_like = header_like && read_number(f.second, v) != std::errc();
          for (char c : f.second) letters = letters || std::isalpha(static_cast<unsigned char>(c));
        }
        header_like = header_like && letters;
      }
      // Rows may differ in length; column_of checks each one for the column it needs.
      NumberRow row{line, {}};
      row.values.reserve(fields.size());
      for (const auto& [column, field] : fields) {
        row.values.push_back(parse(source, line, column, field, header_like));
      }
      table.rows.push_back(std::move(row));
    }
  } catch (const NumberTableError&) {
    // Passed on unchanged, so that a refusal keeps its own message, line and header flag.
    throw;
  } catch (const std::exception& e) {
    // What the system said, without the stream library's own words before it.
    std::string why = e.what();
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) why = s->code().message();
    throw NumberTableError(source + ", line " + std::to_string(line + 1) + ": cannot read: " + why,
                           line + 1, false);
  }
  return table;
}

NumberTable read_number_table(const std::filesystem::path& path, const NumberTableLayout& layout) {
  // Binary mode keeps the bytes as they are on every platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw NumberTableError(path.string() + ": cannot open the file for reading", 0, false);
  return read_number_table(in, path.string(), layout);
}

NumberColumn column_of(const NumberTable& table, int column) {
  // Checked before the cast below, which would turn a negative column into a huge index.
  if (column < 1) {
    throw SpectrumError(table.source + ": column " + std::to_string(column) +
                        " does not exist; columns count from 1");
  }
  NumberColumn out;
  out.values.reserve(table.rows.size());
  out.lines.reserve(table.rows.size());
  const auto k = static_cast<std::size_t>(column);
  for (const NumberRow& row : table.rows) {
    if (row.values.size() < k) {
      throw SpectrumError(table.source + ", line " + std::to_string(row.line) + ": has " +
                          std::to_string(row.values.size()) + " column" +
                          (row.values.size() == 1 ? "" : "s") + ", column " +
                          std::to_string(column) + " is wanted");
    }
    out.values.push_back(row.values[k - 1]);
    out.lines.push_back(row.line);
  }
  return out;
}

}  // namespace gaplimit::spectrum
