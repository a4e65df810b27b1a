// Line patterns: every shape question the engine asks about one line through
// one cell is answered by a table look-up indexed by the window of cells
// around it, never by analysis during play.
//
// The tables are generated once at start-up by init_pattern_tables, in a few
// tens of milliseconds on several threads: they are pure functions of the
// window, so nothing is carried on disk and the engine binary stays small.
//
// The renju build keeps two sets, one per colour that the rule may bind, and
// the pointers to the set in force are process-wide: every Board follows the
// last selection, which is made on the main thread while no search runs. The
// two renju change-mask tables would be identical, so one copy serves both.
//
// A change mask holds exactly the cells whose clipped code (codes below 3
// count as one) can change, so slots that are not refreshed may keep stale
// codes 0 to 2, key cells and score bytes; every reader must live with that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/board/build_params.h"

namespace varnix {

// ---------------------------------------------------------------------------
// Line words and windows.
//
// A line word holds one line, 2 bits per cell (LINE_CELL_* values), with
// LINE_WALL_CELLS wall cells before position 0 and after the last position.
// Line position p sits at bits 2(p + W) and 2(p + W) + 1.

inline constexpr std::uint32_t LINE_CELL_EMPTY = 0;
inline constexpr std::uint32_t LINE_CELL_X = 1;
inline constexpr std::uint32_t LINE_CELL_O = 2;
inline constexpr std::uint32_t LINE_CELL_WALL = 3;

inline constexpr int LINE_MAX_CELLS = 20;
inline constexpr int LINE_INDEX_BITS = 2 * LINE_WINDOW_CELLS;  // 22 renju, 18 freestyle
inline constexpr std::uint32_t LINE_INDEX_MASK = (1u << LINE_INDEX_BITS) - 1;
inline constexpr std::size_t LINE_TABLE_ENTRIES = std::size_t{1} << LINE_INDEX_BITS;
inline constexpr int LINE_WINDOW_CENTRE = LINE_WALL_CELLS;  // window cell k is line position p - W + k

// The table index of the window centred on line position p.
constexpr std::uint32_t line_window_index(std::uint64_t line_word, int position) {
  return static_cast<std::uint32_t>(line_word >> (2 * position)) & LINE_INDEX_MASK;
}

// The value of window cell k (0 .. LINE_WINDOW_CELLS - 1) of an index.
constexpr std::uint32_t window_cell(std::uint32_t index, int k) { return (index >> (2 * k)) & 3; }

// Per line position: the words that clear the position's cell, or put an X,
// an O or a wall there (OR the stone word in, AND the clear word in).
struct LineCellMask {
  std::uint64_t clear;
  std::uint64_t x;
  std::uint64_t o;
  std::uint64_t wall;
};

constexpr std::array<LineCellMask, LINE_MAX_CELLS> make_line_cell_masks() {
  constexpr int word_cells = LINE_MAX_CELLS + 2 * LINE_WALL_CELLS;
  constexpr std::uint64_t all_cells = (std::uint64_t{1} << (2 * word_cells)) - 1;
  std::array<LineCellMask, LINE_MAX_CELLS> masks{};
  for (int p = 0; p < LINE_MAX_CELLS; ++p) {
    const int shift = 2 * (p + LINE_WALL_CELLS);
    masks[p].x = std::uint64_t{1} << shift;
    masks[p].o = std::uint64_t{2} << shift;
    masks[p].wall = std::uint64_t{3} << shift;
    masks[p].clear = all_cells & ~masks[p].wall;
  }
  return masks;
}

inline constexpr std::array<LineCellMask, LINE_MAX_CELLS> LINE_CELL_MASKS = make_line_cell_masks();

// ---------------------------------------------------------------------------
// Codes, kinds and cell types.

enum LineCode : std::uint8_t {
  LINE_OCCUPIED = 0,
  LINE_NONE = 1,
  LINE_TWO = 2,
  LINE_THREE = 3,
  LINE_DOUBLE_THREE = 4,
  LINE_OVERLINE = 6,
  LINE_FOUR_FOUR = 7,
  LINE_SPLIT_THREE = 8,
  LINE_OPEN_THREE = 9,
  LINE_FOUR = 10,
  LINE_FOUR_THREE = 11,
  LINE_OPEN_FOUR = 12,
  LINE_FIVE_POINT = 13,
  LINE_FIVE = 14,
};
inline constexpr int LINE_CODE_COUNT = 15;

// Codes above this one at an empty cell put the cell into a ThreatList.
inline constexpr int LINE_CODE_THREAT_ABOVE = 5;

enum ThreatKind : std::uint8_t {
  THREAT_SETTLED = 0,     // a five on the board, or an overline point
  THREAT_FIVE_POINT = 1,
  THREAT_FOUR = 2,        // four-four, four, four-three, open four
  THREAT_THREE = 3,       // closed, double, split and open threes
  THREAT_TWO = 4,
  THREAT_NOTHING = 5,     // occupied or nothing
};

constexpr ThreatKind threat_kind_of(int code) {
  switch (code) {
    case LINE_FIVE: case LINE_OVERLINE: return THREAT_SETTLED;
    case LINE_FIVE_POINT: return THREAT_FIVE_POINT;
    case LINE_FOUR_FOUR: case LINE_FOUR: case LINE_FOUR_THREE: case LINE_OPEN_FOUR: return THREAT_FOUR;
    case LINE_THREE: case LINE_DOUBLE_THREE: case LINE_SPLIT_THREE: case LINE_OPEN_THREE: return THREAT_THREE;
    case LINE_TWO: return THREAT_TWO;
    default: return THREAT_NOTHING;
  }
}

enum CellType : std::uint8_t {
  CELL_TYPE_NONE = 0,
  CELL_TYPE_FORBIDDEN = 1,
  CELL_TYPE_THREES = 2,         // several threes that are not a double open three
  CELL_TYPE_OPEN_THREE = 3,
  CELL_TYPE_FOUR = 4,
  CELL_TYPE_FOUR_SUPPORTED = 5,
  CELL_TYPE_DOUBLE_THREE = 6,
  CELL_TYPE_FOUR_THREE = 7,
  CELL_TYPE_OPEN_FOUR = 8,      // also two or more fours
  CELL_TYPE_FIVE_POINT = 9,
  CELL_TYPE_FIVE = 10,
};
inline constexpr int CELL_TYPE_COUNT = 11;

// ---------------------------------------------------------------------------
// Pattern slots.
//
// A PatternSlot holds both colours' view of one cell in one direction. Side 0
// is X, side 1 is O:
//   bits 0-7 / 8-15    LineCode of X / O
//   bits 16-23 / 24-31 score byte of X / O (meaningful only at the cell of
//                      the colour's own stone, read right after placing it)
//   bits 32-47 / 48-63 PatternInfo of X / O
// A PatternInfo holds the key cells in bits 0-10 (bit j: line position
// p + j - 5, in both builds) and the ThreatKind in bits 11-13.

using PatternSlot = std::uint64_t;
using PatternInfo = std::uint16_t;
using ChangeMask = std::uint16_t;  // bit k: window cell k needs a fresh look-up

inline constexpr PatternSlot PATTERN_SLOT_INITIAL = 0x0101;  // LINE_NONE for both, nothing else
inline constexpr int KEY_CELL_OFFSET = 5;                     // bit j of the key cells is offset j - 5
inline constexpr PatternInfo KEY_CELLS_MASK = 0x7FF;

constexpr LineCode slot_line_code(PatternSlot slot, int side) {
  return static_cast<LineCode>((slot >> (8 * side)) & 0xFF);
}
constexpr std::uint32_t slot_score(PatternSlot slot, int side) {
  return static_cast<std::uint32_t>(slot >> (16 + 8 * side)) & 0xFF;
}
constexpr PatternInfo slot_pattern_info(PatternSlot slot, int side) {
  return static_cast<PatternInfo>(slot >> (32 + 16 * side));
}
constexpr std::uint32_t pattern_key_cells(PatternInfo info) { return info & KEY_CELLS_MASK; }
constexpr ThreatKind pattern_threat_kind(PatternInfo info) {
  return static_cast<ThreatKind>((info >> 11) & 7);
}
constexpr PatternInfo make_pattern_info(std::uint32_t key_cells, int code) {
  return static_cast<PatternInfo>((key_cells & KEY_CELLS_MASK) | std::uint32_t{threat_kind_of(code)} << 11);
}

// One side's part of a slot, and the slot built from both sides.
struct SidePattern {
  LineCode code;
  std::uint8_t score;
  PatternInfo info;
};

constexpr PatternSlot make_pattern_slot(SidePattern x, SidePattern o) {
  return PatternSlot{x.code} | PatternSlot{o.code} << 8 | PatternSlot{x.score} << 16 |
         PatternSlot{o.score} << 24 | PatternSlot{x.info} << 32 | PatternSlot{o.info} << 48;
}

// The colour exchange: X stones become O stones and back, walls stay.
constexpr std::uint32_t exchange_window_colours(std::uint32_t index) {
  return ((index & 0x55555555u) << 1) | ((index >> 1) & 0x55555555u);
}
constexpr PatternSlot exchange_slot_colours(PatternSlot slot) {
  return (slot & 0x00FF00FFull) << 8 | (slot >> 8 & 0x00FF00FFull) |
         (slot & 0x0000FFFF00000000ull) << 16 | (slot >> 16 & 0x0000FFFF00000000ull);
}

// ---------------------------------------------------------------------------
// Table sets and the set in force.
//
// Pair A binds O by the renju rule, pair B binds X; B[i] is A at the
// colour-exchanged index with the slot's colours exchanged. The freestyle
// build has one set, in which both colours are free, and either pair names it.

enum TablePair : int { TABLE_PAIR_A = 0, TABLE_PAIR_B = 1 };

extern const PatternSlot* current_line_pattern_table;
extern const ChangeMask* current_line_change_mask_table;

// Makes the pair current for every Board (select_table_pair of the board
// model calls it). Needs init_pattern_tables first.
void make_table_pair_current(TablePair pair);
TablePair current_table_pair();

const PatternSlot* line_pattern_table(TablePair pair);
const ChangeMask* line_change_mask_table(TablePair pair);

// Generates every pattern and change-mask table, fills CELL_TYPE_TABLE and
// makes the pair that binds X current (renju). Idempotent and thread-safe;
// the engine's main function and every test that makes a Board call it first.
void init_pattern_tables();

// ---------------------------------------------------------------------------
// Cell types: the four direction codes of one colour at one cell folded into
// one CellType byte.

inline constexpr std::size_t CELL_TYPE_TABLE_SIZE = 65536;
extern std::array<std::uint8_t, CELL_TYPE_TABLE_SIZE> CELL_TYPE_TABLE;

constexpr std::uint32_t cell_type_index(std::uint32_t code0, std::uint32_t code1, std::uint32_t code2,
                                        std::uint32_t code3) {
  return code0 | code1 << 4 | code2 << 8 | code3 << 12;
}

// The CellType of four direction codes (each 0..14), by the folding rule.
CellType cell_type_of_codes(std::uint32_t code0, std::uint32_t code1, std::uint32_t code2,
                            std::uint32_t code3);

// Fills CELL_TYPE_TABLE (entries with a code of 15 stay 0).
void build_cell_type_table();

}  // namespace varnix
