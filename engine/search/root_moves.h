// What a search is given and what it works on: the limits of one search, the
// root moves with their scores and lines, and the way a search is started.
//
// start_search prepares the lead worker while it is idle and then wakes it;
// it returns at once and the result comes later from the search thread. The
// root list is thinned before the search: symmetric duplicates go, a move
// that the threat verdicts prove winning leaves only its equals, proven
// losses go unless every move loses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/board/board.h"
#include "engine/board/generators.h"
#include "engine/board/move_code.h"

namespace varnix {

struct GameSession;

// The limits of one search. Times in milliseconds; 0 means "none" for
// depth, move_time, node_limit and infinite.
struct SearchLimits {
  std::vector<MoveCode> search_moves;        // when not empty: search only these (cell and colour)
  std::vector<std::uint32_t> excluded_cells;  // x * 32 + y: never search these cells
  std::int32_t time_left = 0;
  std::int32_t increment = 0;
  std::int32_t moves_to_go = 0;  // think sets it before the budget is computed
  std::int32_t depth = 0;
  std::int32_t move_time = 0;
  std::int32_t turn_time = 0;
  std::int32_t overhead = 0;  // held back per move by allocate_time
  std::int32_t cells = 0;     // width * height of the searched board
  std::uint64_t node_limit = 0;
  std::int32_t infinite = 0;      // non-zero: only stop_flag ends the search
  std::int64_t start_time = 0;    // monotonic milliseconds when the search was asked for
  // Non-zero: the budget's maximum stops the search also when a node limit
  // would otherwise leave time aside; a move that a manager waits for is
  // always bounded by its clock.
  std::int32_t timed = 0;
};

// The limits that the running search reads; start_search copies into it.
extern SearchLimits search_limits;

// Whether the limits hold the root to part of its moves (a block list, or a
// list of the moves to search): such a search scores those moves only, and
// its score is no result for the position itself.
inline bool root_moves_restricted(const SearchLimits& limits) {
  return !limits.search_moves.empty() || !limits.excluded_cells.empty();
}

// A root move's score before it has been searched in an iteration.
inline constexpr std::int32_t ROOT_SCORE_NONE = -32001;

// One candidate move of the root position. The first move of `pv` is the
// root move itself and is never removed.
struct RootMove {
  std::int32_t score = ROOT_SCORE_NONE;
  std::int32_t previous_score = ROOT_SCORE_NONE;
  std::int32_t last_value = ROOT_SCORE_NONE;  // the root search's last value for it, fail-lows too
  std::uint8_t duplicate = 0;                 // its position mirrors an earlier root move's
  std::vector<MoveCode> pv;
  // `score` belongs to the current iteration; cleared as an iteration starts
  // and set again by its root search, so a move that an interrupted
  // iteration never reached is known to hold the score of the one before.
  bool score_current = true;
};

// Appends a new RootMove for `move` (pv holding only the move).
void emplace_root_move(std::vector<RootMove>& list, MoveCode move);

inline bool root_move_marked(const RootMove& root_move) { return root_move.duplicate != 0; }

// The candidate moves of the root position, each cell at most once. The
// buffer has the generators' full room: their raw output may name a cell
// several times, and nothing is cut before the repeats are gone.
struct RootCandidates {
  MoveBuffer moves;
  std::size_t size = 0;
  const ScoredMove* begin() const { return moves.data(); }
  const ScoredMove* end() const { return moves.data() + size; }
};

// Fills `out` with the candidate moves of the side to move.
void generate_root_moves(RootCandidates& out, const Board& board);

// The cell nearest the centre (width / 2, height / 2) that `allowed(x, y)`
// accepts: the smallest squared distance, then the smaller x, then the
// smaller y. A fixed order, so one board always gives one cell.
template <typename Allowed>
std::optional<std::uint32_t> nearest_centre_cell(std::uint32_t width, std::uint32_t height, Allowed allowed) {
  const auto cx = static_cast<std::int64_t>(width / 2);
  const auto cy = static_cast<std::int64_t>(height / 2);
  std::optional<std::uint32_t> best;
  std::int64_t best_distance = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    for (std::uint32_t y = 0; y < height; ++y) {
      if (!allowed(x, y)) continue;
      const std::int64_t dx = x - cx, dy = y - cy;
      const std::int64_t distance = dx * dx + dy * dy;
      if (best && distance >= best_distance) continue;
      best = cell_index(x, y);
      best_distance = distance;
    }
  }
  return best;
}

// The move of last resort when the root list came out empty: a move request
// is answered while the mover has a legal cell (empty, not in
// `excluded_cells`, not forbidden for a bound mover). MOVE_NONE when a five
// stands on the board or no cell qualifies.
MoveCode last_resort_move(const Board& board, const std::vector<std::uint32_t>& excluded_cells);

// Marks, scores and thins `root_moves` for `board` (made and unmade on, left
// as given); `sink` may be null.
void filter_root_moves(Board& board, std::vector<RootMove>& root_moves, GameSession* sink);

// The root list of a search of `board` (made and unmade on, left as given):
// the candidates of `search_board` (the same position) that the limits allow,
// or the fallback when all were excluded, filtered unless the position's
// verdict is already decided.
std::vector<RootMove> collect_root_moves(Board& board, const Board& search_board, const SearchLimits& limits,
                                         GameSession* sink);

// Starts a search of `board` (the caller's Board: made and unmade on, left as
// given) under `limits` and returns once the lead worker is woken. `sink`
// receives the output (null: a silent search); `report` asks for the final
// report and move reply.
void start_search(Board& board, const SearchLimits& limits, GameSession* sink, bool report);

}  // namespace varnix
