/*
 * Turns list-directed text into doubles, holding one input line at a time. read() moves a cursor
 * over that line, splits off tokens, expands repeat counts and passes the numeric part to
 * parse_number(), which rewrites the spelling before converting it. next_line() refills the line,
 * resets the cursor and advances the line number. Tokens are handled as offsets into the held
 * line, so an error can name its columns, and those offsets mean nothing once next_line() has run.
 */
#include "gaplimit/textio/free_form_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace gaplimit::textio {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
// A slash ends a token without a blank before it: "3/" yields 3, and the slash is seen on the next
// pass if targets remain.
bool ends_token(char c) {
  return is_blank(c) || c == ',' || c == '/';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The token as it can be shown in a message: control bytes escaped.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // escaped as control bytes.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Checks [+-]digits[.digits][(E|D)[+-]digits] (at least one mantissa digit)
// and returns the text in the form from_chars takes: no '+', exponent letter e.
bool normalise_number(std::string_view text, std::string& out) {
  // For example, "+2.5D-1" becomes "2.5e-1"; "5." and ".5" pass. On false, out holds a partial
  // result.
  out.clear();
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') out += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) out += text[i++], ++digits;
  if (i < text.size() && text[i] == '.') {
    out += text[i++];
    while (i < text.size() && is_digit(text[i])) out += text[i++], ++digits;
  }
  // Refuses a lone sign or point, and also "inf" and "nan", which from_chars would accept.
  if (digits == 0) return false;
  if (i < text.size()) {
    const char e = text[i];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
    out += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) out += text[i++];
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) out += text[i++], ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

FreeFormReader FreeFormReader::open(const std::filesystem::path& path) {
  // The stream lives on the heap so that its address, kept in in_, stays valid when the reader is
  // moved.
  auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*file) {
    const std::string name = path.string();
    throw InputError(InputError::Kind::cannot_open, name, 0, 0, 0, "",
                     name + ": cannot open the file for reading");
  }
  FreeFormReader reader(path.string(), *file);
  reader.owned_ = std::move(file);
  return reader;
}

FreeFormReader FreeFormReader::from_string(std::string name, std::string text) {
  auto stream = std::make_unique<std::istringstream>(std::move(text));
  FreeFormReader reader(std::move(name), *stream);
  reader.owned_ = std::move(stream);
  return reader;
}

FreeFormReader::FreeFormReader(std::string name, std::istream& in)
    : name_(std::move(name)), in_(&in) {}

// The moved-from reader keeps its in_ pointer but no longer owns the stream, so it must not be
// read from.
FreeFormReader::FreeFormReader(FreeFormReader&&) noexcept = default;
FreeFormReader& FreeFormReader::operator=(FreeFormReader&&) noexcept = default;
FreeFormReader::~FreeFormReader() = default;

bool FreeFormReader::next_line() {
  // getline fails only when it extracts nothing, so a last line without its LF is still delivered.
  if (!std::getline(*in_, line_)) {
    // A read error is no end of input: the cases after it would be lost
    // without a word.
    if (in_->bad()) {
      const std::string where = name_ + ", line " + std::to_string(line_number_ + 1);
      throw InputError(InputError::Kind::cannot_open, name_, line_number_ + 1, 0, 0, "",
                       where + ": error while reading the file");
    }
    have_line_ = false;
    return false;
  }
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  ++line_number_;
  pos_ = 0;
  have_line_ = true;
  return true;
}

// first and last are 0-based offsets with last exclusive: offsets 4 to 7 are reported as columns
// 5-7.
void FreeFormReader::malformed(std::size_t first, std::size_t last, const std::string& why) const {
  const std::string token = printable(std::string_view(line_).substr(first, last - first));
  const int first_column = static_cast<int>(first) + 1;
  const int last_column = static_cast<int>(last);
  throw InputError(InputError::Kind::malformed, name_, line_number_, first_column, last_column,
                   token,
                   name_ + ", line " + std::to_string(line_number_) + ", columns " +
                       std::to_string(first_column) + "-" + std::to_string(last_column) + ": " +
                       why + ": \"" + token + "\"");
}

double FreeFormReader::parse_number(std::size_t first, std::size_t last) const {
  const std::string_view text = std::string_view(line_).substr(first, last - first);
  std::string normal;
  if (!normalise_number(text, normal)) malformed(first, last, "not a number");
  double value = 0.0;
  const auto res = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; strtod tells them apart
    // and gives the nearest value of an underflow.
    errno = 0;
    value = std::strtod(normal.c_str(), nullptr);
    // "1e999" gives infinity and is refused; "1e-400" gives 0 and is accepted.
    if (std::isinf(value)) malformed(first, last, "number too large for double precision");
  } else if (res.ec != std::errc{} || res.ptr != normal.data() + normal.size()) {
    malformed(first, last, "not a number");
  }
  return value;
}

FreeFormReader::Outcome FreeFormReader::read(std::span<double> targets) {
  // Needed after a read that threw, which leaves have_line_ set in the middle of its line.
  have_line_ = false;  // a read starts on a new line
  const std::size_t n = targets.size();
  std::size_t next = 0;
  // What came last: nothing yet, a comma, or a value; a comma after a comma
  // (or first of all) stands for an empty value.
  enum class Last { start, comma, value } last = Last::start;
  while (next < n) {
    if (!have_line_ && !next_line()) return Outcome::end_of_file;
    while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
    if (pos_ == line_.size()) {
      // last is left as it was, so a comma ending one line and another opening the next still
      // enclose an empty value.
      have_line_ = false;
      continue;
    }
    const char c = line_[pos_];
    if (c == ',') {
      // In "1,,3" the first comma only closes the value 1; the second skips targets[1], and 3 goes
      // to targets[2].
      if (last != Last::value) ++next;
      last = Last::comma;
      ++pos_;
      continue;
    }
    if (c == '/') {
      have_line_ = false;
      return Outcome::slash;
    }
    const std::size_t first = pos_;
    while (pos_ < line_.size() && !ends_token(line_[pos_])) ++pos_;
    const std::size_t last_char = pos_;
    const std::string_view token = std::string_view(line_).substr(first, last_char - first);
    const std::size_t star = token.find('*');
    if (star == std::string_view::npos) {
      targets[next++] = parse_number(first, last_char);
    } else {
      const std::string_view count_text = token.substr(0, star);
      std::uint64_t count = 0;
      const auto res =
          std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
      // The pointer check catches "2x*5", where from_chars stops early; a sign or a count beyond
      // 64 bits is an error too.
      if (count_text.empty() || res.ec != std::errc{} ||
          res.ptr != count_text.data() + count_text.size()) {
        malformed(first, last_char, "not a repeat count");
      }
      if (count == 0) malformed(first, last_char, "repeat count of zero");
      // Copies beyond the last target are dropped: with n = 5 and next = 3, "1000*0" writes two.
      const std::size_t copies = static_cast<std::size_t>(std::min<std::uint64_t>(count, n - next));
      if (star + 1 == token.size()) {
        next += copies;  // r empty values
      } else {
        // Columns in an error here cover only the part after the star; a second star, as in
        // "2*3*4", is refused as not a number.
        const double value = parse_number(first + star + 1, last_char);
        std::fill_n(targets.begin() + static_cast<std::ptrdiff_t>(next), copies, value);
        next += copies;
      }
    }
    // Holds for "r*" too: the comma in "3*,7" is a separator and adds no fourth empty value.
    last = Last::value;
  }
  have_line_ = false;  // the rest of the line belongs to no read
  return Outcome::complete;
}

}  // namespace gaplimit::textio
