#pragma once
// Fixed-width output fields, right-justified; a value that does not fit fills
// its field with asterisks.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace gaplimit::textio {

// Iw.
std::string format_int(std::int64_t value, int width);
// Fw.d; a magnitude below 1 gets its leading 0 when the field has room, and a
// negative zero keeps its sign. Infinity and NaN are right-justified words.
std::string format_fixed(double value, int width, int decimals);
// Ew.d / Dw.d: [-]0.ddd, the letter, exponent sign and two digits; a
// three-digit exponent takes the place of the letter.
std::string format_exp(double value, int width, int decimals, char letter);
// 1PEw.d / 1PDw.d: one digit before the point, otherwise as format_exp.
std::string format_exp_scaled(double value, int width, int decimals, char letter);

// A free-format message line: the items one after another, separated by one
// blank unless a text brings its own spacing or starts with a comma; integers in full, reals in the
// shortest form that reads back as the same double.
using FreeItem = std::variant<std::int64_t, double, std::string_view>;
std::string free_format(const std::vector<FreeItem>& items);

// Writes one line (a newline is appended) to standard output and flushes it;
// safe to call from several threads (lines never interleave). While a
// LineCapture lives on the calling thread, the line goes to it instead.
void write_line(std::string_view line);

// Collects the lines that write_line would print on this thread, for as long
// as it lives (the innermost of nested captures gets them). Other threads keep
// printing. The library API keeps the solver's messages off standard output
// this way.
class LineCapture {
 public:
  LineCapture();
  ~LineCapture();
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  friend void write_line(std::string_view line);
  LineCapture* previous_;
  std::vector<std::string> lines_;
};

}  // namespace gaplimit::textio
