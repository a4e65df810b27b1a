#include "engine/search/root_moves.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <set>
#include <string>

#include "engine/board/board_ptr.h"
#include "engine/board/build_params.h"
#include "engine/board/forbidden.h"
#include "engine/board/placement.h"
#include "engine/board/verdicts.h"
#include "engine/frontend/database.h"
#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/search_threads.h"
#include "engine/search/time_budget.h"

namespace varnix {

SearchLimits search_limits;

void emplace_root_move(std::vector<RootMove>& list, MoveCode move) {
  RootMove& root_move = list.emplace_back();
  root_move.pv.push_back(move);
}

namespace {

constexpr MoveCode MOVE_IDENTITY_MASK = CELL_MASK | COLOUR_MASK;  // cell and colour

MoveCode mover_colour(const Board& board) { return board.side_to_move != 0 ? COLOUR_X : COLOUR_O; }
int mover_side(const Board& board) { return board.side_to_move != 0 ? SIDE_X : SIDE_O; }

// Cells already in a list, so that each cell is listed once (the first
// occurrence stays).
class CellSet {
 public:
  bool insert(MoveCode move) {
    const std::uint32_t cell = move_cell(move);
    if (seen_[cell]) return false;
    seen_[cell] = true;
    return true;
  }

 private:
  std::bitset<CELL_MASK + 1> seen_;
};

// Drops the repeated cells of moves[0..size) in place, keeping order.
std::size_t remove_repeated_cells(ScoredMove* moves, std::size_t size, CellSet& seen) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; ++i)
    if (seen.insert(moves[i].move)) moves[kept++] = moves[i];
  return kept;
}

// Calls visit(x, y) for every empty candidate cell of the current PlyState in
// row order (x ascending, then y ascending).
template <typename Visit>
void for_each_empty_candidate(const Board& board, Visit visit) {
  const auto& candidates = board.current_ply->candidates;
  for (std::uint32_t x = 0; x < board.width; ++x)
    for (std::uint32_t y = 0; y < board.height; ++y)
      if (is_candidate(candidates, x, y) && board.cell_contents[cell_index(x, y)] == 0) visit(x, y);
}

bool five_on_board(const PlyState& ply) {
  return ply.type_counts[SIDE_X][CELL_TYPE_FIVE] != 0 || ply.type_counts[SIDE_O][CELL_TYPE_FIVE] != 0;
}

bool mover_is_bound(const Board& board) {
  return RENJU_BUILD && board.restricted_colour == mover_colour(board);
}

// The free mover's fours on the bound opponent's forbidden points.
bool free_mover_four_on_forbidden_cell(const Board& board) {
  if constexpr (RENJU_BUILD) {
    return board.side_to_move != 0 ? x_four_on_forbidden_cell_strict(board) : o_four_on_forbidden_cell_strict(board);
  }
  return false;
}

// The highest of the types 8 to 10 that `side` has a cell of (0: none);
// `unless` skips the types that the other side has.
int top_strong_type(const PlyState& ply, int side, int unless_side) {
  for (int type = CELL_TYPE_FIVE; type >= CELL_TYPE_OPEN_FOUR; --type) {
    if (ply.type_counts[side][type] == 0) continue;
    if (unless_side >= 0 && ply.type_counts[unless_side][type] != 0) continue;
    return type;
  }
  return 0;
}

// The root score of a move from the verdict v of the position after it, for
// the opponent then to move.
std::int32_t score_from_opponent_verdict(int v) {
  if (v > 0) return v - 32001;
  if (v < 0) return v + 32001;
  return 0;
}

// Appends the candidates that pass the limits' cell and move filters.
void append_allowed(std::vector<RootMove>& list, const ScoredMove* first, const ScoredMove* last,
                    const SearchLimits& limits) {
  for (const ScoredMove* entry = first; entry != last; ++entry) {
    const MoveCode move = entry->move;
    if (std::find(limits.excluded_cells.begin(), limits.excluded_cells.end(), move_cell(move)) !=
        limits.excluded_cells.end())
      continue;
    if (!limits.search_moves.empty() &&
        std::none_of(limits.search_moves.begin(), limits.search_moves.end(),
                     [move](MoveCode m) { return (m & MOVE_IDENTITY_MASK) == (move & MOVE_IDENTITY_MASK); }))
      continue;
    emplace_root_move(list, move);
  }
}

