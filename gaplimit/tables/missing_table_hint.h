#pragma once
// Where a user finds the tables to copy, for the message about a missing one
// that the process-wide shells give (detail/load_or_exit.h); the program sets
// it, since the library's own search knows only the installed tables.
#include <functional>
#include <string>

namespace gaplimit::tables {

inline std::function<std::string()>& missing_table_hint() {
  static std::function<std::string()> hint;
  return hint;
}

}  // namespace gaplimit::tables
