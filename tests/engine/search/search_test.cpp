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
  for (int n = 0; n < 120 / SAMPLE_SCALE && refuted < 3; ++n) {
    // Sizes in blocks: a new size costs the worker a new Board.
    constexpr std::uint32_t SIZES[4][2] = {{7, 7}, {8, 10}, {10, 9}, {10, 10}};
    const std::uint32_t width = SIZES[n * 4 / (120 / SAMPLE_SCALE)][0], height = SIZES[n * 4 / (120 / SAMPLE_SCALE)][1];
    const int stones = 4 + static_cast<int>(random.below(20));
    const Position p = random_position(random, width, height, stones, *scratch);
    driver.load(p);
    const BoardImage image(driver.board());
    const int max_depth = 1 + static_cast<int>(random.below(7));
    const RootResult result = driver.search(max_depth);
    ASSERT_EQ(image.difference(driver.board()), "") << "position " << n << "\n" << describe(driver.game());

    auto check = [&](const Board& board, int score, int ply, const char* what) {
      if (std::abs(score) < SCORE_MATE_BOUND || score == -SCORE_INFINITE) return;
      const Outcome outcome = check_proven_score(board, score, ply, 20'000);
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
      if (rm.score == -SCORE_INFINITE || std::abs(rm.score) < SCORE_MATE_BOUND || ++root_checks > 2) continue;
      make_move(driver.game(), rm.pv.front());
      check(driver.game(), -rm.score, 2, "root move score");
      unmake_move(driver.game(), rm.pv.front());
    }
  }
  std::printf("proven scores confirmed %d, beyond the brute force's budget %d\n", confirmed, undecided);
  EXPECT_GT(confirmed, 40 / SAMPLE_SCALE);
}

// The same position and the same node limit give the same move, score, depth
// and node count.
TEST(AlphaBetaSearch, DeterministicUnderANodeLimit) {
  SearchDriver driver;
  BoardPtr scratch = make_board(15, 15);
  Random random(77);
  for (int n = 0; n < 6; ++n) {
    const Position p = random_position(random, 15, 15, 12 + static_cast<int>(random.below(20)), *scratch);
    const std::uint64_t limit = 20'000 + random.below(30'000);
    driver.load(p);
    const RootResult first = driver.search(60, limit);
    driver.load(p);
    const RootResult second = driver.search(60, limit);
    SCOPED_TRACE(testing::Message() << "position " << n << "\n" << describe(driver.game()));
    EXPECT_GT(first.depth, 1);
    EXPECT_EQ(first.best, second.best);
    EXPECT_EQ(first.score, second.score);
    EXPECT_EQ(first.depth, second.depth);
    EXPECT_EQ(first.nodes, second.nodes);
  }
}

