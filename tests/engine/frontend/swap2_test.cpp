// The swap2 opening rule: the opening texts, the decision thresholds, the
// balancing geometry and window as tables; SWAP2BOARD itself through the
// command loop of an in-process session with shallow searches, the game
// board it leaves compared with the block's stones and the reply.
#include "engine/frontend/swap2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/board/board.h"
#include "engine/board/board_ptr.h"
#include "engine/board/build_params.h"
#include "engine/board/placement.h"
#include "engine/frontend/board_commands.h"
#include "engine/frontend/commands.h"
#include "engine/frontend/info_options.h"
#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/root_moves.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "platform/clock.h"
#include "support/engine_process.h"
#include "support/piped_session.h"
#include "support/search_tables_fixture.h"

namespace varnix {
namespace {

TEST(Swap2Openings, ReadAsTheBoardSizeAllows) {
  struct Case {
    std::uint32_t width, height;
    std::array<const char*, 5> replies;  // in the order of SWAP2_OPENINGS
  };
  const Case cases[] = {
      {15, 15, {"14,7 0,7 14,8", "12,6 12,7 12,8", "7,7 10,7 12,7", "7,13 10,14 13,13", "0,7 1,8 6,8"}},
      {20, 20, {"19,7 5,7 19,8", "17,6 17,7 17,8", "12,7 15,7 17,7", "12,13 15,14 18,13", "5,7 6,8 11,8"}},
      // Cut at the first stone off the board.
      {7, 7, {"", "4,6", "", "", ""}},
      {5, 5, {"", "", "", "", ""}},
      // 14 columns: "h15" names column -1, "n8o5n2" has rows 13 and 14.
      {14, 15, {"13,7", "11,6 11,7 11,8", "6,7 9,7 11,7", "6,13 9,14 12,13", ""}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < SWAP2_OPENINGS.size(); ++i) {
      SCOPED_TRACE(std::string(SWAP2_OPENINGS[i]) + " on " + std::to_string(c.width) + "x" + std::to_string(c.height));
      EXPECT_EQ(opening_reply_text(read_opening_text(SWAP2_OPENINGS[i], c.width, c.height)), c.replies[i]);
    }
  }
}

TEST(Swap2Openings, TextsWrittenFromStonesReadBack) {
  // Written the other way round, from random stones: row letter (either
  // case), then the column counted from the right edge.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const std::uint32_t width = 5 + random() % 16, height = 5 + random() % 16;
    std::vector<BoardCell> stones(1 + random() % 4);
    std::string text;
    for (BoardCell& stone : stones) {
      stone = {static_cast<std::int32_t>(random() % width), static_cast<std::int32_t>(random() % height)};
      text += static_cast<char>((random() % 2 ? 'a' : 'A') + stone.y);
      text += std::to_string(width - stone.x);
    }
    EXPECT_EQ(read_opening_text(text, width, height), stones) << text;
    // A character that is not a letter ends the reading.
    EXPECT_EQ(read_opening_text(text + "-a1", width, height), stones) << text;
  }
  EXPECT_TRUE(read_opening_text("a0", 15, 15).empty());
  EXPECT_TRUE(read_opening_text("7a1", 15, 15).empty());
  EXPECT_EQ(read_opening_text("a1b", 15, 15), (std::vector<BoardCell>{{14, 0}}));
}

TEST(Swap2Decisions, ThresholdsOnTheScoreItself) {
  const std::pair<std::int32_t, ThreeStoneDecision> three[] = {
      {-32000, ThreeStoneDecision::SWAP}, {-421, ThreeStoneDecision::SWAP}, {-420, ThreeStoneDecision::BALANCE},
      {0, ThreeStoneDecision::BALANCE},   {780, ThreeStoneDecision::BALANCE}, {781, ThreeStoneDecision::MOVE},
      {32000, ThreeStoneDecision::MOVE},
  };
  for (const auto& [score, decision] : three) EXPECT_EQ(three_stone_decision(score), decision) << score;
  const std::pair<std::int32_t, bool> five[] = {{-32000, true}, {0, true}, {179, true}, {180, false}, {32000, false}};
  for (const auto& [score, swaps] : five) EXPECT_EQ(five_stone_swaps(score), swaps) << score;
}

TEST(Swap2Balancing, GeometryAndRules) {
  struct Probe {
    BoardCell g;
    bool accepted;
  };
  struct Case {
    const char* name;
    BoardCell s1, s2, s3;
    std::int32_t radius, d12, d23, d13, half_span;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"A: the first player's stones apart", {3, 3}, {7, 7}, {11, 3}, 4, 4, 4, 8, 2,
       {{{7, 7}, true}, {{4, 10}, true}, {{0, 0}, false}, {{12, 2}, true}, {{2, 2}, true}, {{1, 4}, true},
        {{13, 5}, true}, {{14, 14}, false}, {{9, 1}, false}}},
      {"B: three stones together", {7, 7}, {7, 8}, {8, 8}, 1, 1, 1, 1, 1,
       {{{9, 9}, true}, {{10, 10}, true}, {{11, 11}, false}, {{5, 10}, false}, {{6, 6}, true}, {{4, 7}, false}}},
      {"C: the second stone away", {7, 7}, {12, 7}, {8, 8}, 5, 5, 4, 1, 3,
       {{{5, 5}, true}, {{9, 9}, false}, {{4, 4}, false}, {{10, 10}, true}, {{7, 7}, false}, {{5, 9}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BalancingGeometry geometry = balancing_geometry(c.s1, c.s2, c.s3, 15, 15);
    EXPECT_EQ(geometry.centre, (BoardCell{7, 7}));
    EXPECT_EQ(geometry.radius, c.radius);
    EXPECT_EQ(geometry.d12, c.d12);
    EXPECT_EQ(geometry.d23, c.d23);
    EXPECT_EQ(geometry.d13, c.d13);
    EXPECT_EQ(geometry.half_span, c.half_span);
    for (const Probe& p : c.probes)
      EXPECT_EQ(balancing_rule_accepts(geometry, p.g), p.accepted) << p.g.x << "," << p.g.y;
  }
  // Rectangles: the centre rounds down each way.
  EXPECT_EQ(balancing_geometry({0, 0}, {0, 0}, {0, 0}, 20, 15).centre, (BoardCell{10, 7}));
}

TEST(Swap2Balancing, RulesFollowTheBoardsSymmetries) {
  // On an odd square board the eight symmetries keep the centre, so every
  // rule must accept the image of a cell for the image of the stones.
  const std::uint32_t n = 15;
  const auto image = [n](BoardCell c, int s) {
    std::int32_t x = c.x, y = c.y;
    if (s & 1) x = static_cast<std::int32_t>(n) - 1 - x;
    if (s & 2) y = static_cast<std::int32_t>(n) - 1 - y;
    if (s & 4) std::swap(x, y);
    return BoardCell{x, y};
  };
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    const auto cell = [&random, n] {
      return BoardCell{static_cast<std::int32_t>(random() % n), static_cast<std::int32_t>(random() % n)};
    };
    // Stones near each other half of the time, so every rule is met.
    const BoardCell s1 = cell();
    const auto near = [&random, &s1, n] {
      return BoardCell{std::clamp<std::int32_t>(s1.x + static_cast<std::int32_t>(random() % 5) - 2, 0, n - 1),
                       std::clamp<std::int32_t>(s1.y + static_cast<std::int32_t>(random() % 5) - 2, 0, n - 1)};
    };
    const BoardCell s2 = round % 2 ? near() : cell(), s3 = round % 3 ? near() : cell();
    const BalancingGeometry geometry = balancing_geometry(s1, s2, s3, n, n);
    for (int s = 1; s < 8; ++s) {
      const BalancingGeometry moved = balancing_geometry(image(s1, s), image(s2, s), image(s3, s), n, n);
      for (std::int32_t x = 0; x < static_cast<std::int32_t>(n); ++x)
        for (std::int32_t y = 0; y < static_cast<std::int32_t>(n); ++y)
          ASSERT_EQ(balancing_rule_accepts(geometry, {x, y}), balancing_rule_accepts(moved, image({x, y}, s)));
    }
  }
}

TEST(Swap2Balancing, WindowNarrowsWithDepth) {
  const std::tuple<std::int32_t, std::int32_t, std::int32_t> windows[] = {
      {6, -486, 846}, {7, -391, 751}, {8, -320, 680}, {20, -20, 380}, {4001, 180, 180}};
  for (const auto& [depth, lo, hi] : windows) {
    const BalanceWindow w = balance_window(depth);
    EXPECT_EQ(w.lo, lo) << depth;
    EXPECT_EQ(w.hi, hi) << depth;
    // Closed: both ends stay inside.
    RootMove entry;
    const std::pair<std::int32_t, bool> scores[] = {{lo - 1, true}, {lo, false}, {hi, false}, {hi + 1, true}};
    for (const auto& [score, outside] : scores) {
      entry.score = score;
      EXPECT_EQ(outside_closed_range(lo, hi, entry), outside) << depth << " " << score;
    }
  }
}

// One command's searches share the turn's maximum: the evaluation half of it
// when balancing may follow, the two trials a quarter each, the trials ending
// 10 ms early for the reply; without time information (a budget of 1 ms) the
// trials get nothing.
TEST(Swap2Balancing, TurnSharedAmongTheCommandsSearches) {
  struct Case {
    std::int32_t maximum;
    bool balancing;
    std::int32_t evaluation, first_trial, second_trial;
  };
  const Case cases[] = {
      {1, true, 0, -10, -9},
      {1, false, 1, -9, -9},
      {0, true, 0, -10, -10},
      {-5, true, 0, -10, -10},
      {1000, true, 500, 740, 990},
      {1001, true, 500, 740, 991},
      {4990, true, 2495, 3732, 4980},
      {4990, false, 4990, 4980, 4980},
      {INT32_MAX, true, 1073741823, 1610612725, INT32_MAX - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maximum) + (c.balancing ? " balancing" : " five stones"));
    const Swap2Deadlines d = swap2_deadlines(c.maximum, c.balancing);
    EXPECT_EQ(d.evaluation, c.evaluation);
    EXPECT_EQ(d.trials[0], c.first_trial);
    EXPECT_EQ(d.trials[1], c.second_trial);
  }
  // Every step ends within the budget, and after the one before it.
  for (std::int32_t maximum = 1; maximum < 5000; maximum += 7) {
    const Swap2Deadlines d = swap2_deadlines(maximum, true);
    EXPECT_LE(d.evaluation, maximum);
    EXPECT_LE(d.trials[0], d.trials[1]);
    EXPECT_LE(d.trials[1], maximum - BALANCE_CAP_MARGIN_MS);
    EXPECT_GE(d.trials[0] + BALANCE_CAP_MARGIN_MS, d.evaluation);
  }
}

TEST(Swap2Balancing, PickClosestToTheTarget) {
  const auto list = [](std::initializer_list<std::int32_t> scores) {
    std::vector<RootMove> entries;
    for (std::int32_t s : scores) {
      entries.emplace_back();
      entries.back().score = s;
    }
    return entries;
  };
  EXPECT_EQ(closest_to_balance({}), -1);
  EXPECT_EQ(closest_to_balance(list({ROOT_SCORE_NONE, 500, 100})), 2);
  EXPECT_EQ(closest_to_balance(list({170, 190, 180, 180})), 2);
  EXPECT_EQ(closest_to_balance(list({190, 170})), 0);  // a tie keeps the first
  EXPECT_EQ(closest_to_balance(list({0, 360})), 0);
}

// ---------------------------------------------------------------------------
// SWAP2BOARD through the command loop.

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("MESSAGE", 0) != 0) lines.push_back(line);
  return lines;
}

