// Stone placement: making and taking back moves with every derived value of
// the Board kept exact and incremental (line words, pattern slots, cell
// types and their counts, both threat lists, positional score, strong-cell
// flags, candidates, position key).
//
// A placement refreshes only the slots that the change masks name and
// re-types only those cells (plus, in the renju build, the bound colour's
// cells whose resolution may depend on stones far away). A take-back
// recomputes nothing: it pops the PlyState, reloads the same slots from the
// line words and restores the saved cell types.
//
// Threat-list order is part of the behaviour: entries are appended and
// swap-removed in a fixed order, and the move generators and verdicts read
// the lists front to back, so the same moves always give the same lists.
//
// Pending moves: the search pushes a move that only changes the key, so a
// child that ends at its hash probe never touches the board; the child
// completes it with apply_deferred_move once it goes past the probe, and
// unmake_move pops it either way.
//
// Blocked cells: a block changes the line words of four lines at once, so
// make_move reloads every slot and rebuilds the types, counts, lists and
// flags from scratch after one (a stale list entry could otherwise come to
// sit on an occupied cell). Taking a block back does the same for the
// position below it. Neither happens during a search.
#pragma once

#include <cstdint>

#include "engine/board/board.h"

namespace varnix {

using CellTypePairs = std::array<std::uint16_t, CELL_TYPE_CELLS>;

// One stone of `Side` (SIDE_X or SIDE_O) at line position `position`: the
// line word, the position's slot, and the slots that the change mask names,
// with both colours' lists kept in step. `undo_mask` receives the mask; the
// refreshed cells are written from `changed` on, and the end is returned.
// New entries carry their cell's type from `cell_types` as it stands, so the
// placement need restamp a list only when one of its cells changes type.
template <int Side>
std::uint32_t* line_place(LineRecord& line, std::uint32_t position, ThreatList& x_list, ThreatList& o_list,
                          std::uint16_t& undo_mask, std::uint32_t* changed, const CellTypePairs& cell_types);

// The stone-placing step of make_move and apply_deferred_move, on the
// already pushed current PlyState.
template <int Side>
void place_stone(Board& board, MoveCode move);

inline void place_x(Board& board, MoveCode move) { place_stone<SIDE_X>(board, move); }
inline void place_o(Board& board, MoveCode move) { place_stone<SIDE_O>(board, move); }
inline std::uint32_t* line_place_x(LineRecord& line, std::uint32_t position, ThreatList& x_list,
                                   ThreatList& o_list, std::uint16_t& undo_mask, std::uint32_t* changed,
                                   const CellTypePairs& cell_types) {
  return line_place<SIDE_X>(line, position, x_list, o_list, undo_mask, changed, cell_types);
}
inline std::uint32_t* line_place_o(LineRecord& line, std::uint32_t position, ThreatList& x_list,
                                   ThreatList& o_list, std::uint16_t& undo_mask, std::uint32_t* changed,
                                   const CellTypePairs& cell_types) {
  return line_place<SIDE_O>(line, position, x_list, o_list, undo_mask, changed, cell_types);
}

// Makes a move of COLOUR_X, COLOUR_O or CELL_BLOCKED on an empty board cell.
void make_move(Board& board, MoveCode move);

// Pushes a pending move: a PlyState with only its key and the move written.
// Counts a node and flips the side to move, as make_move would.
void make_deferred_move(Board& board, MoveCode move);

// Completes the current PlyState's pending move, if it has one.
void apply_deferred_move(Board& board);

// Takes back the last move made (pending or applied); only the move's cell is
// read, and it must be that move's cell.
void unmake_move(Board& board, MoveCode move);

// Renju: brings every cell type of the colour bound by the rule up to date
// with the position. A placement re-types that colour's double threes only
// after a stone of the free colour (inside a search the lag lasts over a null
// move at most), but a bound stone can make or unmake a far double three
// through a chain of four points. A board whose types are shown or searched
// from calls this after placing a bound stone. The changes are recorded in
// the current PlyState, so taking its move back restores the types below.
// Does nothing in the freestyle build or on a pending move.
void retype_bound_colour(Board& board);

// Loads `source`'s position into `destination`, which has the same size, by
// replaying its moves; the positional score starts from 0 there, and the key
// takes the side to move in. The bound colour's types come out up to date.
void copy_board(Board& destination, const Board& source, SearchThread* worker);

// Replays the board with X and O exchanged and the other side to move. The
// rule ends up bound to X (as after reset_board), its types up to date.
void swap_stone_colours(Board& board);

// Rebuilds the current PlyState's type counts, threat lists and strong-cell
// flags and every cell type from the pattern slots as they stand; the lists
// come out in cell-index order, directions 0 to 3.
void rebuild_cell_state(Board& board);

inline std::uint64_t position_key(const Board& board) { return board.current_ply->key; }

}  // namespace varnix
