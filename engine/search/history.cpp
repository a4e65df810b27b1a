/*
 * Records a refutation in the worker's history tables: the move becomes the frame's killer and the
 * counter of a previous stone move, its main and continuation entries rise, and each earlier tried
 * move's entries fall by the same bonus.
 */
#include "engine/search/history.h"

namespace varnix {

namespace {

void update_continuation(SearchFrame* frame, std::uint32_t slot, int bonus) {
  for (int back : {1, 2, 4})
    if ((frame - back)->cont_history != nullptr)
      update_history((*(frame - back)->cont_history)[slot], bonus, CONTINUATION_HISTORY_DIVISOR);
  // Six plies back gets half: bonus 300 adds 150, and -5 truncates to -2.
  if ((frame - 6)->cont_history != nullptr)
    update_history((*(frame - 6)->cont_history)[slot], bonus / 2, CONTINUATION_HISTORY_DIVISOR);
}

}  // namespace

void reward_continuation(SearchFrame* frame, MoveCode move, int bonus) {
  update_continuation(frame, move & HISTORY_INDEX_MASK, bonus);
}

void reward_quiet_move(Board& board, SearchFrame* frame, MoveCode move, const MoveCode* tried, int tried_count,
                       int bonus) {
  SearchThread& worker = *board.owner;
  frame->killer = move;
  update_history(worker.main_history[move & HISTORY_INDEX_MASK], bonus, MAIN_HISTORY_DIVISOR);
  if (is_stone_move(move)) reward_continuation(frame, move, bonus);
  const MoveCode previous = (frame - 1)->current_move;
  if (is_stone_move(previous)) worker.counter_moves[previous & HISTORY_INDEX_MASK] = move;
  // Negating keeps the bonus inside update_history's ±323 limit exactly when the original bonus
  // was.
  const int penalty = -bonus;
  for (int i = 0; i < tried_count; ++i) {
    const MoveCode q = tried[i];
    update_history(worker.main_history[q & HISTORY_INDEX_MASK], penalty, MAIN_HISTORY_DIVISOR);
    if (is_stone_move(q)) update_continuation(frame, q & HISTORY_INDEX_MASK, penalty);
  }
}

}  // namespace varnix
