// The alpha-beta search: one node function written once for both node kinds,
// `search_pv` for the root and the principal line (full window) and
// `search_zero_window` for every other node (a window of width one).
//
// A node probes the hash table before it applies the move that led to it
// (the parent pushed it as a pending move), lets the threat verdicts settle
// forced positions at once, prunes and reduces by history and evaluation,
// takes its moves from a MoveSelector and hands depth 0 to the leaf and
// defence searches. Scores are in the side to move's view; a score at least
// SCORE_MATE_BOUND from 0 is a proven win or loss (score.h).
//
// Per-ply state lives in a stack of SearchFrames owned by the caller, with
// zeroed frames before the root so that a node can read f-1 .. f-7 without
// bounds tests; nothing is allocated per node.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/board/board.h"
#include "engine/board/evaluation.h"
#include "engine/board/move_code.h"
#include "engine/board/placement.h"
#include "engine/search/root_moves.h"
#include "engine/search/hash_table.h"
#include "engine/search/score.h"
#include "engine/search/search_threads.h"

namespace varnix {

// Nodes at ply 200 and beyond are evaluated, not searched.
inline constexpr int PLY_LIMIT = 200;
// Room for the longest line and its closing 0.
inline constexpr int PV_CAPACITY = PLY_LIMIT + 1;
// The frames a search stack keeps before its root frame.
inline constexpr int FRAMES_BEFORE_ROOT = 7;

// Moves are words of bits: cell 0-9, colour 10-11; above 1023 a stone, the
// pass MOVE_PASS (1023) and 0 below.
constexpr bool is_stone_move(MoveCode move) { return move > MOVE_PASS; }
constexpr bool same_move(MoveCode a, MoveCode b) { return ((a ^ b) & 0xFFF) == 0; }

// The two kinds of node; the kind also indexes REDUCTION_TABLE.
enum NodeKind : int { NODE_ZERO_WINDOW = 0, NODE_PV = 1 };

// One continuation-history row: entries for a later move, by its low 11 bits.
using ContinuationRow = std::array<std::int16_t, HISTORY_MOVE_SLOTS>;

struct SearchFrame {
  std::int32_t ply;           // root 1; 0 in the frames before it
  std::int32_t static_eval;   // SCORE_NONE in a node under threat
  std::int32_t stat_score;    // history sum of the move last searched reduced
  std::int32_t move_count;    // moves started at this frame so far
  MoveCode current_move;      // MOVE_PASS during the null move, 0 when none
  MoveCode excluded_move;     // left out by a singular-extension search
  MoveCode killer;            // the last move that refuted a node here
  MoveCode* pv;               // principal variation, ending with 0
  ContinuationRow* cont_history;  // row of current_move, null after a pass
};

// ---------------------------------------------------------------------------
// Pruning tables, written only by init_search_tables.

inline constexpr int NODE_KINDS = 2;  // 0 zero-window, 1 principal variation
inline constexpr int REDUCTION_DEPTHS = 64;
inline constexpr int REDUCTION_MOVES = 64;
inline constexpr int PRUNE_DEPTHS = 16;

// [node kind][improving][depth][move count], both clamped to 63 when read.
extern std::int32_t REDUCTION_TABLE[NODE_KINDS][2][REDUCTION_DEPTHS][REDUCTION_MOVES];
// [improving][depth clamped to 15]: moves after which quiet moves are pruned.
extern std::int32_t PRUNE_MOVE_COUNTS[2][PRUNE_DEPTHS];

inline constexpr std::int32_t PRUNE_MOVE_COUNT_VALUES[2][PRUNE_DEPTHS] = {
    {0, 1, 2, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 15, 16, 18},
    {1, 1, 3, 4, 6, 9, 11, 14, 17, 20, 23, 27, 30, 34, 38, 42}};

inline constexpr int CAUTION_FACTOR_DEFAULT = 2;
inline constexpr int CAUTION_FACTOR_MAX = 4;

// The divisor of the reductions for a caution factor 0 to 4: a higher
// factor divides by less, so it reduces more.
constexpr double reduction_divisor(int caution) { return (298.0 - 62.0 * caution) / 75.0; }

// ---------------------------------------------------------------------------
// Shared by the alpha-beta nodes and the leaf and defence searches.

// A threat verdict v at ply p as a score: SCORE_INFINITE - p - v for a win,
// p - v - SCORE_INFINITE for a loss.
constexpr int verdict_score(int verdict, int ply) {
  return verdict > 0 ? SCORE_INFINITE - ply - verdict : ply - verdict - SCORE_INFINITE;
}

// The static evaluation kept clear of the proven range, so that neither a
// stored evaluation nor a bound made from one can read as a win or a loss.
inline constexpr int EVAL_LIMIT = SCORE_MATE_BOUND - 1;
constexpr int bound_evaluation(int value) { return value > EVAL_LIMIT ? EVAL_LIMIT : value < -EVAL_LIMIT ? -EVAL_LIMIT : value; }
inline int bounded_evaluate(const Board& board) { return bound_evaluation(evaluate(board)); }

// Evaluation after a pass: the parent's, turned round, plus the tempo.
inline constexpr int PASS_EVAL_TEMPO = 352;

// A hash entry's move, if it can be played here: on the board, on an empty
// cell that is not the pending move's, in the side to move's colour. A 32-bit
// key check can collide and the table outlives a change of board size, so an
// entry's move may belong to another position; such a move is 0 here.
inline MoveCode playable_hash_move(const Board& board, std::int32_t stored) {
  const auto move = static_cast<MoveCode>(stored);
  if ((move & 0xFFF) == 0) return 0;
  const std::uint32_t cell = move_cell(move);
  if (move_x(cell) >= board.width || move_y(cell) >= board.height) return 0;
  if (board.cell_contents[cell] != 0) return 0;
  const auto pending = static_cast<MoveCode>(board.current_ply->deferred_move);
  if (pending != 0 && move_cell(pending) == cell) return 0;
  const MoveCode colour = board.side_to_move != 0 ? COLOUR_X : COLOUR_O;
  return move_colour(move) == colour ? move : 0;
}

// Makes `move` from `frame` as a pending move (placement.h): only the key
// changes now, the child applies the move after its hash probe. The child's
// cluster is fetched ahead.
inline void make_pending_move(Board& board, SearchFrame* frame, MoveCode move) {
  frame->current_move = move;
  frame->cont_history = &board.owner->continuation_history[move & HISTORY_INDEX_MASK];
  make_deferred_move(board, move);
  hash_table.prefetch(board.current_ply->key);
}

// ---------------------------------------------------------------------------
// The nodes.

template <NodeKind Kind>
int search_node(Board& board, SearchFrame* frame, int alpha, int beta, int depth, bool skip_early_pruning);

// The root and the principal line; the root is the node whose previous frame
// has ply 0, and it searches only the worker's root moves from pv_index on,
// writing their scores and lines.
inline int search_pv(Board& board, SearchFrame* frame, int alpha, int beta, int depth) {
  return search_node<NODE_PV>(board, frame, alpha, beta, depth, false);
}
// Every other node: beta = alpha + 1, depth 1 or more. skip_early_pruning
// (the null move's child and verification, the singular search) turns off
// futility and the null move.
inline int search_zero_window(Board& board, SearchFrame* frame, int alpha, int beta, int depth,
                              bool skip_early_pruning) {
  return search_node<NODE_ZERO_WINDOW>(board, frame, alpha, beta, depth, skip_early_pruning);
}

// The first root move in [first, last) whose line begins with `move` (cell
// and colour), else last.
RootMove* find_root_move(RootMove* first, RootMove* last, MoveCode move);

// Whether the PlyState stack has room for a pass at the node of `ply` and for
// every move that can follow it: one entry per ply up to the ply limit, and
// never more stones than empty cells.
bool null_move_fits(const Board& board, int ply);

// Fills REDUCTION_TABLE for the caution factor and rewrites PRUNE_MOVE_COUNTS.
// Start-up calls it with CAUTION_FACTOR_DEFAULT; INFO CAUTION_FACTOR again,
// never during a search.
void init_search_tables(int caution);

}  // namespace varnix