// The fallback list when every generated move was excluded: every empty
// candidate cell the mover may play.
void fallback_root_candidates(RootCandidates& out, const Board& board) {
  out.size = 0;
  const MoveCode colour = mover_colour(board);
  if (board.stone_count == 0) {
    out.moves[out.size++].move = make_move_code(board.width / 2, board.height / 2, colour);
    return;
  }
  const bool bound = mover_is_bound(board);
  const int side = mover_side(board);
  CellSet seen;
  for_each_empty_candidate(board, [&](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t cell = cell_index(x, y);
    if (bound && cell_type(board, cell, side) == CELL_TYPE_FORBIDDEN) return;
    if (seen.insert(cell)) out.moves[out.size++].move = cell | colour;
  });
}

// Gives the engine's colour the move on a board for the length of a search
// start, and puts the board's own flag back after. think places the move of
// a search with a sink as the engine's stone, so that search must be for the
// engine's colour, whatever the game board's flag says for later commands
// (after the engine's move, PLAY or TAKEBACK it names the opponent). The
// worker's copy takes the flag (and its key the side) from this board.
class EngineToMove {
 public:
  EngineToMove(Board& board, bool engine_moves) : board_(board), saved_(board.side_to_move) {
    if (engine_moves) board.side_to_move = 1;
  }
  ~EngineToMove() { board_.side_to_move = saved_; }
  EngineToMove(const EngineToMove&) = delete;
  EngineToMove& operator=(const EngineToMove&) = delete;

 private:
  Board& board_;
  std::uint8_t saved_;
};

}  // namespace

void generate_root_moves(RootCandidates& out, const Board& board) {
  out.size = 0;
  const PlyState& ply = *board.current_ply;
  // 1. A five on the board ends the game: nothing to play.
  if (five_on_board(ply)) return;

  ScoredMove* const first = out.moves.data();
  ScoredMove* const limit = first + out.moves.size();
  CellSet seen;
  // 2-3. Facing a decisive threat: the replies alone.
  if (static_threat_verdict(board)) {
    out.size = remove_repeated_cells(first, generate_replies(board, first, limit) - first, seen);
    return;
  }
  // 4. The forcing moves first; the repeats go before anything else is
  // added, so the quiet cells always find room.
  out.size = remove_repeated_cells(first, generate_attacks(board, first, limit) - first, seen);
  const int side = mover_side(board);
  const int own_top = top_strong_type(ply, side, -1);
  const int opponent_top = top_strong_type(ply, 1 - side, side);
  bool quiet = own_top == 0 || opponent_top > own_top;
  if (quiet && RENJU_BUILD && !mover_is_bound(board) && free_mover_four_on_forbidden_cell(board)) quiet = false;
  if (!quiet) return;

  // 5. Quiet cells.
  const MoveCode colour = mover_colour(board);
  auto append = [&](std::uint32_t cell) {
    if (seen.insert(cell)) out.moves[out.size++].move = cell | colour;
  };
  if (board.stone_count == 0) {
    append(cell_index(board.width / 2, board.height / 2));
    return;
  }
  const bool bound = mover_is_bound(board);
  for_each_empty_candidate(board, [&](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t cell = cell_index(x, y);
    const CellType type = cell_type(board, cell, side);
    if (type > CELL_TYPE_THREES) return;
    if (bound && type == CELL_TYPE_FORBIDDEN) return;
    append(cell);
  });
}

MoveCode last_resort_move(const Board& board, const std::vector<std::uint32_t>& excluded_cells) {
  if (five_on_board(*board.current_ply)) return MOVE_NONE;
  const bool bound = mover_is_bound(board);
  const int side = mover_side(board);
  const std::optional<std::uint32_t> cell =
      nearest_centre_cell(board.width, board.height, [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t c = cell_index(x, y);
        if (board.cell_contents[c] != 0) return false;
        if (std::find(excluded_cells.begin(), excluded_cells.end(), c) != excluded_cells.end()) return false;
        return !(bound && cell_type(board, c, side) == CELL_TYPE_FORBIDDEN);
      });
  return cell ? *cell | mover_colour(board) : MOVE_NONE;
}

