// Move ordering: a staged selector that hands out one move per call, best
// first within each group, and generates a group only when it is reached.
//
// Normal nodes (stages 0-6): the hash move, the forcing moves, the killer and
// the counter move, then the quiet candidate cells. Nodes under threat and
// the defence searches (stages 7-9): the hash move, then only the threat
// replies. A cell is handed out at most once (`seen_cells`), whatever colour
// or group it came with.
//
// Scores are the worker's history (main and the continuation rows of the
// frames 1, 2, 4 and 6 plies back) plus half the cell's positional weight.
// Selection is a partial selection sort in the fixed buffer; the first of
// equal scores wins, so the generators' order decides ties.
#pragma once

#include <cstdint>

#include "engine/board/board.h"
#include "engine/board/generators.h"
#include "engine/search/search.h"

namespace varnix {

// Stages of pick_next_move.
enum SelectorStage : std::int32_t {
  STAGE_HASH_MOVE = 0,
  STAGE_GENERATE_FORCING = 1,
  STAGE_FORCING = 2,
  STAGE_KILLER = 3,
  STAGE_COUNTER_MOVE = 4,
  STAGE_GENERATE_QUIET = 5,
  STAGE_QUIET = 6,
  STAGE_DEFENCE_HASH_MOVE = 7,
  STAGE_GENERATE_REPLIES = 8,
  STAGE_REPLIES = 9,
  STAGE_DONE = 10,  // the forcing moves were all the node may play
};

inline constexpr int SEEN_CELL_WORDS = 20;  // word x, bit y

struct MoveSelector {
  Board* board;
  SearchFrame* frame;
  MoveCode counter_move;
  MoveCode hash_move;  // 0 when none or its cell is occupied
  MoveCode killer;
  std::int32_t stage;
  ScoredMove* list_cur;
  ScoredMove* list_end;
  std::uint32_t seen_cells[SEEN_CELL_WORDS];
  MoveBuffer moves;
};

// Sets a selector up; the first stage is STAGE_HASH_MOVE or
// STAGE_GENERATE_FORCING for a normal node, STAGE_DEFENCE_HASH_MOVE or
// STAGE_GENERATE_REPLIES for one under threat, by whether there is a hash move.
void init_move_selector(MoveSelector& selector, Board& board, SearchFrame* frame, MoveCode counter_move,
                        MoveCode hash_move, MoveCode killer, bool under_threat);

// The next move (cell, colour and any generator bits), or 0 when the list is
// exhausted; skip_quiets makes the quiet stages give 0.
MoveCode pick_next_move(MoveSelector& selector, bool skip_quiets);

// Scores the entries from list_cur to list_end in place.
void score_moves(MoveSelector& selector);

}  // namespace varnix
