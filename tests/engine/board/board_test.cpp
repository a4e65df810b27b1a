/*
 * Tests the board. It checks the four lines each cell belongs to, the pattern slots loaded from
 * the current line pattern table, the empty-board set-up, reset, and table pair selection. It also
 * covers blocked cells, candidate stencils, block-area marking, threat lists and memory layout.
 * The helpers rebuild expected values on their own from the cell contents (expected_line_word,
 * recomputed_type) and compare them with the board's cached state. push_state copies the top
 * PlyState the way a move does, so place_block always works on a fresh top entry. BoardTest loads
 * the pattern tables once per suite, before any board is made.
 */
#include "engine/board/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/board/cell_weights.h"
#include "board_fixtures.h"

namespace varnix {
namespace {

// Signed coordinates, so that a step off the left or top edge to -1 reads as off the board.
bool on_board(const Board& board, int x, int y) {
  return x >= 0 && y >= 0 && x < static_cast<int>(board.width) && y < static_cast<int>(board.height);
}

// The line word that a line should hold, built from the cell contents by
// walking the line: walls beyond both ends, a wall for each blocked cell.
std::uint64_t expected_line_word(const Board& board, const LineRecord& line) {
  // Starts from the wall word for the line's length. Each cell's two-bit code then goes in past
  // the LINE_WALL_CELLS walls: an X at position 0 adds 1 << (2 * LINE_WALL_CELLS).
  std::uint64_t word = line_wall_word(line.length);
  for (std::uint32_t p = 0; p < line.length; ++p) {
    // word_x is the cell index ORed with the line's id_x (see check_line_geometry), so CELL_MASK
    // recovers the cell.
    const std::uint32_t contents = board.cell_contents[line.positions[p].word_x & CELL_MASK];
    // Two-bit codes: 0 empty, 1 X, 2 O, and 3 for a blocked cell, the same code a wall has.
    const std::uint64_t value = contents == CELL_BLOCKED ? 3 : contents == COLOUR_O ? 2 : contents == COLOUR_X ? 1 : 0;
    word |= value << (2 * (p + LINE_WALL_CELLS));
  }
  return word;
}

// Pushes a copy of the current state, as a move does before placing.
void push_state(Board& board) {
  PlyState* next = board.current_ply + 1;
  // Copies the whole PlyState, lists included, into the next stack entry; current_ply + 1 must
  // still lie within ply_stack.
  std::memcpy(static_cast<void*>(next), board.current_ply, sizeof(PlyState));
  board.current_ply = next;
}

// Rebuilds a cell's type for one side from the four slots' line codes through CELL_TYPE_TABLE,
// independent of the cell_types cache.
CellType recomputed_type(const Board& board, std::uint32_t cell, int side) {
  const PatternSlot* slots = board.pattern_slots[cell];
  return static_cast<CellType>(CELL_TYPE_TABLE[cell_type_index(
      slot_line_code(slots[0], side), slot_line_code(slots[1], side), slot_line_code(slots[2], side),
      slot_line_code(slots[3], side))]);
}

// Every cell's lines and positions, checked by stepping to its neighbour in
// each direction: same line, next position, and the line's entry there names
// the cell, its ids and its slot. Lines hold exactly their cells and walls;
// records beyond the board stay as init_board leaves them.
void check_line_geometry(const Board& board) {
  const int w = static_cast<int>(board.width), h = static_cast<int>(board.height);
  // Collects the distinct line records reached from the cells, for the count check and the scan of
  // unused records below.
  std::set<const LineRecord*> lines_used;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      const CellLineRefs& refs = board.cell_lines[cell];
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " cell " << x << "," << y << " d" << d);
        const LineRecord* line = refs.line_refs[d];
        const std::uint64_t position = refs.line_positions[d];
        // line_place gives the record index and position the cell should have in direction d.
        const LinePlace place = line_place(w, h, x, y, d);
        ASSERT_EQ(line, &board.line_records[place.line]);
        ASSERT_EQ(position, place.position);
        ASSERT_LT(position, line->length);
        lines_used.insert(line);
        // A line id holds the colour in its low bits and the direction from bit 12 up.
        EXPECT_EQ(line->id_x, COLOUR_X | static_cast<std::uint32_t>(d) << 12);
        EXPECT_EQ(line->id_o, COLOUR_O | static_cast<std::uint32_t>(d) << 12);
        const LinePosition& entry = line->positions[position];
        EXPECT_EQ(entry.word_x, cell | line->id_x);
        EXPECT_EQ(entry.word_o, cell | line->id_o);
        EXPECT_EQ(entry.slot, &board.pattern_slots[cell][d]);

