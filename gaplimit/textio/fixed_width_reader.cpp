/*
 * Turns text laid out in fixed columns into typed numbers. The content is held in memory and
 * indexed by line once; a Layout text becomes a flat list of fields, and read_values, which the
 * typed reads share, walks that list over successive lines, cuts out fields by column and converts
 * them. The reader remembers where the fields of its latest read stood, so a caller can reject a
 * value afterwards with refuse and still name its line and columns. That has to happen before the
 * next read replaces those positions.
 */
#include "gaplimit/textio/fixed_width_reader.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

namespace gaplimit::textio {

InputError::InputError(Kind kind, std::string file, std::int64_t line, int first_column,
                       int last_column, std::string text, const std::string& message)
    : std::runtime_error(message),
      kind_(kind),
      file_(std::move(file)),
      line_(line),
      first_column_(first_column),
      last_column_(last_column),
      text_(std::move(text)) {}

using detail::Want;

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Moves pos past the digits it consumes, so for "10F9.5" successive calls yield 10, 9 and 5. The
// limit is tested after each digit, which stops value long before an int could overflow.
int parse_small_int(std::string_view text, std::size_t& pos) {
  int value = 0;
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    if (value > 10000) throw std::invalid_argument("layout number too large");
  }
  if (pos == start) throw std::invalid_argument("layout: number expected");
  return value;
}

// The outcome of one field; problem has meaning only when ok is false. real and single are
// converted separately from the text, since narrowing the double would round twice.
struct Parsed {
  bool ok = false;
  const char* problem = "";
  std::int64_t integer = 0;
  double real = 0.0;
  float single = 0.0f;
};

// Expects the field with its blanks already removed; an empty one counts as zero, but a lone sign
// is malformed.
Parsed parse_integer(std::string_view compact) {
  Parsed p;
  if (compact.empty()) {
    p.ok = true;
    return p;
  }
  std::size_t pos = 0;
  bool negative = false;
  if (compact[0] == '+' || compact[0] == '-') {
    negative = compact[0] == '-';
    pos = 1;
  }
  if (pos == compact.size()) {
    p.problem = "malformed integer field";
    return p;
  }
  std::uint64_t magnitude = 0;
  // A negative number may reach 2^63 in magnitude, one more than a positive one.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; pos < compact.size(); ++pos) {
    char c = compact[pos];
    if (!is_digit(c)) {
      p.problem = "malformed integer field";
      return p;
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so magnitude never wraps. With the positive limit
    // 9223372036854775807 and magnitude 922337203685477580, a next digit 7 passes, while 8 lowers
    // the quotient to 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) {
      p.problem = "integer field out of range";
      return p;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // 2^63 does not fit a positive int64, so the minimum is returned directly instead of being
    // negated.
    p.integer = magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(magnitude);
  } else {
    p.integer = static_cast<std::int64_t>(magnitude);
  }
  p.ok = true;
  return p;
}

// Converts a decimal string "[-]digits e exp" with correct rounding; numbers
// below the smallest subnormal read as (signed) zero.
template <class T>
bool convert(const std::string& text, bool too_small, T& out) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports overflow and underflow with the same code, so the caller's too_small
  // decides between failing and a signed zero. On failure out is left untouched.
  if (ec == std::errc::result_out_of_range) {
    if (!too_small) return false;
    value = text[0] == '-' ? -T(0) : T(0);
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return false;
  }
  out = value;
  return true;
}

