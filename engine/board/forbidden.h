// Renju forbidden points: what one line's pattern cannot tell about the
// colour bound by the rule. The pattern tables already give that colour its
// overlines, four-fours and straight fours; here a three is tested for being
// real (its straight-four point must itself be legal, a recursive question),
// the bound colour's double threes, four-threes and double fours are resolved
// from that, and the free colour's fours on the bound colour's forbidden
// points are found.
//
// The recursive test plays temporary stones: a cell entry and the stone's
// bits in the cell's four line words, nothing else. Shapes under them are
// looked up from the line words directly, and every call leaves the Board as
// it found it. A Board must therefore not be read by another thread while a
// call runs on it.
//
// Depth: each level of the recursion holds one more temporary stone, and a
// level recurses only through a cell that is empty at that moment, so the
// depth never exceeds the board's empty cells (400) and a level's frame is a
// few dozen bytes. No cut-off is made: any cut-off would have to guess a
// verdict, while the natural bound already keeps the stack small. On positions
// from play the recursion ends after a few levels.
//
// Twins: `Side` is the colour whose stones and shapes are examined (SIDE_X or
// SIDE_O); the predicates take the attacking, free colour, after which they
// are named. The freestyle build declares these names so that callers can use
// them under `if constexpr (RENJU_BUILD)`, but defines none of them.
#pragma once

#include <array>
#include <cstdint>

#include "engine/board/board.h"
#include "engine/board/pattern_tables.h"