        // The neighbour one step forward must sit on the same line at the next position. When it
        // is off the board, this cell must be the line's last.
        const int nx = x + DIRECTION_DX[d], ny = y + DIRECTION_DY[d];
        const int px = x - DIRECTION_DX[d], py = y - DIRECTION_DY[d];
        if (on_board(board, nx, ny)) {
          const CellLineRefs& next = board.cell_lines[cell_index(nx, ny)];
          EXPECT_EQ(next.line_refs[d], line);
          EXPECT_EQ(next.line_positions[d], position + 1);
        } else {
          EXPECT_EQ(position + 1, line->length);
        }
        // Position 0 holds exactly when the step backwards leaves the board.
        EXPECT_EQ(position == 0, !on_board(board, px, py));
      }
    }
  }
  // One family has w lines and one has h; the two diagonal families have w + h - 1 lines each. For
  // 15x15 that is 15 + 15 + 2 * 29 = 88.
  EXPECT_EQ(lines_used.size(), static_cast<std::size_t>(w + h + 2 * (w + h - 1)));
  // Records no cell reaches must read as empty: length 0, the wall word of length 0, and ids
  // holding only the colour. A smaller board made after a larger one fails here if it leaves any
  // trace.
  for (const LineRecord& line : board.line_records) {
    if (lines_used.count(&line)) {
      EXPECT_EQ(line.code, expected_line_word(board, line));
      continue;
    }
    EXPECT_EQ(line.length, 0u);
    EXPECT_EQ(line.code, line_wall_word(0));
    EXPECT_EQ(line.id_x, COLOUR_X);
    EXPECT_EQ(line.id_o, COLOUR_O);
  }
}

// Slots on lines of five or more cells hold the current table's entry for
// their window. Slots on shorter lines are not reloaded: they hold
// `untouched` when given; otherwise those of empty cells read as a look-up
// would (codes and PatternInfo; the score bytes are read only under a stone
// just placed).
void check_slots_reloaded(const Board& board, std::optional<PatternSlot> untouched = std::nullopt) {
  // Clears bits 16 to 31 and keeps the rest, so the comparison skips the score bytes.
  constexpr PatternSlot CODES_AND_INFO = 0xFFFFFFFF0000FFFFull;
  for (const LineRecord& line : board.line_records) {
    for (std::uint32_t p = 0; p < line.length; ++p) {
      const std::uint32_t cell = line.positions[p].word_x & CELL_MASK;
      // The table entry for the window of the line word around position p.
      const PatternSlot fresh = current_line_pattern_table[line_window_index(line.code, p)];
      const PatternSlot slot = *line.positions[p].slot;
      // Lines of five or more cells must match the fresh look-up exactly.
      if (line.length >= 5) {
        EXPECT_EQ(slot, fresh) << "cell " << cell;
      } else if (untouched) {
        EXPECT_EQ(slot, *untouched) << "cell " << cell;
      } else if (board.cell_contents[cell] == 0) {
        EXPECT_EQ(slot & CODES_AND_INFO, fresh & CODES_AND_INFO) << "cell " << cell;
        // Short lines give no line code to either side.
        EXPECT_EQ(slot_line_code(slot, SIDE_X), LINE_NONE) << "cell " << cell;
        EXPECT_EQ(slot_line_code(slot, SIDE_O), LINE_NONE) << "cell " << cell;
      }
    }
  }
}

class BoardTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { init_pattern_tables(); }
};

TEST_F(BoardTest, LineGeometryForEverySize) {
  // One Board re-made at every size, larger and smaller in turn, so that a
  // smaller board must leave no trace of a larger one in its lines.
  BoardPtr board = make_board(20, 20);
  for (std::uint32_t width = MIN_BOARD_SIZE; width <= MAX_BOARD_SIZE; ++width) {
    for (std::uint32_t height = MIN_BOARD_SIZE; height <= MAX_BOARD_SIZE; ++height) {
      // Odd widths are used as they are, and an even width is mirrored to MAX_BOARD_SIZE +
      // MIN_BOARD_SIZE - width. The sizes therefore go up and down, so larger boards alternate
      // with smaller ones.
      const std::uint32_t w = (width % 2) ? width : MAX_BOARD_SIZE + MIN_BOARD_SIZE - width;
      init_board(*board, w, height);
      ASSERT_NO_FATAL_FAILURE(check_line_geometry(*board));
      // Stops at the first failing size, so one fault does not flood the output across every size.
      if (HasFailure()) return;
    }
  }
}

