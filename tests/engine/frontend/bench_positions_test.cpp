/*
 * Sets up each bench position on a fresh 20 by 20 board and checks it against a hand-counted
 * table: stone counts per colour, one sample cell, no blocks, X to move and X as the restricted
 * colour. A second test reads every position's move list and checks that all moves lie on the 20
 * by 20 board, that no cell repeats, and that the moves run column by column, top to bottom within
 * each column. The first test calls init_pattern_tables before making the board or setting up any
 * position.
 */
#include "engine/frontend/bench_positions.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/board/board_ptr.h"
#include "engine/board/pattern_tables.h"

namespace varnix {
namespace {

// One row of expectations per bench position; number picks BENCH_POSITIONS[number - 1].
struct PositionCase {
  std::size_t number;  // 1-based, as the progress lines count
  std::uint64_t x_count;
  std::uint64_t o_count;
  // The cell (sample_x, sample_y) must hold sample_colour; for position 1, an X at (8, 9).
  std::uint32_t sample_x, sample_y;
  MoveCode sample_colour;
};

// Counts and one cell per position, read off the position list by hand.
const PositionCase CASES[] = {
    {1, 3, 4, 8, 9, COLOUR_X},      {2, 9, 10, 7, 8, COLOUR_O},     {3, 10, 10, 8, 10, COLOUR_O},
    {4, 10, 9, 4, 10, COLOUR_O},    {5, 6, 7, 8, 6, COLOUR_X},      {6, 9, 14, 0, 12, COLOUR_O},
    {7, 5, 6, 13, 13, COLOUR_X},    {8, 5, 5, 13, 12, COLOUR_O},    {9, 14, 14, 4, 13, COLOUR_X},
    {10, 11, 11, 14, 10, COLOUR_X}, {11, 8, 8, 9, 14, COLOUR_X},    {12, 5, 6, 12, 9, COLOUR_O},
    {13, 16, 16, 12, 15, COLOUR_O}, {14, 16, 16, 13, 6, COLOUR_X},  {15, 10, 11, 12, 10, COLOUR_O},
    {16, 3, 4, 7, 6, COLOUR_X},     {17, 11, 11, 10, 14, COLOUR_X}, {18, 10, 11, 16, 8, COLOUR_O},
    {19, 27, 27, 15, 9, COLOUR_X},  {20, 7, 8, 12, 13, COLOUR_O},   {21, 17, 18, 11, 17, COLOUR_X},
    {22, 4, 4, 6, 6, COLOUR_O},     {23, 19, 20, 12, 17, COLOUR_O}, {24, 9, 10, 12, 12, COLOUR_X},
    {25, 10, 11, 6, 15, COLOUR_X},  {26, 10, 10, 6, 15, COLOUR_O},  {27, 11, 12, 13, 8, COLOUR_O},
    {28, 33, 34, 0, 15, COLOUR_X},  {29, 13, 14, 16, 10, COLOUR_X}, {30, 3, 3, 8, 8, COLOUR_O},
    {31, 6, 7, 12, 13, COLOUR_O},   {32, 7, 7, 11, 13, COLOUR_O},   {33, 3, 3, 12, 9, COLOUR_X},
    {34, 4, 4, 9, 4, COLOUR_O},     {35, 5, 5, 2, 2, COLOUR_X},     {36, 10, 10, 12, 12, COLOUR_O},
    {37, 14, 15, 13, 15, COLOUR_X}, {38, 11, 12, 13, 11, COLOUR_O}, {39, 27, 27, 18, 7, COLOUR_O},
};

TEST(BenchPositions, EachPositionSetsUpItsStonesWithXToMove) {
  init_pattern_tables();
  BoardPtr board = make_board(BENCH_BOARD_SIZE, BENCH_BOARD_SIZE);
  for (const PositionCase& c : CASES) {
    SCOPED_TRACE(c.number);
    set_up_bench_position(*board, BENCH_POSITIONS[c.number - 1]);
    EXPECT_EQ(board->width, 20u);
    EXPECT_EQ(board->height, 20u);
    EXPECT_EQ(board->block_count, 0u);
    // Only the total is checked here, for position 1 3 + 4 = 7; the cell scan below catches stones
    // counted under the wrong colour.
    EXPECT_EQ(board->stone_count, c.x_count + c.o_count);
    EXPECT_EQ(board->side_to_move, 1);
    EXPECT_EQ(board->restricted_colour, COLOUR_X);
    std::uint64_t x = 0, o = 0;
    // Scans all 400 cells, counting X and O separately; cells of any other content add to neither
    // count.
    for (std::uint32_t cx = 0; cx < 20; ++cx)
      for (std::uint32_t cy = 0; cy < 20; ++cy) {
        const std::uint32_t content = board->cell_contents[cell_index(cx, cy)];
        x += content == COLOUR_X;
        o += content == COLOUR_O;
      }
    EXPECT_EQ(x, c.x_count);
    EXPECT_EQ(o, c.o_count);
    EXPECT_EQ(board->cell_contents[cell_index(c.sample_x, c.sample_y)], c.sample_colour);
  }
}

TEST(BenchPositions, StonesArePlacedColumnByColumnFromTheTopWithNoCellTwice) {
  // Runs over BENCH_POSITION_COUNT, not CASES, so every position is checked, whether or not CASES
  // has a row for it.
  for (std::size_t i = 0; i < BENCH_POSITION_COUNT; ++i) {
    SCOPED_TRACE(i + 1);
    const std::vector<MoveCode> moves = bench_position_moves(BENCH_POSITIONS[i]);
    std::set<std::uint32_t> cells;
    for (std::size_t k = 0; k < moves.size(); ++k) {
      EXPECT_LT(move_x(moves[k]), 20u);
      EXPECT_LT(move_y(moves[k]), 20u);
      // insert returns false in second when the cell was already seen, which flags a repeated
      // cell.
      EXPECT_TRUE(cells.insert(move_cell(moves[k])).second);
      if (k > 0) {
        // The comparison is strict: x rises, or x stays and y rises. (3, 19) then (4, 0) passes;
        // (4, 5) then (4, 2) fails.
        const bool column_order = move_x(moves[k - 1]) < move_x(moves[k]) ||
                                  (move_x(moves[k - 1]) == move_x(moves[k]) && move_y(moves[k - 1]) < move_y(moves[k]));
        EXPECT_TRUE(column_order);
      }
    }
  }
}

}  // namespace
}  // namespace varnix
