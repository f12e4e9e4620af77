#pragma once
// The shortest decimal text that reads back as the same double ("0.1",
// "1e+300", "inf", "-inf", "nan"): how every message and file of ours writes
// a number at full precision; and the six significant digits of the
// summaries. Header-only, so that any layer may use them.
#include <charconv>
#include <cstdio>
#include <string>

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

}  // namespace gaplimit::textio
