/*
 * Trims, splits and reads numbers for the option parsers. The text pieces returned are views into
 * the caller's characters, which must outlive them.
 */
#include "gaplimit/dm/text.h"

#include <charconv>

#include "gaplimit/textio/number_text.h"

namespace gaplimit::dm {

std::string_view trim(std::string_view s) {
  // Blanks are spaces and tabs; a line end is kept.
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(separator, start);
    // Empty pieces are kept: "a,,b" gives three, and a separator at the end adds an empty last
    // one.
    pieces.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

std::optional<std::pair<double, std::string_view>> leading_number(std::string_view s) {
  s = trim(s);
  // std::from_chars accepts no leading plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return std::pair{v, s.substr(static_cast<std::size_t>(end - s.data()))};
}

std::optional<double> parse_number(std::string_view s) {
  return textio::read_number(trim(s));
}

}  // namespace gaplimit::dm