// On 5x5 the rows and columns give 5 lines each and the diagonals 9 each (2 * 5 - 1), but only one
// diagonal per family reaches five cells.
TEST_F(BoardTest, FiveByFiveGetsLookUpsOnItsMainDiagonalsOnly) {
  BoardPtr board = make_board(5, 5);
  int lines[4] = {};
  int long_lines[4] = {};
  for (std::uint32_t index = 0; index < LINE_RECORD_COUNT; ++index) {
    const LineRecord& line = board->line_records[index];
    if (line.length == 0) continue;
    ++lines[line_direction(index)];
    if (line.length >= 5) ++long_lines[line_direction(index)];
  }
  EXPECT_EQ(lines[1], 5);
  EXPECT_EQ(lines[0], 5);
  EXPECT_EQ(lines[2], 9);
  EXPECT_EQ(lines[3], 9);
  EXPECT_EQ(long_lines[2], 1);
  EXPECT_EQ(long_lines[3], 1);

  // Every slot is filled with a marker; reload_patterns must overwrite exactly the slots on long
  // lines.
  for (auto& slots : board->pattern_slots) std::fill(std::begin(slots), std::end(slots), 0xDEADu);
  reload_patterns(*board);
  check_slots_reloaded(*board, 0xDEADu);
  // Exactly the main diagonals of the diagonal families were looked up.
  for (std::uint32_t x = 0; x < 5; ++x) {
    for (std::uint32_t y = 0; y < 5; ++y) {
      const PatternSlot* slots = board->pattern_slots[cell_index(x, y)];
      EXPECT_NE(slots[0], 0xDEADu);
      EXPECT_NE(slots[1], 0xDEADu);
      // In direction 2 the long diagonal is x + y == 4, and in direction 3 it is x == y.
      EXPECT_EQ(slots[2] != 0xDEADu, x + y == 4) << x << "," << y;
      EXPECT_EQ(slots[3] != 0xDEADu, x == y) << x << "," << y;
    }
  }

  // A fresh board looks up the short diagonals once, as a placement or
  // take-back at their cells would: nothing there, and no shape.
  init_board(*board, 5, 5);
  check_slots_reloaded(*board);
  for (std::uint32_t x = 0; x < 5; ++x) {
    for (std::uint32_t y = 0; y < 5; ++y) {
      EXPECT_EQ(board->cell_types[cell_index(x, y)], 0u) << x << "," << y;
      for (const PatternSlot slot : board->pattern_slots[cell_index(x, y)]) {
        for (int side = SIDE_X; side <= SIDE_O; ++side) {
          EXPECT_EQ(pattern_threat_kind(slot_pattern_info(slot, side)), THREAT_NOTHING) << x << "," << y;
          EXPECT_EQ(pattern_key_cells(slot_pattern_info(slot, side)), 0u) << x << "," << y;
        }
      }
    }
  }
  // All 25 cells count under type 0 for each side.
  EXPECT_EQ(board->current_ply->type_counts[SIDE_X][0], 25);
  EXPECT_EQ(board->current_ply->type_counts[SIDE_O][0], 25);
}

TEST_F(BoardTest, ReloadLooksUpEveryLongLineForEverySize) {
  BoardPtr board = make_board(20, 20);
  // Steps of 3 and 2 thin out the sweep of sizes.
  for (std::uint32_t width = MIN_BOARD_SIZE; width <= MAX_BOARD_SIZE; width += 3) {
    for (std::uint32_t height = MIN_BOARD_SIZE; height <= MAX_BOARD_SIZE; height += 2) {
      init_board(*board, width, height);
      for (auto& slots : board->pattern_slots) std::fill(std::begin(slots), std::end(slots), 0xDEADu);
      reload_patterns(*board);
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      check_slots_reloaded(*board, 0xDEADu);
    }
  }
}

