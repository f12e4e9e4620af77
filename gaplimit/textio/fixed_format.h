#pragma once
// Fixed-width output fields, right-justified; a value that does not fit fills
// its field with asterisks.
#include <cstdint>
#include <string>
#include <string_view>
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
// safe to call from several threads (lines never interleave).
void write_line(std::string_view line);

}  // namespace gaplimit::textio
