/*
 * Checks the per-cell key table. Every entry must be distinct, non-zero and different from the
 * side key, and a cell's colour code picks which of two halves of the table its key comes from.
 */
#include "engine/board/cell_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/board/move_code.h"

namespace varnix {
namespace {

TEST(CellKeys, DistinctAndNonZero) {
  std::set<std::uint64_t> seen(CELL_KEYS.begin(), CELL_KEYS.end());
  EXPECT_EQ(seen.size(), CELL_KEY_COUNT);
  EXPECT_EQ(seen.count(0), 0u);
  EXPECT_EQ(seen.count(SIDE_KEY), 0u);
  EXPECT_EQ(SIDE_KEY, 0x50F3F835FC7B73BCu);
}

TEST(CellKeys, XStonesAndBlockedCellsShareAnEntry) {
  const std::uint32_t cell = cell_index(7, 11);
  EXPECT_EQ(cell_key(cell | COLOUR_O), CELL_KEYS[cell]);
  EXPECT_EQ(cell_key(cell | COLOUR_X), CELL_KEYS[1024 + cell]);
  // A blocked cell reads the same entry as an X stone, in the upper half, 1024 past the cell's O
  // entry.
  EXPECT_EQ(cell_key(cell | CELL_BLOCKED), CELL_KEYS[1024 + cell]);
  EXPECT_NE(cell_key(cell | COLOUR_X), cell_key(cell | COLOUR_O));
}

}  // namespace
}  // namespace varnix