// The set-up of an empty board: types from the slots, counts, rows, weights.
TEST_F(BoardTest, EmptyBoardStateForSeveralSizes) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{20, 20}, {15, 15}, {20, 15}, {7, 6}, {5, 20}, {5, 5}};
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    BoardPtr board = make_board(width, height);
    const PlyState& root = board->ply_stack[0];
    EXPECT_EQ(board->current_ply, &root);
    EXPECT_EQ(board->stone_count, 0u);
    EXPECT_EQ(board->block_count, 0u);
    // A fresh board has side_to_move 1 and binds X as the restricted colour.
    EXPECT_EQ(board->side_to_move, 1);
    EXPECT_EQ(board->gui_mode, 0);
    EXPECT_EQ(board->owner, nullptr);
    EXPECT_EQ(board->restricted_colour, COLOUR_X);
    EXPECT_EQ(root.key, 0u);
    EXPECT_EQ(root.threats[SIDE_X].count, 0u);
    EXPECT_EQ(root.threats[SIDE_O].count, 0u);
    EXPECT_TRUE(std::all_of(root.candidates.begin(), root.candidates.end(), [](auto w) { return w == 0; }));

    std::array<std::int32_t, CELL_INDEX_RANGE> weights;
    compute_cell_weights(width, height, weights);
    // The weights are compared in full with a fresh compute_cell_weights result for the same size.
    EXPECT_EQ(board->weights, weights);

    int counts[2][CELL_TYPE_COUNT] = {};
    for (std::uint32_t x = 0; x < 32; ++x) {
      // Bit y of empty_rows[x] is set for each empty cell, and columns beyond the width stay 0.
      // For height 15 a full column is (1 << 15) - 1 = 0x7FFF.
      const std::uint32_t row = x < width ? (1u << height) - 1 : 0;
      EXPECT_EQ(board->empty_rows[x], row) << x;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t cell = cell_index(x, y);
        EXPECT_EQ(board->cell_contents[cell], 0u);
        for (int side = SIDE_X; side <= SIDE_O; ++side) {
          // The cached type must equal the type rebuilt from the slots, and the count per type is
          // tallied for the check below.
          EXPECT_EQ(cell_type(*board, cell, side), recomputed_type(*board, cell, side));
          ++counts[side][cell_type(*board, cell, side)];
        }
      }
    }
    for (int side = SIDE_X; side <= SIDE_O; ++side) {
      for (int type = 0; type < CELL_TYPE_COUNT; ++type)
        EXPECT_EQ(root.type_counts[side][type], counts[side][type]) << side << " " << type;
    }
    // An empty board has nothing that counts.
    EXPECT_EQ(root.type_counts[SIDE_X][0], static_cast<int>(width * height));
    EXPECT_EQ(root.type_counts[SIDE_O][0], static_cast<int>(width * height));
  }
}

// reset_board keeps the size, gui_mode and last_best_move. It clears stones, blocks, counters and
// the ply stack, and binds X again.
TEST_F(BoardTest, ResetKeepsSizeAndGuiModeAndBindsX) {
  BoardPtr game = make_board(20, 15);
  BoardPtr other = make_board(9, 12);
  push_state(*game);
  place_block(*game, make_move_code(4, 5, CELL_BLOCKED));
  // place_block advances stone_count but not block_count, so the test sets block_count by hand.
  game->block_count = 1;
  game->gui_mode = 1;
  game->last_best_move = make_move_code(3, 3, COLOUR_X);
  game->setup_stones = 4;
  game->node_count = 17;
  game->side_to_move = 0;
  // other is bound to O last; since the table pair is process-wide, resetting game must switch the
  // pair for other's tables too, while other->restricted_colour stays O.
  select_table_pair(*other, COLOUR_O);
  select_table_pair(*game, COLOUR_O);

  reset_board(*game);
  EXPECT_EQ(game->width, 20u);
  EXPECT_EQ(game->height, 15u);
  EXPECT_EQ(game->gui_mode, 1);
  EXPECT_EQ(game->last_best_move, make_move_code(3, 3, COLOUR_X));
  EXPECT_EQ(game->restricted_colour, COLOUR_X);
  EXPECT_EQ(game->stone_count, 0u);
  EXPECT_EQ(game->setup_stones, 0u);
  EXPECT_EQ(game->block_count, 0u);
  EXPECT_EQ(game->node_count, 0u);
  EXPECT_EQ(game->side_to_move, 1);
  EXPECT_EQ(game->current_ply, &game->ply_stack[0]);
  EXPECT_EQ(game->cell_contents[cell_index(4, 5)], 0u);
  EXPECT_EQ(game->empty_rows[4], (1u << 15) - 1);
  check_line_geometry(*game);
  check_slots_reloaded(*game);
  // The pair is process-wide: the other board follows the reset one.
  if constexpr (RENJU_BUILD) {
    // TABLE_PAIR_B is the pair that binding X selects, as SelectTablePair shows.
    EXPECT_EQ(current_table_pair(), TABLE_PAIR_B);
    EXPECT_EQ(current_line_pattern_table, line_pattern_table(TABLE_PAIR_B));
  }
  EXPECT_EQ(other->restricted_colour, COLOUR_O);
}

