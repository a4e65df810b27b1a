// think: the lead worker's whole search, from the cleared histories to the
// move on the game board.
//
// The busy state ends before the move line is written. A manager may send its
// next command the instant it reads the move, and the command loop refuses
// most commands while a search runs; with the flag cleared first, a command
// that follows the move is never refused as if the search were still running.
// The game board already holds the move by then, and the commands that could
// touch what think still uses afterwards wait until the worker is idle.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/search/score.h"

namespace varnix {

struct LeadSearchThread;

// The mood messages: a score that fell markedly since an earlier search.
inline constexpr const char* MOOD_WIN_TO_LOSS = ":-O ";
inline constexpr const char* MOOD_WIN_LOST = ":-{ ";
inline constexpr const char* MOOD_GOOD_TO_BAD = ":-[ ";
inline constexpr const char* MOOD_FALLEN = ":-/ ";
inline constexpr int MOOD_GOOD_SCORE = 100;
inline constexpr int MOOD_BAD_SCORE = -50;
inline constexpr int MOOD_HIGH_SCORE = 150;
inline constexpr int MOOD_FALL = 300;
// The mood step runs only after a search that went deeper than this.
inline constexpr int MOOD_MIN_DEPTH = 2;

// The moves left to play on the board, as the time plan counts them: half the
// empty cells while more than 3 are empty, else 1.
constexpr std::int32_t moves_to_go_for(std::int64_t cells, std::uint64_t stone_count) {
  const std::int64_t empty = cells - static_cast<std::int64_t>(stone_count);
  return empty > 3 ? static_cast<std::int32_t>(empty / 2) : 1;
}

// The score of a position without root moves, from its threat verdict for
// the side to move.
constexpr std::int32_t placeholder_score(int verdict) {
  if (verdict > 0) return SCORE_INFINITE - verdict;
  if (verdict < 0) return -SCORE_INFINITE - verdict;
  return 0;
}

// The mood state that lives across the searches of one game.
struct MoodState {
  std::uint8_t& decisive_seen;
  std::int32_t& best_seen_score;
  std::int32_t& last_reported_score;
};

struct MoodMessage {
  const char* face;
  std::int32_t before;
  std::int32_t after;
};

// One search's mood step for its score s: updates the state and returns the
// message to write, if any.
std::optional<MoodMessage> mood_step(MoodState state, std::int32_t s);

// The search operation of the lead worker.
void think(LeadSearchThread& lead);

}  // namespace varnix
