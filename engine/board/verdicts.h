// Threat verdicts: a small solver of forced lines for the side to move, read
// off the CellType counts, strong-cell flags and both ThreatLists of the top
// PlyState, which tries the forced replies on the Board itself where the
// counts alone cannot decide.
//
// A verdict is 0 when undecided; otherwise its sign says who wins (positive:
// the side to move) and |v| - 1 is the number of plies, from the position
// judged, until a five stands on the board along the forced line: 1 a five of
// the mover stands, 2 the mover completes one now, -3 the opponent completes
// one with its next move. Tries add one per ply.
//
// Tries place real stones with make_move and take them back with
// unmake_move, so the Board comes back as it was except for node_count.
//
// Depth: every level of the recursion puts one more stone on an empty cell,
// so it is never deeper than the empty cells of the position (400 at most).
// The PlyState stack can still run out before that when the search has
// pushed null moves on a nearly full board, so a try is made only while the
// stack has room for one more entry; a try that cannot be made counts as
// undecided, which every rung reads as "no proof". A level's frame is about
// 130 bytes in a release build (the four-three rung's 11-cell window buffer is
// its largest local), so even 400 levels, with the forbidden-point recursion
// of the deepest placement on top, stay within a few hundred kilobytes.
//
// Twins: `Side` is the side to move (SIDE_X or SIDE_O); the other colour's
// verdict is the same template.
#pragma once

#include "engine/board/board.h"

namespace varnix {

template <int Side>
int threat_verdict(Board& board);

inline int threat_verdict_x(Board& board) { return threat_verdict<SIDE_X>(board); }
inline int threat_verdict_o(Board& board) { return threat_verdict<SIDE_O>(board); }

// The verdict for the Board's side to move.
inline int threat_verdict(Board& board) {
  return board.side_to_move != 0 ? threat_verdict_x(board) : threat_verdict_o(board);
}

// Whether the side to move faces a decisive threat that it cannot meet with an
// equal or stronger threat of its own; counts and flags only.
bool static_threat_verdict(const Board& board);

}  // namespace varnix