void filter_root_moves(Board& board, std::vector<RootMove>& root_moves, GameSession* sink) {
  // The position database's keys: canonical, so mirror images are equal.
  std::set<DatabaseRecord, decltype(&record_less)> keys(record_less);
  std::int32_t best = ROOT_SCORE_NONE;
  for (RootMove& root_move : root_moves) {
    const MoveCode move = root_move.pv.front() & MOVE_IDENTITY_MASK;
    make_move(board, move);
    const std::int32_t* history = board.history.data();
    DatabaseRecord key = make_database_key(history, history + board.stone_count, board.width, board.height);
    if (keys.contains(key)) {
      root_move.duplicate = 1;
      unmake_move(board, move);
      continue;
    }
    root_move.score = score_from_opponent_verdict(threat_verdict(board));
    // A stored result refines an undecided or losing score: its value is
    // for the opponent, who moves next.
    if (root_move.score <= 0) {
      const DatabaseVerdict verdict = session_database_lookup(sink, key);
      if (verdict.result == RESULT_LOSS) root_move.score = std::min<std::int32_t>(root_move.score, -verdict.value);
      if (verdict.result == RESULT_WIN) root_move.score = std::max<std::int32_t>(root_move.score, -verdict.value);
    }
    keys.insert(std::move(key));
    unmake_move(board, move);
    best = std::max(best, root_move.score);
  }
  if (best < 0) return;  // every move loses: keep them all, duplicates too
  std::erase_if(root_moves, [best](const RootMove& root_move) { return root_move.score < best; });
  std::erase_if(root_moves, root_move_marked);
}

std::vector<RootMove> collect_root_moves(Board& board, const Board& search_board, const SearchLimits& limits,
                                         GameSession* sink) {
  // The candidates that the limits allow.
  std::vector<RootMove> root_moves;
  auto candidates = std::make_unique<RootCandidates>();
  generate_root_moves(*candidates, search_board);
  append_allowed(root_moves, candidates->begin(), candidates->end(), limits);

  // Fallback when every candidate was excluded.
  if (root_moves.empty() && !limits.excluded_cells.empty()) {
    fallback_root_candidates(*candidates, search_board);
    append_allowed(root_moves, candidates->begin(), candidates->end(), limits);
  }

  // A move request is answered while the mover has a legal cell, also one
  // beyond the candidate area.
  if (root_moves.empty()) {
    candidates->size = 0;
    if (const MoveCode move = last_resort_move(search_board, limits.excluded_cells); move != MOVE_NONE)
      candidates->moves[candidates->size++].move = move;
    append_allowed(root_moves, candidates->begin(), candidates->end(), limits);
  }

  // A root position already decided by its verdict is searched as it is.
  if (!root_moves.empty() && threat_verdict(board) == 0) filter_root_moves(board, root_moves, sink);
  return root_moves;
}

void start_search(Board& board, const SearchLimits& limits, GameSession* sink, bool report) {
  // 1. The worker's state is written only while it is idle.
  LeadSearchThread& lead = lead_search_thread();
  wait_for_search_finished(lead);
  make_hash_table_resident();

  // 2. The engine counts as busy from here until think ends the search.
  lead.poll_countdown = POLL_INTERVAL_NODES;
  lead.sink = sink;
  lead.report = report ? 1 : 0;
  if (sink != nullptr) sink->search_running.exchange(1);

  // 3-4.
  stop_flag.exchange(false);
  search_limits = limits;

  std::vector<RootMove> root_moves;
  {
    // The game board's flag is back before the worker wakes: its think
    // places the move on that board.
    const EngineToMove engine_to_move(board, sink != nullptr);

    // 5. Every worker gets its own copy of the position.
    for (std::uint64_t i = 0; i < search_pool.worker_count; ++i) {
      SearchThread& worker = *search_pool.workers[i];
      // Resized in place: the engine's fixed memory has room for one board
      // per worker.
      if (worker.board->width != board.width || worker.board->height != board.height)
        init_board(*worker.board, board.width, board.height);
      copy_board(*worker.board, board, &worker);
    }

    // 6-8. The root list, generated on the lead worker's copy.
    root_moves = collect_root_moves(board, *lead.board, limits, sink);
  }

  // 9. A search that ends before its first line reports line 0.
  for (std::uint64_t i = 0; i < search_pool.worker_count; ++i) {
    SearchThread& worker = *search_pool.workers[i];
    worker.sel_depth = 0;
    worker.root_depth = 0;
    worker.completed_depth = 0;
    worker.pv_index = 0;
    worker.root_moves = root_moves;
  }

  // 10.
  wake_worker(lead);
}

}  // namespace varnix
