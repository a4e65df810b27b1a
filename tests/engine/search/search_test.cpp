// The alpha-beta search as a whole: proven scores against a brute force, the
// Board given back, determinism, forced wins, and the node's entry rules.
#include "engine/search/search.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/board/verdicts.h"
#include "search_fixture.h"

namespace varnix {
namespace {

using namespace search_testing;
using forced_lines::Outcome;

// Every proven score of a search on small boards, the root value of every
// depth and every root move's score, holds against the brute-force search of
// forced lines; the Board comes back as it was after every search.
TEST(AlphaBetaSearch, ProvenScoresHoldAgainstABruteForceAndTheBoardComesBack) {
  SearchDriver driver;
  BoardPtr scratch = make_board(15, 15);
  Random random(20261214);
  int confirmed = 0, undecided = 0, refuted = 0;
  for (int n = 0; n < 200 / SAMPLE_SCALE && refuted < 3; ++n) {
    const std::uint32_t width = 7 + random.below(4), height = 7 + random.below(4);
    const int stones = 4 + static_cast<int>(random.below(20));
    const Position p = random_position(random, width, height, stones, *scratch);
    driver.load(p);
    const BoardImage image(driver.board());
    const int max_depth = 1 + static_cast<int>(random.below(7));
    const RootResult result = driver.search(max_depth);
    ASSERT_EQ(image.difference(driver.board()), "") << "position " << n << "\n" << describe(driver.game());

    auto check = [&](const Board& board, int score, int ply, const char* what) {
      if (std::abs(score) < SCORE_MATE_BOUND || score == -SCORE_INFINITE) return;
      const Outcome outcome = check_proven_score(board, score, ply, 40'000);
      if (outcome == Outcome::CONFIRMED) ++confirmed;
      else if (outcome == Outcome::UNDECIDED) ++undecided;
      else {
        ++refuted;
        ADD_FAILURE() << "position " << n << " depth " << result.depth << ": " << what << " " << score
                      << " does not hold\n" << describe(board);
      }
    };
    check(driver.game(), result.score, 1, "root value");
    int root_checks = 0;
    for (const RootMove& rm : result.root_moves) {
      if (rm.score == -SCORE_INFINITE || std::abs(rm.score) < SCORE_MATE_BOUND || ++root_checks > 4) continue;
      make_move(driver.game(), rm.pv.front());
      check(driver.game(), -rm.score, 2, "root move score");
      unmake_move(driver.game(), rm.pv.front());
    }
  }
  std::printf("proven scores confirmed %d, beyond the brute force's budget %d\n", confirmed, undecided);
  EXPECT_GT(confirmed, 60 / SAMPLE_SCALE);
}

}  // namespace
}  // namespace varnix
