#include "engine/search/move_selector.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/search/history.h"

namespace varnix {

namespace {

constexpr int HIGHEST_THREAT_TYPE_FIRST = CELL_TYPE_OPEN_FOUR;  // 8: open four, five point, five

// Marks a cell; true when it was not marked before.
bool mark_cell(MoveSelector& s, std::uint32_t cell) {
  std::uint32_t& word = s.seen_cells[move_x(cell)];
  const std::uint32_t bit = std::uint32_t{1} << move_y(cell);
  const bool fresh = (word & bit) == 0;
  word |= bit;
  return fresh;
}

void clear_seen_cells(MoveSelector& s) {
  std::fill(std::begin(s.seen_cells), std::end(s.seen_cells), 0u);
  if (s.hash_move != 0) mark_cell(s, move_cell(s.hash_move));
}

// The highest of the types 8 to 10 that a colour holds, or 0.
int top_winning_type(const std::int16_t* counts) {
  for (int t = CELL_TYPE_FIVE; t >= HIGHEST_THREAT_TYPE_FIRST; --t)
    if (counts[t] > 0) return t;
  return 0;
}

// Best first: the highest score from list_cur on (the first of equals) is
// swapped to the front; a cell already handed out is passed over.
MoveCode next_best(MoveSelector& s) {
  while (s.list_cur < s.list_end) {
    ScoredMove* best = s.list_cur;
    for (ScoredMove* m = s.list_cur + 1; m < s.list_end; ++m)
      if (m->score > best->score) best = m;
    std::swap(*best, *s.list_cur);
    const MoveCode move = s.list_cur->move;
    ++s.list_cur;
    if (mark_cell(s, move_cell(move))) return move;
  }
  return 0;
}

// A killer or counter move: handed out once, on an empty cell of the board,
// and only as a stone of the side to move. Below a null move the frame's
// killer can be the other side's; such a move is left to the later stages,
// which give its cell the mover's colour.
MoveCode refutation_move(MoveSelector& s, MoveCode move) {
  if (move == 0) return 0;
  const MoveCode mover = s.board->side_to_move != 0 ? COLOUR_X : COLOUR_O;
  if (move_colour(move) != mover) return 0;
  const std::uint32_t cell = move_cell(move);
  if (move_x(cell) >= s.board->width || move_y(cell) >= s.board->height) return 0;
  if (!mark_cell(s, cell)) return 0;
  return s.board->cell_contents[cell] == 0 ? move : 0;
}

// Candidate cells that are empty and of CellType 0 to 2 for the mover, row by
// row; a mover bound by the rule leaves its forbidden points out.
ScoredMove* generate_quiet_moves(const Board& board, ScoredMove* out, ScoredMove* limit) {
  const int side = board.side_to_move != 0 ? SIDE_X : SIDE_O;
  const MoveCode colour = side == SIDE_X ? COLOUR_X : COLOUR_O;
  if (board.stone_count == 0) {
    if (out < limit) *out++ = {make_move_code(board.width / 2, board.height / 2, colour), 0};
    return out;
  }
  const bool bound = RENJU_BUILD && board.restricted_colour == colour;
  const PlyState& ply = *board.current_ply;
  for (std::uint32_t x = 0; x < board.width; ++x) {
    std::uint32_t row = (ply.candidates[x + CANDIDATE_MARGIN] >> CANDIDATE_MARGIN) & board.empty_rows[x];
    for (; row != 0; row &= row - 1) {
      const std::uint32_t cell = cell_index(x, static_cast<std::uint32_t>(std::countr_zero(row)));
      const CellType type = cell_type(board, cell, side);
      if (type > CELL_TYPE_THREES) continue;
      if (bound && type == CELL_TYPE_FORBIDDEN) continue;
      if (out == limit) return out;
      *out++ = {cell | colour, 0};
    }
  }
  return out;
}

}  // namespace

void init_move_selector(MoveSelector& s, Board& board, SearchFrame* frame, MoveCode counter_move,
                        MoveCode hash_move, MoveCode killer, bool under_threat) {
  s.board = &board;
  s.frame = frame;
  s.counter_move = counter_move;
  s.hash_move = hash_move;
  s.killer = killer;
  if (under_threat) s.stage = hash_move != 0 ? STAGE_DEFENCE_HASH_MOVE : STAGE_GENERATE_REPLIES;
  else s.stage = hash_move != 0 ? STAGE_HASH_MOVE : STAGE_GENERATE_FORCING;
  s.list_cur = s.list_end = s.moves.data();
}

void score_moves(MoveSelector& s) {
  const SearchThread& worker = *s.board->owner;
  const SearchFrame* f = s.frame;
  const ContinuationRow* rows[4] = {(f - 1)->cont_history, (f - 2)->cont_history, (f - 4)->cont_history,
                                    (f - 6)->cont_history};
  for (ScoredMove* m = s.list_cur; m < s.list_end; ++m) {
    const std::uint32_t slot = m->move & HISTORY_INDEX_MASK;
    int score = worker.main_history[slot];
    for (const ContinuationRow* row : rows)
      if (row != nullptr) score += (*row)[slot];
    m->score = score + s.board->weights[move_cell(m->move)] / 2;
  }
}

MoveCode pick_next_move(MoveSelector& s, bool skip_quiets) {
  Board& board = *s.board;
  switch (s.stage) {
    case STAGE_HASH_MOVE:
      s.stage = STAGE_GENERATE_FORCING;
      return s.hash_move;

    case STAGE_GENERATE_FORCING:
      clear_seen_cells(s);
      s.list_cur = s.moves.data();
      s.list_end = generate_attacks(board, s.list_cur, s.moves.data() + s.moves.size());
      score_moves(s);
      s.stage = STAGE_FORCING;
      [[fallthrough]];

    case STAGE_FORCING: {
      if (const MoveCode move = next_best(s)) return move;
      // A mover with a five point or an open four at least as high as the
      // opponent's has nothing better to do than its forcing moves.
      const PlyState& ply = *board.current_ply;
      const int side = board.side_to_move != 0 ? SIDE_X : SIDE_O;
      const int own_top = top_winning_type(ply.type_counts[side]);
      if (own_top != 0 && own_top >= top_winning_type(ply.type_counts[1 - side])) {
        s.stage = STAGE_DONE;
        return 0;
      }
      s.stage = STAGE_KILLER;
      [[fallthrough]];
    }

    case STAGE_KILLER:
      s.stage = STAGE_COUNTER_MOVE;
      if (const MoveCode move = refutation_move(s, s.killer)) return move;
      [[fallthrough]];

    case STAGE_COUNTER_MOVE:
      s.stage = STAGE_GENERATE_QUIET;
      if (const MoveCode move = refutation_move(s, s.counter_move)) return move;
      [[fallthrough]];

    case STAGE_GENERATE_QUIET:
      if (skip_quiets) return 0;
      s.list_cur = s.moves.data();
      s.list_end = generate_quiet_moves(board, s.list_cur, s.moves.data() + s.moves.size());
      score_moves(s);
      s.stage = STAGE_QUIET;
      [[fallthrough]];

    case STAGE_QUIET:
      if (skip_quiets) return 0;
      return next_best(s);

    case STAGE_DEFENCE_HASH_MOVE:
      s.stage = STAGE_GENERATE_REPLIES;
      return s.hash_move;

    case STAGE_GENERATE_REPLIES: {
      clear_seen_cells(s);
      s.list_cur = s.list_end = s.moves.data();
      const PlyState& ply = *board.current_ply;
      if (ply.type_counts[SIDE_X][CELL_TYPE_FIVE] == 0 && ply.type_counts[SIDE_O][CELL_TYPE_FIVE] == 0)
        s.list_end = generate_replies(board, s.list_cur, s.moves.data() + s.moves.size());
      score_moves(s);
      s.stage = STAGE_REPLIES;
      [[fallthrough]];
    }

    case STAGE_REPLIES:
      return next_best(s);

    default:
      return 0;
  }
}

}  // namespace varnix
