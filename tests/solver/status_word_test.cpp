// The status word's bits as docs/api.md gives them: each named bit, the
// statuses in bits 2-3 and 4-5, and 192 apart from 64 alone.
#include "gaplimit/solver/status_word.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "gaplimit/solver/table_access.h"

namespace gaplimit::solver {
namespace {

namespace bits = status_word;

// Pins the numeric layout of the status word, then the functions that read it back. The first test
// fixes masks and shifts; the second feeds whole words, spelled as plain numbers, through the
// decoders, so it does not lean on the constants. The last test is separate: it asks table
// objects, through their TableAccess base, for the tables they hold.
TEST(StatusWord, BitsHaveTheirDocumentedValues) {
  EXPECT_EQ(bits::kIterationNotConverged, 1);
  EXPECT_EQ(bits::kIterationStatuses, 4 + 8);
  EXPECT_EQ(bits::kChosenIntervalStatus, 16 + 32);
  EXPECT_EQ(bits::kRootSearchFailed, 64);
  EXPECT_EQ(bits::kAllTotalsExcluded, 64 + 128);
  EXPECT_EQ(bits::kSeveralRoots, 256);
  for (std::int64_t s = 0; s <= 3; ++s) {
    EXPECT_EQ(bits::iteration_statuses(s), s << 2);
    EXPECT_EQ(bits::chosen_interval_status(s), s << 4);
  }
}

// A word of 192 contains bit 64 yet must read as excluded and not failed, so bit 64 alone cannot
// decide failure. In the last row, 1 + 8 + 32 + 256 = 297, and 8 >> 2 and 32 >> 4 both give status
// 2.
TEST(StatusWord, DecodesEveryWordTheSolverCanSet) {
  struct Case {
    std::int64_t word;
    bool not_converged;
    int iteration, chosen;
    bool failed, excluded, roots;
  };
  const Case cases[] = {
      {0, false, 0, 0, false, false, false},
      {1, true, 0, 0, false, false, false},
      {1 + 4 * 3 + 64, true, 3, 0, true, false, false},
      {4 * 2 + 16 * 2, false, 2, 2, false, false, false},
      {4 + 16, false, 1, 1, false, false, false},
      {192, false, 0, 0, false, true, false},
      {192 + 4, false, 1, 0, false, true, false},
      {64 + 256, false, 0, 0, true, false, true},
      {1 + 8 + 32 + 256, true, 2, 2, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(bits::iteration_not_converged(c.word), c.not_converged);
    EXPECT_EQ(bits::iteration_statuses_of(c.word), c.iteration);
    EXPECT_EQ(bits::chosen_interval_status_of(c.word), c.chosen);
    EXPECT_EQ(bits::root_search_failed(c.word), c.failed);
    EXPECT_EQ(bits::all_totals_excluded(c.word), c.excluded);
    EXPECT_EQ(bits::several_roots(c.word), c.roots);
  }
}

TEST(TableAccess, OnlyPreloadedTablesSayWhichTablesTheyHold) {
  ProcessTables process;
  EXPECT_EQ(static_cast<TableAccess&>(process).loaded(), nullptr);
  PreloadedTables preloaded(LoadedTables{});
  // Addresses are compared, so the pointer must lead to the object's own tables, not to a copy.
  EXPECT_EQ(static_cast<TableAccess&>(preloaded).loaded(), &preloaded.tables());
}

}  // namespace
}  // namespace gaplimit::solver
