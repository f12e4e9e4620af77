#pragma once
// The small text forms of the dark-matter options: lists split at a
// separator, numbers read whole.
#include <optional>
#include <string_view>
#include <vector>

namespace gaplimit::dm {

std::string_view trim(std::string_view s);
// The pieces of s between separators (an empty s gives one empty piece).
std::vector<std::string_view> split(std::string_view s, char separator);
// The whole of s (blanks around it allowed) as a number; none if it is not one.
std::optional<double> parse_number(std::string_view s);
// The number at the start of s and what follows it; none if there is none.
std::optional<std::pair<double, std::string_view>> leading_number(std::string_view s);

}  // namespace gaplimit::dm