struct Stone {
  std::int32_t x, y;
  MoveCode colour;
  friend bool operator==(const Stone&, const Stone&) = default;
};

std::ostream& operator<<(std::ostream& out, const Stone& s) {
  return out << s.x << "," << s.y << (s.colour == COLOUR_X ? "X" : s.colour == COLOUR_O ? "O" : "#");
}

std::vector<Stone> history_of(const Board& board) {
  std::vector<Stone> stones;
  for (std::uint64_t i = 0; i < board.stone_count; ++i) {
    const auto move = static_cast<MoveCode>(board.history[i]);
    stones.push_back({static_cast<std::int32_t>(move_x(move)), static_cast<std::int32_t>(move_y(move)), move_colour(move)});
  }
  return stones;
}

std::vector<Stone> parse_cells(const std::string& text, MoveCode first, MoveCode second) {
  std::vector<Stone> cells;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    int x = -1, y = -1;
    EXPECT_EQ(std::sscanf(word.c_str(), "%d,%d", &x, &y), 2) << text;
    cells.push_back({x, y, cells.empty() ? first : second});
  }
  return cells;
}

class Swap2Session : public testing::SearchTablesTest {
 protected:
  void TearDown() override {
    end_session();
    multi_pv.store(1);
  }

  void end_session() { session_.close(); }

