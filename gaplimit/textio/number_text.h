#pragma once
// Numbers as text, both ways.
//
// number_text: the shortest decimal text that reads back as the same double
// ("0.1", "1e+300", "inf", "-inf", "nan"): how every message and file of ours
// writes a number at full precision; short_number: the six significant
// digits of the summaries.
//
// read_number, read_whole_number: the one reading of a number that a person
// wrote (an option, a field of an option's value). Header-only, so that any
// layer may use them.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace gaplimit::textio {

inline std::string number_text(double v) {
  char buf[32];  // the longest shortest form of a double has 24 characters
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Six significant digits ("%.6g": "7.43311", "1e-05", "inf"): how the
// command line's summaries, the status words and Python's reprs show a number.
inline std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// What read_number found.
enum class NumberReading {
  number,        // the value
  not_a_number,  // text that is not one number
  beyond_range,  // a number beyond a double's range (1e400, 1e-400)
};

// The whole of text as a decimal number, the nearest double: digits with an
// optional point and exponent, a leading '-' or '+', and inf and nan, as
// std::from_chars reads them. Nothing else: no blanks, no hexadecimal, no
// digit separators, no trailing characters.
inline NumberReading read_number(std::string_view text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '+' || *first == '-')) return NumberReading::not_a_number;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return NumberReading::beyond_range;
  if (ec != std::errc() || end != last) return NumberReading::not_a_number;
  value = v;
  return NumberReading::number;
}

inline std::optional<double> read_number(std::string_view text) {
  double v = 0;
  if (read_number(text, v) != NumberReading::number) return std::nullopt;
  return v;
}

// The whole of text as a count: decimal digits only (no sign, no exponent,
// no leading "0x"; "010" is ten), at most 2^64 - 1.
inline std::optional<std::uint64_t> read_whole_number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace gaplimit::textio
