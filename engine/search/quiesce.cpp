#include "engine/search/quiesce.h"

#include <algorithm>

#include "engine/board/forbidden.h"
#include "engine/board/verdicts.h"
#include "engine/search/move_selector.h"

namespace varnix {

namespace {

// Depth fields of the leaf and defence stores (stored depth + 6).
constexpr std::int8_t LEAF_LOWER_DEPTH_FIELD = 0;
constexpr std::int8_t LEAF_UPPER_DEPTH_FIELD = 6;           // depth 0 or more
constexpr std::int8_t LEAF_UPPER_SHALLOW_DEPTH_FIELD = 5;   // negative depth
constexpr std::int8_t DEFENCE_DEPTH_FIELD = 6;
// An entry of this key at least this deep keeps its leaf lower bound.
constexpr int LEAF_LOWER_KEEP_DEPTH_FIELD = 4;
// An upper bound is kept when the old field less this reaches the new one.
constexpr int LEAF_UPPER_KEEP_MARGIN = 4;
// A defence store leaves an entry of this key deeper than this alone.
constexpr int DEFENCE_KEEP_DEPTH_FIELD = 9;

constexpr bool within_mate_range(int value) { return value >= -SCORE_MATE && value <= SCORE_MATE; }

constexpr bool bound_fits(const HashEntry& entry, bool value_above) {
  return (entry.bound & (value_above ? BOUND_LOWER : BOUND_UPPER)) != 0;
}

}  // namespace

template <NodeKind Kind>
int quiesce_leaf_node(Board& board, SearchFrame* f, int beta, int depth) {
  constexpr bool PV = Kind == NODE_PV;
  const int ply = f->ply;

  // 1. Frame
  f->current_move = 0;
  (f + 2)->stat_score = 0;
  [[maybe_unused]] MoveCode pv[PV ? PV_CAPACITY : 1];
  if constexpr (PV) {
    (f + 1)->pv = pv;
    if (f->pv != nullptr) f->pv[0] = 0;
    SearchThread& worker = *board.owner;
    worker.sel_depth = std::max(worker.sel_depth, ply);
  }

  // 2. Limits: the ply limit evaluates the position, a full board is a draw
  if (ply >= PLY_LIMIT) {
    apply_deferred_move(board);
    return bounded_evaluate(board);
  }
  if (board.stone_count == std::uint64_t{board.width} * board.height) return 0;

  // 3. Hash probe
  const std::uint64_t key = board.current_ply->key;
  bool found = false;
  HashEntry* entry = probe_hash_table(key, found);
  const int hash_value = found && entry->value != SCORE_NONE ? entry->value_at(ply) : SCORE_NONE;

  // 4. Hash cut-off (zero-window)
  if constexpr (!PV) {
    const int required = depth >= 0 ? 0 : -1;
    if (found && entry->value != SCORE_NONE && entry->stored_depth() >= required && within_mate_range(hash_value) &&
        bound_fits(*entry, hash_value >= beta))
      return hash_value;
  }

  // 5. Apply the pending move
  apply_deferred_move(board);

  // 6. Threat verdict
  if (const int v = threat_verdict(board); v != 0) {
    const int score = verdict_score(v, ply);
    if (!entry->holds(key)) entry->move = 0;
    entry->save(key, score, ply, SCORE_NONE, hash_table.generation(), BOUND_EXACT, verdict_depth_field(depth));
    return score;
  }

  int static_eval;
  int stand_pat;
  if (found) {
    // 7. Stand pat from the entry: its evaluation, or its bound when that is
    // deep enough and better
    static_eval = entry->static_eval != SCORE_NONE ? entry->static_eval : bounded_evaluate(board);
    f->static_eval = static_eval;
    stand_pat = static_eval;
    if (entry->stored_depth() >= depth && within_mate_range(hash_value) &&
        bound_fits(*entry, hash_value > static_eval))
      stand_pat = hash_value;
    if (stand_pat >= beta) return stand_pat;
  } else {
    // 8. Stand pat from the evaluation (after a pass: the parent's, turned)
    static_eval = (f - 1)->current_move == MOVE_PASS ? bound_evaluation(PASS_EVAL_TEMPO - (f - 1)->static_eval)
                                                     : bounded_evaluate(board);
    f->static_eval = static_eval;
    stand_pat = static_eval;
    if (stand_pat >= beta) {
      if (!(entry->holds(key) && entry->depth >= LEAF_LOWER_KEEP_DEPTH_FIELD)) {
        if (!entry->holds(key)) entry->move = 0;
        entry->save(key, stand_pat, ply, static_eval, hash_table.generation(), BOUND_LOWER, LEAF_LOWER_DEPTH_FIELD);
      }
      return stand_pat;
    }
  }

  // 9. Below beta: an upper bound
  const std::int8_t depth_field = depth >= 0 ? LEAF_UPPER_DEPTH_FIELD : LEAF_UPPER_SHALLOW_DEPTH_FIELD;
  if (!entry->holds(key)) {
    entry->move = 0;
    entry->save(key, stand_pat, ply, static_eval, hash_table.generation(), BOUND_UPPER, depth_field);
  } else if (entry->depth - LEAF_UPPER_KEEP_MARGIN < depth_field) {
    entry->save(key, stand_pat, ply, static_eval, hash_table.generation(), BOUND_UPPER, depth_field);
  }
  return stand_pat;
}

template <NodeKind Kind>
int quiesce_defence_node(Board& board, SearchFrame* f, int alpha, int beta, int depth) {
  constexpr bool PV = Kind == NODE_PV;
  const int ply = f->ply;

  // 1. Frame
  f->current_move = 0;
  (f + 2)->stat_score = 0;
  [[maybe_unused]] MoveCode pv[PV ? PV_CAPACITY : 1];
  if constexpr (PV) {
    (f + 1)->pv = pv;
    if (f->pv != nullptr) f->pv[0] = 0;
    SearchThread& worker = *board.owner;
    worker.sel_depth = std::max(worker.sel_depth, ply);
  }

  // 2. Limits
  if (ply >= PLY_LIMIT || board.stone_count == std::uint64_t{board.width} * board.height) return 0;

  // 3. Hash probe
  const std::uint64_t key = board.current_ply->key;
  bool found = false;
  HashEntry* entry = probe_hash_table(key, found);
  const int hash_value = found && entry->value != SCORE_NONE ? entry->value_at(ply) : SCORE_NONE;

  // 4. Hash cut-off (zero-window); the entry's move is the hash move
  if constexpr (!PV) {
    if (found && entry->value != SCORE_NONE && entry->stored_depth() >= 0 && within_mate_range(hash_value) &&
        bound_fits(*entry, hash_value >= beta))
      return hash_value;
  }
  const MoveCode hash_move = found ? playable_hash_move(board, entry->move) : 0;

  // 5. Apply the pending move
  apply_deferred_move(board);

  // 6. Threat verdict
  if (const int v = threat_verdict(board); v != 0) {
    const int score = verdict_score(v, ply);
    if (!entry->holds(key)) entry->move = 0;
    entry->save(key, score, ply, SCORE_NONE, hash_table.generation(), BOUND_EXACT, verdict_depth_field(depth));
    return score;
  }

  // 10. The threat replies
  f->static_eval = SCORE_NONE;
  MoveSelector selector;
  init_move_selector(selector, board, f, 0, hash_move, 0, true);

  // 11. Each reply, answered by a leaf or a defence search
  const MoveCode mover = board.side_to_move != 0 ? COLOUR_X : COLOUR_O;
  int best_value = -SCORE_INFINITE;
  MoveCode best_move = 0;
  while (const MoveCode m = pick_next_move(selector, false)) {
    if constexpr (RENJU_BUILD) {
      if (mover == board.restricted_colour &&
          (cell_type(board, move_cell(m), SIDE_X) == CELL_TYPE_FORBIDDEN ||
           cell_type(board, move_cell(m), SIDE_O) == CELL_TYPE_FORBIDDEN))
        continue;
    }
    const bool defence = needs_defence_search(board, m);
    make_pending_move(board, f, m);
    int value;
    if (defence) value = -quiesce_defence_node<Kind>(board, f + 1, -beta, -alpha, depth - 1);
    else value = -quiesce_leaf_node<Kind>(board, f + 1, -alpha, depth - 1);
    unmake_move(board, m);

    bool cut = false;
    if constexpr (PV) {
      if (value > best_value) {
        best_value = value;
        if (value > alpha) {
          if (f->pv != nullptr) {
            f->pv[0] = m;
            int i = 0;
            for (const MoveCode* next = (f + 1)->pv; next[i] != 0; ++i) f->pv[i + 1] = next[i];
            f->pv[i + 1] = 0;
          }
          if (value >= beta) cut = true;
          else {
            best_move = m;
            alpha = value;
          }
        }
      }
    } else {
      if (value > best_value) {
        if (value > alpha) cut = true;
        else best_value = value;
      }
    }

    // 12. Cut
    if (cut) {
      f->stat_score = std::max(f->stat_score, 0);
      const bool keep = entry->holds(key) && entry->depth > DEFENCE_KEEP_DEPTH_FIELD;
      entry->move = static_cast<std::int32_t>(m);
      if (!keep)
        entry->save(key, value, ply, SCORE_NONE, hash_table.generation(), BOUND_LOWER, DEFENCE_DEPTH_FIELD);
      return value;
    }
  }

  // 13. No reply: the side to move is lost
  if (best_value == -SCORE_INFINITE) return ply - SCORE_MATE;

  // 14. Store the best value
  const HashBound bound = best_value >= beta ? BOUND_LOWER : (PV && best_move != 0) ? BOUND_EXACT : BOUND_UPPER;
  const bool same_key = entry->holds(key);
  if constexpr (PV) {
    if (!same_key || best_move != 0) entry->move = static_cast<std::int32_t>(best_move);
  } else {
    if (!same_key) entry->move = 0;
  }
  if (!(same_key && entry->depth > DEFENCE_KEEP_DEPTH_FIELD && bound != BOUND_EXACT))
    entry->save(key, best_value, ply, SCORE_NONE, hash_table.generation(), bound, DEFENCE_DEPTH_FIELD);
  return best_value;
}

bool needs_defence_search(const Board& board, MoveCode move) {
  const int own = board.side_to_move != 0 ? SIDE_X : SIDE_O;
  const int opp = 1 - own;
  const PlyState& ply = *board.current_ply;
  const std::int16_t* own_counts = ply.type_counts[own];
  const std::int16_t* opp_counts = ply.type_counts[opp];
  // 1. A move that makes no more than an open three asks for no answer
  if (cell_type(board, move_cell(move), own) <= CELL_TYPE_OPEN_THREE) return false;
  // 2-3. The higher of the winning threats (types 7 to 10) decides
  auto top = [](const std::int16_t* counts) {
    for (int t = CELL_TYPE_FIVE; t >= CELL_TYPE_FOUR_THREE; --t)
      if (counts[t] > 0) return t;
    return 0;
  };
  const int own_top = top(own_counts);
  const int opp_top = top(opp_counts);
  if (opp_top > own_top) return false;
  if (own_top != 0) return true;
  // 4. A double three against an opponent without fours
  if (own_counts[CELL_TYPE_DOUBLE_THREE] > 0 && !ply.strong_cells[opp]) return true;
  if constexpr (RENJU_BUILD) {
    // 5. A four on a point forbidden to the bound opponent
    const MoveCode opp_colour = opp == SIDE_X ? COLOUR_X : COLOUR_O;
    if (board.restricted_colour == opp_colour &&
        (own == SIDE_X ? x_four_on_forbidden_cell(board) : o_four_on_forbidden_cell(board)))
      return true;
  }
  // 6. The opponent's double three stands against no four and no double three
  if (opp_counts[CELL_TYPE_DOUBLE_THREE] > 0 && !ply.strong_cells[own] && own_counts[CELL_TYPE_DOUBLE_THREE] == 0)
    return false;
  if constexpr (RENJU_BUILD) {
    // 7. The opponent holds forbidden points
    if (opp_counts[CELL_TYPE_FORBIDDEN] > 0) return false;
    // 8. Otherwise only while the mover faces no decisive threat
    return !static_threat_verdict(board);
  }
  return true;
}

template int quiesce_leaf_node<NODE_ZERO_WINDOW>(Board&, SearchFrame*, int, int);
template int quiesce_leaf_node<NODE_PV>(Board&, SearchFrame*, int, int);
template int quiesce_defence_node<NODE_ZERO_WINDOW>(Board&, SearchFrame*, int, int, int);
template int quiesce_defence_node<NODE_PV>(Board&, SearchFrame*, int, int, int);

}  // namespace varnix
