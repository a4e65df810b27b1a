// The worker's history tables and how a refutation is rewarded in them.
//
// `main_history` counts how often a move caused or failed to cause cutoffs,
// `counter_moves` remembers the last refutation of a previous move, and
// `continuation_history` scores a move by the moves one, two, four and six
// plies before it (the frames' rows). Every table is indexed by the move's low
// 11 bits, so X and O on one cell have separate slots.
//
// The update is a decaying average: an entry moves towards 32 x D x sign(b)
// by 32 x b less its share h x |b| / D, so it stays within +-32 x D. Bonuses
// are squares of depths; one above 323 (depth 18 on) changes nothing.
#pragma once

#include <cstdint>

#include "engine/board/board.h"
#include "engine/search/search.h"

namespace varnix {

inline constexpr int MAIN_HISTORY_DIVISOR = 324;
inline constexpr int CONTINUATION_HISTORY_DIVISOR = 936;
inline constexpr int HISTORY_BONUS_LIMIT = 323;
inline constexpr int HISTORY_STEP = 32;
// The tried moves a node remembers for the penalties.
inline constexpr int TRIED_MOVES_CAPACITY = 64;

// h + 32 x b - trunc(h x |b| / D) in 32 bits, stored back in 16; a bonus
// beyond +-323 leaves the entry as it is.
constexpr void update_history(std::int16_t& entry, int bonus, int divisor) {
  if (bonus > HISTORY_BONUS_LIMIT || bonus < -HISTORY_BONUS_LIMIT) return;
  const int h = entry;
  const int magnitude = bonus < 0 ? -bonus : bonus;
  entry = static_cast<std::int16_t>(h + HISTORY_STEP * bonus - h * magnitude / divisor);
}

// Updates the entries of `move` in the rows of f-1, f-2 and f-4 with `bonus`
// and in the row of f-6 with half of it; absent rows are skipped.
void reward_continuation(SearchFrame* frame, MoveCode move, int bonus);

// A refutation at `frame`: `move` becomes the killer, is rewarded in
// main_history and the continuation rows and becomes the counter move of the
// previous move; the `tried_count` moves tried before it are penalised.
void reward_quiet_move(Board& board, SearchFrame* frame, MoveCode move, const MoveCode* tried, int tried_count,
                       int bonus);

}  // namespace varnix
