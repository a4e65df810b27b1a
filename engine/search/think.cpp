#include "engine/search/think.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/log.h"
#include "engine/board/move_text.h"
#include "engine/board/verdicts.h"
#include "engine/frontend/board_commands.h"
#include "engine/frontend/database.h"
#include "engine/frontend/session.h"
#include "engine/search/deepening.h"
#include "engine/search/report.h"
#include "engine/search/root_moves.h"
#include "engine/search/search_threads.h"
#include "engine/search/time_budget.h"

namespace varnix {
namespace {

void clear_histories(SearchThread& worker) {
  worker.main_history.fill(0);
  worker.counter_moves.fill(0);
  std::memset(worker.continuation_history.data(), 0, sizeof worker.continuation_history);
}

// The one root move of a position that offers none: the move 0, scored by
// the position's threat verdict.
RootMove placeholder_root_move(Board& board) {
  RootMove root_move;
  root_move.pv.push_back(MOVE_NONE);
  root_move.score = placeholder_score(threat_verdict(board));
  return root_move;
}

}  // namespace

std::optional<MoodMessage> mood_step(MoodState state, std::int32_t s) {
  std::optional<MoodMessage> message;
  state.best_seen_score = std::max(state.best_seen_score, s);
  if (state.decisive_seen || state.best_seen_score > SCORE_MATE_BOUND) {
    // A proven win was seen: speak up once it is gone.
    state.decisive_seen = 1;
    if (s < SCORE_MATE_BOUND) {
      message = MoodMessage{s < -SCORE_MATE_BOUND ? MOOD_WIN_TO_LOSS : MOOD_WIN_LOST, state.best_seen_score, s};
      state.decisive_seen = 0;
      state.best_seen_score = -SCORE_INFINITE;
    }
  } else if (state.last_reported_score > MOOD_GOOD_SCORE && s < MOOD_BAD_SCORE) {
    message = MoodMessage{MOOD_GOOD_TO_BAD, state.last_reported_score, s};
    state.best_seen_score = -SCORE_INFINITE;
  } else if (s < 0 && state.best_seen_score > MOOD_HIGH_SCORE && state.best_seen_score - s > MOOD_FALL) {
    message = MoodMessage{MOOD_FALLEN, state.best_seen_score, s};
    state.best_seen_score = -SCORE_INFINITE;
  }
  state.last_reported_score = s;
  return message;
}

void think(LeadSearchThread& lead) {
  GameSession* const sink = lead.sink;
  Board& board = *lead.board;

  // 1. Busy until the reply is out (start_search set it already)
  if (sink != nullptr) sink->search_running.exchange(1);

  // 2. Fresh histories for every worker
  for (std::uint64_t i = 0; i < search_pool.worker_count; ++i) clear_histories(*search_pool.workers[i]);

  // 3-5. Time budget
  lead.previous_search_score = SCORE_INFINITE;
  lead.previous_time_reduction = 1.0;
  search_limits.moves_to_go = moves_to_go_for(search_limits.cells, board.stone_count);
  allocate_time(time_budget, search_limits, board.stone_count, board.setup_stones);

  // 6-7. Search, or the placeholder when there is nothing to search
  if (lead.root_moves.empty())
    lead.root_moves.push_back(placeholder_root_move(board));
  else
    iterative_deepening(lead);

  // 8-9. An infinite search waits for its stop request
  while (!stop_flag.load() && search_limits.infinite != 0) std::this_thread::yield();
  stop_flag.exchange(true);

  // 10. The chosen move, for the front end and the opening logic
  const RootMove& chosen = lead.root_moves.front();
  lead.previous_search_score = chosen.score;
  const MoveCode move = chosen.pv.front();
  const auto x = static_cast<std::int32_t>(move_x(move));
  const auto y = static_cast<std::int32_t>(move_y(move));
  if (move_x(move) < board.width && move_y(move) < board.height) board.last_best_move = move;

  // 11. Nothing to say or to play
  if (sink == nullptr || move == MOVE_NONE) {
    if (sink != nullptr) sink->search_running.exchange(0);
    return;
  }

  // 12. Mood
  if (lead.root_depth > MOOD_MIN_DEPTH) {
    const std::optional<MoodMessage> message =
        mood_step({lead.decisive_seen, lead.best_seen_score, lead.last_reported_score}, lead.previous_search_score);
    if (message) send_message_arrow(message->face, score_text(message->before), score_text(message->after));
  }

  // 13-14. The move on the game board, and in the log
  play_own_move(*sink, x, y);
  log_pair("bestmove", move_to_text(board, move));

  // 15-16. The report, then the busy state ends, then the move: a command
  // sent the instant the move is read finds the engine idle.
  if (lead.report) send_prefixed("MESSAGE ", format_search_report(board, lead.completed_depth, -SCORE_INFINITE, SCORE_INFINITE));
  sink->search_running.exchange(0);
  if (lead.report) send_move(x, y);

  // 17. The results into the position database, when one is in use
  record_search_results(*sink, board, lead.root_moves, multi_pv.load(), lead.pv_index, lead.root_depth,
                        root_moves_restricted(search_limits));
}

}  // namespace varnix