  GameSession& game() { return session_.game(); }

  // A session whose input holds `lines` (then ends), for handlers called
  // directly.
  GameSession& open_session(const std::string& lines) { return session_.open(lines); }

  // Runs the command loop over the lines (input ends after them); the
  // replies without MESSAGE lines.
  std::vector<std::string> run(const std::string& lines) {
    GameSession& session = session_.open(lines);
    ::testing::internal::CaptureStdout();
    run_command_loop(session);
    const std::string output = ::testing::internal::GetCapturedStdout();
    for (;;) {
      std::lock_guard lock(session.input_queue->mutex);
      if (session.input_queue->closed) break;
    }
    return lines_of(output);
  }

  // The game board must be what its own history builds under its bound
  // colour's tables: the same types and threat lists.
  void expect_board_rebuilds_the_same() {
    const Board& board = *game().board;
    BoardPtr fresh = make_board(board.width, board.height);
    copy_board(*fresh, board, nullptr);
    for (std::uint32_t x = 0; x < board.width; ++x)
      for (std::uint32_t y = 0; y < board.height; ++y) {
        const std::uint32_t cell = cell_index(x, y);
        ASSERT_EQ(board.cell_contents[cell], fresh->cell_contents[cell]);
        if (board.cell_contents[cell] == 0) {
          EXPECT_EQ(board.cell_types[cell], fresh->cell_types[cell]) << x << "," << y;
        }
      }
    for (int side = 0; side < 2; ++side)
      for (int t = 0; t < CELL_TYPE_COUNT; ++t)
        EXPECT_EQ(board.current_ply->type_counts[side][t], fresh->current_ply->type_counts[side][t]);
  }


