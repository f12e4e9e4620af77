#pragma once
// The second Philox key word of every family of pseudo-experiments: one per
// program or table, so that no two of them meet for the same seed. Each is
// its name in ASCII; a new family takes a new word here. They are part of the
// shipped tables' and of the sensitivity runs' identity: never change one.
#include <cstdint>

namespace gaplimit::toys {

inline constexpr std::uint64_t kSensitivityStream = 0x73656e73;          // "sens"
inline constexpr std::uint64_t kCoverageStream = 0x636f766572616765;     // "coverage"
inline constexpr std::uint64_t kCriticalValueStream = 0x434d6178696e66;  // "CMaxinf"
inline constexpr std::uint64_t kCLtableStream = 0x434c7461626c65;        // "CLtable"
inline constexpr std::uint64_t kCLtableNewStream = 0x434c7461626c654e;   // "CLtableN"
inline constexpr std::uint64_t kYmintableStream = 0x796d696e746162;      // "ymintab"
inline constexpr std::uint64_t kYvsCLfStream = 0x795f76735f434c;         // "y_vs_CL" (draws none)
inline constexpr std::uint64_t kReferenceStream = 0x7265666572656e63;    // "referenc"

}  // namespace gaplimit::toys