TEST_F(BoardTest, SelectTablePair) {
  BoardPtr board = make_board(15, 15);
  struct Case {
    MoveCode colour;
    TablePair renju_pair;
  };
  // Colours other than X and O bind nothing new and leave the pair alone.
  const Case cases[] = {{COLOUR_O, TABLE_PAIR_A}, {0, TABLE_PAIR_A},           {COLOUR_X, TABLE_PAIR_B},
                        {CELL_BLOCKED, TABLE_PAIR_B}, {COLOUR_O, TABLE_PAIR_A}, {COLOUR_X, TABLE_PAIR_B}};
  for (const Case& c : cases) {
    const PatternSlot* before = current_line_pattern_table;
    select_table_pair(*board, c.colour);
    EXPECT_EQ(board->restricted_colour, c.colour);
    if constexpr (RENJU_BUILD) {
      EXPECT_EQ(current_table_pair(), c.renju_pair) << c.colour;
      EXPECT_EQ(current_line_pattern_table, line_pattern_table(c.renju_pair));
      EXPECT_EQ(current_line_change_mask_table, line_change_mask_table(c.renju_pair));
    } else {
      // Without RENJU_BUILD the table pointer never changes.
      EXPECT_EQ(current_line_pattern_table, before);
    }
  }
}

TEST_F(BoardTest, BlocksBeforeStonesLeaveTypesAndListsExact) {
  BoardPtr board = make_board(15, 15);
  const MoveCode blocks[] = {make_move_code(7, 7, CELL_BLOCKED), make_move_code(0, 0, CELL_BLOCKED),
                             make_move_code(14, 3, CELL_BLOCKED), make_move_code(8, 8, CELL_BLOCKED),
                             make_move_code(6, 8, CELL_BLOCKED)};
  std::vector<std::uint32_t> placed;
  for (MoveCode block : blocks) {
    // Each block gets its own PlyState, as a move would.
    push_state(*board);
    place_block(*board, block);
    placed.push_back(move_cell(block));
    board->block_count += 1;
    const PlyState& ply = *board->current_ply;
    ASSERT_EQ(board->stone_count, placed.size());
    EXPECT_EQ(board->history[placed.size() - 1], static_cast<std::int32_t>(block));
    // A block leaves no deferred move, no changed cells and no threats in its PlyState.
    EXPECT_EQ(ply.deferred_move, 0);
    EXPECT_EQ(ply.changed_count, 0u);
    EXPECT_EQ(ply.threats[SIDE_X].count, 0u);
    EXPECT_EQ(ply.threats[SIDE_O].count, 0u);
  }
  const PlyState& ply = *board->current_ply;
  check_line_geometry(*board);  // line words match the blocked cells
  check_slots_reloaded(*board);
  for (std::uint32_t x = 0; x < 15; ++x) {
    for (std::uint32_t y = 0; y < 15; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      const bool blocked = std::find(placed.begin(), placed.end(), cell) != placed.end();
      EXPECT_EQ(board->cell_contents[cell], blocked ? CELL_BLOCKED : 0u);
      EXPECT_EQ((board->empty_rows[x] >> y) & 1, blocked ? 0u : 1u);
      EXPECT_EQ(board->cell_types[cell], 0u) << x << "," << y;
      for (int side = SIDE_X; side <= SIDE_O; ++side)
        EXPECT_EQ(recomputed_type(*board, cell, side), CELL_TYPE_NONE) << x << "," << y;
      // Candidates: the stencils of the blocked cells.
      bool candidate = false;
      for (std::uint32_t b : placed) {
        const int dx = static_cast<int>(x) - static_cast<int>(move_x(b));
        const int dy = static_cast<int>(y) - static_cast<int>(move_y(b));
        const bool near = std::abs(dx) <= 2 && std::abs(dy) <= 2;
        // Besides the 5x5 square, the cells exactly three steps away along the eight line
        // directions are candidates.
        const bool on_line_at_3 = (std::abs(dx) == 3 || dx == 0) && (std::abs(dy) == 3 || dy == 0);
        candidate |= (dx != 0 || dy != 0) && (near || on_line_at_3);
      }
      EXPECT_EQ(is_candidate(ply.candidates, x, y), candidate) << x << "," << y;
    }
  }
  // The count stays 225 = 15 * 15: blocked cells stay under type 0 for both sides.
  EXPECT_EQ(ply.type_counts[SIDE_X][0], 225);
  EXPECT_EQ(ply.type_counts[SIDE_O][0], 225);
  // The root entry, left below by the pushes, keeps its counts.
  EXPECT_EQ(board->ply_stack[0].type_counts[SIDE_X][0], 225);
}