 private:
  testing::PipedSession session_;
};

constexpr const char* SHALLOW = "INFO MAX_DEPTH 3\n";

TEST_F(Swap2Session, EmptyBlockProposesAnOpeningAndLeavesTheBoardEmpty) {
  for (const std::uint32_t size : {15u, 20u}) {
    std::set<std::string> openings;
    for (const char* text : SWAP2_OPENINGS) openings.insert(opening_reply_text(read_opening_text(text, size, size)));
    const std::vector<std::string> replies = run("START " + std::to_string(size) + "\nSWAP2BOARD\nDONE\n");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], "OK");
    EXPECT_TRUE(openings.count(replies[1])) << replies[1];
    EXPECT_EQ(game().board->stone_count, 0u);
    EXPECT_EQ(game().board->setup_stones, 0u);
    EXPECT_EQ(game().board->restricted_colour, COLOUR_X);
  }
  // A board too small for any opening: an empty reply line.
  EXPECT_EQ(run("START 5\nSWAP2BOARD\nDONE\n"), (std::vector<std::string>{"OK", ""}));
}

// Block errors and the counts that get no decision: the replies and the
// stones left, coloured by the history's parity.
TEST_F(Swap2Session, BlockErrorsAndOtherCounts) {
  struct Case {
    const char* name;
    const char* lines;
    std::vector<std::string> replies;
    std::vector<Stone> stones;
  };
  const Case cases[] = {
      {"a single number ends the block; later lines are commands",
       "START 15\nSWAP2BOARD\n7,7\n7\n8,8\nDONE\n",
       {"OK", "ERROR x,y or DONE expected after SWAP2BOARD", "UNKNOWN 8,8", "UNKNOWN DONE"},
       {{7, 7, COLOUR_O}}},
      {"two stones: no reply", "START 15\nSWAP2BOARD\n7,7\n7,8\nDONE\n", {"OK"}, {{7, 7, COLOUR_O}, {7, 8, COLOUR_X}}},
      {"four stones: no reply", "START 15\nSWAP2BOARD\n7,7\n7,8\n8,8\n9,9\nDONE\n", {"OK"},
       {{7, 7, COLOUR_O}, {7, 8, COLOUR_X}, {8, 8, COLOUR_O}, {9, 9, COLOUR_X}}},
      {"refused stones count as stone lines", "START 15\nSWAP2BOARD\n7,7\n7,7\n15,3\n-1,2\nDONE\n",
       {"OK", "ERROR my move [7,7]", "ERROR my move [15,3]", "ERROR my move [-1,2]"}, {{7, 7, COLOUR_O}}},
      {"six stones: no reply", "START 15\nSWAP2BOARD\n1,1\n2,2\n3,3\n4,4\n5,5\n6,6\nDONE\n", {"OK"},
       {{1, 1, COLOUR_O}, {2, 2, COLOUR_X}, {3, 3, COLOUR_O}, {4, 4, COLOUR_X}, {5, 5, COLOUR_O}, {6, 6, COLOUR_X}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(std::string(SHALLOW) + c.lines), c.replies);
    EXPECT_EQ(history_of(*game().board), c.stones);
    if (RENJU_BUILD) {
      EXPECT_EQ(game().board->restricted_colour, COLOUR_O);
    }
    expect_board_rebuilds_the_same();
  }
}

// Positions whose verdict is plain: the engine (X, to move) has a four, or
// the first player has an open four. Set up with YXBOARD, then the block.
TEST_F(Swap2Session, ClearPositionsGiveTheMoveOrSwap) {
  struct Case {
    const char* name;
    const char* lines;
    const char* expected;  // "SWAP", or the cells the move may take, "|" between them
  };
  const char* x_four = "YXBOARD\n3,3,1\n4,3,1\n5,3,1\n6,3,1\n0,10,2\n10,14,2\n14,0,2\n14,10,2\nDONE\n";
  const char* o_three = "YXBOARD\n3,3,2\n4,3,2\n5,3,2\n12,0,1\nDONE\n";
  const Case cases[] = {
      {"three stones, the engine wins", "SWAP2BOARD\n10,10\n12,12\n10,12\nDONE\n", "2,3|7,3"},
      {"three stones, the engine loses", "SWAP2BOARD\n6,3\n12,12\n10,12\nDONE\n", "SWAP"},
      {"five stones, the engine wins", "SWAP2BOARD\n10,10\n12,12\n10,12\n0,14\n12,9\nDONE\n", "2,3|7,3"},
      {"five stones, the engine loses", "SWAP2BOARD\n6,3\n12,12\n10,12\n0,14\n12,9\nDONE\n", "SWAP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool engine_wins = std::string(c.expected) != "SWAP";
    std::string setup = SHALLOW;
    setup += "START 15\n";
    setup += engine_wins ? x_four : o_three;
    multi_pv.store(3);
    const std::vector<std::string> replies = run(setup + c.lines);
    ASSERT_EQ(replies.size(), 2u);
    std::vector<Stone> expected = history_of(*game().board);
    if (engine_wins) {
      std::string choices = "|";
      choices += c.expected;
      choices += "|";
      EXPECT_NE(choices.find("|" + replies[1] + "|"), std::string::npos) << replies[1];
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(expected.back(), parse_cells(replies[1], COLOUR_X, COLOUR_X).front());
      expected.pop_back();
    } else {
      EXPECT_EQ(replies[1], "SWAP");
    }
    // Below the reply's stone: the set-up stones, then the block's, O first
    // on the even history length.
    const std::size_t setup_count = engine_wins ? 8 : 4;
    ASSERT_GE(expected.size(), setup_count);
    for (std::size_t i = setup_count; i < expected.size(); ++i)
      EXPECT_EQ(expected[i].colour, (i % 2 == 0) ? COLOUR_O : COLOUR_X) << expected[i];
    EXPECT_EQ(multi_pv.load(), 3u);
    if (RENJU_BUILD) {
      EXPECT_EQ(game().board->restricted_colour, COLOUR_O);
    }
    expect_board_rebuilds_the_same();
  }
}

// Nothing to search: the command answers SWAP and leaves the block's stones.
TEST_F(Swap2Session, NoMoveToSearchAnswersSwap) {
  std::string full = "START 5\nYXBOARD\n";
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y)
      if (!(y == 2 && x >= 1 && x <= 3)) full += std::to_string(x) + "," + std::to_string(y) + ",3\n";
  const std::string cases[] = {
      full + "DONE\nSWAP2BOARD\n1,2\n2,2\n3,2\nDONE\n",
      // A five on the board ends the game.
      "START 15\nYXBOARD\n3,3,1\n4,3,1\n5,3,1\n6,3,1\n7,3,1\n0,10,2\n10,14,2\n14,0,2\n14,10,2\n1,14,2\nDONE\n"
      "SWAP2BOARD\n10,10\n12,12\n10,12\nDONE\n",
  };
  for (const std::string& lines : cases) {
    const std::vector<std::string> replies = run(SHALLOW + lines);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), "SWAP");
    const std::vector<Stone> stones = history_of(*game().board);
    ASSERT_GE(stones.size(), 3u);
    EXPECT_EQ(stones.back().colour, COLOUR_O);
    expect_board_rebuilds_the_same();
  }
}

