/*
 * Turns the text I/N into a Shard and back. parse_shard cuts at the first slash, has read_number
 * read both halves, then checks the range, so a Shard it returns has a nonzero count to divide by
 * and an index below it.
 */
#include "gaplimit/textio/shard.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace gaplimit::textio {
namespace {

// A whole field of decimal digits; nothing when it is empty, holds anything
// else or does not fit.
bool read_number(std::string_view field, std::size_t& value) {
  if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  // Only digits get here, so what can still fail is a number too large for std::size_t.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

std::string Shard::text() const {
  return std::to_string(index) + "/" + std::to_string(count);
}

Shard parse_shard(std::string_view text) {
  std::string option = "--shard '";
  option.append(text).append("'");
  const std::size_t slash = text.find('/');
  Shard shard;
  // In 1/2/3 the second half is 2/3, which the digit test refuses.
  if (slash == std::string_view::npos || !read_number(text.substr(0, slash), shard.index) ||
      !read_number(text.substr(slash + 1), shard.count)) {
    throw std::invalid_argument(option +
                                ": expected I/N, two whole numbers (shard I of N, 0 <= I < N)");
  }
  // Tested before the index, since count - 1 in the message below would wrap for zero.
  if (shard.count == 0) {
    throw std::invalid_argument(option + ": N must be at least 1");
  }
  if (shard.index >= shard.count) {
    throw std::invalid_argument(option + ": I must be below N (shards are numbered 0 to " +
                                std::to_string(shard.count - 1) + ")");
  }
  return shard;
}

}  // namespace gaplimit::textio