// Stones written straight into the lines (as a placement would leave them),
// then a blocked cell: the slots follow the new line words, while types,
// counts and lists keep what they held until a placement re-types them.
TEST_F(BoardTest, BlockAfterStonesRefreshesSlotsOnly) {
  BoardPtr board = make_board(15, 15);
  const MoveCode stones[] = {make_move_code(5, 5, COLOUR_X), make_move_code(6, 6, COLOUR_X),
                             make_move_code(7, 7, COLOUR_X), make_move_code(6, 5, COLOUR_O),
                             make_move_code(8, 6, COLOUR_O)};
  for (MoveCode stone : stones) {
    const std::uint32_t cell = move_cell(stone);
    // Each stone advances history and stone_count and clears its empty_rows bit, as a placement
    // would.
    board->history[board->stone_count++] = static_cast<std::int32_t>(stone);
    board->cell_contents[cell] = move_colour(stone);
    board->empty_rows[move_x(stone)] &= ~(1u << move_y(stone));
    const CellLineRefs& refs = board->cell_lines[cell];
    for (int d = 0; d < DIRECTION_COUNT; ++d) {
      const LineCellMask& mask = LINE_CELL_MASKS[refs.line_positions[d]];
      // ORs the colour's mask for the cell's position into each of its four line words.
      refs.line_refs[d]->code |= move_colour(stone) == COLOUR_X ? mask.x : mask.o;
    }
  }
  reload_patterns(*board);
  PlyState& root = *board->current_ply;
  // cell_types, threats, counts and undo masks are filled with values a reload would not produce,
  // so anything place_block re-typed or cleared would show.
  for (std::uint32_t cell = 0; cell < CELL_TYPE_CELLS; ++cell) board->cell_types[cell] = cell & 0x0F0F;
  root.threats[SIDE_X].count = 2;
  root.threats[SIDE_X].entries[0] = 0x12345;
  root.threats[SIDE_X].entries[1] = 0x54321;
  root.threats[SIDE_O].count = 1;
  root.threats[SIDE_O].entries[0] = 0xABCDE;
  root.type_counts[SIDE_O][3] = 7;
  std::fill(std::begin(root.undo_masks), std::end(root.undo_masks), std::uint16_t{0x7FF});
  const auto types_before = board->cell_types;

  push_state(*board);
  place_block(*board, make_move_code(4, 4, CELL_BLOCKED));
  const PlyState& ply = *board->current_ply;
  // Five stones plus the block give 6.
  EXPECT_EQ(board->stone_count, 6u);
  EXPECT_EQ(board->history[5], static_cast<std::int32_t>(make_move_code(4, 4, CELL_BLOCKED)));
  check_line_geometry(*board);
  check_slots_reloaded(*board);
  EXPECT_EQ(board->cell_types, types_before);
  EXPECT_EQ(ply.threats[SIDE_X].count, 2u);
  EXPECT_EQ(ply.threats[SIDE_X].entries[1], 0x54321u);
  EXPECT_EQ(ply.threats[SIDE_O].count, 1u);
  EXPECT_EQ(ply.type_counts[SIDE_O][3], 7);
  // A take-back of the block must never reload cells from another move's masks.
  for (std::uint16_t mask : ply.undo_masks) EXPECT_EQ(mask, 0);
}

