#include "engine/search/think.h"

#include <algorithm>

#include "engine/frontend/session.h"
#include "engine/search/search_threads.h"

namespace varnix {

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

// Until the search itself is in: the search ends at once and the busy state
// ends with it.
void think(LeadSearchThread& lead) {
  stop_flag.exchange(true);
  if (lead.sink != nullptr) lead.sink->search_running.exchange(0);
}

}  // namespace varnix
