// The searches that end the tree. After a move whose remaining depth is 0 or
// less, the position is not searched by another alpha-beta node but by
//  - a leaf search, which plays no move: a proven score when the threat
//    verdict decides the game, otherwise a stand-pat value (the static
//    evaluation, or a better bound from the hash table); or
//  - a defence search, when the move just made is itself a threat that must
//    be answered (needs_defence_search): it tries the threat replies of the
//    side to move, each followed again by a leaf or a defence search, so that
//    forcing sequences are played out to their end.
//
// Each comes in a zero-window form and a principal-variation form (which
// keeps the frame's line and raises the worker's sel_depth), written once as
// a template over the node kind. Like the alpha-beta nodes they probe the
// hash table before applying the pending move that led to them. They do not
// read stop_flag; the calling node does after they return.
#pragma once

#include "engine/board/board.h"
#include "engine/search/search.h"

namespace varnix {

template <NodeKind Kind>
int quiesce_leaf_node(Board& board, SearchFrame* frame, int beta, int depth);
template <NodeKind Kind>
int quiesce_defence_node(Board& board, SearchFrame* frame, int alpha, int beta, int depth);

// The zero-window leaf stands for the window (beta - 1, beta); the PV leaf
// compares with beta alone. The zero-window defence search is called with
// alpha = beta - 1.
inline int quiesce_leaf(Board& board, SearchFrame* frame, int beta, int depth) {
  return quiesce_leaf_node<NODE_ZERO_WINDOW>(board, frame, beta, depth);
}
inline int quiesce_leaf_pv(Board& board, SearchFrame* frame, int beta, int depth) {
  return quiesce_leaf_node<NODE_PV>(board, frame, beta, depth);
}
inline int quiesce_defence(Board& board, SearchFrame* frame, int alpha, int beta, int depth) {
  return quiesce_defence_node<NODE_ZERO_WINDOW>(board, frame, alpha, beta, depth);
}
inline int quiesce_defence_pv(Board& board, SearchFrame* frame, int alpha, int beta, int depth) {
  return quiesce_defence_node<NODE_PV>(board, frame, alpha, beta, depth);
}

// Whether `move` of the side to move, not yet made, is a threat that the
// opponent must answer, so that the child gets a defence search rather than
// a leaf search. Read from the position before the move.
bool needs_defence_search(const Board& board, MoveCode move);

}  // namespace varnix