// Rewrites the field as a whole number times a power of ten and converts that text once. In an
// F9.5 field "12345" becomes "12345e-5", or 0.12345, whereas "1.25E3" has its own point and
// becomes "125e1", or 1250.
Parsed parse_real(std::string_view compact, int decimals, Want want) {
  Parsed p;
  if (compact.empty()) {
    p.ok = true;
    return p;
  }
  std::size_t pos = 0;
  bool negative = false;
  if (compact[0] == '+' || compact[0] == '-') {
    negative = compact[0] == '-';
    pos = 1;
  }
  std::string digits;
  std::int64_t fraction_digits = 0;
  bool point = false;
  for (; pos < compact.size(); ++pos) {
    char c = compact[pos];
    if (is_digit(c)) {
      digits.push_back(c);
      if (point) ++fraction_digits;
    } else if (c == '.') {
      if (point) {
        p.problem = "malformed real field (two decimal points)";
        return p;
      }
      point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) {
    p.problem = "malformed real field";
    return p;
  }
  std::int64_t exponent = 0;
  if (pos < compact.size()) {
    char letter = compact[pos];
    // The letter is required, so "1.5+3" is malformed; D means the same as E.
    if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') {
      p.problem = "malformed real field";
      return p;
    }
    ++pos;
    bool exp_negative = false;
    if (pos < compact.size() && (compact[pos] == '+' || compact[pos] == '-')) {
      exp_negative = compact[pos] == '-';
      ++pos;
    }
    if (pos == compact.size()) {
      p.problem = "malformed real field (exponent without digits)";
      return p;
    }
    for (; pos < compact.size(); ++pos) {
      char c = compact[pos];
      if (!is_digit(c)) {
        p.problem = "malformed real field";
        return p;
      }
      // Beyond a million the value is out of range or zero anyway.
      if (exponent < 1000000) exponent = exponent * 10 + (c - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  // Without a point the last `decimals` digits are the fraction.
  std::int64_t scale = exponent - (point ? fraction_digits : decimals);

  // A zero mantissa is settled here whatever its exponent, keeping the sign. Past this point a
  // nonzero digit exists, which the append from first_nonzero relies on.
  std::size_t first_nonzero = digits.find_first_not_of('0');
  if (first_nonzero == std::string::npos) {
    p.real = negative ? -0.0 : 0.0;
    p.single = negative ? -0.0f : 0.0f;
    p.ok = true;
    return p;
  }
  std::string text = negative ? "-" : "";
  text.append(digits, first_nonzero);
  text.push_back('e');
  text += std::to_string(scale);
  auto significant = static_cast<std::int64_t>(digits.size() - first_nonzero);
  // The value lies below 10^(scale + significant), so a negative sum means less than 0.1 and a
  // range error can only be underflow. For "1e-400" the sum is -399 and the result zero; for
  // "1e400" it is 401 and the conversion fails.
  bool too_small = scale + significant < 0;
  if (want != Want::single && !convert(text, too_small, p.real)) {
    p.problem = "real field out of range";
    return p;
  }
  // Too large for a float is not an error here: with both kinds wanted, 1e39 keeps its double and
  // gets an infinite single. read_singles refuses that infinity itself.
  if (want != Want::real && !convert(text, too_small, p.single)) {
    p.single =
        negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  p.ok = true;
  return p;
}

// The common form "[-]digits.digits", converted straight from the field; the
// general path gives the same values.
bool fast_decimal(std::string_view text, Want want, Parsed& p) {
  // Only a leading minus is skipped; a plus sign or an exponent makes the loop below give up and
  // leaves the field to parse_real.
  std::size_t pos = text.size() > 0 && text[0] == '-' ? 1 : 0;
  bool point = false;
  bool digit = false;
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      digit = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // Without a point the value depends on the layout's decimals, which are not known here. Blank
  // fields and a lone "." also go on to parse_real, which reads the first as zero and rejects the
  // second.
  if (!point || !digit) return false;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (want != Want::single) {
    auto [ptr, ec] = std::from_chars(begin, end, p.real);
    if (ec != std::errc() || ptr != end) return false;
  }
  if (want != Want::real) {
    // A value outside the float range fails here, and the general path then decides between zero
    // and infinity.
    auto [ptr, ec] = std::from_chars(begin, end, p.single);
    if (ec != std::errc() || ptr != end) return false;
  }
  p.ok = true;
  return true;
}

std::string describe(std::string_view what) {
  return what.empty() ? std::string() : " (" + std::string(what) + ")";
}

}  // namespace

// Accepts comma-separated items, each an optional repeat count followed by Iw or Fw.d, without
// blanks. Repeats are expanded, so "2F9.5,3I5,I9" gives 2 + 3 + 1 = 6 fields. A bad layout throws
// std::invalid_argument, not InputError, as it is the caller's mistake and not the file's.
Layout::Layout(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    int repeat = 1;
    if (is_digit(text[pos])) repeat = parse_small_int(text, pos);
    if (pos >= text.size()) throw std::invalid_argument("layout: field letter expected");
    Field field;
    char letter = text[pos++];
    if (letter == 'I') {
      field.kind = Field::Kind::integer;
      field.width = parse_small_int(text, pos);
    } else if (letter == 'F') {
      field.kind = Field::Kind::real;
      field.width = parse_small_int(text, pos);
      if (pos >= text.size() || text[pos] != '.') throw std::invalid_argument("layout: Fw.d");
      ++pos;
      field.decimals = parse_small_int(text, pos);
    } else {
      throw std::invalid_argument("layout: unknown field letter");
    }
    if (field.width < 1 || repeat < 1) throw std::invalid_argument("layout: empty field");
    for (int r = 0; r < repeat; ++r) fields_.push_back(field);
    if (pos < text.size()) {
      if (text[pos] != ',') throw std::invalid_argument("layout: ',' expected");
      ++pos;
    }
  }
  if (fields_.empty()) throw std::invalid_argument("layout: no fields");
}

// Records where each line starts and ends as offsets, which stay valid when content_ is moved, as
// views might not. A last line without a newline counts, and a final newline adds no empty line
// after it.
FixedWidthReader::FixedWidthReader(std::string name, std::string content)
    : name_(std::move(name)), content_(std::move(content)) {
  std::size_t start = 0;
  while (start < content_.size()) {
    std::size_t end = content_.find('\n', start);
    std::size_t next = end == std::string::npos ? content_.size() : end + 1;
    if (end == std::string::npos) end = content_.size();
    std::size_t stop = end;
    // Drops the carriage return of CRLF files, which would otherwise be taken as a character of
    // the last field.
    if (stop > start && content_[stop - 1] == '\r') --stop;
    line_starts_.push_back(start);
    line_ends_.push_back(stop);
    start = next;
  }
}

FixedWidthReader FixedWidthReader::open(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw InputError(InputError::Kind::cannot_open, path.string(), 0, 0, 0, "",
                     path.string() + ": cannot open the file for reading");
  }
  // Read in chunks rather than through rdbuf(): a read error (a directory, a
  // failing disk) then shows on `in` instead of passing for an empty file.
  std::string content;
  char chunk[1 << 16];
  // A short last chunk makes read fail although it delivered bytes; gcount keeps them, and the
  // next pass finds none and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file sets only the eof and fail bits, so bad singles out a real read
  // error. It carries the same kind as a failed open, so load_or_exit reports both in the same
  // way.
  if (in.bad()) {
    throw InputError(InputError::Kind::cannot_open, path.string(), 0, 0, 0, "",
                     path.string() + ": error while reading the file");
  }
  return FixedWidthReader(path.string(), std::move(content));
}

FixedWidthReader FixedWidthReader::from_string(std::string name, std::string content) {
  return FixedWidthReader(std::move(name), std::move(content));
}

// index counts from 0 and must name an existing line; it is not checked here.
std::string_view FixedWidthReader::line_text(std::int64_t index) const {
  auto i = static_cast<std::size_t>(index);
  return std::string_view(content_).substr(line_starts_[i], line_ends_[i] - line_starts_[i]);
}

std::string FixedWidthReader::field_text(const Position& position) const {
  std::string_view line = line_text(position.line);
  auto first = static_cast<std::size_t>(position.first_column - 1);
  // A line may end before the field begins, and substr would throw for a start beyond its end. A
  // field cut off by the line end comes back shorter than its width.
  if (first >= line.size()) return std::string();
  return std::string(line.substr(first, static_cast<std::size_t>(position.width)));
}

// Line and columns count from 1 here; a first_column of 0 leaves the columns out.
std::string FixedWidthReader::where(std::int64_t line, int first_column, int last_column) const {
  std::string text = name_ + ", line " + std::to_string(line);
  if (first_column > 0) {
    text += ", columns " + std::to_string(first_column) + "-" + std::to_string(last_column);
  }
  return text;
}

// Every call starts on a fresh line, and when the field list is used up it starts over on the next
// one. Seven values with "3I5" thus take three lines, and whatever follows the seventh value on
// the third line is skipped. With partial set, running out of lines returns the values read so
// far.
std::vector<Value> FixedWidthReader::read_values(const Layout& layout, std::size_t count,
                                                 std::string_view what, bool partial, Want want) {
  const std::vector<Field>& fields = layout.fields();
  std::vector<Value> values;
  values.reserve(count);
  last_positions_.clear();
  last_positions_.reserve(count);
  last_what_ = std::string(what);
  std::size_t field_index = 0;
  int column = 1;
  std::string_view line;
  std::string compact;
  while (values.size() < count) {
    if (field_index == 0) {
      if (at_end()) {
        if (partial) return values;
        const Field& next = fields[0];
        // next_line_ is the index from 0 of the next unread line, so adding 1 gives the number of
        // the line that is missing.
        throw InputError(InputError::Kind::end_of_file, name_, next_line_ + 1, 1, next.width, "",
                         where(next_line_ + 1, 1, next.width) + describe(what) +
                             ": unexpected end of file; the read needs " + std::to_string(count) +
                             " values, " + std::to_string(values.size()) + " were read");
      }
      line = line_text(next_line_);
      ++next_line_;
      column = 1;
    }
    const Field& field = fields[field_index];
    // next_line_ has already moved on: less 1 it is the index of the current line, and as it
    // stands it is that line's number counted from 1, as the error below uses it.
    Position position{next_line_ - 1, column, field.width};
    compact.clear();
    auto first = static_cast<std::size_t>(column - 1);
    for (std::size_t c = first;
         c < first + static_cast<std::size_t>(field.width) && c < line.size(); ++c) {
      // Blanks vanish wherever they stand, so "1 2" reads as 12. Columns past the end of a short
      // line count as blank, and so give zero instead of an error.
      if (line[c] != ' ') compact.push_back(line[c]);
    }
    Parsed parsed;
    if (field.kind == Field::Kind::integer) {
      parsed = parse_integer(compact);
    } else if (!fast_decimal(compact, want, parsed)) {
      // Assigns a whole new Parsed, so nothing that a failed fast_decimal left behind survives.
      parsed = parse_real(compact, field.decimals, want);
    }
    if (!parsed.ok) {
      int last = column + field.width - 1;
      throw InputError(InputError::Kind::malformed, name_, next_line_, column, last,
                       field_text(position),
                       where(next_line_, column, last) + describe(what) + ": " + parsed.problem +
                           ": \"" + field_text(position) + "\"");
    }
    Value value;
    value.kind = field.kind;
    value.integer = parsed.integer;
    value.real = parsed.real;
    value.single = parsed.single;
    values.push_back(value);
    last_positions_.push_back(position);
    column += field.width;
    if (++field_index == fields.size()) field_index = 0;
  }
  return values;
}

std::vector<Value> FixedWidthReader::read(const Layout& layout, std::size_t count,
                                          std::string_view what) {
  return read_values(layout, count, what, false, Want::both);
}

std::vector<Value> FixedWidthReader::read_partial(const Layout& layout, std::size_t count,
                                                  std::string_view what) {
  return read_values(layout, count, what, true, Want::both);
}

std::vector<double> FixedWidthReader::read_reals(const Layout& layout, std::size_t count,
                                                 std::string_view what) {
  std::vector<Value> values = read_values(layout, count, what, false, Want::real);
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Integer fields are allowed in the layout and widened to double, unlike in read_singles.
    out[i] = values[i].kind == Field::Kind::real ? values[i].real
                                                 : static_cast<double>(values[i].integer);
  }
  return out;
}

