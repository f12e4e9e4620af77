#pragma once
// One share of a list of independent items spread over N runs (the tasks of a
// batch array job): shard I of N holds the items r with r mod N = I. Striping
// rather than blocks spreads the costly records, which sit together, evenly.
#include <cstddef>
#include <string>
#include <string_view>

namespace gaplimit::tablegen {

struct Shard {
  std::size_t index = 0;  // I, 0 <= I < N
  std::size_t count = 1;  // N >= 1

  bool holds(std::size_t item) const { return item % count == index; }
  // "I/N", as parse_shard reads it.
  std::string text() const;
};

// Reads "I/N": two decimal numbers without sign or spaces, N >= 1 and
// 0 <= I < N. Throws std::invalid_argument with a message saying what is wrong.
Shard parse_shard(std::string_view text);

}  // namespace gaplimit::tablegen
