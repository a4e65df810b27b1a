#include "engine/search/deepening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace varnix {
namespace {

TEST(AspirationWindow, OpensAroundThePreviousScore) {
  struct Case {
    int previous_score;
    AspirationWindow window;
  };
  const std::vector<Case> cases = {
      {0, {-17, 17, 17}},
      {2560, {2523, 2597, 37}},
      {-2560, {-2597, -2523, 37}},
      {127, {110, 144, 17}},
      {128, {110, 146, 18}},
      {-127, {-144, -110, 17}},
      // A proven score keeps its window inside the widest bounds.
      {31990, {31990 - 266, SCORE_INFINITE, 266}},
      {-32001, {-SCORE_INFINITE, -32001 + 267, 267}},
  };
  for (const Case& c : cases) EXPECT_EQ(aspiration_window(c.previous_score), c.window) << c.previous_score;
}

TEST(AspirationWindow, WidensTowardTheFailedValue) {
  struct Case {
    AspirationWindow before;
    int value;
    WindowResult result;
    AspirationWindow after;
  };
  const std::vector<Case> cases = {
      {{-17, 17, 17}, -40, WindowResult::FAIL_LOW, {-57, 0, 27}},
      {{-17, 17, 17}, 30, WindowResult::FAIL_HIGH, {0, 47, 27}},
      // The bounds themselves fail.
      {{-17, 17, 17}, -17, WindowResult::FAIL_LOW, {-34, 0, 27}},
      {{-17, 17, 17}, 17, WindowResult::FAIL_HIGH, {0, 34, 27}},
      {{-17, 17, 17}, 16, WindowResult::INSIDE, {-17, 17, 17}},
      {{-17, 17, 17}, -16, WindowResult::INSIDE, {-17, 17, 17}},
      // Halving truncates toward zero; the window never leaves -32001..32001.
      {{-57, 0, 27}, -80, WindowResult::FAIL_LOW, {-107, -28, 39}},
      {{-31990, -31900, 30}, -32000, WindowResult::FAIL_LOW, {-SCORE_INFINITE, -31945, 43}},
      {{31900, 31990, 30}, 31999, WindowResult::FAIL_HIGH, {31945, SCORE_INFINITE, 43}},
  };
  for (const Case& c : cases) {
    AspirationWindow window = c.before;
    EXPECT_EQ(widen_window(window, c.value), c.result) << c.value;
    EXPECT_EQ(window, c.after) << c.value;
  }
}

// Repeated failures always end in a window that holds the value: the loop
// that searches again cannot run for ever.
TEST(AspirationWindow, RepeatedFailuresReachEveryValue) {
  for (int previous : {0, 500, -500, 31000, -31000}) {
    for (int value : {-32000, -31999, -5000, -1, 0, 1, 5000, 31999, 32000}) {
      AspirationWindow window = aspiration_window(previous);
      int searches = 1;
      while (widen_window(window, value) != WindowResult::INSIDE) {
        ASSERT_LE(window.alpha, window.beta);
        ASSERT_GE(window.alpha, -SCORE_INFINITE);
        ASSERT_LE(window.beta, SCORE_INFINITE);
        ASSERT_LT(++searches, 64) << previous << " " << value;
      }
    }
  }
}

TEST(DepthCap, EmptyCellsLessOneAtLeastOne) {
  EXPECT_EQ(depth_cap(20, 20, 0), 399);
  EXPECT_EQ(depth_cap(20, 20, 397), 2);  // 3 empty cells
  EXPECT_EQ(depth_cap(20, 20, 399), 1);  // 1 empty cell
  EXPECT_EQ(depth_cap(20, 20, 400), 1);
  EXPECT_EQ(depth_cap(15, 10, 100), 49);
}

TEST(TimeRule, FallingEvalIsClamped) {
  struct Case {
    int failed_low, previous_search_score, best_value, expected;
  };
  const std::vector<Case> cases = {
      // think starts every search with 32001: no real score reaches the floor.
      {0, 32001, 31941, 715},
      {0, 32001, 31942, 711},  // just above: the fall no longer fills the cap
      {0, 32001, -32001, 715},
      {0, 100, 100, 357},
      {1, 100, 100, 476},
      {0, 100, 130, 229},   // 357 - 180 = 177
      {0, 100, 110, 297},
      {0, 100, 40, 715},    // 357 + 360
      {0, 0, 1000000, 229}, // no overflow on far values
  };
  for (const Case& c : cases)
    EXPECT_EQ(falling_eval(c.failed_low, c.previous_search_score, c.best_value), c.expected)
        << c.previous_search_score << " " << c.best_value;
}

TEST(TimeRule, ReductionGrowsWithTheAgeOfTheBestMove) {
  struct Case {
    int completed, since;
    double expected;
  };
  const std::vector<Case> cases = {
      {6, 2, 1.0},   {7, 2, 1.3},   {8, 2, 1.3}, {9, 2, 1.6900000000000002}, {10, 2, 1.6900000000000002},
      {11, 2, 2.1970000000000005}, {1, 0, 2.1970000000000005}, {0, 0, 1.0}, {20, 1, 2.1970000000000005},
  };
  for (const Case& c : cases) EXPECT_EQ(time_reduction(c.completed, c.since), c.expected) << c.completed;
}

TEST(TimeRule, StopTimesForAnOptimumOfTenSeconds) {
  struct Case {
    double best_move_changes, reduction, limit;
  };
  const std::vector<Case> cases = {
      {0.0, 1.0, 11759.87},
      {1.0, 1.0, 23519.74},
      {0.0, 2.1970000000000005, 5352.69},
  };
  for (const Case& c : cases) {
    const double limit = time_rule_limit(10000, c.best_move_changes, 715, 1.0, c.reduction);
    EXPECT_NEAR(limit, c.limit, 0.005);
  }
  // The previous search's reduction lengthens this one by its square root.
  EXPECT_DOUBLE_EQ(time_rule_limit(10000, 0.0, 715, 4.0, 1.0), 2 * time_rule_limit(10000, 0.0, 715, 1.0, 1.0));
}

struct FakeRootMove {
  int score;
  int previous_score;
  int last_value;
  std::vector<MoveCode> pv;
};

std::vector<MoveCode> first_moves(const std::vector<FakeRootMove>& moves) {
  std::vector<MoveCode> result;
  for (const FakeRootMove& m : moves) result.push_back(m.pv.front());
  return result;
}

TEST(SortRootMoves, BestFirstAndStable) {
  std::vector<FakeRootMove> moves = {
      {-32001, 40, 0, {1}}, {50, 10, 0, {2}}, {50, 10, 0, {3}},  {50, 20, 0, {4}},
      {-32001, 90, 0, {5}}, {70, -5, 0, {6}}, {-32001, 40, 0, {7}}, {50, 10, 0, {8}},
  };
  sort_root_moves(moves.begin(), moves.end());
  // Failed-low moves last, in the order of their previous scores; equal keys
  // keep their order.
  EXPECT_EQ(first_moves(moves), (std::vector<MoveCode>{6, 4, 2, 3, 8, 5, 1, 7}));

  // Against a plain insertion sort on random keys with many ties.
  std::uint64_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::vector<FakeRootMove> list;
    const int n = 1 + round % 40;
    for (int i = 0; i < n; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      list.push_back({static_cast<int>(seed >> 60) - 8, static_cast<int>((seed >> 40) & 3), 0,
                      {static_cast<MoveCode>(i)}});
    }
    std::vector<FakeRootMove> expected = list;
    for (std::size_t i = 1; i < expected.size(); ++i) {
      for (std::size_t j = i; j > 0; --j) {
        const FakeRootMove& a = expected[j - 1];
        const FakeRootMove& b = expected[j];
        const bool b_first = b.score > a.score || (b.score == a.score && b.previous_score > a.previous_score);
        if (!b_first) break;
        std::swap(expected[j - 1], expected[j]);
      }
    }
    sort_root_moves(list.begin(), list.end());
    ASSERT_EQ(first_moves(list), first_moves(expected)) << round;
  }
}

TEST(DetailOutput, LosingRootMovesAreNamedAfterTheBest) {
  const std::vector<FakeRootMove> moves = {
      {100, 0, 100, {make_move_code(7, 8, COLOUR_X)}},
      {-31601, 0, -31601, {make_move_code(3, 4, COLOUR_X)}},
      {-32001, 0, -31600, {make_move_code(5, 6, COLOUR_X)}},  // exactly the bound: not a proven loss
      {-32001, 0, -31990, {make_move_code(19, 0, COLOUR_X)}},
  };
  const std::vector<RealtimeLine> lines =
      realtime_coordinate_lines(make_move_code(7, 8, COLOUR_X), moves.begin(), moves.end());
  EXPECT_EQ(lines, (std::vector<RealtimeLine>{{REALTIME_BEST, 7, 8}, {REALTIME_LOSE, 3, 4}, {REALTIME_LOSE, 19, 0}}));
  // A best move of 0 still names its cell 0,0.
  EXPECT_EQ(realtime_coordinate_lines(0, moves.begin(), moves.begin()),
            (std::vector<RealtimeLine>{{REALTIME_BEST, 0, 0}}));
}

}  // namespace
}  // namespace varnix
