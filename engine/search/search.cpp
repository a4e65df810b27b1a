/*
 * Runs the alpha-beta node shared by search_pv and search_zero_window, and fills the pruning
 * tables and helpers that node uses. A node first probes the hash table while the parent's move is
 * still pending, and it may cut off there. It then applies the move, lets a threat verdict settle
 * a forced position, evaluates, and tries futility, a verified null move and, at PV nodes,
 * internal deepening. Next it walks the MoveSelector's moves, extending, pruning or reducing each
 * before searching it through make_pending_move and unmake_move. At the root, results go into the
 * worker's RootMove entries. Everywhere, results feed history rewards and a final hash store,
 * which an exclusion search returns before.
 */
#include "engine/search/search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/board/cell_keys.h"
#include "engine/board/verdicts.h"
#include "engine/search/history.h"
#include "engine/search/move_selector.h"
#include "engine/search/quiesce.h"
#include "engine/search/time_budget.h"

namespace varnix {

// Written by init_search_tables. Rows for depth 0 and columns for move count 0 are never written,
// so they keep the zero of static storage.
std::int32_t REDUCTION_TABLE[NODE_KINDS][2][REDUCTION_DEPTHS][REDUCTION_MOVES];
std::int32_t PRUNE_MOVE_COUNTS[2][PRUNE_DEPTHS];

// Example with caution 2: the divisor is (298 - 124) / 75 = 2.32.
void init_search_tables(int caution) {
  const double divisor = reduction_divisor(caution);
  for (int d = 1; d < REDUCTION_DEPTHS; ++d) {
    // The first move is not reduced, except at a zero-window node that is not improving, which
    // reduces it by one ply.
    REDUCTION_TABLE[0][0][d][1] = 1;
    REDUCTION_TABLE[0][1][d][1] = 0;
    REDUCTION_TABLE[1][0][d][1] = 0;
    REDUCTION_TABLE[1][1][d][1] = 0;
    for (int m = 2; m < REDUCTION_MOVES; ++m) {
      // std::lround takes halves away from zero.
      const auto r = static_cast<std::int32_t>(std::lround(std::log(d) * std::log(m) / divisor));
      // At d = 10, m = 10, ln 10 squared is about 5.30, and 5.30 / 2.32 is about 2.29, so r = 2.
      // Zero-window nodes then reduce by 3 (not improving) or 2, and PV nodes by 0.
      REDUCTION_TABLE[0][0][d][m] = r + 1;
      REDUCTION_TABLE[0][1][d][m] = r;
      // PV rows take two plies off r and never go below 0.
      REDUCTION_TABLE[1][0][d][m] = std::max(r - 2, 0);
      REDUCTION_TABLE[1][1][d][m] = std::max(r - 2, 0);
    }
  }
  // Copies the constant defaults; the caution factor does not change them.
  for (int i = 0; i < 2; ++i)
    for (int d = 0; d < PRUNE_DEPTHS; ++d) PRUNE_MOVE_COUNTS[i][d] = PRUNE_MOVE_COUNT_VALUES[i][d];
}

namespace {

// Entering a node.
constexpr int FUTILITY_MAX_DEPTH = 6;
// The futility margin per ply of depth: 220, or 180 when improving.
constexpr int FUTILITY_MARGIN = 220;
constexpr int FUTILITY_MARGIN_IMPROVING = 40;
constexpr int SHORTCUT_SCORE_LIMIT = 9999;  // futility and unverified null-move returns stay below it
constexpr int NULL_MOVE_DEPTH_MARGIN = 33;
constexpr int NULL_MOVE_MARGIN = 299;
constexpr int NULL_MOVE_MARGIN_IMPROVING = 55;
constexpr int NULL_MOVE_REDUCTION_SLOPE = 67;
constexpr int NULL_MOVE_REDUCTION_BASE = 823;
constexpr int NULL_MOVE_REDUCTION_DIVISOR = 256;
constexpr int NULL_MOVE_EVAL_STEP = 188;
constexpr int NULL_MOVE_EVAL_STEPS_MAX = 3;
constexpr int NULL_MOVE_UNVERIFIED_MAX_DEPTH = 11;
constexpr int INTERNAL_DEEPENING_MIN_DEPTH = 6;
constexpr int INTERNAL_DEEPENING_CUT = 2;
constexpr int NO_HASH_MOVE_REDUCTION = 2;
constexpr int NO_HASH_MOVE_DEEP_REDUCTION = 4;
constexpr int EVAL_ONLY_KEEP_DEPTH_FIELD = 4;

// The move loop.
constexpr int SINGULAR_MIN_DEPTH = 8;
constexpr int SINGULAR_ENTRY_DEPTH_MARGIN = 3;
constexpr int SINGULAR_MARGIN_PER_DEPTH = 2;
constexpr int DEFENCE_PRUNE_MAX_DEPTH = 6;
constexpr int DEFENCE_PRUNE_EVAL_MARGIN = 128;
constexpr int DEFENCE_PRUNE_DEPTH_FACTOR = 212;
constexpr int LATE_MOVE_SEARCH_DEPTH = 6;  // a reduced depth above this is always searched
constexpr int LATE_MOVE_EVAL_MARGIN = 16;
constexpr int LATE_MOVE_DEPTH_VALUE = 512;
constexpr int STAT_SCORE_OFFSET = 4150;
constexpr int STAT_SCORE_PER_PLY = 9950;
constexpr int PARENT_MOVE_COUNT_EXTEND = 17;
constexpr int STORE_KEEP_DEPTH_MARGIN = 4;

constexpr int MIN_REDUCED_SEARCH_DEPTH = 3;

constexpr MoveCode FIVE_REPLY_BIT = MOVE_FIVE_REPLY;

// Depth and move count are clamped to 63, so deeper nodes and longer move lists reuse the last row
// and column.
inline int reduction(NodeKind kind, bool improving, int depth, int move_count) {
  return REDUCTION_TABLE[kind][improving][std::min(depth, REDUCTION_DEPTHS - 1)]
                        [std::min(move_count, REDUCTION_MOVES - 1)];
}

// Pruning step 5's case for a node under threat: a move that itself asks
// for a defence search is judged by the static evaluation alone.
constexpr bool threat_and_defence(bool in_threat, bool defence) { return in_threat && defence; }

// A pass: a new PlyState with the current one's head and threat lists, the
// side flipped into the key, nothing pending. Dropped again without
// unmake_move; the node counter is not touched.
void push_pass(Board& board) {
  PlyState& below = *board.current_ply;
  PlyState& ply = *(board.current_ply + 1);
  // Copies only the PlyState bytes before key; the threat lists are then copied entry by entry, as
  // many entries as are in use.
  std::memcpy(static_cast<void*>(&ply), &below, offsetof(PlyState, key));
  for (int side = 0; side < 2; ++side) {
    ply.threats[side].count = below.threats[side].count;
    std::memcpy(ply.threats[side].entries.data(), below.threats[side].entries.data(),
                below.threats[side].count * sizeof(LineThreat));
  }
  // Flipping the side key gives the same stones with the other side to move, so the pass child
  // probes its own entries.
  ply.key = below.key ^ SIDE_KEY;
  // The child must not apply anything from this node's pending slot.
  ply.deferred_move = 0;
  board.current_ply = &ply;
  board.side_to_move ^= 1;
  hash_table.prefetch(ply.key);
}

// Undoes push_pass by stepping the PlyState pointer back and flipping the side again; no stone was
// placed.
void pop_pass(Board& board) {
  --board.current_ply;
  board.side_to_move ^= 1;
}

// Asks static_threat_verdict as if the other side were to move, then restores side_to_move. The
// null move is tried only when this returns false.
bool opponent_under_threat(Board& board) {
  board.side_to_move ^= 1;
  const bool threatened = static_threat_verdict(board);
  board.side_to_move ^= 1;
  return threatened;
}

// Starts at pv_index, so root moves before it are never searched at the root.
bool in_root_moves(const SearchThread& worker, MoveCode move) {
  for (std::size_t i = worker.pv_index; i < worker.root_moves.size(); ++i)
    if (same_move(worker.root_moves[i].pv.front(), move)) return true;
  return false;
}

// `move` followed by the line in `next` (null: none), closed by 0.
void copy_pv(MoveCode* pv, MoveCode move, const MoveCode* next) {
  *pv++ = move;
  // With no child line, the result is just the move and the closing 0.
  if (next != nullptr)
    while (*next != 0) *pv++ = *next++;
  *pv = 0;
}

// Adds the slot's entries from the continuation rows of the frames one, two and four plies back. A
// null row, after a pass or in the zeroed frames before the root, adds nothing.
int continuation_sum(const SearchFrame* f, std::uint32_t slot) {
  int sum = 0;
  for (int back : {1, 2, 4})
    if ((f - back)->cont_history != nullptr) sum += (*(f - back)->cont_history)[slot];
  return sum;
}

}  // namespace

bool null_move_fits(const Board& board, int ply) {
  // Example: index 40, 60 empty cells, ply 150. The later plies are 200 - 1 - 150 = 49, the
  // smaller of 60 and 49 is 49, and the pass fits when 40 + 1 + 49 = 90 is below PLY_STACK_SIZE.
  const auto index = static_cast<std::uint64_t>(board.current_ply - board.ply_stack.data());
  const std::uint64_t empty = std::uint64_t{board.width} * board.height - board.stone_count;
  const std::uint64_t later_plies = static_cast<std::uint64_t>(std::max(PLY_LIMIT - 1 - ply, 0));
  return index + 1 + std::min(empty, later_plies) < PLY_STACK_SIZE;
}

// A linear scan that compares cell and colour only.
RootMove* find_root_move(RootMove* first, RootMove* last, MoveCode move) {
  for (; first != last; ++first)
    if (same_move(first->pv.front(), move)) return first;
  return last;
}

// One body serves both node kinds; the PV-only steps sit under if constexpr and drop out of the
// zero-window instantiation.
template <NodeKind Kind>
int search_node(Board& board, SearchFrame* f, int alpha, int beta, int depth, bool skip_early_pruning) {
  constexpr bool PV = Kind == NODE_PV;
  SearchThread& worker = *board.owner;
  // Frames before the root have ply 0, so only the node whose previous frame has ply 0 is the
  // root, and only a PV node can be it.
  const bool root = PV && (f - 1)->ply == 0;
  const int ply = f->ply;

  // 1. Time poll and selective depth
  f->move_count = 0;
  if (worker.index == 0) {  // the pool's worker 0 is always its LeadSearchThread
    auto& lead = static_cast<LeadSearchThread&>(worker);
    // Every node on the lead counts down; the clock is read only when the count runs out.
    if (--lead.poll_countdown <= 0) poll_time_limits(lead);
  }
  // The selective depth counts PV nodes only.
  if constexpr (PV) worker.sel_depth = std::max(worker.sel_depth, ply);

  if (!root) {
    // 2. Stop, full board, ply limit
    if (ply >= PLY_LIMIT) {
      // The pending move is placed before anything reads the board. A side under a decisive threat
      // scores 0 here; otherwise the node returns the bounded evaluation.
      apply_deferred_move(board);
      return static_threat_verdict(board) ? 0 : bounded_evaluate(board);
    }
    if (stop_flag.load(std::memory_order_relaxed) || board.stone_count == std::uint64_t{board.width} * board.height)
      return 0;

    // 3. Mate-distance bounds
    alpha = std::max(alpha, ply - SCORE_MATE);
    // At ply 5, alpha rises to at least -31995 (lost here) and beta falls to at most 31994 (a win
    // one ply later at the soonest). When the window empties, nothing below can change the result.
    beta = std::min(beta, SCORE_MATE - 1 - ply);
    if (alpha >= beta) return alpha;
  }

  // 4. Frames ahead
  (f + 1)->excluded_move = 0;
  // Frames are reused from branch to branch. So the child starts with no exclusion, this frame
  // with no move or row, and the grandchild with a clear killer and stat score.
  f->current_move = 0;
  f->cont_history = nullptr;
  (f + 2)->stat_score = 0;
  (f + 2)->killer = 0;

  // 5. Hash probe (the move that led here is still pending)
  const std::uint64_t key = board.current_ply->key;
  bool found = false;
  // The key already includes the pending move.
  HashEntry* entry = probe_hash_table(key, found);
  // An exclusion search treats a hit as a miss, so it cannot cut on the full node's result; entry
  // still points at the slot for later stores.
  found = found && (f->excluded_move & 0xFFF) == 0;
  const int tt_value = found ? entry->value_at(ply) : SCORE_NONE;
  MoveCode tt_move = found ? playable_hash_move(board, entry->move) : 0;
  // At the root, the move tried first is the current root move's first move, whatever the table
  // holds.
  if (root) tt_move = worker.root_moves[worker.pv_index].pv.front();

  // 6. Hash cut-off (zero-window)
  if constexpr (!PV) {
    // A cut needs enough stored depth, and a proven value must still lie within +-SCORE_MATE after
    // conversion to this ply.
    if (found && tt_value != SCORE_NONE && entry->stored_depth() >= depth &&
        (std::abs(entry->value) < SCORE_MATE_BOUND || (tt_value >= -SCORE_MATE && tt_value <= SCORE_MATE))) {
      const MoveCode previous = (f - 1)->current_move;
      // An upper bound below beta fails low. With a hash move and a stone move before it, the
      // parent's move gets a continuation reward of -(depth+1)^2, for example -16 at depth 3.
      if (tt_value < beta && (entry->bound & BOUND_UPPER) != 0) {
        if (tt_move != 0 && is_stone_move(previous)) reward_continuation(f - 1, previous, -(depth + 1) * (depth + 1));
        return tt_value;
      }
      // A lower bound at or above beta fails high. The hash move earns a quiet reward of depth^2,
      // and if the parent's move was its first, that move's continuation gets -(depth+1)^2.
      if (tt_value >= beta && (entry->bound & BOUND_LOWER) != 0) {
        if (tt_move != 0) {
          reward_quiet_move(board, f, tt_move, nullptr, 0, depth * depth);
          if ((f - 1)->move_count == 1 && is_stone_move(previous))
            reward_continuation(f - 1, previous, -(depth + 1) * (depth + 1));
        }
        return tt_value;
      }
    }
  }

  // 7. Apply the pending move
  apply_deferred_move(board);

  // 8. Threat verdict
  if (!root) {
    // A nonzero verdict ends the node: it is stored as an exact score with no static evaluation
    // and returned before any move is tried.
    if (const int v = threat_verdict(board); v != 0) {
      const int score = verdict_score(v, ply);
      // A slot that held another key must not keep that position's move.
      if (!entry->holds(key)) entry->move = 0;
      entry->save(key, score, ply, SCORE_NONE, hash_table.generation(), BOUND_EXACT, verdict_depth_field(depth));
      return score;
    }
  }

  // 9. Under a decisive threat?
  const bool in_threat = static_threat_verdict(board);

  // 10. Static evaluation
  int eval = SCORE_NONE;
  // Stays true under threat, where no evaluation is made.
  bool improving = true;
  // The same side moved two plies back; a missing evaluation there counts as improving.
  auto is_improving = [f] {
    return (f - 2)->static_eval == SCORE_NONE || f->static_eval >= (f - 2)->static_eval;
  };
  if (in_threat) {
    f->static_eval = SCORE_NONE;
  } else {
    if (found) {
      // A stored static evaluation saves a call to evaluate.
      f->static_eval = entry->static_eval != SCORE_NONE ? entry->static_eval : bounded_evaluate(board);
      eval = f->static_eval;
      // The hash value replaces the evaluation only when its bound points the right way: above the
      // static value it needs a lower bound, otherwise an upper bound. Example: static 100 and
      // stored 250 with BOUND_LOWER give eval 250.
      if (tt_value != SCORE_NONE && (entry->bound & (tt_value > f->static_eval ? BOUND_LOWER : BOUND_UPPER)) != 0)
        eval = tt_value;
    } else {
      // After a pass, the parent's evaluation is turned round and the tempo added, so a parent at
      // 100 gives 252. Passes are made only from nodes not under threat, so that evaluation is
      // set.
      f->static_eval = (f - 1)->current_move == MOVE_PASS
                           ? bound_evaluation(PASS_EVAL_TEMPO - (f - 1)->static_eval)
                           : bounded_evaluate(board);
      eval = f->static_eval;
      // An evaluation-only entry takes the slot unless the slot already holds this key with depth
      // field 4 or more, so a searched entry keeps its value.
      if (!(entry->holds(key) && entry->depth >= EVAL_ONLY_KEEP_DEPTH_FIELD)) {
        if (!entry->holds(key)) entry->move = 0;
        entry->save(key, SCORE_NONE, ply, f->static_eval, hash_table.generation(), BOUND_NONE, 0);
      }
    }
    improving = is_improving();

    // 11. Futility
    if ((PV ? !root : !skip_early_pruning) && depth <= FUTILITY_MAX_DEPTH &&
        eval - (FUTILITY_MARGIN - FUTILITY_MARGIN_IMPROVING * improving) * depth >= beta &&
        eval <= SHORTCUT_SCORE_LIMIT)
      return eval;

    // 12. Null move, verified at depth
    if constexpr (!PV) {
      // The pass is tried only when the evaluation beats beta, the static evaluation clears a
      // depth-scaled margin, the stack has room and the opponent is not under threat.
      if (!skip_early_pruning && eval >= beta &&
          f->static_eval >= beta - NULL_MOVE_DEPTH_MARGIN * depth + NULL_MOVE_MARGIN -
                                NULL_MOVE_MARGIN_IMPROVING * improving &&
          null_move_fits(board, ply) && !opponent_under_threat(board)) {
        f->current_move = MOVE_PASS;
        f->cont_history = nullptr;
        // Example: depth 8, eval - beta = 400. Then (536 + 823) / 256 = 5, plus min(3, 400 / 188)
        // = 2, gives r = 7 and n = 1.
        const int r = (NULL_MOVE_REDUCTION_SLOPE * depth + NULL_MOVE_REDUCTION_BASE) / NULL_MOVE_REDUCTION_DIVISOR +
                      std::min(NULL_MOVE_EVAL_STEPS_MAX, (eval - beta) / NULL_MOVE_EVAL_STEP);
        const int n = depth - r;
        push_pass(board);
        // The child window is (-beta, 1 - beta); the leaf search takes only its upper bound.
        const int v = n <= 0 ? -quiesce_leaf(board, f + 1, 1 - beta, 0)
                             : -search_zero_window(board, f + 1, -beta, 1 - beta, n, true);
        pop_pass(board);
        if (v >= beta) {
          // A pass cannot prove a win, so a proven score is cut to beta.
          const int result = v >= SCORE_MATE_BOUND ? beta : v;
          // Shallow nodes with an ordinary beta trust the pass. Otherwise the same frame is
          // searched at depth n without pruning, and the node cuts only if that also holds beta.
          if (depth <= NULL_MOVE_UNVERIFIED_MAX_DEPTH && std::abs(beta) <= SHORTCUT_SCORE_LIMIT) return result;
          const int w = n <= 0 ? quiesce_leaf(board, f, beta, 0) : search_zero_window(board, f, beta - 1, beta, n, true);
          if (w >= beta) return result;
        }
      }
    }

    // 13. Internal deepening (PV)
    if constexpr (PV) {
      // No hash move at a PV node. From depth 6, a shallower search (depth 8 gives 4) fills the
      // table first; a still-missing move then costs 2 plies, or 4 when the entry is at least as
      // deep.
      if ((tt_move & 0xFFF) == 0) {
        if (depth >= INTERNAL_DEEPENING_MIN_DEPTH) {
          search_pv(board, f, alpha, beta, 3 * depth / 4 - INTERNAL_DEEPENING_CUT);
          bool found_again = false;
          entry = probe_hash_table(key, found_again);
          if (found_again) {
            tt_move = playable_hash_move(board, entry->move);
            if (tt_move == 0)
              depth -= entry->stored_depth() >= depth ? NO_HASH_MOVE_DEEP_REDUCTION : NO_HASH_MOVE_REDUCTION;
          } else {
            tt_move = 0;
            depth -= NO_HASH_MOVE_REDUCTION;
          }
        } else {
          depth -= found && entry->stored_depth() >= depth ? NO_HASH_MOVE_DEEP_REDUCTION : NO_HASH_MOVE_REDUCTION;
        }
        // The reductions can take depth below 1, and the node then ends in the PV leaf search.
        if (depth < 1) return quiesce_leaf_pv(board, f, beta, depth);
      }
      // The inner search rewrote this frame's static evaluation.
      improving = is_improving();
    }
  }

  // 14. The move loop
  const MoveCode hash_move =
      tt_move != 0 && board.cell_contents[move_cell(tt_move)] == 0 ? tt_move : 0;
  // The hash move goes to the selector only if its cell is empty, since the root's move did not
  // pass through playable_hash_move.
  MoveSelector selector;
  // The counter move is looked up by the parent's move.
  init_move_selector(selector, board, f, worker.counter_moves[(f - 1)->current_move & HISTORY_INDEX_MASK],
                     hash_move, f->killer, in_threat);

  const int side = board.side_to_move != 0 ? SIDE_X : SIDE_O;
  int best_value = -SCORE_INFINITE;
  MoveCode best_move = 0;
  MoveCode tried[TRIED_MOVES_CAPACITY];
  int tried_count = 0;
  bool skip_quiets = false;
  int move_count = 0;  // this node's own count (a search on this frame resets the field)
  // Only PV nodes need a line buffer.
  [[maybe_unused]] MoveCode pv[PV ? PV_CAPACITY : 1];

  // Returns 0 when the moves run out; once skip_quiets is set, no more quiet moves are offered.
  while (const MoveCode m = pick_next_move(selector, skip_quiets)) {
    // 1. Moves never searched here
    if (forbidden_for_bound_mover(board, m) || same_move(m, f->excluded_move)) continue;
    // At the root, only root moves from pv_index on are tried.
    if (root && !in_root_moves(worker, m)) continue;

    // 2. Count it
    if constexpr (PV) (f + 1)->pv = nullptr;
    // Pruned moves count too, because the count rises before step 5.
    f->move_count = ++move_count;

    // 3. Does the reply need a defence search?
    const int own_type = cell_type(board, move_cell(m), side);
    // Only own cells above an open three can need a defence search.
    const bool defence = own_type > CELL_TYPE_OPEN_THREE && needs_defence_search(board, m);

    // 4. New depth, singular extension, move-count limit
    int new_depth;
    bool limit_reached = false;
    // A move carrying the five-reply bit keeps the full depth.
    if ((m & FIVE_REPLY_BIT) != 0) {
      new_depth = depth;
    } else {
      // Strong own shapes keep the depth at PV nodes; elsewhere they lose one ply unless they are
      // the hash move.
      if (own_type >= CELL_TYPE_FOUR_THREE || (own_type == CELL_TYPE_DOUBLE_THREE && !board.current_ply->strong_cells[side])) {
        new_depth = PV ? depth : depth - 1 + (same_move(m, tt_move) ? 1 : 0);
      } else {
        int extension = 0;
        // Example: tt_value 300 at depth 10. Every other move is searched at depth 6 against 280
        // (window 279 to 280), and if none reaches 280 the hash move is extended by one ply.
        if (!root && depth >= SINGULAR_MIN_DEPTH && std::abs(tt_value) <= SCORE_MATE - 1 && same_move(m, tt_move) &&
            f->excluded_move == 0 && (entry->bound & BOUND_LOWER) != 0 &&
            entry->stored_depth() >= depth - SINGULAR_ENTRY_DEPTH_MARGIN) {
          f->excluded_move = m;
          const int singular_beta = std::max(tt_value - SINGULAR_MARGIN_PER_DEPTH * depth, -SCORE_MATE);
          const int s = search_zero_window(board, f, singular_beta - 1, singular_beta, (depth + 2) / 2, true);
          f->excluded_move = 0;
          extension = s < singular_beta ? 1 : 0;
        }
        new_depth = depth - 1 + extension;
      }
      // Example: depth 4, not improving: PRUNE_MOVE_COUNTS[0][4] is 3, so from the third move on
      // the limit applies.
      limit_reached = move_count >= PRUNE_MOVE_COUNTS[improving][std::min(depth, PRUNE_DEPTHS - 1)];
    }

    // 5. Pruning, while some move so far is not a proven loss
    if (best_value > -SCORE_MATE_BOUND && !root) {
      if (threat_and_defence(in_threat, defence)) {
        // The move is skipped at depth 6 or less when static_eval - alpha + 128 falls below 212 *
        // depth^2; a missing evaluation counts as 0.
        const int margin = f->static_eval == SCORE_NONE ? 0 : f->static_eval - alpha + DEFENCE_PRUNE_EVAL_MARGIN;
        if (depth <= DEFENCE_PRUNE_MAX_DEPTH && margin - DEFENCE_PRUNE_DEPTH_FACTOR * depth * depth < 0) continue;
      } else if (limit_reached) {
        // From here on, the selector stops offering quiet moves.
        skip_quiets = true;
        continue;
      } else {
        // Example: reduced depth 2, static_eval 0, alpha 1200. Then -16 + 1024 = 1008 is not above
        // alpha, so the move is skipped. A move with a negative or missing continuation entry is
        // skipped too.
        const int lmr_depth = new_depth - reduction(Kind, improving, depth, move_count);
        if (lmr_depth <= LATE_MOVE_SEARCH_DEPTH) {
          const ContinuationRow* row = (f - 1)->cont_history;
          if (!(f->static_eval - LATE_MOVE_EVAL_MARGIN + LATE_MOVE_DEPTH_VALUE * std::max(lmr_depth, 0) > alpha &&
                row != nullptr && (*row)[m & HISTORY_INDEX_MASK] >= 0))
            continue;
        }
      }
    }

    // 6. Search the move
    make_pending_move(board, f, m);
    int value = -SCORE_INFINITE;
    bool searched = false;
    // Only moves after the first, at depth 3 or more, are reduced.
    if (depth >= MIN_REDUCED_SEARCH_DEPTH && move_count > 1) {
      // Late-move reduction, searched again at full depth when it beats alpha
      const int r = reduction(Kind, improving, depth, move_count);
      const int stat = worker.main_history[m & HISTORY_INDEX_MASK] + continuation_sum(f, m & HISTORY_INDEX_MASK) -
                       STAT_SCORE_OFFSET;
      f->stat_score = stat;
      // Example: new_depth 9, r 3, parent count 5, stat 12000 with the parent's stat at -100. That
      // gives 9 - 3 + 0 + 1 - 0 + 1 = 8.
      int d = new_depth - r + ((f - 1)->move_count > PARENT_MOVE_COUNT_EXTEND ? 1 : 0) +
              (stat >= 0 && (f - 1)->stat_score < 0 ? 1 : 0) - (stat < 0 && (f - 1)->stat_score >= 0 ? 1 : 0) +
              stat / STAT_SCORE_PER_PLY;
      // The depth is at least one ply and, in the call below, never above new_depth.
      d = std::max(d, 1);
      value = -search_zero_window(board, f + 1, -alpha - 1, -alpha, std::min(d, new_depth), false);
      // The node re-searches at full depth only when it actually reduced. The parent's
      // continuation then gets +-new_depth^2, a quarter more for a non-defence move: at new_depth
      // 6, that is 45 or -45.
      if (value > alpha && d < new_depth) {
        value = -search_zero_window(board, f + 1, -alpha - 1, -alpha, new_depth, false);
        int bonus = value > alpha ? new_depth * new_depth : -new_depth * new_depth;
        if (!defence) bonus += bonus / 4;
        const MoveCode previous = (f - 1)->current_move;
        if (is_stone_move(previous)) reward_continuation(f - 1, previous, bonus);
      }
      searched = true;
    } else if (!PV || move_count > 1) {
      // Zero window
      if (new_depth > 0) value = -search_zero_window(board, f + 1, -alpha - 1, -alpha, new_depth, false);
      else if (defence) value = -quiesce_defence(board, f + 1, -alpha - 1, -alpha, 0);
      else value = -quiesce_leaf(board, f + 1, -alpha, 0);
      searched = true;
    }
    if constexpr (PV) {
      // Full window: the first move, and a later one that beat alpha (and,
      // below the root, stayed below beta)
      if (!searched || (value > alpha && (root || value < beta))) {
        // The child writes its line into pv, which starts empty.
        pv[0] = 0;
        (f + 1)->pv = pv;
        if (new_depth > 0) value = -search_pv(board, f + 1, -beta, -alpha, new_depth);
        else if (defence) value = -quiesce_defence_pv(board, f + 1, -beta, -alpha, 0);
        else value = -quiesce_leaf_pv(board, f + 1, -alpha, 0);
      }
    }
    unmake_move(board, m);
    // After a stop, the node returns 0 at once and stores nothing.
    if (stop_flag.load(std::memory_order_relaxed)) return 0;

    // 7. Results
    bool cutoff = false;
    if constexpr (!PV) {
      // A zero-window node cuts on the first result above alpha; best_value tracks only the
      // failing results.
      if (value > best_value) {
        if (value > alpha) cutoff = true;
        else best_value = value;
      }
      // Moves that did not cut are kept for the history penalty, up to TRIED_MOVES_CAPACITY of
      // them.
      if (!cutoff && tried_count < TRIED_MOVES_CAPACITY) tried[tried_count++] = m;
    } else if (!root) {
      if (value > best_value) {
        best_value = value;
        if (value > alpha) {
          best_move = m;
          // This node's line becomes the move followed by the child's line.
          if (f->pv != nullptr) copy_pv(f->pv, m, (f + 1)->pv);
          if (value >= beta) cutoff = true;
          else alpha = value;
        }
      }
      if (best_move != m && tried_count < TRIED_MOVES_CAPACITY) tried[tried_count++] = m;
    } else {
      RootMove& rm = *find_root_move(worker.root_moves.data(), worker.root_moves.data() + worker.root_moves.size(), m);
      // A later root move that failed low keeps only its last value, and its score is marked
      // -SCORE_INFINITE.
      if (move_count > 1 && value <= alpha) {
        rm.score = -SCORE_INFINITE;
        rm.last_value = value;
        best_value = std::max(best_value, value);
      } else {
        rm.score = value;
        rm.score_current = true;
        rm.last_value = value;
        rm.pv.resize(1);
        rm.pv.front() = m;
        for (const MoveCode* next = (f + 1)->pv; next != nullptr && *next != 0; ++next) rm.pv.push_back(*next);
        // On the lead thread, each new root line after the first move counts as a best-move
        // change.
        if (move_count > 1 && worker.index == 0) static_cast<LeadSearchThread&>(worker).best_move_changes += 1.0;
        if (value > best_value) {
          best_value = value;
          if (value > alpha) {
            best_move = m;
            if (value >= beta) cutoff = true;
            else alpha = value;
          }
        }
      }
      if (best_move != m && tried_count < TRIED_MOVES_CAPACITY) tried[tried_count++] = m;
    }

    // 8. Cutoff
    if (cutoff) {
      // A cut leaves a non-negative stat score at this frame.
      f->stat_score = std::max(f->stat_score, 0);
      best_value = value;
      best_move = m;
      break;
    }
  }

  // The end of the node
  const MoveCode previous = (f - 1)->current_move;
  if (move_count == 0) {
    // No move searched: lost under threat, else a draw
    if (f->excluded_move != 0) return alpha;
    best_value = in_threat ? ply - SCORE_MATE : 0;
  } else {
    // Rewards
    if (best_move != 0) {
      // Example at depth 5: the best move earns 36 when best_value beats beta, else 25.
      reward_quiet_move(board, f, best_move, tried, tried_count,
                        best_value > beta ? (depth + 1) * (depth + 1) : depth * depth);
      if ((f - 1)->move_count == 1 && is_stone_move(previous))
        reward_continuation(f - 1, previous, -(depth + 1) * (depth + 1));
    } else if (depth > 3 && is_stone_move(previous)) {
      // Nothing here beat alpha, so at depth above 3 the parent's stone move earns depth^2.
      reward_continuation(f - 1, previous, depth * depth);
    }
    // An exclusion search returns before the store, so the slot keeps the full node's result.
    if (f->excluded_move != 0) return best_value;
  }

  // Store
  const HashBound bound =
      best_value >= beta ? BOUND_LOWER : (PV && best_move != 0) ? BOUND_EXACT : BOUND_UPPER;
  // The bound is lower at or above beta, exact at a PV node with a best move, and upper otherwise.
  if (entry->holds(key)) {
    if (best_move != 0) entry->move = static_cast<std::int32_t>(best_move);
    // The entry for this key is kept only when its depth field exceeds depth + HASH_DEPTH_OFFSET
    // by the margin or more, and an exact PV result replaces it even then.
    if (entry->depth - STORE_KEEP_DEPTH_MARGIN < depth + HASH_DEPTH_OFFSET || (PV && bound == BOUND_EXACT))
      entry->save(key, best_value, ply, f->static_eval, hash_table.generation(), bound, search_depth_field(depth));
  } else {
    // A slot from another key takes this node's move, even 0.
    entry->move = static_cast<std::int32_t>(best_move);
    entry->save(key, best_value, ply, f->static_eval, hash_table.generation(), bound, search_depth_field(depth));
  }
  return best_value;
}

// search_pv and search_zero_window in the header call these two instantiations.
template int search_node<NODE_ZERO_WINDOW>(Board&, SearchFrame*, int, int, int, bool);
template int search_node<NODE_PV>(Board&, SearchFrame*, int, int, int, bool);

}  // namespace varnix
