#include "engine/search/deepening.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/report.h"
#include "engine/search/root_moves.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "engine/search/time_budget.h"

namespace varnix {
namespace {

bool stopped() { return stop_flag.load(std::memory_order_relaxed); }

// The per-depth report and REALTIME lines.
void send_detail_output(SearchThread& worker, MoveCode best_move, const AspirationWindow& window) {
  send_prefixed("MESSAGE ", format_search_report(*worker.board, worker.root_depth, window.alpha, window.beta));
  send_message(REALTIME_REFRESH);
  for (const RealtimeLine& line :
       realtime_coordinate_lines(best_move, worker.root_moves.cbegin(), worker.root_moves.cend()))
    send_message_coordinate(line.text, line.x, line.y);
}

}  // namespace

double time_rule_limit(int optimum, double best_move_changes, int falling, double previous_time_reduction,
                       double reduction) {
  return optimum * OPTIMUM_SCALE * ((best_move_changes + 1) * falling) *
         (std::sqrt(previous_time_reduction) / reduction);
}

bool detail_output_wanted(const GameSession* sink, std::int32_t gui_mode) {
  return sink != nullptr && gui_mode == 1 && sink->show_detail != 0;
}

void deepen(SearchThread& worker, HashTable& table, const RootSearch& root_search) {
  auto* lead = dynamic_cast<LeadSearchThread*>(&worker);
  Board& board = *worker.board;
  std::vector<RootMove>& root_moves = worker.root_moves;

  // Start of the run
  worker.completed_depth = 0;
  if (lead != nullptr) {
    table.new_generation();
    lead->failed_low = 0;
    lead->best_move_changes = 0.0;
  }
  const std::uint64_t lines = std::min<std::uint64_t>(multi_pv.load(), root_moves.size());
  const int cap = depth_cap(board.width, board.height, board.stone_count);
  double reduction = 1.0;
  MoveCode last_best_move = 0;
  int last_best_move_depth = 0;
  int best_value = -SCORE_INFINITE;

  for (++worker.root_depth; worker.root_depth <= MAX_ROOT_DEPTH; ++worker.root_depth) {
    // End of the run by stop request, depth cap or depth limit
    if (stopped() || worker.root_depth > cap || (search_limits.depth != 0 && worker.root_depth > search_limits.depth))
      break;

    // Probes reach the pages taken since the last depth (the table's only
    // prober is this worker, between its searches of the root)
    table.widen_probes();

    if (lead != nullptr) {
      lead->best_move_changes *= BEST_MOVE_CHANGE_DECAY;
      lead->failed_low = 0;
    }
    for (RootMove& root_move : root_moves) {
      root_move.previous_score = root_move.score;
      root_move.score_current = false;
    }

    // Lines, each with its aspiration loop
    AspirationWindow window{-SCORE_INFINITE, SCORE_INFINITE, -SCORE_INFINITE};
    for (worker.pv_index = 0; worker.pv_index < lines && !stopped(); ++worker.pv_index) {
      const auto line = static_cast<std::ptrdiff_t>(worker.pv_index);
      if (worker.root_depth >= ASPIRATION_MIN_DEPTH) window = aspiration_window(root_moves[line].previous_score);
      for (;;) {
        best_value = root_search(window.alpha, window.beta, worker.root_depth);
        sort_root_moves(root_moves.begin() + line, root_moves.end());
        if (stopped()) break;
        // The full window has nothing to widen (no root value reaches its
        // bounds, but a loop must not hang on one).
        if (window.alpha == -SCORE_INFINITE && window.beta == SCORE_INFINITE) break;
        const WindowResult result = widen_window(window, best_value);
        if (result == WindowResult::INSIDE) break;
        if (result == WindowResult::FAIL_LOW && lead != nullptr) lead->failed_low = 1;
      }
      sort_root_moves(root_moves.begin(), root_moves.begin() + line + 1);
    }

    if (!stopped()) worker.completed_depth = worker.root_depth;

    const MoveCode best_move = root_moves.front().pv.front();
    if (best_move != last_best_move) last_best_move_depth = worker.root_depth;

    // Stop rules: a single root move; a proven score found deep enough
    if (root_moves.size() == 1 ||
        (worker.root_depth > worker.sel_depth + 2 && std::abs(best_value) >= SCORE_MATE_BOUND))
      stop_flag.exchange(true);

    // Time rule, for a search that its budget bounds (not a move time)
    if (lead != nullptr && budget_bounded(search_limits) && search_limits.move_time == 0 && !stopped()) {
      const int falling = falling_eval(lead->failed_low, lead->previous_search_score, best_value);
      reduction = time_reduction(worker.completed_depth, last_best_move_depth);
      const double limit = time_rule_limit(time_budget.optimum, lead->best_move_changes, falling,
                                           lead->previous_time_reduction, reduction);
      if (elapsed_millis(time_budget) > limit) stop_flag.exchange(true);
    }

    last_best_move = best_move;

    // Detail output, also for a depth that a stop request cut short
    if (lead != nullptr && detail_output_wanted(lead->sink, board.gui_mode))
      send_detail_output(worker, best_move, window);
  }

  if (lead != nullptr) lead->previous_time_reduction = reduction;
}

void iterative_deepening(SearchThread& worker) {
  // The search stack: zeroed frames before the root and just after it, then
  // the plies numbered from the root on.
  static_assert(ROOT_FRAME_INDEX == FRAMES_BEFORE_ROOT);
  std::array<SearchFrame, SEARCH_STACK_FRAMES> stack{};
  for (int k = 0; k < NUMBERED_FRAMES; ++k) stack[ROOT_FRAME_INDEX + k].ply = k + 1;
  SearchFrame* const root = &stack[ROOT_FRAME_INDEX];
  Board& board = *worker.board;
  deepen(worker, hash_table,
         [&board, root](int alpha, int beta, int depth) { return search_pv(board, root, alpha, beta, depth); });
}

}  // namespace varnix
