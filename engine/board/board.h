// The Board: one position together with everything kept up to date about it
// incrementally (line words, pattern slots, cell types) and a stack of
// PlyStates, each holding what one move changes and must give back when it is
// taken back.
//
// A Board points into itself (line positions hold their cells' slots, cells
// hold their lines), so it is never copied by value: init_board sets one up
// and copy_board replays another's moves into it.
//
// The ThreatLists are sized for the worst case, four entries per colour and
// cell of a 20 x 20 board, rather than for the positions usually met: a push
// copies only the used entries, so the room costs memory and nothing else,
// and a dense position can never run a list into the rest of its PlyState.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/board/build_params.h"
#include "engine/board/lines.h"
#include "engine/board/move_code.h"
#include "engine/board/pattern_tables.h"

namespace varnix {

struct SearchThread;

// Sides index the per-colour arrays: X is 0, O is 1.
inline constexpr int SIDE_X = 0;
inline constexpr int SIDE_O = 1;
constexpr int colour_side(MoveCode colour) { return static_cast<int>((colour >> 11) & 1); }

// ---------------------------------------------------------------------------
// LineThreat: one empty cell, colour and direction whose LineCode for that
// colour is above 5.
//   bits 0-9 cell index, 10-11 colour, 12-13 direction (together the entry's
//   identity); 14-24 key cells (bit 14 + j: offset j - 5); 25-26 ThreatKind;
//   27-30 the colour's CellType at the cell; 31 clear.

using LineThreat = std::uint32_t;

inline constexpr LineThreat THREAT_IDENTITY_MASK = 0x3FFF;
inline constexpr int THREAT_PATTERN_SHIFT = 14;  // where bits 0-12 of a PatternInfo go
inline constexpr LineThreat THREAT_PATTERN_BITS = 0x1FFF;
inline constexpr int THREAT_CELL_TYPE_SHIFT = 27;
inline constexpr LineThreat THREAT_CELL_TYPE_MASK = 0xFu << THREAT_CELL_TYPE_SHIFT;
// Bits 25-30 of a five point: CellType 9 and kind 1.
inline constexpr LineThreat THREAT_FIVE_POINT_BITS = 0x25u << 25;
inline constexpr LineThreat THREAT_KIND_AND_TYPE_MASK = 0x3Fu << 25;

constexpr std::uint32_t threat_cell(LineThreat threat) { return threat & CELL_MASK; }
constexpr MoveCode threat_colour(LineThreat threat) { return threat & COLOUR_MASK; }
constexpr int threat_direction(LineThreat threat) { return static_cast<int>((threat >> 12) & 3); }
constexpr std::uint32_t threat_key_cells(LineThreat threat) { return (threat >> 14) & KEY_CELLS_MASK; }
constexpr ThreatKind threat_kind(LineThreat threat) { return static_cast<ThreatKind>((threat >> 25) & 3); }
constexpr CellType threat_cell_type(LineThreat threat) {
  return static_cast<CellType>((threat >> THREAT_CELL_TYPE_SHIFT) & 0xF);
}
constexpr bool is_five_point_threat(LineThreat threat) {
  return (threat & THREAT_KIND_AND_TYPE_MASK) == THREAT_FIVE_POINT_BITS;
}
// The entry of a line position's word (word_x or word_o) and its PatternInfo.
constexpr LineThreat make_line_threat(std::uint32_t position_word, PatternInfo info) {
  return position_word | (LineThreat{info} & THREAT_PATTERN_BITS) << THREAT_PATTERN_SHIFT;
}

// A colour can hold one entry per empty cell and direction.
inline constexpr std::size_t THREAT_LIST_CAPACITY = DIRECTION_COUNT * MAX_BOARD_CELLS;

// Entries stay in the order appended, except that a removal moves the last
// entry into the removed one's place; readers depend on that order.
struct ThreatList {
  std::uint64_t count;
  std::array<LineThreat, THREAT_LIST_CAPACITY> entries;
};

// Appends an entry. A full list keeps its entries and drops the new one; with
// one entry per cell, colour and direction it cannot fill up.
inline void append_threat(ThreatList& list, LineThreat threat) {
  if (list.count < THREAT_LIST_CAPACITY) list.entries[list.count++] = threat;
}

// Removes the first entry whose identity (bits 0-13) equals `identity`, if
// any, moving the last entry into its place.
inline void remove_threat(ThreatList& list, LineThreat identity) {
  for (std::uint64_t i = 0; i < list.count; ++i) {
    if ((list.entries[i] & THREAT_IDENTITY_MASK) == (identity & THREAT_IDENTITY_MASK)) {
      list.entries[i] = list.entries[--list.count];
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// PlyState

// Candidate bitmap: word x + 3 has bit y + 3 set for a candidate (x, y); the
// 3-cell margin takes the 7 x 7 stencil at any board cell without tests.
inline constexpr int CANDIDATE_WORDS = 26;
inline constexpr int CANDIDATE_MARGIN = 3;

// Cells re-typed by one placement: at most MAX_MASK_BITS refreshed cells per
// line, the placed cell, and (renju) cells of the restricted colour's list,
// each at most once.
inline constexpr int MAX_MASK_BITS = RENJU_BUILD ? 8 : 6;
inline constexpr std::size_t CHANGED_CELLS_CAPACITY =
    RENJU_BUILD ? DIRECTION_COUNT * MAX_MASK_BITS + 1 + MAX_BOARD_CELLS : 32;

// Two moved entries per removal: at most one removal per colour for the
// placed cell and for each refreshed cell of each line.
inline constexpr std::size_t MOVED_ENTRIES_CAPACITY = 2 * 2 * DIRECTION_COUNT * (MAX_MASK_BITS + 1);

struct alignas(64) PlyState {
  // From candidates through undo_masks: copied as one block by a push.
  std::array<std::uint32_t, CANDIDATE_WORDS> candidates;
  std::int16_t type_counts[2][CELL_TYPE_COUNT];  // X then O: cells of each CellType
  std::int32_t positional_score;                 // X's placement scores less O's
  std::uint8_t strong_cells[2];                  // X, O: has a cell of type 4, 5, 7, 8 or 9
  std::uint16_t undo_masks[DIRECTION_COUNT];     // the change masks used by this state's stone
  // Empty cells by table type (Board::table_types), four 16-bit counts from
  // the low end: X's of type 6, X's of 7 or 8, O's of 6, O's of 7 or 8.
  // Packed, so that one addition moves a cell from one pair of types to another.
  std::uint64_t resolvable_counts;
  std::uint64_t key;
  ThreatList threats[2];                         // X's, then O's
  std::array<std::uint32_t, CHANGED_CELLS_CAPACITY> changed_cells;
  std::array<std::uint16_t, CHANGED_CELLS_CAPACITY> old_types;  // their cell_types before
  std::array<std::uint16_t, CHANGED_CELLS_CAPACITY> old_table_types;  // and their table_types
  std::uint64_t changed_count;
  std::int32_t deferred_move;  // a pushed move not yet applied to the board, or 0
  // The entries that this state's stone removed or moved, in order, each
  // with its place before (identity | place << 16), so that a take-back can
  // point the Board's threat_places at the restored lists again.
  std::uint32_t moved_count;
  std::array<std::uint32_t, MOVED_ENTRIES_CAPACITY> moved_entries;
};

// Sets the candidate bits of the stencil around (x, y): every cell within 2,
// and the cells at distance 3 along the four lines.
inline void add_candidate_stencil(std::array<std::uint32_t, CANDIDATE_WORDS>& candidates,
                                  std::uint32_t x, std::uint32_t y) {
  static constexpr std::uint32_t STENCIL[7] = {0x49, 0x3E, 0x3E, 0x77, 0x3E, 0x3E, 0x49};
  for (std::uint32_t k = 0; k < 7; ++k) candidates[x + k] |= STENCIL[k] << y;
}

constexpr bool is_candidate(const std::array<std::uint32_t, CANDIDATE_WORDS>& candidates,
                            std::uint32_t x, std::uint32_t y) {
  return (candidates[x + CANDIDATE_MARGIN] >> (y + CANDIDATE_MARGIN)) & 1;
}

// ---------------------------------------------------------------------------
// Lines

struct LinePosition {
  std::uint32_t word_x;  // cell index | id_x: X's LineThreat identity here
  std::uint32_t word_o;  // cell index | id_o
  PatternSlot* slot;     // the cell's slot for the line's direction
};

struct alignas(64) LineRecord {
  std::uint64_t code;  // the line word
  std::uint32_t length;
  std::uint32_t id_x;  // COLOUR_X | direction << 12
  std::uint32_t id_o;  // COLOUR_O | direction << 12
  std::array<LinePosition, MAX_LINE_CELLS> positions;
};

struct CellLineRefs {
  std::array<LineRecord*, DIRECTION_COUNT> line_refs;  // by direction
  std::array<std::uint64_t, DIRECTION_COUNT> line_positions;
};

// ---------------------------------------------------------------------------
// Board

inline constexpr std::size_t PLY_STACK_SIZE = 403;  // entry 0 is the empty position
inline constexpr std::size_t HISTORY_CAPACITY = 640;
inline constexpr std::size_t CELL_TYPE_CELLS = 640;

struct alignas(64) Board {
  std::uint64_t stone_count;   // history entries: stones and blocked cells
  std::uint64_t setup_stones;  // stones when the position was given
  std::uint64_t block_count;
  std::uint32_t last_best_move;
  std::uint32_t width;
  std::uint32_t height;
  std::uint64_t node_count;  // moves made on this Board, pending ones included
  SearchThread* owner;
  PlyState* current_ply;
  std::uint8_t side_to_move;  // 1: X to move
  std::int32_t gui_mode;
  std::uint32_t restricted_colour;
  std::array<std::uint32_t, CELL_INDEX_RANGE> cell_contents;  // 0, COLOUR_X, COLOUR_O or CELL_BLOCKED
  std::array<PlyState, PLY_STACK_SIZE> ply_stack;
  PatternSlot pattern_slots[CELL_INDEX_RANGE][DIRECTION_COUNT];
  std::array<CellLineRefs, CELL_INDEX_RANGE> cell_lines;
  std::array<std::uint32_t, 32> empty_rows;  // word x: bit y for each empty board cell
  // X's CellType in the low byte, O's in the high byte.
  std::array<std::uint16_t, CELL_TYPE_CELLS> cell_types;
  // The same straight from CELL_TYPE_TABLE, before any renju resolution: the
  // renju build re-types the bound colour's cells of table type 6 to 8 after
  // every stone and finds them by these.
  std::array<std::uint16_t, CELL_TYPE_CELLS> table_types;
  std::array<std::int32_t, HISTORY_CAPACITY> history;  // cell index | colour, in order made
  std::array<LineRecord, LINE_RECORD_COUNT> line_records;
  // Per cell index and per diagonal line: only reset_board's linking uses them.
  std::array<LinePlace, 1024> dir2_cell_refs;
  std::array<LinePlace, 1024> dir3_cell_refs;
  std::uint32_t dir2_line_cells[DIAGONAL_LINES_PER_FAMILY][32];
  std::uint32_t dir3_line_cells[DIAGONAL_LINES_PER_FAMILY][32];
  std::array<std::int32_t, CELL_INDEX_RANGE> weights;
  // By LineThreat identity: where that entry last went in its colour's list.
  // A hint only, checked before use: a take-back pops the lists without
  // touching it.
  std::array<std::uint16_t, THREAT_IDENTITY_MASK + 1> threat_places;
  // Renju: a cell already named by the placement under way carries that
  // placement's stamp.
  std::array<std::uint32_t, CELL_INDEX_RANGE> retype_marks;
  std::uint32_t retype_stamp;
};

constexpr CellType cell_type(const Board& board, std::uint32_t cell, int side) {
  return static_cast<CellType>((board.cell_types[cell] >> (8 * side)) & 0xFF);
}

// Makes `board` an empty board of the size (5 to 20 each way). The caller
// allocates it on a 64-byte boundary.
void init_board(Board& board, std::uint32_t width, std::uint32_t height);
// Empties the board; keeps its size, gui_mode and last_best_move, binds the
// rule to X. Every slot is looked up, on the diagonals too short for a five as
// well, so that those read the same whatever moves are made and taken back.
void reset_board(Board& board);
void build_lines(Board& board);
void compute_cell_weights(Board& board);
// Reloads the slot of every cell and direction on a line of five or more
// cells; types, counts and lists are left alone.
void reload_patterns(Board& board);
// Binds the renju rule to `colour`. In the renju build that also makes the
// colour's table pair current for every Board in the process.
void select_table_pair(Board& board, MoveCode colour);
// Adds the bounding rectangle of the stones, blocked cells and centre cell to
// the current candidates.
void mark_block_area(Board& board);
// Puts a blocked cell on the already pushed current PlyState, with no undo
// masks and no changed cells. Types, counts and lists are not updated.
void place_block(Board& board, MoveCode move);

}  // namespace varnix
