#pragma once
// The shortest decimal text that reads back as the same double ("0.1",
// "1e+300", "inf", "-inf", "nan"): how every message and file of ours writes
// a number at full precision. Header-only, so that any layer may use it.
#include <charconv>
#include <string>

namespace gaplimit::textio {

inline std::string number_text(double v) {
  char buf[32];  // the longest shortest form of a double has 24 characters
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace gaplimit::textio
