#pragma once
// The parts of the public API that the library's sources share: the loaded
// tables, the checks, and the decoding of the status word.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/solver/covering_limit.h"
#include "gaplimit/solver/table_access.h"

namespace gaplimit {

struct Tables::Loaded {
  solver::LoadedTables tables;
  std::filesystem::path directory;
  // Where the known-background search may start, per CL, Ifmin, N and grid;
  // shared by every thread that uses these tables.
  mutable solver::CoveringStartCache covering_cache;
};

namespace api {

// The tables that options names, or else the standard ones.
const Tables::Loaded& tables_for(const Options& options);

// Where Tables::standard() looks, in order, and which of them it takes: the
// directory, or a TableError that lists what was tried.
std::filesystem::path standard_directory();

// Throws InvalidArgument unless the options and the positions (and the
// background, if any) are fit for a limit. where prefixes each message (for
// upper_limits: "cases[7]: ").
void check_options(const Options& options, const std::string& where);
void check_case(std::span<const double> positions, const Options& options,
                const std::string& where);

// The status word's bits as the named members of r.
void decode_status(Result& r);

// values in slots 1..N of block, with 0 in slot 0 and 1 in slot N+1; the
// slots 0..N+1 written. block holds at least N+2 slots (check_case).
inline std::span<double> fill_slots(std::span<double> block, std::span<const double> values) {
  const std::span<double> slots = block.first(values.size() + 2);
  slots.front() = 0;
  std::copy(values.begin(), values.end(), slots.begin() + 1);
  slots.back() = 1;
  return slots;
}

}  // namespace api
}  // namespace gaplimit
