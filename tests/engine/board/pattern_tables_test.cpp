/*
 * Checks the precomputed line tables. For each window of two-bit cells around a centre, a
 * PatternSlot holds, per side, a line code, a score byte and packed info (key cells plus threat
 * kind), and a parallel table holds change masks of cells to refresh. Two table pairs exist; in
 * the renju build pair A binds O and pair B binds X, and one pair is made current for the whole
 * process. The tests cover worked cases, whole-table invariants, change masks against their rule,
 * the cell-type table, and agreement with Oracle, a classifier written independently on plain
 * arrays.
 */
#include "engine/board/pattern_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace varnix {
namespace {

// N is the window length and C the index of its centre; the oracle's offsets run from -C to C
// around it.
constexpr int N = LINE_WINDOW_CELLS;
constexpr int C = LINE_WINDOW_CENTRE;

#if defined(__SANITIZE_ADDRESS__)
constexpr int SAMPLE_SCALE = 8;  // sanitized builds check a smaller random sample
#else
constexpr int SAMPLE_SCALE = 1;
#endif

// ---------------------------------------------------------------------------
// Windows written as text: '.' empty, 'X', 'O', '#' wall, blanks ignored.
// A nine-cell text in the renju build gets an empty cell at each end.

std::uint32_t window_of(const std::string& text) {
  // Each recognised character adds one cell and anything else is skipped, so blanks only space the
  // text. Cell k lands in bits 2k, putting the leftmost character in the lowest bits.
  std::vector<std::uint32_t> cells;
  for (const char ch : text) {
    switch (ch) {
      case '.': cells.push_back(LINE_CELL_EMPTY); break;
      case 'X': cells.push_back(LINE_CELL_X); break;
      case 'O': cells.push_back(LINE_CELL_O); break;
      case '#': cells.push_back(LINE_CELL_WALL); break;
      default: break;
    }
  }
  // Padding applies only when the text is exactly two cells short, so the nine-cell cases serve
  // both builds; a length still wrong is reported, and surplus cells are dropped by the loop
  // bound.
  if (cells.size() + 2 == static_cast<std::size_t>(N)) {
    cells.insert(cells.begin(), LINE_CELL_EMPTY);
    cells.push_back(LINE_CELL_EMPTY);
  }
  EXPECT_EQ(cells.size(), static_cast<std::size_t>(N)) << text;
  std::uint32_t index = 0;
  for (std::size_t k = 0; k < cells.size() && k < static_cast<std::size_t>(N); ++k) index |= cells[k] << (2 * k);
  return index;
}

std::uint32_t mirror_window(std::uint32_t index) {
  std::uint32_t mirrored = 0;
  // Cell k moves to N - 1 - k, turning the window end to end, so a table that reads both
  // directions alike gives the same code for a window and its mirror.
  for (int k = 0; k < N; ++k) mirrored |= window_cell(index, k) << (2 * (N - 1 - k));
  return mirrored;
}

std::uint32_t mirror_mask(std::uint32_t mask) {
  std::uint32_t mirrored = 0;
  // The same reversal for a mask with one bit per cell, paired with mirror_window for change
  // masks.
  for (int k = 0; k < N; ++k)
    if (mask >> k & 1) mirrored |= 1u << (N - 1 - k);
  return mirrored;
}

std::uint32_t key_bits(std::initializer_list<int> offsets) {
  std::uint32_t bits = 0;
  // Offsets are relative to the centre and shifted by KEY_CELL_OFFSET, so offset -4 lands at bit
  // KEY_CELL_OFFSET - 4 and negative offsets stay non-negative.
  for (const int offset : offsets) bits |= 1u << (offset + KEY_CELL_OFFSET);
  return bits;
}

// The side (0 X, 1 O) and pair that show `colour` in a role, as the renju
// build binds it: pair A binds O, pair B binds X.
struct View {
  int side;
  TablePair pair;
};

View view_of(std::uint32_t colour, bool bound) {
  const int side = colour == LINE_CELL_X ? 0 : 1;
  // x_bound_pair is true for X bound or O free, both of which hold in pair B; the other two roles
  // hold in pair A. The side follows the colour alone.
  const bool x_bound_pair = (colour == LINE_CELL_X) == bound;
  return {side, x_bound_pair ? TABLE_PAIR_B : TABLE_PAIR_A};
}

class PatternTablesTest : public ::testing::Test {
 protected:
  // The tables are built once per suite for every fixture test; tests that read them go through
  // this fixture.
  static void SetUpTestSuite() { init_pattern_tables(); }
};

// ---------------------------------------------------------------------------
// Worked examples and edge cases.

enum class Build { BOTH, RENJU, FREESTYLE };

bool applies(Build build) {
  // BOTH always applies; RENJU and FREESTYLE apply only when RENJU_BUILD matches them.
  return build == Build::BOTH || (build == Build::RENJU) == RENJU_BUILD;
}

constexpr int UNCHECKED = -1;

// One window seen by one colour in one role (bound by the renju rule or
// free): its code and key cells, and where given its score byte (the centre
// holds the colour's stone) and its change mask (any colour, any pair).
struct WindowCase {
  Build build;
  const char* window;
  std::uint32_t colour;
  bool bound;
  int code;
  std::uint32_t keys;
  // Score and mask default to UNCHECKED, so most cases pin only the code and the key cells.
  int score = UNCHECKED;
  int mask = UNCHECKED;
};

// Renju score worked: for ". . . . . X . . . . O" with X free, five empty segments give 140, and 3
// comes off because the cell past the rightmost live segment, offset 5, holds an O, giving 137. A
// bound colour instead gains 1 for each side whose five cells are empty, so a lone bound O scores
// 142.
TEST_F(PatternTablesTest, WorkedExamplesAndEdgeCases) {
  const std::uint32_t X = LINE_CELL_X, O = LINE_CELL_O;
  // Freestyle score worked: for ". . . X X . . . ." the segments starting at -4 to -1 each hold
  // the other X and score 23, and the segment from 0 to 4 holds none and scores 28, so the total
  // is 4 * 23 + 28 = 120.
  const WindowCase cases[] = {
      // A free colour reads nine cells; the same shapes hold in both builds.
      {Build::BOTH, "X . . . . . . . .", X, false, LINE_NONE, 0},
      {Build::BOTH, ". . . X . . . . .", X, false, LINE_TWO, key_bits({-4, -3, -2, 1})},
      {Build::BOTH, ". . . . . . . X X", X, false, LINE_THREE, key_bits({1, 2})},
      {Build::BOTH, "X X . . . X . . X", X, false, LINE_DOUBLE_THREE, key_bits({-1, 2})},
      {Build::BOTH, ". . . . . . X X .", X, false, LINE_SPLIT_THREE, key_bits({-1, 1, 4})},
      {Build::BOTH, ". . . X . X . . .", X, false, LINE_OPEN_THREE, key_bits({-2, 2})},
      {Build::BOTH, ". . . . . X X . .", X, false, LINE_OPEN_THREE, key_bits({-1, 3})},
      {Build::BOTH, ". . . . . . X X X", X, false, LINE_FOUR, key_bits({1})},
      {Build::BOTH, "O X X X . . . . .", X, false, LINE_FOUR, key_bits({1})},
      {Build::BOTH, ". . X X . . X X X", X, false, LINE_FOUR_THREE, key_bits({1})},
      {Build::BOTH, ". X X X . . . . .", X, false, LINE_OPEN_FOUR, key_bits({-4, 1})},
      {Build::BOTH, "X X X . . . X X X", X, false, LINE_OPEN_FOUR, key_bits({-1, 1})},
      {Build::BOTH, "X . X X . X . . .", X, false, LINE_OPEN_FOUR, key_bits({-3, 2})},
      {Build::BOTH, "X X X X . . . . .", X, false, LINE_FIVE_POINT, 0},
      {Build::BOTH, ". X X X X . . . .", X, false, LINE_OCCUPIED, 0},
      {Build::BOTH, "X X X X . X . . .", X, false, LINE_FIVE_POINT, 0},  // six counts for a free colour
      {Build::BOTH, "O O O . . . O O .", O, false, LINE_FOUR_THREE, key_bits({-1})},
      // Occupied centres.
      {Build::BOTH, ". . . . O . . . .", X, false, LINE_OCCUPIED, 0},
      {Build::BOTH, ". . . . # . . . .", X, false, LINE_OCCUPIED, 0, UNCHECKED, 0},
      {Build::BOTH, ". . . X # X . . .", O, false, LINE_OCCUPIED, 0, UNCHECKED, 0},
      {Build::BOTH, "X X X X X . . . .", X, false, LINE_FIVE, 0},
      {Build::BOTH, ". . X X X X X X .", X, false, LINE_FIVE, 0},
      {Build::BOTH, "X X X X X . . . .", O, false, LINE_OCCUPIED, 0},
      // Empty centres refresh nothing.
      {Build::BOTH, ". . . . . . . . .", X, false, LINE_NONE, 0, UNCHECKED, 0},
      {Build::BOTH, ". . . X . X . . .", X, false, LINE_OPEN_THREE, key_bits({-2, 2}), UNCHECKED, 0},
      // Freestyle score bytes and change masks.
      {Build::FREESTYLE, ". . . X X . . . .", X, false, LINE_OCCUPIED, 0, 120, 0b011100111},
      {Build::FREESTYLE, ". . . # X . . . .", X, false, LINE_OCCUPIED, 0, 28},
      {Build::FREESTYLE, ". . . O X . . . .", X, false, LINE_OCCUPIED, 0, 88},
      {Build::FREESTYLE, ". . . . X . . . .", X, false, LINE_OCCUPIED, 0, 140, 0},
      {Build::FREESTYLE, "# # # # X # # # #", X, false, LINE_OCCUPIED, 0, 0, 0},
      {Build::FREESTYLE, "O O O O X . . . .", X, false, LINE_OCCUPIED, 0, 18 + 17 + 16 + 15 + 28},
      {Build::FREESTYLE, ". . . X X X X . .", X, false, LINE_OCCUPIED, 0, 23 + 24 + 25 + 25 + 24},
      // The bound colour (renju only), eleven cells.
      {Build::RENJU, ". . O O O . . . . . .", O, true, LINE_OPEN_FOUR, key_bits({-4, 1})},
      {Build::RENJU, ". O O O O . . . . . .", O, true, LINE_FIVE_POINT, 0},
      {Build::RENJU, "O O O O O . . . . . .", O, true, LINE_NONE, 0},  // a five already stands
      {Build::RENJU, "O O O O O . . . . O .", O, true, LINE_NONE, 0},
      {Build::RENJU, "O O O O O . . . . . .", O, false, LINE_FIVE_POINT, 0},
      {Build::RENJU, "O . O O O . . . . . .", O, true, LINE_FOUR, key_bits({1})},
      {Build::RENJU, ". . . O O . O O . . .", O, true, LINE_FIVE_POINT, 0},
      {Build::RENJU, ". O O O . . . . O O .", O, true, LINE_FOUR_THREE, key_bits({-1})},
      {Build::RENJU, ". O O O . . . O O . .", O, true, LINE_FOUR, key_bits({-1})},
      {Build::RENJU, ". O O O . . . O O . .", O, false, LINE_FOUR_THREE, key_bits({-1})},
      {Build::RENJU, ". . O O . . O O O . .", O, true, LINE_FOUR, key_bits({4})},
      {Build::RENJU, ". . O . O . . O . . .", O, true, LINE_THREE, key_bits({1, 3})},  // the reversed search
      {Build::RENJU, ". . . . . . O O . . .", O, true, LINE_OPEN_THREE, key_bits({-1, 3})},
      {Build::RENJU, ". . . . . . . O O . .", O, true, LINE_SPLIT_THREE, key_bits({-1, 1, 4})},
      {Build::RENJU, ". . O O O . O . . . .", O, true, LINE_FIVE_POINT, 0},
      {Build::RENJU, ". O O O O . O . . . .", O, true, LINE_OVERLINE, 0},
      {Build::RENJU, ". O . O O . . O . . .", O, true, LINE_FOUR_FOUR, key_bits({-3, 1})},
      {Build::RENJU, ". O . O O . . O . . .", O, false, LINE_OPEN_FOUR, key_bits({-3, 1})},
      {Build::RENJU, ". O O O O O . . . . .", O, true, LINE_FIVE, 0},
      {Build::RENJU, "O O O O O O . . . . .", O, true, LINE_OCCUPIED, 0},
      {Build::RENJU, "O O O O O O . . . . .", O, false, LINE_FIVE, 0},
      {Build::RENJU, ". . . . . . X X X . .", X, true, LINE_OPEN_FOUR, key_bits({-1, 4})},
      {Build::RENJU, ". . . . . . X X X . X", X, true, LINE_FOUR, key_bits({-1})},
      {Build::RENJU, ". . . . . . X X X . X", X, false, LINE_OPEN_FOUR, key_bits({-1, 4})},
      // Renju score bytes: a free colour also reads offset +5.
      {Build::RENJU, ". . . . . X . . . . O", X, false, LINE_OCCUPIED, 0, 137},
      {Build::RENJU, ". . . . O X . . . . .", X, false, LINE_OCCUPIED, 0, 85},
      {Build::RENJU, ". . . . . X . . . . .", X, false, LINE_OCCUPIED, 0, 140},
      {Build::RENJU, ". . . . O O . . . . .", O, true, LINE_OCCUPIED, 0, 99},
      {Build::RENJU, "O . . . . O . . . . .", O, true, LINE_OCCUPIED, 0, 119},
      {Build::RENJU, ". . . . . O . O . . .", O, true, LINE_OCCUPIED, 0, 104},
      {Build::RENJU, ". . . . . O . . . . .", O, true, LINE_OCCUPIED, 0, 142},
      // A segment holding a wall counts 0 but is live (or counts 6 beside an
      // own stone); a total below 0 is stored as 0.
      {Build::RENJU, ". O . . . O # . . . .", O, true, LINE_OCCUPIED, 0, 23 + 6 + 0 + 0 + 0},
      {Build::RENJU, "O # . . . O . . . . .", O, true, LINE_OCCUPIED, 0, 6 + 4 * 28 + 1},
      {Build::RENJU, ". X . . O X # . . . .", X, false, LINE_OCCUPIED, 0, 0},
      {Build::RENJU, "# # # # # X # # # # #", X, false, LINE_OCCUPIED, 0, 0, 0},
      {Build::RENJU, "# # # # # O # # # # #", O, true, LINE_OCCUPIED, 0, 0},
      {Build::RENJU, ". . . . # X . . . . .", X, false, LINE_OCCUPIED, 0, 28 - 3},
      {Build::RENJU, ". . . . . X # . . . .", X, false, LINE_OCCUPIED, 0, 28},
      {Build::RENJU, ". . . . . O # . . . .", O, true, LINE_OCCUPIED, 0, 28 + 1},
      {Build::RENJU, ". . . . O X . . . . #", X, false, LINE_OCCUPIED, 0, 4 * 15 + 28 - 3},
      {Build::RENJU, ". . . . # X O . . X .", X, false, LINE_OCCUPIED, 0, 0},
      // Renju change masks: the third stone in a row, and a second stone,
      // whose rule reaches one cell further than the wall reading would.
      {Build::RENJU, ". . . X X X . . . . .", X, false, LINE_OCCUPIED, 0, UNCHECKED, 0b00111000111},
      {Build::RENJU, ". . . . X X . . . . .", X, false, LINE_OCCUPIED, 0, UNCHECKED, 0b00111001110},
  };
  for (const WindowCase& c : cases) {
    if (!applies(c.build)) continue;
    const std::uint32_t window = window_of(c.window);
    // The case as written and with the colours exchanged, so both renju
    // pairs see it.
    for (const bool exchanged : {false, true}) {
      // X and O are 1 and 2, so 3 - colour swaps them. With the window exchanged too, the same
      // shape is read by the other side and, through view_of, in the other pair.
      const std::uint32_t index = exchanged ? exchange_window_colours(window) : window;
      const std::uint32_t colour = exchanged ? 3 - c.colour : c.colour;
      const View view = view_of(colour, c.bound);
      // view_of picks the pair where this colour has the case's role; bound cases are listed only
      // for the renju build.
      const PatternSlot slot = line_pattern_table(view.pair)[index];
      const PatternInfo info = slot_pattern_info(slot, view.side);
      SCOPED_TRACE(std::string(c.window) + (exchanged ? " exchanged" : "") + (c.bound ? " bound" : " free"));
      EXPECT_EQ(slot_line_code(slot, view.side), c.code);
      // The threat kind stored beside the key cells must be the one threat_kind_of gives for the
      // code.
      EXPECT_EQ(pattern_threat_kind(info), threat_kind_of(c.code));
      EXPECT_EQ(pattern_key_cells(info), c.keys);
      if (c.score != UNCHECKED) {
        EXPECT_EQ(slot_score(slot, view.side), static_cast<std::uint32_t>(c.score));
      }
      if (c.mask != UNCHECKED) {
        // The mask is expected to be equal in both pairs and in both colourings.
        for (const TablePair pair : {TABLE_PAIR_A, TABLE_PAIR_B})
          EXPECT_EQ(line_change_mask_table(pair)[index], c.mask);
      }
    }
  }
}

TEST_F(PatternTablesTest, ALineTooShortForFiveHoldsOnlyCodesZeroAndOne) {
  // Four cells between walls: for both colours, in every pair and every
  // placement, nothing but occupied and nothing.
  for (std::uint32_t stones = 0; stones < 81; ++stones) {
    // stones runs from 0 to 80 in base 3, giving all 81 fillings of four cells with empty, X or O.
    std::uint32_t cells[4];
    for (int k = 0, s = stones; k < 4; ++k, s /= 3) cells[k] = s % 3;
    for (int p = 0; p < 4; ++p) {
      std::uint32_t index = 0;
      for (int k = 0; k < N; ++k) {
        // Window cell k maps to line cell p - C + k, putting the centre on line cell p; with p =
        // 0, window cells 0 to C - 1 become wall.
        const int position = p - C + k;
        const std::uint32_t v = position < 0 || position >= 4 ? LINE_CELL_WALL : cells[position];
        index |= v << (2 * k);
      }
      // No five fits in four cells, so only the oracle's 0 (occupied centre) and 1 (no shape) may
      // appear.
      for (const TablePair pair : {TABLE_PAIR_A, TABLE_PAIR_B})
        for (int side = 0; side < 2; ++side) EXPECT_LE(slot_line_code(line_pattern_table(pair)[index], side), 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Slots, line words and the pair in force.

TEST(PatternSlotTest, FieldsLineCellMasksAndColourExchange) {
  // make_pattern_slot puts the first SidePattern on side 0 (X) and the second on side 1 (O), each
  // with a code, a score byte and packed info.
  const SidePattern x{LINE_FOUR, 137, make_pattern_info(key_bits({1}), LINE_FOUR)};
  const SidePattern o{LINE_TWO, 28, make_pattern_info(key_bits({-4, -3, -2, 1}), LINE_TWO)};
  const PatternSlot slot = make_pattern_slot(x, o);
  EXPECT_EQ(slot_line_code(slot, 0), LINE_FOUR);
  EXPECT_EQ(slot_line_code(slot, 1), LINE_TWO);
  EXPECT_EQ(slot_score(slot, 0), 137u);
  EXPECT_EQ(slot_score(slot, 1), 28u);
  EXPECT_EQ(pattern_key_cells(slot_pattern_info(slot, 0)), key_bits({1}));
  EXPECT_EQ(pattern_threat_kind(slot_pattern_info(slot, 1)), THREAT_TWO);
  // The low 16 bits hold side 0's code in the low byte and side 1's in the next, here 10 and 2.
  // Side 0's info starts at bit 32, with the threat kind above 11 key-cell bits.
  EXPECT_EQ(slot & 0xFFFF, 0x020Au);
  EXPECT_EQ(slot >> 32 & 0xFFFF, (std::uint64_t{THREAT_FOUR} << 11) | key_bits({1}));

  // Exchanging colours swaps the two sides, and doing it twice gives the slot back.
  const PatternSlot exchanged = exchange_slot_colours(slot);
  EXPECT_EQ(exchanged, make_pattern_slot(o, x));
  EXPECT_EQ(exchange_slot_colours(exchanged), slot);
  EXPECT_EQ(slot_line_code(PATTERN_SLOT_INITIAL, 0), LINE_NONE);
  EXPECT_EQ(slot_line_code(PATTERN_SLOT_INITIAL, 1), LINE_NONE);

  // Only X and O swap; walls and empty cells stay where they are.
  EXPECT_EQ(exchange_window_colours(window_of("X O # . X O # . X")), window_of("O X # . O X # . O"));

  // word_cells covers every two-bit cell of a line word: LINE_MAX_CELLS plus LINE_WALL_CELLS walls
  // on each side.
  const std::uint64_t word_cells = (std::uint64_t{1} << (2 * (LINE_MAX_CELLS + 2 * LINE_WALL_CELLS))) - 1;
  for (int p = 0; p < LINE_MAX_CELLS; ++p) {
    const LineCellMask& m = LINE_CELL_MASKS[p];
    // Position p lies after the left-hand walls, so its two bits start at 2 * (p +
    // LINE_WALL_CELLS); wall sets both bits, and clear keeps every other cell of the word.
    const int shift = 2 * (p + LINE_WALL_CELLS);
    EXPECT_EQ(m.x, std::uint64_t{1} << shift);
    EXPECT_EQ(m.o, std::uint64_t{2} << shift);
    EXPECT_EQ(m.wall, m.x | m.o);
    EXPECT_EQ(m.clear, word_cells & ~m.wall);
    // A stone put into a line word shows as the window centre of its position.
    const std::uint64_t word = m.o | 0x3;
    EXPECT_EQ(window_cell(line_window_index(word, p), C), LINE_CELL_O);
    // Writing X over the O and then clearing the cell leaves only that first wall.
    EXPECT_EQ((word | m.x) & m.clear, 0x3u);
  }
}

TEST_F(PatternTablesTest, PairsSwitchForTheWholeProcess) {
  init_pattern_tables();  // a second call changes nothing
  // After init the renju build has pair B current, and its two pattern tables differ; in freestyle
  // both pairs share one pattern table. The change-mask table is shared in both builds.
  if constexpr (RENJU_BUILD) {
    EXPECT_EQ(current_table_pair(), TABLE_PAIR_B);
    EXPECT_NE(line_pattern_table(TABLE_PAIR_A), line_pattern_table(TABLE_PAIR_B));
  } else {
    EXPECT_EQ(line_pattern_table(TABLE_PAIR_A), line_pattern_table(TABLE_PAIR_B));
  }
  EXPECT_EQ(line_change_mask_table(TABLE_PAIR_A), line_change_mask_table(TABLE_PAIR_B));
  for (const TablePair pair : {TABLE_PAIR_A, TABLE_PAIR_B, TABLE_PAIR_A}) {
    // This is process-wide state: each call resets current_table_pair and both current table
    // pointers, and the loop returns to A after B to show that switching back works.
    make_table_pair_current(pair);
    EXPECT_EQ(current_table_pair(), pair);
    EXPECT_EQ(current_line_pattern_table, line_pattern_table(pair));
    EXPECT_EQ(current_line_change_mask_table, line_change_mask_table(pair));
  }
  // Pair A binds O: the overline point is O's in A, X's in B.
  const std::uint32_t overline = window_of("O O O O . O . . .");
  make_table_pair_current(TABLE_PAIR_A);
  const int in_a = slot_line_code(current_line_pattern_table[overline], 1);
  make_table_pair_current(TABLE_PAIR_B);
  const int in_b = slot_line_code(current_line_pattern_table[overline], 1);
  EXPECT_EQ(in_a, RENJU_BUILD ? LINE_OVERLINE : LINE_FIVE_POINT);
  EXPECT_EQ(in_b, LINE_FIVE_POINT);
}

// ---------------------------------------------------------------------------
// Cell types.

TEST(CellTypeTableTest, HistogramAndListedTuples) {
  // The expected counts pin how many table entries get each type, so any change in classification
  // moves a count; no entry may hold a type at or above CELL_TYPE_COUNT.
  build_cell_type_table();
  std::array<int, 256> histogram{};
  for (const std::uint8_t type : CELL_TYPE_TABLE) ++histogram[type];
  const std::array<int, CELL_TYPE_COUNT> expected{15423, 13920, 2000, 512, 108, 1620, 1072, 2368, 6449, 9855, 12209};
  for (int type = 0; type < CELL_TYPE_COUNT; ++type) EXPECT_EQ(histogram[type], expected[type]) << "type " << type;
  for (int type = CELL_TYPE_COUNT; type < 256; ++type) EXPECT_EQ(histogram[type], 0);

  struct Tuple {
    std::uint32_t codes[4];
    CellType type;
  };
  // Each tuple gives one line code per direction in the oracle's numbering, for example 10 a four
  // and 9 an open three, which together make a four-three.
  const Tuple tuples[] = {
      {{1, 1, 1, 1}, CELL_TYPE_NONE},          {{10, 1, 1, 1}, CELL_TYPE_FOUR},
      {{10, 2, 1, 1}, CELL_TYPE_FOUR_SUPPORTED}, {{9, 9, 1, 1}, CELL_TYPE_DOUBLE_THREE},
      {{10, 9, 1, 1}, CELL_TYPE_FOUR_THREE},   {{10, 10, 1, 1}, CELL_TYPE_OPEN_FOUR},
      {{3, 1, 1, 1}, CELL_TYPE_NONE},          {{3, 3, 1, 1}, CELL_TYPE_THREES},
      {{3, 9, 1, 1}, CELL_TYPE_THREES},        {{14, 6, 13, 1}, CELL_TYPE_FIVE},
      {{0, 13, 7, 1}, CELL_TYPE_FIVE_POINT},   {{12, 6, 1, 1}, CELL_TYPE_FORBIDDEN},
      {{1, 1, 7, 1}, CELL_TYPE_FORBIDDEN},     {{11, 1, 1, 1}, CELL_TYPE_FOUR_SUPPORTED},
      {{4, 1, 1, 1}, CELL_TYPE_THREES},        {{8, 2, 2, 0}, CELL_TYPE_OPEN_THREE},
      {{1, 2, 1, 12}, CELL_TYPE_OPEN_FOUR},    {{8, 9, 3, 1}, CELL_TYPE_DOUBLE_THREE},
  };
  for (const Tuple& t : tuples) {
    const auto [c0, c1, c2, c3] = t.codes;
    EXPECT_EQ(CELL_TYPE_TABLE[cell_type_index(c0, c1, c2, c3)], t.type) << c0 << " " << c1 << " " << c2 << " " << c3;
    // The directions are interchangeable.
    EXPECT_EQ(CELL_TYPE_TABLE[cell_type_index(c3, c2, c1, c0)], t.type);
  }
  // Besides the tuples, one raw index is read, and tuples containing 15, which no line code takes,
  // must map to type 0.
  EXPECT_EQ(CELL_TYPE_TABLE[0x1111], CELL_TYPE_NONE);
  EXPECT_EQ(CELL_TYPE_TABLE[cell_type_index(13, 15, 1, 1)], 0);
  EXPECT_EQ(CELL_TYPE_TABLE[cell_type_index(14, 14, 14, 15)], 0);
}

// ---------------------------------------------------------------------------
// Whole-table invariants.

TEST_F(PatternTablesTest, WholeTableInvariants) {
  const PatternSlot* a = line_pattern_table(TABLE_PAIR_A);
  const PatternSlot* b = line_pattern_table(TABLE_PAIR_B);
  const ChangeMask* masks = line_change_mask_table(TABLE_PAIR_A);
  // outer_cells selects window cells 0 and N - 1, which only a bound colour may read; freestyle
  // has none.
  const std::uint32_t outer_cells = RENJU_BUILD ? (3u | 3u << (2 * (N - 1))) : 0;
  // A mask may mark at most 8 cells in the renju build and 6 in freestyle.
  const int most_mask_bits = RENJU_BUILD ? 8 : 6;
  int failures = 0;
  // Every failure is counted, but only the first 20 are reported, keeping the output of a
  // whole-table scan short.
  const auto fail = [&](std::uint32_t i, const char* what) {
    if (++failures <= 20) ADD_FAILURE() << what << " at window " << std::hex << i;
  };
  for (std::uint32_t i = 0; i < LINE_TABLE_ENTRIES; ++i) {
    const std::uint32_t centre = window_cell(i, C);
    const std::uint32_t e = exchange_window_colours(i);
    const std::uint32_t m = mirror_window(i);
    // Each pair binds the other colour, so B's slot for window i must be A's slot for the
    // exchanged window with its sides swapped.
    if (b[i] != exchange_slot_colours(a[e])) fail(i, "pair B is not pair A exchanged");
    for (const PatternSlot* table : {a, b}) {
      const PatternSlot slot = table[i];
      // An all-zero slot counts as a failure, so every entry must be written.
      if (slot == 0) fail(i, "zero entry");
      for (int side = 0; side < 2; ++side) {
        const int code = slot_line_code(slot, side);
        const PatternInfo info = slot_pattern_info(slot, side);
        // bound holds for O in pair A and for X in pair B, and never in freestyle.
        const bool bound = RENJU_BUILD && (table == a) == (side == 1);
        const std::uint32_t own = side == 0 ? LINE_CELL_X : LINE_CELL_O;
        const int keys = std::popcount(pattern_key_cells(info));
        // Valid codes run from 0 to LINE_FIVE, with 5 excepted, and the info word must hold
        // nothing above bit 13.
        if (code > LINE_FIVE || code == 5) fail(i, "code out of range");
        if (pattern_threat_kind(info) != threat_kind_of(code) || (info >> 14) != 0) fail(i, "kind does not match code");
        // An own stone at the centre allows only occupied or five, another stone or a wall only
        // occupied, and an empty centre neither of the two.
        if (centre == own && code != LINE_OCCUPIED && code != LINE_FIVE) fail(i, "own stone at centre");
        if (centre != own && centre != LINE_CELL_EMPTY && code != LINE_OCCUPIED) fail(i, "occupied centre");
        if (centre == LINE_CELL_EMPTY && (code == LINE_OCCUPIED || code == LINE_FIVE)) fail(i, "empty centre");
        // Overline and four-four come only from the bound colour's exact-five rule.
        if (!bound && (code == LINE_OVERLINE || code == LINE_FOUR_FOUR)) fail(i, "free colour got 6 or 7");
        bool keys_ok = true;
        // Each code carries a fixed number of key cells: a two has four, a three two, a split
        // three three, and a four or four-three one. A bound open four has exactly two, and codes
        // without keys have none.
        switch (code) {
          case LINE_TWO: keys_ok = keys == 4; break;
          case LINE_THREE: keys_ok = keys == 2; break;
          case LINE_DOUBLE_THREE: keys_ok = keys >= 2 && keys <= 4; break;
          case LINE_SPLIT_THREE: keys_ok = keys == 3; break;
          case LINE_OPEN_THREE: keys_ok = keys == 2 || keys == 3; break;
          case LINE_FOUR: case LINE_FOUR_THREE: keys_ok = keys == 1; break;
          case LINE_FOUR_FOUR: keys_ok = keys >= 2; break;
          case LINE_OPEN_FOUR: keys_ok = bound ? keys == 2 : keys >= 2; break;
          default: keys_ok = keys == 0;
        }
        if (!keys_ok) fail(i, "key-cell count does not suit the code");
        // Bits 0 and 10 stand for offsets -5 and +5, which a freestyle entry never marks.
        if (!RENJU_BUILD && (pattern_key_cells(info) & (1u | 1u << 10))) fail(i, "key cell beyond the window");
        if (code != slot_line_code(table[m], side)) fail(i, "code not mirror-symmetric");
        // A free colour reads only the nine cells around the centre.
        if (!bound && outer_cells != 0) {
          // Clearing the two outer cells to empty must leave a free colour's code and info
          // unchanged.
          const PatternSlot inner = table[i & ~outer_cells];
          if (code != slot_line_code(inner, side) || info != slot_pattern_info(inner, side))
            fail(i, "free colour reads the outer cells");
        }
      }
    }
    const std::uint32_t mask = masks[i];
    // Without a stone at the centre the mask must be empty; the checks below apply only to stone
    // centres.
    if (centre != LINE_CELL_X && centre != LINE_CELL_O) {
      if (mask != 0) fail(i, "mask without a centre stone");
      continue;
    }
    // A mask may mark only empty cells other than the centre, within the width limit. It must not
    // change when the colours are exchanged, and it must mirror with the window.
    if (mask >> C & 1) fail(i, "mask holds the centre");
    if (std::popcount(mask) > most_mask_bits) fail(i, "mask too wide");
    for (int k = 0; k < N; ++k)
      if ((mask >> k & 1) && window_cell(i, k) != LINE_CELL_EMPTY) fail(i, "mask holds an occupied cell");
    if (masks[e] != mask) fail(i, "mask changes with the colours");
    if (masks[m] != mirror_mask(mask)) fail(i, "mask not mirror-symmetric");
  }
  EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------
// Change masks against their rule, by table look-ups: a cell is refreshed
// exactly when some content of the cells beyond the window changes its
// clipped code for some colour in some role.

int clipped(int code) { return code < LINE_THREE ? 0 : code; }

// For each empty cell d other than the centre, the window is re-centred on d, and the |offset|
// cells sliding in from beyond the edge are set to wall or to each of their 4^|offset| contents. d
// is marked when some content, pair and side give a different clipped code with and without the
// original centre stone; d at offset +2 tries 16 contents.
ChangeMask mask_by_rule(std::uint32_t index, bool walls_beyond) {
  ChangeMask mask = 0;
  for (int d = 0; d < N; ++d) {
    if (d == C || window_cell(index, d) != LINE_CELL_EMPTY) continue;
    const int offset = d - C;
    const int beyond = std::abs(offset);
    const std::uint32_t combinations = walls_beyond ? 1 : 1u << (2 * beyond);
    bool changed = false;
    for (std::uint32_t content = 0; content < combinations && !changed; ++content) {
      std::uint32_t with_stone = 0;
      for (int j = 0; j < N; ++j) {
        const int k = j + offset;  // d's window cell j is window cell k
        std::uint32_t v;
        if (k >= 0 && k < N) {
          v = window_cell(index, k);
        } else {
          // b counts cells past the edge from 0 nearest it, and each takes two bits of content.
          const int b = k < 0 ? -k - 1 : k - N;
          v = walls_beyond ? LINE_CELL_WALL : (content >> (2 * b)) & 3;
        }
        with_stone |= v << (2 * j);
      }
      // The original centre stands at C - offset in the re-centred window; clearing it gives the
      // window without that stone.
      const std::uint32_t without = with_stone & ~(3u << (2 * (C - offset)));
      for (const TablePair pair : {TABLE_PAIR_A, TABLE_PAIR_B})
        for (int side = 0; side < 2; ++side)
          changed = changed || clipped(slot_line_code(line_pattern_table(pair)[with_stone], side)) !=
                                   clipped(slot_line_code(line_pattern_table(pair)[without], side));
    }
    if (changed) mask |= static_cast<ChangeMask>(1u << d);
  }
  return mask;
}

std::uint32_t random_window(std::mt19937_64& random, bool stone_centre) {
  // Mostly empty cells, so that shapes are common.
  static constexpr std::uint32_t WEIGHTED[10] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 0};
  // A quarter of the windows draw every value evenly; the rest use WEIGHTED, where half the draws
  // are empty, X and O a fifth each and wall a tenth.
  const bool uniform = random() % 4 == 0;
  std::uint32_t index = 0;
  for (int k = 0; k < N; ++k) {
    const std::uint32_t v = uniform ? random() % 4 : WEIGHTED[random() % 10];
    index |= v << (2 * k);
  }
  // A stone centre is forced to 1 or 2, that is X or O.
  if (stone_centre) index = (index & ~(3u << (2 * C))) | (1 + random() % 2) << (2 * C);
  return index;
}

TEST_F(PatternTablesTest, ChangeMasksFollowTheirRule) {
  const ChangeMask* masks = line_change_mask_table(TABLE_PAIR_A);
  int failures = 0;
  if constexpr (!RENJU_BUILD) {
    // Freestyle: the rule equals the reading with walls beyond the window.
    for (std::uint32_t i = 0; i < LINE_TABLE_ENTRIES; ++i) {
      const std::uint32_t centre = window_cell(i, C);
      if (centre != LINE_CELL_X && centre != LINE_CELL_O) continue;
      if (masks[i] != mask_by_rule(i, true) && ++failures <= 10) ADD_FAILURE() << "wall reading at " << std::hex << i;
    }
  }
  // A fixed seed makes the sampled windows the same on every run.
  std::mt19937_64 random(20240517);
  const int samples = (RENJU_BUILD ? 6000 : 20000) / SAMPLE_SCALE;
  int wider_than_walls = 0;
  for (int n = 0; n < samples; ++n) {
    const std::uint32_t i = random_window(random, true);
    // Samples compare the table with the full rule, trying all contents beyond the window.
    const ChangeMask rule = mask_by_rule(i, false);
    if (masks[i] != rule && ++failures <= 10)
      ADD_FAILURE() << "window " << std::hex << i << " mask " << masks[i] << " rule " << rule;
    // Counts the windows where walls alone beyond the window give a different mask.
    wider_than_walls += rule != mask_by_rule(i, true);
  }
  EXPECT_EQ(failures, 0);
  // The renju rule reaches beyond the wall reading; the freestyle one does not.
  if constexpr (RENJU_BUILD) EXPECT_GT(wider_than_walls, 0);
  else EXPECT_EQ(wider_than_walls, 0);
}

// ---------------------------------------------------------------------------
// An independent classifier: the rules written out on plain arrays of cells
// (0 empty, 1 X, 2 O, 3 wall), one colour in one role at a time.

struct Oracle {
  // cell holds window values, colour is 1 or 2, and bound selects the exact-five rule.
  std::array<int, N> cell;
  int colour;
  bool bound;

  int at(int offset) const {
    const int k = C + offset;
    // Offsets outside the window read as wall.
    return k < 0 || k >= N ? 3 : cell[k];
  }
  bool own(int offset) const { return at(offset) == colour; }
  bool empty(int offset) const { return at(offset) == 0; }
  // with and placed return altered copies and leave this oracle unchanged.
  Oracle with(int offset, int value) const {
    Oracle o = *this;
    o.cell[C + offset] = value;
    return o;
  }
  Oracle placed(int offset) const { return with(offset, colour); }
  // A bound colour needs exactly five in a row, a free one five or more.
  bool five(int length) const { return bound ? length == 5 : length >= 5; }

  // First and last offset of the run of own stones through an own stone.
  std::pair<int, int> run(int offset) const {
    int first = offset, last = offset;
    while (own(first - 1)) --first;
    while (own(last + 1)) ++last;
    return {first, last};
  }
  int run_length(int offset) const {
    const auto [first, last] = run(offset);
    return last - first + 1;
  }
  // clean requires [a, b] to hold no opponent stone or wall and, for a bound colour, no own stone
  // just outside either end.
  bool clean(int a, int b) const {
    for (int k = a; k <= b; ++k)
      if (!own(k) && !empty(k)) return false;
    return !bound || (!own(a - 1) && !own(b + 1));
  }
  int stones(int a, int b) const {
    int count = 0;
    for (int k = a; k <= b; ++k) count += own(k);
    return count;
  }
  std::vector<int> empties(int a, int b) const {
    std::vector<int> result;
    for (int k = a; k <= b; ++k)
      if (empty(k)) result.push_back(k);
    return result;
  }

  // With the centre placed: the cells that complete a five through it.
  std::vector<int> five_cells() const {
    std::vector<int> cells;
    // An empty cell e counts when placing it makes a run that covers the centre and passes five().
    for (int e = -C; e <= C; ++e) {
      if (e == 0 || !empty(e)) continue;
      const Oracle o = placed(e);
      const auto [first, last] = o.run(e);
      if (first <= 0 && 0 <= last && five(last - first + 1)) cells.push_back(e);
    }
    return cells;
  }

  // Steps 1 to 6 and the open three; -1 where the answer needs the codes of
  // windows with one more stone.
  int direct() const {
    // In the oracle's numbering, 14 is a five through an own centre and 0 any other occupied
    // centre; 1 means a bound colour already has a run of five or more in the window.
    if (own(0)) return five(run_length(0)) ? 14 : 0;
    if (!empty(0)) return 0;
    if (bound)
      for (int k = -C; k <= C; ++k)
        if (own(k) && run_length(k) >= 5) return 1;
    const Oracle p = placed(0);
    const int length = p.run_length(0);
    // With the centre placed, 13 is a five, and 6 a bound run of six or more.
    if (five(length)) return 13;
    if (bound && length >= 6) return 6;
    const std::vector<int> points = p.five_cells();
    const auto is_point = [&](int k) { return std::find(points.begin(), points.end(), k) != points.end(); };
    // Two or more completing cells give an open four, 12. For a bound colour this holds only when
    // the run is four and the cells at both of its ends complete fives; otherwise the result is a
    // four-four, 7.
    if (points.size() >= 2) {
      if (!bound) return 12;
      const auto [first, last] = p.run(0);
      return length == 4 && is_point(first - 1) && is_point(last + 1) ? 12 : 7;
    }
    // One completing cell gives a four, 10. It gives a four-three, 11, when segments -4 to 0 and 0
    // to 4 are clean, one holding four stones and the other three, and for a bound colour both
    // ends, -4 and +4, are own stones.
    if (points.size() == 1) {
      const int left = p.stones(-4, 0), right = p.stones(0, 4);
      const bool four_three = p.clean(-4, 0) && p.clean(0, 4) &&
                              ((left == 4 && right == 3) || (left == 3 && right == 4)) &&
                              (!bound || (p.own(-4) && p.own(4)));
      return four_three ? 11 : 10;
    }
    // An open three is a cell f whose stone, with the centre's, makes a run of exactly four with
    // empty ends; for a bound colour each end must then make exactly five. The result is 9 when
    // the placed centre's run is three, else 8; X at -1 and +1 gives a run of 3, so 9.
    for (int f = -C; f <= C; ++f) {
      if (f == 0 || !empty(f)) continue;
      const Oracle q = placed(f).placed(0);
      const auto [first, last] = q.run(0);
      if (last - first + 1 != 4 || !q.empty(first - 1) || !q.empty(last + 1)) continue;
      if (bound) {
        const Oracle l = q.placed(first - 1), r = q.placed(last + 1);
        if (l.run_length(first - 1) != 5 || r.run_length(last + 1) != 5) continue;
      }
      return p.run_length(0) == 3 ? 9 : 8;
    }
    // -1 leaves the answer to code_without_double_three.
    return -1;
  }

  int code_without_double_three() const {
    const int d = direct();
    if (d >= 0) return d;
    bool two = false;
    // Tries each empty cell: one whose stone gives a four-type code makes a three, 3; failing
    // that, one giving an open or split three makes a two, 2; otherwise the result is 1.
    for (int f = -C; f <= C; ++f) {
      if (f == 0 || !empty(f)) continue;
      const int sub = placed(f).direct();
      if (sub == 7 || sub == 10 || sub == 11 || sub == 12) return 3;
      if (sub == 8 || sub == 9) two = true;
    }
    return two ? 2 : 1;
  }

  // Segment pairs of the double-three test, in the order of the key rule.
  std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> double_three_pairs() const {
    std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> pairs;
    // A double three first needs the window to stay a three with either side's own stones removed.
    // It then pairs left segments (-4 to 0 or -3 to 1) with right ones (0 to 4 or -1 to 3), each
    // clean with three stones and sharing no stone but the centre.
    Oracle no_right = *this, no_left = *this;
    for (int k = 1; k <= C; ++k)
      if (own(k)) no_right = no_right.with(k, 0);
    for (int k = -C; k <= -1; ++k)
      if (own(k)) no_left = no_left.with(k, 0);
    if (no_right.code_without_double_three() != 3 || no_left.code_without_double_three() != 3) return pairs;
    const Oracle p = placed(0);
    for (const auto& left : {std::pair{-4, 0}, std::pair{-3, 1}})
      for (const auto& right : {std::pair{0, 4}, std::pair{-1, 3}}) {
        if (!p.clean(left.first, left.second) || p.stones(left.first, left.second) != 3) continue;
        if (!p.clean(right.first, right.second) || p.stones(right.first, right.second) != 3) continue;
        bool shared = false;
        for (int k = left.first; k <= left.second; ++k)
          if (k != 0 && p.own(k) && k >= right.first && k <= right.second) shared = true;
        if (!shared) pairs.push_back({left, right});
      }
    return pairs;
  }

  int code() const {
    const int c = code_without_double_three();
    // A 3 becomes 4, a double three, when at least one segment pair exists.
    return c == 3 && !double_three_pairs().empty() ? 4 : c;
  }

  std::uint32_t key_cells(int code) const {
    std::uint32_t keys = 0;
    const auto add = [&](int offset) { keys |= 1u << (offset + 5); };
    const Oracle p = placed(0);
    // Four-type codes take as keys every cell that completes a five.
    if (code == 7 || code == 10 || code == 11 || code == 12) {
      for (const int k : p.five_cells()) add(k);
    } else if (code == 8 || code == 9 || code == 2) {
      // Threes, split threes and twos scan six-cell frames s to s + 5 with empty ends and wanted
      // stones inside, keying the frame's non-stone cells; threes intersect every frame that has
      // the first frame's stones, and a two keeps only the first frame. For ". . . X . . . . ."
      // free, frame -4 to +1 holds -1 and 0, so the keys are -4, -3, -2 and +1.
      const int wanted = code == 2 ? 2 : 3;
      bool first = true;
      std::vector<int> first_stones;
      std::uint32_t common = 0;
      for (int s = -4; s <= -1; ++s) {
        if (!p.empty(s) || !p.empty(s + 5)) continue;
        if (!p.clean(s + 1, s + 4) || p.stones(s + 1, s + 4) != wanted) continue;
        if (bound && (p.own(s - 1) || p.own(s + 6))) continue;
        std::vector<int> stone_cells;
        std::uint32_t set = 0;
        for (int k = s; k <= s + 5; ++k) {
          if (p.own(k)) stone_cells.push_back(k);
          else set |= 1u << (k + 5);
        }
        if (first) {
          first = false;
          first_stones = stone_cells;
          common = set;
          if (code == 2) break;
        } else if (stone_cells == first_stones) {
          common &= set;
        }
      }
      keys = common;
    } else if (code == 3) {
      // A three keys the empties of the first five-cell segment holding three stones, scanned from
      // the left, or from the right for a bound colour with other stones at -3, -1, 2 or at -2, 1,
      // 3.
      std::vector<int> order{-4, -3, -2, -1, 0};
      if (bound) {
        std::vector<int> others;
        for (int k = -4; k <= 4; ++k)
          if (k != 0 && own(k)) others.push_back(k);
        if (others == std::vector<int>{-3, -1, 2} || others == std::vector<int>{-2, 1, 3})
          std::reverse(order.begin(), order.end());
      }
      for (const int s : order)
        if (p.clean(s, s + 4) && p.stones(s, s + 4) == 3) {
          for (const int k : p.empties(s, s + 4)) add(k);
          break;
        }
    } else if (code == 4) {
      // A double three that includes the outer pair keys the empty cell nearest the centre on each
      // side; otherwise it keys the empties of both segments of the first pair.
      const auto pairs = double_three_pairs();
      const auto outer = std::pair{std::pair{-4, 0}, std::pair{0, 4}};
      if (std::find(pairs.begin(), pairs.end(), outer) != pairs.end()) {
        const std::vector<int> left = p.empties(-4, -1), right = p.empties(1, 4);
        add(left.back());
        add(right.front());
      } else {
        for (const auto& segment : {pairs.front().first, pairs.front().second})
          for (const int k : p.empties(segment.first, segment.second)) add(k);
      }
    }
    return keys;
  }

  // Score byte, with the centre holding an own stone: the rule step by step,
  // a renju total below 0 stored as 0.
  int score() const {
    // Each five-cell segment through the centre scores by its other cells: any wall, or both
    // colours, gives 0, only opponent stones give 15 to 18 by count, and otherwise own counts 0 to
    // 4 give 28, 23, 24, 25 or 28.
    const int opponent = 3 - colour;
    int total = 0;
    int rightmost_live = 99;
    for (int s = -4; s <= 0; ++s) {
      int mine = 0, theirs = 0, walls = 0;
      for (int k = s; k <= s + 4; ++k) {
        if (k == 0) continue;
        mine += own(k);
        theirs += at(k) == opponent;
        walls += at(k) == 3;
      }
      // The freestyle values.
      int value = 0;
      if (walls == 0 && !(theirs > 0 && mine > 0))
        value = theirs > 0 ? std::array{0, 15, 16, 17, 18}[theirs] : std::array{28, 23, 24, 25, 28}[mine];
      // In the renju build, a segment free of opponent stones is live unless the colour is bound
      // and an own stone sits just outside it; such a segment scores 6 when it holds no own stone
      // and 0 otherwise.
      if (RENJU_BUILD && theirs == 0) {
        if (bound && (own(s - 1) || own(s + 5))) {
          value = mine == 0 ? 6 : 0;  // step 1: not live
        } else {
          rightmost_live = s;  // step 2
        }
      }
      total += value;
    }
    if (RENJU_BUILD) {
      const auto stops = [&](int k) { return at(k) == opponent || at(k) == 3; };
      // rightmost_live keeps the last live start, with 99 meaning none. 3 comes off when the cell
      // past that segment holds an opponent stone or wall, or, for the segment starting at 0, when
      // the cell at -1 does. A bound colour gains 1 per side whose five cells are empty, and the
      // total is clamped at 0.
      if (rightmost_live != 99 && (stops(rightmost_live + 5) || (rightmost_live == 0 && stops(-1)))) total -= 3;
      if (bound) {
        total += p_empty(-5, -1) + p_empty(1, 5);
      }
      total = std::max(total, 0);
    }
    return total;
  }
  bool p_empty(int a, int b) const {
    for (int k = a; k <= b; ++k)
      if (!empty(k)) return false;
    return true;
  }
};

// Copies the window cells into an oracle for one colour in one role.
Oracle oracle_of(std::uint32_t index, int colour, bool bound) {
  Oracle o{};
  for (int k = 0; k < N; ++k) o.cell[k] = static_cast<int>(window_cell(index, k));
  o.colour = colour;
  o.bound = bound;
  return o;
}

// Compares one colour's part of a slot with the oracle; returns false on a
// difference (reported once per kind of field).
bool agrees(std::uint32_t index, PatternSlot slot, int colour, bool bound, int& failures) {
  const Oracle o = oracle_of(index, colour, bound);
  // Sides are 0 for X and 1 for O, so colour 1 or 2 maps to a side by subtracting 1.
  const int side = colour - 1;
  const int code = o.code();
  const PatternInfo info = slot_pattern_info(slot, side);
  bool ok = slot_line_code(slot, side) == code && pattern_key_cells(info) == o.key_cells(code) &&
            pattern_threat_kind(info) == threat_kind_of(code);
  // The score is compared only when the centre holds this colour's stone, the only case in which
  // the oracle scores.
  if (ok && window_cell(index, C) == static_cast<std::uint32_t>(colour))
    ok = static_cast<int>(slot_score(slot, side)) == o.score();
  if (!ok && ++failures <= 20)
    ADD_FAILURE() << "window " << std::hex << index << std::dec << " colour " << colour << (bound ? " bound" : " free")
                  << ": table code " << int{slot_line_code(slot, side)} << " keys " << std::hex
                  << pattern_key_cells(info) << " score " << std::dec << slot_score(slot, side) << "; oracle code "
                  << code << " keys " << std::hex << o.key_cells(code) << " score " << std::dec
                  << (window_cell(index, C) == static_cast<std::uint32_t>(colour) ? o.score() : -1);
  return ok;
}

TEST_F(PatternTablesTest, MatchesAnIndependentClassifier) {
  int failures = 0;
  const PatternSlot* a = line_pattern_table(TABLE_PAIR_A);
  const PatternSlot* b = line_pattern_table(TABLE_PAIR_B);
  if constexpr (!RENJU_BUILD) {
    // Freestyle reads every SAMPLE_SCALE-th window of the whole table, with both colours free.
    for (std::uint32_t i = 0; i < LINE_TABLE_ENTRIES; i += SAMPLE_SCALE) {
      agrees(i, a[i], 1, false, failures);
      agrees(i, a[i], 2, false, failures);
    }
  } else {
    // Pair A binds O, pair B binds X; every window is read in both.
    std::mt19937_64 random(77);
    const int samples = 1'000'000 / SAMPLE_SCALE;
    for (int n = 0; n < samples; ++n) {
      // Renju reads random windows, a third of them with a stone centre. Pair A is read for every
      // sample with O bound, and pair B for every fourth sample with X bound.
      const std::uint32_t i = random_window(random, n % 3 == 0);
      agrees(i, a[i], 1, false, failures);
      agrees(i, a[i], 2, true, failures);
      if (n % 4 == 0) {
        agrees(i, b[i], 1, true, failures);
        agrees(i, b[i], 2, false, failures);
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace varnix
