// Move generators: candidate moves for the side to move read off the current
// PlyState (type counts, strong-cell flags, both ThreatLists, candidate
// bitmap), without search.
//
// Two kinds. Replies answer the most urgent threat on the board: a fixed
// ladder of threat levels, and the first level that writes a move decides the
// list. Attacks are the mover's own forcing moves. In the renju build the
// members differ by which colour the rule binds: a bound mover never gets its
// own forbidden points, and a free mover against a bound opponent also gets
// the moves that exploit the opponent's forbidden points. The freestyle build
// binds no colour and has one reply and one attack generator per side.
//
// Order is behaviour: entries come in list order, each directly followed by
// its window cells, candidate cells row by row, and nothing is sorted. The
// search's best-first pick keeps the first of equal scores, so a change of
// order changes the moves it plays. A list may name a cell more than once;
// callers skip repeated cells.
//
// Room: a list has no useful fixed bound (windows, walks and shape cells
// multiply the entries of threat-rich positions, and a bound that holds for
// every position runs to hundreds of thousands of entries), so every writer
// takes the end of the caller's buffer and stops there, dropping the tail.
// MOVE_LIST_CAPACITY is the buffer to give them: random games, dense random
// boards and boards grown to maximise the lists stay near 420 entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/board/board.h"
#include "engine/board/move_code.h"

namespace varnix {

// A generated move and the score that move ordering gives it. Bits 0-11 of
// `move` are the cell and the mover's colour; bits 12-30 carry the fields of
// the LineThreat it came from, or for a cell found by a walk its direction in
// bits 12-13, and are 0 for a plain cell; bit 31 marks a reply that makes or
// blocks a five. The generators never write `score`.
struct ScoredMove {
  std::uint32_t move;
  std::int32_t score;
};
static_assert(sizeof(ScoredMove) == 8);

inline constexpr std::uint32_t MOVE_FIVE_REPLY = 1u << 31;
inline constexpr std::uint32_t MOVE_DIRECTION_SHIFT = 12;

inline constexpr std::size_t MOVE_LIST_CAPACITY = 1024;
using MoveBuffer = std::array<ScoredMove, MOVE_LIST_CAPACITY>;

// Window cells of one LineThreat: one per key-cell bit.
inline constexpr std::size_t THREAT_WINDOW_CELLS = 11;

// Which colour the renju rule binds, seen from the mover. The freestyle build
// binds none; its generators are the BINDS_NEITHER members, and there the
// other two bindings give the same lists.
enum RuleBinding : int { BINDS_NEITHER = 0, BINDS_MOVER = 1, BINDS_OPPONENT = 2 };

// ---------------------------------------------------------------------------
// Window expansion.

// One move per key-cell bit of `word`, lowest first: the word with its cell
// replaced by the key cell (offset bit - 5 along its direction) and every
// other bit kept. Writes nothing at `limit`; returns the end.
ScoredMove* expand_threat_window(LineThreat word, ScoredMove* out, ScoredMove* limit);

// The same words into a plain array, which always has room for them.
std::uint32_t* expand_threat_window_compact(LineThreat word, std::array<std::uint32_t, THREAT_WINDOW_CELLS>& out);

// ---------------------------------------------------------------------------
// Generators. `Side` is the mover (SIDE_X or SIDE_O). Each writes from `out`
// up to at most `limit` and returns the end of what it wrote.

template <int Side, RuleBinding Binding>
ScoredMove* generate_replies(const Board& board, ScoredMove* out, ScoredMove* limit);

template <int Side, RuleBinding Binding>
ScoredMove* generate_attacks(const Board& board, ScoredMove* out, ScoredMove* limit);

// The member for the Board's side to move and bound colour.
ScoredMove* generate_replies(const Board& board, ScoredMove* out, ScoredMove* limit);
ScoredMove* generate_attacks(const Board& board, ScoredMove* out, ScoredMove* limit);

// Renju, a free mover against a bound `Side`: the mover's answers to the
// threes of `Side` through the entry's cell, that is the four points of each
// such three passed to add_cross_threat_cells.
template <int Side>
ScoredMove* add_shape_cells(const Board& board, LineThreat entry, ScoredMove* out, ScoredMove* limit);

// Renju: when `Side` has a three along `direction` at `cell`, the key cells of
// the fours of `Side` crossing it there (and, on a point forbidden for
// `Side`, of the threes crossing it), in the other colour.
template <int Side>
ScoredMove* add_cross_threat_cells(const Board& board, std::uint32_t cell, int direction, ScoredMove* out,
                                   ScoredMove* limit);

// ---------------------------------------------------------------------------
// The members by name.

inline ScoredMove* generate_replies_restricted_x(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_replies<SIDE_X, BINDS_MOVER>(b, out, limit);
}
inline ScoredMove* generate_replies_free_x(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_replies<SIDE_X, BINDS_OPPONENT>(b, out, limit);
}
inline ScoredMove* generate_replies_free_o(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_replies<SIDE_O, BINDS_OPPONENT>(b, out, limit);
}
inline ScoredMove* generate_replies_restricted_o(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_replies<SIDE_O, BINDS_MOVER>(b, out, limit);
}
inline ScoredMove* generate_attacks_restricted_x(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_attacks<SIDE_X, BINDS_MOVER>(b, out, limit);
}
inline ScoredMove* generate_attacks_free_x(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_attacks<SIDE_X, BINDS_OPPONENT>(b, out, limit);
}
inline ScoredMove* generate_attacks_free_o(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_attacks<SIDE_O, BINDS_OPPONENT>(b, out, limit);
}
inline ScoredMove* generate_attacks_restricted_o(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_attacks<SIDE_O, BINDS_MOVER>(b, out, limit);
}

// Freestyle.
inline ScoredMove* generate_replies_x(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_replies<SIDE_X, BINDS_NEITHER>(b, out, limit);
}
inline ScoredMove* generate_replies_o(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_replies<SIDE_O, BINDS_NEITHER>(b, out, limit);
}
inline ScoredMove* generate_attacks_x(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_attacks<SIDE_X, BINDS_NEITHER>(b, out, limit);
}
inline ScoredMove* generate_attacks_o(const Board& b, ScoredMove* out, ScoredMove* limit) {
  return generate_attacks<SIDE_O, BINDS_NEITHER>(b, out, limit);
}

inline ScoredMove* add_shape_cells_x(const Board& b, LineThreat entry, ScoredMove* out, ScoredMove* limit) {
  return add_shape_cells<SIDE_X>(b, entry, out, limit);
}
inline ScoredMove* add_shape_cells_o(const Board& b, LineThreat entry, ScoredMove* out, ScoredMove* limit) {
  return add_shape_cells<SIDE_O>(b, entry, out, limit);
}
inline ScoredMove* add_cross_threat_cells_x(const Board& b, std::uint32_t cell, int direction, ScoredMove* out,
                                            ScoredMove* limit) {
  return add_cross_threat_cells<SIDE_X>(b, cell, direction, out, limit);
}
inline ScoredMove* add_cross_threat_cells_o(const Board& b, std::uint32_t cell, int direction, ScoredMove* out,
                                            ScoredMove* limit) {
  return add_cross_threat_cells<SIDE_O>(b, cell, direction, out, limit);
}

}  // namespace varnix