namespace varnix {

// ---------------------------------------------------------------------------
// Three templates on the seven-cell word: the cells at offsets -3 .. +3 from
// the cell under test, 2 bits each, offset -3 in bits 0-1 (the window index
// shifted right by two cells). Template t matches when (word & MASKS[t]) ==
// PATTERNS[side][t]; the lowest matching t wins, and none matching is the
// solid three with the cell in its middle.

inline constexpr int THREE_TEMPLATE_COUNT = 8;
inline constexpr int THREE_TEMPLATE_NONE = 8;

alignas(16) inline constexpr std::uint16_t THREE_FOUR_MASKS[THREE_TEMPLATE_COUNT] = {
    0xff, 0xff, 0x3ff, 0x3fc, 0xff0, 0x3ff0, 0x3fc0, 0x3fc0};
alignas(16) inline constexpr std::uint16_t THREE_FOUR_PATTERNS[2][THREE_TEMPLATE_COUNT] = {
    {0x5, 0x11, 0x14, 0x104, 0x410, 0x500, 0x1100, 0x1400},
    {0xa, 0x22, 0x28, 0x208, 0x820, 0xa00, 0x2200, 0x2800}};

// The straight-four points of each template (and of the solid three around
// the cell), as offsets along the line, in the order they are tried.
struct FourPoints {
  int count;
  int offsets[2];
};
inline constexpr FourPoints THREE_FOUR_POINTS[THREE_TEMPLATE_COUNT + 1] = {
    {1, {-1, 0}}, {1, {-2, 0}}, {2, {-3, 1}}, {1, {-1, 0}}, {1, {1, 0}},
    {2, {-1, 3}}, {1, {2, 0}},  {1, {1, 0}},  {2, {-2, 2}}};

// The bound colour's table types 6, 7 and 8 (rows) re-typed by the number of
// real threes 0, 1, 2 (columns).
inline constexpr std::int32_t THREE_RESOLUTION[3][3] = {{0, 2, 1}, {5, 7, 1}, {8, 8, 1}};

// The seven-cell word of a cell, from its table index.
constexpr std::uint32_t seven_cell_word(std::uint32_t window_index) { return (window_index >> 4) & 0x3FFF; }

// The template that a seven-cell word matches for a side, or
// THREE_TEMPLATE_NONE.
int three_four_template(std::uint32_t word, int side);

// ---------------------------------------------------------------------------
// Real threes and the bound colour's cell types.

// Whether a stone of `Side` on `cell` turns the three along `direction` into a
// straight four on a point that `Side` may legally play. A point where `Side`
// makes exactly five is always legal, also when it completes an overline or
// further fours in other lines.
template <int Side>
bool is_four_point(Board& board, std::uint32_t cell, int direction);

// Real threes that a stone of `Side` on the empty cell would make: 0, 1, or 2
// for two or more.
template <int Side>
int count_real_threes(Board& board, std::uint32_t cell);

// The resolution of the bound colour's table type 6, 7 or 8 at an empty cell.
template <int Side>
int resolve_bound_cell_type(Board& board, std::uint32_t cell, int table_type);

// Both colours' CellTypes of an empty cell while `Side` is bound by the rule,
// X's in bits 0-7 and O's in bits 8-15: the bound colour's resolved, the free
// colour's straight from CELL_TYPE_TABLE. Reads the stored pattern slots.
template <int Side>
inline std::uint16_t cell_type_restricted(Board& board, std::uint32_t cell) {
  const PatternSlot* slots = board.pattern_slots[cell];
  int own = CELL_TYPE_TABLE[cell_type_index(slot_line_code(slots[0], Side), slot_line_code(slots[1], Side),
                                            slot_line_code(slots[2], Side), slot_line_code(slots[3], Side))];
  const int other =
      CELL_TYPE_TABLE[cell_type_index(slot_line_code(slots[0], 1 - Side), slot_line_code(slots[1], 1 - Side),
                                      slot_line_code(slots[2], 1 - Side), slot_line_code(slots[3], 1 - Side))];
  if (own >= CELL_TYPE_DOUBLE_THREE && own <= CELL_TYPE_OPEN_FOUR)
    own = resolve_bound_cell_type<Side>(board, cell, own);
  return static_cast<std::uint16_t>(Side == SIDE_X ? own | other << 8 : other | own << 8);
}

// ---------------------------------------------------------------------------
// Fours of the free colour `Attacker` on points forbidden for the bound one,
// from the current PlyState's counts, flags and the bound colour's list.

// A stone of `Attacker` on a forbidden point of the other colour would make a
// four (the defender could never take that point).
template <int Attacker>
bool four_on_forbidden_cell(const Board& board);

// One entry of the bound colour's list: forbidden for it, a four of
// `Attacker` in some direction, and the bound colour itself shows no open
// three, four or five point in that direction.
template <int Attacker>
bool strict_forbidden_test(const Board& board, LineThreat entry);

template <int Attacker>
bool four_on_forbidden_cell_strict(const Board& board);

// ---------------------------------------------------------------------------
// The colour twins by name.

inline bool is_four_point_x(Board& board, std::uint32_t cell, int direction) {
  return is_four_point<SIDE_X>(board, cell, direction);
}
inline bool is_four_point_o(Board& board, std::uint32_t cell, int direction) {
  return is_four_point<SIDE_O>(board, cell, direction);
}
inline int count_real_threes_x(Board& board, std::uint32_t cell) { return count_real_threes<SIDE_X>(board, cell); }
inline int count_real_threes_o(Board& board, std::uint32_t cell) { return count_real_threes<SIDE_O>(board, cell); }
inline std::uint16_t cell_type_x_restricted(Board& board, std::uint32_t cell) {
  return cell_type_restricted<SIDE_X>(board, cell);
}
inline std::uint16_t cell_type_o_restricted(Board& board, std::uint32_t cell) {
  return cell_type_restricted<SIDE_O>(board, cell);
}
inline bool x_four_on_forbidden_cell(const Board& board) { return four_on_forbidden_cell<SIDE_X>(board); }
inline bool o_four_on_forbidden_cell(const Board& board) { return four_on_forbidden_cell<SIDE_O>(board); }
inline bool x_four_on_forbidden_cell_strict(const Board& board) {
  return four_on_forbidden_cell_strict<SIDE_X>(board);
}
inline bool o_four_on_forbidden_cell_strict(const Board& board) {
  return four_on_forbidden_cell_strict<SIDE_O>(board);
}
inline bool strict_forbidden_test_x(const Board& board, LineThreat entry) {
  return strict_forbidden_test<SIDE_X>(board, entry);
}
inline bool strict_forbidden_test_o(const Board& board, LineThreat entry) {
  return strict_forbidden_test<SIDE_O>(board, entry);
}

}  // namespace varnix