// An open position: the engine may swap, move or balance. Whichever it
// does, the board must hold the block's stones and exactly what the reply
// placed, with the block's colours, and multi_pv must be as it was.
TEST_F(Swap2Session, OpenPositionsLeaveExactlyTheRepliedStones) {
  struct Case {
    const char* name;
    const char* lines;
  };
  const Case cases[] = {
      {"three stones together", "START 15\nSWAP2BOARD\n7,7\n7,8\n8,8\nDONE\n"},
      {"three stones apart", "START 15\nSWAP2BOARD\n3,3\n7,7\n11,3\nDONE\n"},
      {"the second stone away", "START 15\nSWAP2BOARD\n7,7\n12,7\n8,8\nDONE\n"},
      {"a refused stone leaves two", "START 15\nSWAP2BOARD\n7,7\n7,7\n8,8\nDONE\n"},
      {"with time information the balance deepens",
       "INFO TIMEOUT_TURN 300\nINFO TIME_LEFT 100000\nINFO MAX_NODE 20000\nSTART 15\nSWAP2BOARD\n7,7\n7,8\n8,8\nDONE\n"},
      {"a rectangle", "RECTSTART 12,9\nSWAP2BOARD\n5,4\n6,4\n6,5\nDONE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    multi_pv.store(2);
    const std::vector<std::string> replies = run(std::string(SHALLOW) + c.lines);
    ASSERT_FALSE(replies.empty());
    const std::string reply = replies.back();
    const std::vector<Stone> stones = history_of(*game().board);
    // The block's stones: those the replies before the last did not refuse.
    std::vector<Stone> block;
    for (const Stone& s : stones) {
      if (block.size() == 3 || (block.size() == 2 && std::string(c.name).find("refused") != std::string::npos)) break;
      block.push_back(s);
    }
    for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(block[i].colour, i % 2 ? COLOUR_X : COLOUR_O);
    std::vector<Stone> placed(stones.begin() + static_cast<std::ptrdiff_t>(block.size()), stones.end());
    if (reply == "SWAP") {
      EXPECT_TRUE(placed.empty());
    } else if (reply.find(' ') == std::string::npos) {
      EXPECT_EQ(placed, parse_cells(reply, COLOUR_X, COLOUR_X));
    } else {
      // A pair: the fourth stone the engine's, the fifth the first player's,
      // two different cells that were empty.
      const std::vector<Stone> pair = parse_cells(reply, COLOUR_X, COLOUR_O);
      ASSERT_EQ(pair.size(), 2u);
      EXPECT_EQ(placed, pair);
      for (const Stone& s : block) {
        EXPECT_FALSE(s.x == pair[0].x && s.y == pair[0].y);
        EXPECT_FALSE(s.x == pair[1].x && s.y == pair[1].y);
      }
    }
    EXPECT_EQ(multi_pv.load(), 2u);
    if (RENJU_BUILD) {
      EXPECT_EQ(game().board->restricted_colour, COLOUR_O);
    }
    EXPECT_EQ(game().search_running.load(), 0);
    expect_board_rebuilds_the_same();
  }
}


// The evaluation search is bounded by time alone: no depth or node limit
// from the INFO values, so without time information it is the smallest
// budget's search, not one to MAX_DEPTH.
TEST_F(Swap2Session, EvaluationIgnoresTheDepthAndNodeLimits) {
  const char* blocks[] = {"SWAP2BOARD\n7,7\n7,8\n8,8\nDONE\n", "SWAP2BOARD\n7,7\n7,8\n8,8\n3,3\n11,11\nDONE\n"};
  for (const char* block : blocks) {
    SCOPED_TRACE(block);
    search_limits = SearchLimits{};
    const std::vector<std::string> replies = run(std::string("INFO MAX_DEPTH 3\nINFO MAX_NODE 5000\nSTART 15\n") + block);
    ASSERT_EQ(replies.size(), 2u);
    // Without time information no balancing trial searches: the last search
    // was the evaluation.
    EXPECT_EQ(search_limits.depth, 0);
    EXPECT_EQ(search_limits.node_limit, 0u);
    EXPECT_EQ(search_limits.move_time, 0);
    EXPECT_EQ(search_limits.turn_time, 0);
  }
}

// With a turn limit the command's searches share the turn: the evaluation
// has half of it, and each balancing depth search carries what is left of
// its trial's share as a move time, counted from the command's arrival.
TEST_F(Swap2Session, SearchesShareTheTurn) {
  const std::string lines = "INFO TIMEOUT_TURN 400\nINFO TIMEOUT_MATCH 180000\nINFO TIME_LEFT 180000\nSTART 15\n"
                            "SWAP2BOARD\n7,7\n8,8\n7,9\nDONE\n";
  const Swap2Deadlines deadlines = swap2_deadlines(390, true);
  for (int run_index = 0; run_index < 3; ++run_index) {
    search_limits = SearchLimits{};
    const std::vector<std::string> replies = run(lines);
    ASSERT_EQ(replies.size(), 2u);
    const GameSession& session = game();
    EXPECT_EQ(search_limits.node_limit, 0u);
    if (search_limits.depth == 0) {
      // The evaluation was the last search: its turn is half the command's.
      EXPECT_EQ(search_limits.start_time, session.command_arrival);
      EXPECT_LE(search_limits.turn_time, deadlines.evaluation);
      EXPECT_GT(search_limits.turn_time, 0);
    } else {
      // A balancing depth: its cap ends by the last trial's deadline.
      EXPECT_GE(search_limits.depth, BALANCE_FIRST_DEPTH);
      EXPECT_GT(search_limits.move_time, 0);
      EXPECT_LE(search_limits.start_time - session.command_arrival + search_limits.move_time, deadlines.trials.back());
    }
  }
}


// Boards with one or two empty cells left after the block: every trial runs
// out of cells (the only pick names the trial stone's own cell, or no cell),
// the draws must end once each allowed cell was tried, and the answer falls
// back to the score: SWAP, or the move on the last empty cell.
TEST_F(Swap2Session, DrawsEndWhenEveryCellWasTried) {
  const std::vector<std::vector<BoardCell>> open_cells = {{{4, 4}}, {{0, 4}, {4, 4}}};
  const std::vector<BoardCell> block = {{1, 2}, {2, 2}, {3, 2}};
  for (const std::vector<BoardCell>& empty : open_cells) {
    std::string lines = std::string(SHALLOW) + "START 5\nYXBOARD\n";
    std::uint64_t blocks = 0;
    for (int x = 0; x < 5; ++x) {
      for (int y = 0; y < 5; ++y) {
        const BoardCell c{x, y};
        if (std::count(empty.begin(), empty.end(), c) || std::count(block.begin(), block.end(), c)) continue;
        lines += std::to_string(x) + "," + std::to_string(y) + ",3\n";
        ++blocks;
      }
    }
    lines += "DONE\nSWAP2BOARD\n1,2\n2,2\n3,2\nDONE\n";
    const std::vector<std::string> replies = run(lines);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], "OK");
    const std::string& reply = replies[1];
    const std::vector<Stone> stones = history_of(*game().board);
    ASSERT_GE(stones.size(), blocks + 3);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(stones[blocks + i].colour, (blocks + i) % 2 ? COLOUR_X : COLOUR_O);
    const std::vector<Stone> placed(stones.begin() + static_cast<std::ptrdiff_t>(blocks + 3), stones.end());
    if (reply == "SWAP") {
      EXPECT_TRUE(placed.empty());
    } else if (reply.find(' ') == std::string::npos) {
      EXPECT_EQ(placed, parse_cells(reply, COLOUR_X, COLOUR_X));
    } else {
      // Two empty cells can make a pair: the two of them.
      ASSERT_EQ(empty.size(), 2u);
      EXPECT_EQ(placed, parse_cells(reply, COLOUR_X, COLOUR_O));
    }
    expect_board_rebuilds_the_same();
  }
}