// Candidate bits sit at word x + CANDIDATE_MARGIN, bit y + CANDIDATE_MARGIN, so a stencil next to
// an edge or corner still fits in the words.
TEST(CandidateStencil, CellsWithinTwoAndAtThreeAlongTheLines) {
  const std::pair<std::uint32_t, std::uint32_t> cells[] = {{0, 0}, {19, 19}, {0, 19}, {7, 3}, {10, 10}};
  for (auto [x, y] : cells) {
    std::array<std::uint32_t, CANDIDATE_WORDS> candidates{};
    add_candidate_stencil(candidates, x, y);
    int count = 0;
    for (int word = 0; word < CANDIDATE_WORDS; ++word) {
      for (int bit = 0; bit < 32; ++bit) {
        const int dx = word - CANDIDATE_MARGIN - static_cast<int>(x);
        const int dy = bit - CANDIDATE_MARGIN - static_cast<int>(y);
        const bool near = std::abs(dx) <= 2 && std::abs(dy) <= 2;
        const bool at_3 = (std::abs(dx) == 3 || dx == 0) && (std::abs(dy) == 3 || dy == 0);
        const bool expected = (dx != 0 || dy != 0) && (near || at_3);
        EXPECT_EQ((candidates[word] >> bit) & 1, expected ? 1u : 0u) << x << "," << y << " " << dx << "," << dy;
        count += expected;
      }
    }
    // The 5x5 square less the cell itself gives 24 cells, and the eight cells at distance three
    // add 8, even at a corner.
    EXPECT_EQ(count, 24 + 8);
  }
}

TEST_F(BoardTest, MarkBlockAreaCoversHistoryAndCentre) {
  struct Case {
    std::uint32_t width, height;
    std::vector<MoveCode> history;  // the first `counted` entries count
    std::uint64_t counted;
    std::uint32_t low_x, high_x, low_y, high_y;
  };
  // The marked rectangle covers the counted history cells and the centre (width / 2, height / 2).
  // On 15x15 a stone at 0,0 with centre 7,7 gives 0..7 by 0..7. On 5x5, stones at 4,4 and 0,4 with
  // centre 2,2 give x 0..4, y 2..4.
  const Case cases[] = {
      {15, 15, {make_move_code(0, 0, COLOUR_X)}, 1, 0, 7, 0, 7},
      {20, 20, {make_move_code(19, 0, CELL_BLOCKED)}, 1, 10, 19, 0, 10},
      {20, 15, {make_move_code(12, 9, COLOUR_O), make_move_code(2, 3, COLOUR_X)}, 2, 2, 12, 3, 9},
      // Entries beyond stone_count are left from taken-back moves: ignored.
      {20, 15, {make_move_code(12, 9, COLOUR_O), make_move_code(0, 0, COLOUR_X)}, 1, 10, 12, 7, 9},
      {7, 6, {make_move_code(3, 3, COLOUR_X)}, 1, 3, 3, 3, 3},
      {5, 5, {make_move_code(4, 4, COLOUR_X), make_move_code(0, 4, COLOUR_O)}, 2, 0, 4, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " first " << c.counted);
    BoardPtr board = make_board(c.width, c.height);
    for (std::size_t i = 0; i < c.history.size(); ++i) board->history[i] = static_cast<std::int32_t>(c.history[i]);
    board->stone_count = c.counted;
    mark_block_area(*board);
    for (std::uint32_t word = 0; word < CANDIDATE_WORDS; ++word) {
      for (std::uint32_t bit = 0; bit < 32; ++bit) {
        // The expected rectangle is shifted by CANDIDATE_MARGIN, as the candidate words are.
        const bool inside = word >= c.low_x + CANDIDATE_MARGIN && word <= c.high_x + CANDIDATE_MARGIN &&
                            bit >= c.low_y + CANDIDATE_MARGIN && bit <= c.high_y + CANDIDATE_MARGIN;
        EXPECT_EQ((board->current_ply->candidates[word] >> bit) & 1, inside ? 1u : 0u) << word << " " << bit;
      }
    }
  }
  // Nothing at all on a board without stones.
  BoardPtr board = make_board(15, 15);
  // With stone_count 0 this history entry is ignored, and not even the centre is marked.
  board->history[0] = static_cast<std::int32_t>(make_move_code(1, 1, COLOUR_X));
  mark_block_area(*board);
  for (std::uint32_t word : board->current_ply->candidates) EXPECT_EQ(word, 0u);
}

