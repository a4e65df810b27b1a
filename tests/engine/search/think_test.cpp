#include "engine/search/think.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnix {
namespace {

TEST(ThinkFormulas, MovesToGoAndPlaceholderScore) {
  EXPECT_EQ(moves_to_go_for(400, 10), 195);
  EXPECT_EQ(moves_to_go_for(400, 397), 1);  // 3 empty cells
  EXPECT_EQ(moves_to_go_for(400, 396), 2);
  EXPECT_EQ(moves_to_go_for(400, 400), 1);
  EXPECT_EQ(moves_to_go_for(225, 0), 112);

  EXPECT_EQ(placeholder_score(1), 32000);   // a five of the side to move stands
  EXPECT_EQ(placeholder_score(4), 31997);
  EXPECT_EQ(placeholder_score(-3), -31998);
  EXPECT_EQ(placeholder_score(0), 0);
}

struct Mood {
  std::uint8_t decisive_seen = 0;
  std::int32_t best_seen_score = -SCORE_INFINITE;
  std::int32_t last_reported_score = -SCORE_INFINITE;

  // The message line as the writer shows it, without scores' text: face,
  // earlier score, score; empty for none.
  std::string step(std::int32_t s) {
    const std::optional<MoodMessage> m = mood_step({decisive_seen, best_seen_score, last_reported_score}, s);
    if (!m) return "";
    return std::string(m->face) + std::to_string(m->before) + " -> " + std::to_string(m->after);
  }
};

// Each case runs a game's searches from a fresh mood state and names the
// message of every search and the state after the last one.
TEST(MoodStep, MessagesOverAGame) {
  struct Case {
    std::vector<std::int32_t> scores;
    std::vector<std::string> messages;
    int decisive_seen, best_seen_score, last_reported_score;
  };
  const std::vector<Case> cases = {
      // A proven win that falls to an ordinary score, then falls further.
      {{31601, 100, -500}, {"", ":-{ 31601 -> 100", ""}, 0, -500, -500},
      // A proven win that turns into a proven loss.
      {{31990, -31990}, {"", ":-O 31990 -> -31990"}, 0, -SCORE_INFINITE, -31990},
      // A win that stays a win: no message, the win stays remembered.
      {{31990, 31600, 31700}, {"", "", ""}, 1, 31990, 31700},
      // 31600 alone is not yet a proven win for the mood.
      {{31600, 100}, {"", ""}, 0, 31600, 100},
      // Good to bad: the first rule of the ordinary branch comes first.
      {{150, -60}, {"", ":-[ 150 -> -60"}, 0, -SCORE_INFINITE, -60},
      {{101, -51}, {"", ":-[ 101 -> -51"}, 0, -SCORE_INFINITE, -51},
      {{100, -51}, {"", ""}, 0, 100, -51},
      // A fall from a high score seen earlier.
      {{200, 90, -120}, {"", "", ":-/ 200 -> -120"}, 0, -SCORE_INFINITE, -120},
      {{150, 90, -200}, {"", "", ""}, 0, 150, -200},  // 150 is not above 150
      {{300, 60, -1}, {"", "", ":-/ 300 -> -1"}, 0, -SCORE_INFINITE, -1},
      {{300, 60, 0}, {"", "", ""}, 0, 300, 0},  // a fall to 0 is not a fall below 0
  };
  for (const Case& c : cases) {
    Mood mood;
    std::vector<std::string> messages;
    for (std::int32_t s : c.scores) messages.push_back(mood.step(s));
    EXPECT_EQ(messages, c.messages) << c.scores.back();
    EXPECT_EQ(mood.decisive_seen, c.decisive_seen) << c.scores.back();
    EXPECT_EQ(mood.best_seen_score, c.best_seen_score) << c.scores.back();
    EXPECT_EQ(mood.last_reported_score, c.last_reported_score) << c.scores.back();
  }
}

}  // namespace
}  // namespace varnix
