#pragma once
// Text from an input file as a message shows it: in double quotes, with what
// a terminal would not show (a CR, a tab, a NUL, any other control or
// non-ASCII byte) written as an escape, so that the user sees what the
// program saw, and at most `limit` bytes of it.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace gaplimit::textio {

inline std::string quoted_text(std::string_view text, std::size_t limit = 80) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace gaplimit::textio