std::vector<float> FixedWidthReader::read_singles(const Layout& layout, std::size_t count,
                                                  std::string_view what) {
  // With Want::single the real member stays 0, so only single may be used below.
  std::vector<Value> values = read_values(layout, count, what, false, Want::single);
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].kind != Field::Kind::real) {
      throw std::invalid_argument("read_singles: layout with an integer field");
    }
    // The parser accepts no word for infinity, so an infinite value here means that the number
    // overflowed a float.
    if (std::isinf(values[i].single)) throw refuse(i, "value out of single-precision range");
    out[i] = values[i].single;
  }
  return out;
}

std::vector<std::int64_t> FixedWidthReader::read_integers(const Layout& layout, std::size_t count,
                                                          std::string_view what) {
  std::vector<Value> values = read(layout, count, what);
  std::vector<std::int64_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Tested on the values after the read, so the reader has already moved past their lines when
    // this throws.
    if (values[i].kind != Field::Kind::integer) {
      throw std::invalid_argument("read_integers: layout with a real field");
    }
    out[i] = values[i].integer;
  }
  return out;
}

// index counts the values of the latest read from 0; one beyond them gives an error for the line
// alone. The error is returned, not thrown, so the caller writes throw itself.
InputError FixedWidthReader::refuse(std::size_t index, const std::string& message) const {
  if (index >= last_positions_.size()) return refuse_line(message);
  const Position& p = last_positions_[index];
  int last = p.first_column + p.width - 1;
  std::string text = field_text(p);
  return InputError(InputError::Kind::invalid_content, name_, p.line + 1, p.first_column, last,
                    text,
                    where(p.line + 1, p.first_column, last) + describe(last_what_) + ": " +
                        message + ": \"" + text + "\"");
}

// next_line_, an index from 0 of the next line, equals the number counted from 1 of the line read
// last.
InputError FixedWidthReader::refuse_line(const std::string& message) const {
  return InputError(InputError::Kind::invalid_content, name_, next_line_, 0, 0, "",
                    where(next_line_, 0, 0) + ": " + message);
}

}  // namespace gaplimit::textio
