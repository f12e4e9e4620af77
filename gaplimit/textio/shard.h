#pragma once
// One share of a list of independent items spread over N runs (the tasks of a
// batch array job), as the --shard I/N options of the programs read it. Which
// items a shard holds is the program's to say: the table generator stripes
// (holds()), which spreads the costly records, sitting together, evenly.
#include <cstddef>
#include <string>
#include <string_view>

namespace gaplimit::textio {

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

}  // namespace gaplimit::textio