// Removal moves the last entry into the hole, so order is not kept: a, b, c, d less b gives a, d,
// c.
TEST(ThreatListTest, RemovalMovesTheLastEntryIntoPlace) {
  ThreatList list;
  list.count = 0;
  const LineThreat a = make_line_threat(cell_index(1, 1) | line_id(COLOUR_X, 0), 0x0FFF);
  const LineThreat b = make_line_threat(cell_index(2, 1) | line_id(COLOUR_X, 2), 0x1021);
  const LineThreat c = make_line_threat(cell_index(3, 1) | line_id(COLOUR_X, 3), 0x0800);
  const LineThreat d = make_line_threat(cell_index(1, 1) | line_id(COLOUR_X, 1), 0x1000);
  for (LineThreat t : {a, b, c, d}) append_threat(list, t);
  ASSERT_EQ(list.count, 4u);
  // Identity is bits 0-13: the key cells and kind do not matter.
  remove_threat(list, b & THREAT_IDENTITY_MASK);
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(list.entries[0], a);
  EXPECT_EQ(list.entries[1], d);
  EXPECT_EQ(list.entries[2], c);
  // Same cell, direction 0, but a different colour in the id, so no entry matches.
  remove_threat(list, cell_index(9, 9) | line_id(COLOUR_X, 0));  // absent: nothing happens
  remove_threat(list, cell_index(1, 1) | line_id(COLOUR_O, 0));  // same cell, other colour
  EXPECT_EQ(list.count, 3u);
  // The whole threat, kind bits included, works too: only the identity bits are compared.
  remove_threat(list, c);
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(list.entries[1], d);
}

TEST(ThreatListTest, AFullListKeepsItsEntries) {
  auto list = std::make_unique<ThreatList>();
  list->count = 0;
  for (std::size_t i = 0; i < THREAT_LIST_CAPACITY + 5; ++i)
    append_threat(*list, static_cast<LineThreat>(i & THREAT_IDENTITY_MASK));
  // Appends beyond the capacity are dropped, and the first THREAT_LIST_CAPACITY entries stay.
  EXPECT_EQ(list->count, THREAT_LIST_CAPACITY);
  EXPECT_EQ(list->entries[THREAT_LIST_CAPACITY - 1], static_cast<LineThreat>(THREAT_LIST_CAPACITY - 1));
}

// One threat packs the cell, colour, direction, key cells, kind and cell type, and bit 31 stays
// clear.
TEST(LineThreatTest, Fields) {
  const std::uint32_t cell = cell_index(13, 6);
  const PatternInfo info = make_pattern_info(0x421, LINE_FIVE_POINT);
  LineThreat threat = make_line_threat(cell | line_id(COLOUR_O, 3), info);
  threat |= static_cast<LineThreat>(CELL_TYPE_FIVE_POINT) << THREAT_CELL_TYPE_SHIFT;
  EXPECT_EQ(threat_cell(threat), cell);
  EXPECT_EQ(threat_colour(threat), COLOUR_O);
  EXPECT_EQ(threat_direction(threat), 3);
  EXPECT_EQ(threat_key_cells(threat), 0x421u);
  EXPECT_EQ(threat_kind(threat), THREAT_FIVE_POINT);
  EXPECT_EQ(threat_cell_type(threat), CELL_TYPE_FIVE_POINT);
  EXPECT_TRUE(is_five_point_threat(threat));
  EXPECT_EQ(threat >> 31, 0u);
  // A four carrying the five-point cell type is still a four: is_five_point_threat reads the kind.
  const LineThreat four = make_line_threat(cell | line_id(COLOUR_X, 0), make_pattern_info(0x40, LINE_FOUR)) |
                          static_cast<LineThreat>(CELL_TYPE_FIVE_POINT) << THREAT_CELL_TYPE_SHIFT;
  EXPECT_EQ(threat_kind(four), THREAT_FOUR);
  EXPECT_FALSE(is_five_point_threat(four));
}

TEST(BoardLayout, AlignedAndSized) {
  EXPECT_EQ(alignof(Board), 64u);
  EXPECT_EQ(alignof(PlyState), 64u);
  EXPECT_EQ(alignof(LineRecord), 64u);
  // With a size that is a multiple of 64, each stacked PlyState starts on a 64-byte boundary.
  EXPECT_EQ(sizeof(PlyState) % 64, 0u);
  EXPECT_EQ(offsetof(Board, ply_stack) % 64, 0u);
  // Both the record count and the cell index range depend on the build.
  EXPECT_EQ(LINE_RECORD_COUNT, RENJU_BUILD ? 130u : 142u);
  EXPECT_EQ(CELL_INDEX_RANGE, RENJU_BUILD ? 704u : 768u);
  // The fixed part that a push copies lies before the lists.
  EXPECT_LT(offsetof(PlyState, undo_masks), offsetof(PlyState, key));
  EXPECT_LT(offsetof(PlyState, key), offsetof(PlyState, threats));
}

}  // namespace
}  // namespace varnix