// Where the brute force proves that the side to move can make a five within
// three or five plies, the search proves the win by the matching depth, and
// the root's best move is a winning one.
TEST(AlphaBetaSearch, FindsShortForcedWins) {
  SearchDriver driver;
  BoardPtr scratch = make_board(15, 15);
  Random random(31337);
  std::map<int, int> found, missed;
  for (int n = 0; n < 400 / SAMPLE_SCALE; ++n) {
    constexpr std::uint32_t SIZES[4][2] = {{7, 7}, {9, 8}, {9, 10}, {10, 10}};
    const std::uint32_t width = SIZES[n * 4 / (400 / SAMPLE_SCALE)][0], height = SIZES[n * 4 / (400 / SAMPLE_SCALE)][1];
    const Position p = random_position(random, width, height, 6 + static_cast<int>(random.below(20)), *scratch);
    driver.load(p);
    const Board& game = driver.game();
    int plies = 0;
    for (int within : {3, 5}) {
      // A win within `within` plies: a five standing at ply within + 1.
      if (check_proven_score(game, SCORE_MATE - (within + 1), 1, 30'000) == Outcome::CONFIRMED) {
        plies = within;
        break;
      }
    }
    if (plies == 0 || driver.worker().root_moves.empty()) continue;
    const RootResult result = driver.search(plies);
    if (result.score >= SCORE_MATE - (plies + 1)) {
      ++found[plies];
      Board& board = driver.game();
      make_move(board, result.best);
      EXPECT_EQ(check_proven_score(board, -result.score, 2, 200'000), Outcome::CONFIRMED)
          << "position " << n << "\n" << describe(board);
      unmake_move(board, result.best);
    } else {
      ++missed[plies];
      if (plies == 3) ADD_FAILURE() << "position " << n << ": score " << result.score << "\n" << describe(game);
    }
  }
  std::printf("forced wins found: within 3 plies %d, within 5 plies %d (missed %d)\n", found[3], found[5], missed[5]);
  EXPECT_GT(found[3], 25 / SAMPLE_SCALE);
  EXPECT_GE(found[5], 3 / SAMPLE_SCALE);
  EXPECT_LE(missed[5] * 10, found[5]);
}

// The root searches only the root moves from pv_index on, writes their
// scores, values and lines, and leaves the earlier ones alone.
TEST(AlphaBetaSearch, RootSearchesTheRootMovesFromPvIndexOn) {
  SearchDriver driver;
  driver.load(from_rows(15, 15, {"", "", "", "", "", ".....XO", "......X", ".....O"}, COLOUR_X, true));
  LeadSearchThread& worker = driver.worker();
  ASSERT_GT(worker.root_moves.size(), 3u);
  worker.pv_index = 2;
  std::vector<MoveCode> moves;
  for (RootMove& rm : worker.root_moves) {
    rm.score = rm.last_value = 12345;
    moves.push_back(rm.pv.front());
  }
  SearchStack stack;
  const int value = search_pv(driver.board(), stack.root(), -SCORE_INFINITE, SCORE_INFINITE, 3);
  EXPECT_EQ(worker.root_moves[0].score, 12345);
  EXPECT_EQ(worker.root_moves[1].last_value, 12345);
  int best = -SCORE_INFINITE;
  for (std::size_t i = 2; i < worker.root_moves.size(); ++i) {
    const RootMove& rm = worker.root_moves[i];
    EXPECT_NE(rm.last_value, 12345) << i;
    EXPECT_TRUE(rm.score == -SCORE_INFINITE || rm.score == rm.last_value);
    ASSERT_FALSE(rm.pv.empty());
    EXPECT_EQ(rm.pv.front(), moves[i]);
    best = std::max(best, rm.last_value);
  }
  EXPECT_EQ(value, best);
}

// A pass fits only when the stack has room for it and for every move that can
// follow it to the ply limit or the full board.
TEST(AlphaBetaSearch, NullMoveNeedsRoomOnThePlyStateStack) {
  SearchDriver driver;
  Position p;
  p.width = p.height = 20;
  for (std::uint32_t x = 0; x < 20 && p.moves.size() < 210; ++x)
    for (std::uint32_t y = 0; y < 20 && p.moves.size() < 210; ++y)
      p.moves.push_back(make_move_code(x, y, (x / 2 + y) % 2 ? COLOUR_O : COLOUR_X));  // runs of two at most
  driver.load(p);
  Board& board = driver.board();
  ASSERT_EQ(board.current_ply - board.ply_stack.data(), 210);
  // 190 empty cells: 211 + 190 entries fit in the 403, with one more pass.
  EXPECT_TRUE(null_move_fits(board, 1));
  PlyState* top = board.current_ply;
  board.current_ply = top + 1;  // as after one pass in the line
  EXPECT_TRUE(null_move_fits(board, 1));
  board.current_ply = top + 2;  // two passes: the board could overflow the stack
  EXPECT_FALSE(null_move_fits(board, 1));
  EXPECT_FALSE(null_move_fits(board, 9));
  EXPECT_TRUE(null_move_fits(board, 10));  // only 189 plies left to the limit
  EXPECT_TRUE(null_move_fits(board, 150));
  board.current_ply = top;
}

}  // namespace
}  // namespace varnix