// The engine's fixed memory has room for the game board and the worker's
// board only; SWAP2BOARD, its balancing trials included (their searches,
// the colour exchanges and the renju rule bound back), holds no other board
// at any moment, on the worker's board size or another one. Without time
// information the evaluation search is the smallest budget's and the trials
// get no time, so the evaluation's score decides that balancing was tried;
// with time the trials search too.
TEST_F(Swap2Session, BalancingHoldsNoBoardBesideTheGameAndWorkerBoards) {
  struct Case {
    std::uint32_t size;
    const char* info;  // INFO lines, "" for none
    const char* block;
    bool balancing;    // the evaluation must choose it
  };
  const Case cases[] = {
      {15, "", "7,7\n7,8\n8,8\nDONE\n", true},
      {20, "", "9,9\n9,10\n10,11\nDONE\n", true},
      {15, "TIMEOUT_TURN 400,TIMEOUT_MATCH 180000,TIME_LEFT 180000", "7,7\n7,8\n8,8\nDONE\n", false},
      {20, "TIMEOUT_TURN 400,TIMEOUT_MATCH 180000,TIME_LEFT 180000", "9,9\n9,10\n10,11\nDONE\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.info);
    end_session();
    GameSession& session = open_session(c.block);
    handle_start(session, std::to_string(c.size), false);
    for (std::string_view rest = c.info; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      handle_info(session, rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    session.command_arrival = platform::monotonic_millis();
    const std::int64_t alive = board_count.alive.load();
    board_count.most.store(alive);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(handle_swap2board(session));
    const std::vector<std::string> replies = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(board_count.most.load(), alive);
    EXPECT_EQ(board_count.alive.load(), alive);
    ASSERT_EQ(replies.size(), 1u);
    if (c.balancing) {
      EXPECT_EQ(three_stone_decision(lead_search_thread().previous_search_score), ThreeStoneDecision::BALANCE);
    }
    if (RENJU_BUILD) {
      EXPECT_EQ(session.board->restricted_colour, COLOUR_O);
    }
    expect_board_rebuilds_the_same();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The engine program: the reply, then the board read back by taking the
// stones back one by one (a take-back of any stone but the last is refused
// and names the cell's content).

namespace {

std::string next_reply(testing::ChildProcess& engine) {
  std::optional<std::string> line;
  do line = engine.read_line(std::chrono::seconds(60));
  while (line && line->rfind("MESSAGE", 0) == 0);
  return line.value_or("<no reply>");
}

TEST(Swap2Program, RepliesAndTheBoardTheyLeave) {
  const std::vector<std::string> blocks[] = {
      {"7,7", "7,8", "8,8"},
      {"3,3", "7,7", "11,3"},
      {"7,7", "7,8", "8,8", "9,9", "6,6"},
  };
  for (const std::vector<std::string>& block : blocks) {
    testing::ChildProcess engine(VARNIX_ENGINE_PATH);
    engine.write_line("INFO MAX_DEPTH 3");
    engine.write_line("START 15");
    ASSERT_EQ(next_reply(engine), "OK");
    engine.write_line("SWAP2BOARD");
    for (const std::string& stone : block) engine.write_line(stone);
    engine.write_line("DONE");
    const std::string reply = next_reply(engine);
    // The stones the board must hold, last first.
    std::vector<std::string> expected(block.rbegin(), block.rend());
    std::istringstream words(reply);
    std::vector<std::string> placed;
    for (std::string word; words >> word;) placed.insert(placed.begin(), word);
    if (reply != "SWAP") {
      ASSERT_LE(placed.size(), block.size() == 3 ? 2u : 1u) << reply;
      for (const std::string& cell : placed) EXPECT_EQ(std::count(block.begin(), block.end(), cell), 0) << reply;
      expected.insert(expected.begin(), placed.begin(), placed.end());
    }
    // The second stone from the top is refused with its content first: the
    // colours alternate down the history, the top one X after a move or a
    // pair's fifth stone O.
    if (expected.size() >= 2) {
      engine.write_line("TAKEBACK " + expected[1]);
      const int below = static_cast<int>(expected.size()) - 2;  // its place in the history
      const std::string content = below % 2 == 0 ? "2048" : "1024";
      EXPECT_EQ(next_reply(engine), "ERROR takeback move [" + expected[1] + "] = " + content) << reply;
    }
    for (const std::string& cell : expected) {
      engine.write_line("TAKEBACK " + cell);
      EXPECT_EQ(next_reply(engine), "OK") << reply << " " << cell;
    }
    // Nothing else stands on the board: the centre is free for BEGIN.
    engine.write_line("BEGIN");
    EXPECT_EQ(next_reply(engine), "7,7") << reply;
    engine.write_line("END");
    EXPECT_EQ(engine.wait_exit(), std::optional<int>(0));
  }
}
}  // namespace
}  // namespace varnix
