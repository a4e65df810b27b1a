#include "engine/search/deepening.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/board/placement.h"
#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/report.h"
#include "engine/search/root_moves.h"
#include "engine/search/search_threads.h"
#include "engine/search/time_budget.h"
#include "platform/clock.h"
#include "platform/memory.h"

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

// ---------------------------------------------------------------------------
// The depth loop, driven by a root search that scores each root move from a
// table the way the root node does: the first move searched always gets its
// value, a later one that fails low is marked -32001, a value at or above
// beta cuts the rest off.

struct RootCall {
  int alpha, beta, depth;
  std::uint64_t pv_index;
  friend bool operator==(const RootCall&, const RootCall&) = default;
};

std::ostream& operator<<(std::ostream& out, const RootCall& c) {
  return out << "{" << c.alpha << "," << c.beta << " d" << c.depth << " line " << c.pv_index << "}";
}

class ScriptedRoot {
 public:
  using Values = std::function<int(std::uint32_t move_index, int depth)>;
  ScriptedRoot(SearchThread& worker, Values values) : worker_(worker), values_(std::move(values)) {}

  int operator()(int alpha, int beta, int depth) {
    calls.push_back({alpha, beta, depth, worker_.pv_index});
    // A run that keeps searching one depth is a fault; end it so the test
    // fails instead of hanging.
    if (calls.size() > MAX_CALLS) stop_flag.exchange(true);
    if (before_search) before_search(calls.back());
    int best = -SCORE_INFINITE;
    int count = 0;
    for (std::size_t i = worker_.pv_index; i < worker_.root_moves.size(); ++i) {
      RootMove& root_move = worker_.root_moves[i];
      const int v = values_(move_x(root_move.pv.front()), depth);
      root_move.last_value = v;
      if (++count > 1 && v <= alpha) {
        root_move.score = -SCORE_INFINITE;
        best = std::max(best, v);
        continue;
      }
      root_move.score = v;
      root_move.score_current = true;
      if (v > best) {
        best = v;
        if (v > alpha) {
          if (v >= beta) break;
          alpha = v;
        }
      }
    }
    return best;
  }

  static constexpr std::size_t MAX_CALLS = 10000;
  std::vector<RootCall> calls;
  std::function<void(const RootCall&)> before_search;

 private:
  SearchThread& worker_;
  Values values_;
};

std::vector<int> depths_of(const std::vector<RootCall>& calls) {
  std::vector<int> depths;
  for (const RootCall& c : calls)
    if (depths.empty() || depths.back() != c.depth) depths.push_back(c.depth);
  return depths;
}

class DeepeningRun : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_flag.store(false);
    multi_pv.store(1);
    search_limits = SearchLimits{};
    time_budget = TimeBudget{};
    time_budget.start_time = platform::monotonic_millis();
    time_budget.optimum = time_budget.maximum = 2147483647;
  }
  void TearDown() override {
    stop_flag.store(false);
    multi_pv.store(1);
    search_limits = SearchLimits{};
  }

  // Root moves on the cells (i, 0); the scripted values are keyed by i.
  void add_root_moves(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) emplace_root_move(lead->root_moves, make_move_code(i, 0, COLOUR_X));
  }

  std::vector<std::uint32_t> order() const {
    std::vector<std::uint32_t> xs;
    for (const RootMove& m : lead->root_moves) xs.push_back(move_x(m.pv.front()));
    return xs;
  }

  void run(ScriptedRoot& root) {
    deepen(*lead, hash_table, [&root](int alpha, int beta, int depth) { return root(alpha, beta, depth); });
  }

  std::unique_ptr<LeadSearchThread> lead = std::make_unique<LeadSearchThread>();
};

TEST_F(DeepeningRun, AspirationWindowsFromDepthFive) {
  struct Case {
    int value_at_5;  // the best move's value from depth 5 on (0 before)
    std::vector<RootCall> calls_at_5_and_6;
  };
  const std::vector<Case> cases = {
      {0, {{-17, 17, 5, 0}, {-17, 17, 6, 0}}},
      {-40, {{-17, 17, 5, 0}, {-57, 0, 5, 0}, {-57, -23, 6, 0}}},
      {30, {{-17, 17, 5, 0}, {0, 47, 5, 0}, {13, 47, 6, 0}}},
      // A proven win found at depth 5: fail high until the window reaches it.
      {31990, {{-17, 17, 5, 0}, {0, 32001, 5, 0}, {31990 - 266, 32001, 6, 0}}},
  };
  for (const Case& c : cases) {
    SetUp();
    lead->root_moves.clear();
    lead->root_depth = 0;
    lead->sel_depth = 100;  // keeps the proven-score rule out of this test
    add_root_moves(2);
    search_limits.depth = 6;
    ScriptedRoot root(*lead, [&](std::uint32_t i, int depth) {
      if (i == 1) return -100;
      return depth < 5 ? 0 : c.value_at_5;
    });
    run(root);
    std::vector<RootCall> late;
    for (const RootCall& call : root.calls) {
      if (call.depth < 5) EXPECT_EQ(call, (RootCall{-SCORE_INFINITE, SCORE_INFINITE, call.depth, 0}));
      else late.push_back(call);
    }
    EXPECT_EQ(late, c.calls_at_5_and_6) << c.value_at_5;
    EXPECT_EQ(lead->completed_depth, 6);
    EXPECT_EQ(order(), (std::vector<std::uint32_t>{0, 1}));
  }
}

// A root search that returns a value on the bounds of the full window (no
// real root node does) ends the depth instead of widening for ever.
TEST_F(DeepeningRun, TheFullWindowIsNeverWidened) {
  add_root_moves(2);
  search_limits.depth = 6;
  lead->sel_depth = 100;
  ScriptedRoot root(*lead, [](std::uint32_t, int depth) { return depth < 5 ? -SCORE_INFINITE : 0; });
  run(root);
  EXPECT_EQ(depths_of(root.calls), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // One search per depth, but depth 5, whose window around -32001 fails high once.
  EXPECT_EQ(root.calls.size(), 7u);
}

TEST_F(DeepeningRun, FailedLowIsSeenByTheTimeRuleOfItsDepth) {
  // The best move falls at depth 5 from 0 to -40; the time rule of that depth
  // reads failed_low set; it is cleared again at the head of depth 6.
  add_root_moves(2);
  lead->sel_depth = 100;
  search_limits.depth = 6;
  std::vector<int> failed_low_at_head;
  ScriptedRoot root(*lead, [](std::uint32_t i, int depth) { return i == 1 ? -100 : depth == 5 ? -40 : 0; });
  root.before_search = [&](const RootCall&) { failed_low_at_head.push_back(lead->failed_low); };
  run(root);
  // Depth 5: first search with a clear flag, the second after the fail low.
  EXPECT_EQ(failed_low_at_head, (std::vector<int>{0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST_F(DeepeningRun, DepthLimitAndDepthCap) {
  struct Case {
    std::uint32_t blocked_cells;  // on a 5 x 5 board
    int depth_limit;
    int last_depth;
  };
  const std::vector<Case> cases = {
      {22, 0, 2},   // 3 empty cells
      {24, 0, 1},   // 1 empty cell
      {0, 28, 24},  // cap 24 before the limit
      {22, 1, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    init_board(*lead->board, 5, 5);
    for (std::uint32_t i = 0; i < c.blocked_cells; ++i) make_move(*lead->board, make_move_code(i / 5, i % 5, CELL_BLOCKED));
    lead->root_moves.clear();
    lead->root_depth = 0;
    lead->sel_depth = 0;
    add_root_moves(2);
    search_limits.depth = c.depth_limit;
    ScriptedRoot root(*lead, [](std::uint32_t i, int) { return i == 0 ? 10 : -10; });
    run(root);
    std::vector<int> expected;
    for (int d = 1; d <= c.last_depth; ++d) expected.push_back(d);
    EXPECT_EQ(depths_of(root.calls), expected) << c.blocked_cells << " " << c.depth_limit;
    EXPECT_EQ(lead->completed_depth, c.last_depth);
    EXPECT_FALSE(stop_flag.load());  // ended by the head of the loop, not by a stop request
  }
  // A full 20 x 20 run to MAX_DEPTH 28: the time rule never runs, even with
  // the budget long spent.
  SetUp();
  init_board(*lead->board, 20, 20);
  lead->root_moves.clear();
  lead->root_depth = 0;
  add_root_moves(3);
  search_limits.depth = 28;
  time_budget.start_time -= 1000000;
  time_budget.optimum = 1;
  ScriptedRoot root(*lead, [](std::uint32_t i, int) { return static_cast<int>(i) * 5; });
  run(root);
  EXPECT_EQ(depths_of(root.calls).size(), 28u);
  EXPECT_EQ(lead->completed_depth, 28);
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST_F(DeepeningRun, StopRules) {
  // A single root move: depth 1 and done, whatever the limits.
  add_root_moves(1);
  ScriptedRoot single(*lead, [](std::uint32_t, int) { return 0; });
  run(single);
  EXPECT_EQ(depths_of(single.calls), (std::vector<int>{1}));
  EXPECT_EQ(lead->completed_depth, 1);
  EXPECT_TRUE(stop_flag.load());

  // A proven score ends the run once the depth passes the selective depth by
  // more than 2; a selective depth that keeps up lets it go on.
  for (int sel_depth : {0, 4, 50}) {
    SetUp();
    lead->root_moves.clear();
    lead->root_depth = 0;
    lead->sel_depth = sel_depth;
    add_root_moves(2);
    search_limits.depth = 10;
    ScriptedRoot root(*lead, [](std::uint32_t i, int) { return i == 0 ? 31990 : 0; });
    run(root);
    const int last = sel_depth + 3 <= 10 ? sel_depth + 3 : 10;
    EXPECT_EQ(depths_of(root.calls).back(), last) << sel_depth;
    EXPECT_EQ(lead->completed_depth, last);
  }

  // A fresh two-move run on a 5 x 5 board for the time rule.
  const auto fresh_time_rule_run = [this] {
    SetUp();
    init_board(*lead->board, 5, 5);
    lead->root_moves.clear();
    lead->root_depth = 0;
    lead->sel_depth = 0;
    lead->previous_search_score = SCORE_INFINITE;
    lead->previous_time_reduction = 1.0;
    add_root_moves(2);
  };

  // The time rule: with the budget long spent it stops after depth 1; with
  // all the time in the world the run goes on to the depth cap.
  for (bool spent : {true, false}) {
    fresh_time_rule_run();
    if (spent) {
      time_budget.start_time -= 1000000;
      time_budget.optimum = 1;
    }
    ScriptedRoot root(*lead, [](std::uint32_t i, int) { return i == 0 ? 10 : -10; });
    run(root);
    EXPECT_EQ(depths_of(root.calls).back(), spent ? 1 : 24);
    EXPECT_EQ(stop_flag.load(), spent);
    // The best move changed at depth 1 only: from depth 4 on the completed
    // depth is more than 3 times that, and the reduction carried on grows.
    EXPECT_EQ(lead->previous_time_reduction, spent ? 1.0 : 2.1970000000000005);
  }

  // A search that answers a manager's move request keeps the time rule beside
  // its depth and node limits; without the timed mark those limits alone end
  // it, as in an analysis.
  for (bool timed : {true, false}) {
    fresh_time_rule_run();
    search_limits.depth = 12;
    search_limits.node_limit = 1000000000;
    search_limits.timed = timed ? 1 : 0;
    time_budget.start_time -= 1000000;
    time_budget.optimum = 1;
    ScriptedRoot root(*lead, [](std::uint32_t i, int) { return i == 0 ? 10 : -10; });
    run(root);
    EXPECT_EQ(depths_of(root.calls).back(), timed ? 1 : 12);
  }
}

TEST_F(DeepeningRun, MultiPvLinesAndAStopMidLine) {
  // Four root moves, three lines; values rise with the depth for move 3, so
  // the order changes along the way.
  add_root_moves(4);
  multi_pv.store(3);
  search_limits.depth = 6;
  lead->sel_depth = 100;
  ScriptedRoot root(*lead, [](std::uint32_t i, int depth) {
    static const int base[4] = {40, 20, 0, -60};
    return base[i] + (i == 3 ? 25 * depth : 0);
  });
  run(root);
  // Depth 6: move 3 scores 90; lines in order 3, 0, 1.
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{3, 0, 1, 2}));
  std::vector<RootCall> at_6;
  for (const RootCall& c : root.calls)
    if (c.depth == 6) at_6.push_back(c);
  // Each line's window sits around that line's own previous score.
  ASSERT_GE(at_6.size(), 3u);
  EXPECT_EQ(at_6.front(), (RootCall{65 - 17, 65 + 17, 6, 0}));
  EXPECT_EQ(lead->pv_index, 3u);

  // YXSTOP during the second line of depth 3: depth 2 stays the last one
  // completed, pv_index names the line after the interrupted one.
  SetUp();
  lead->root_moves.clear();
  lead->root_depth = 0;
  add_root_moves(4);
  multi_pv.store(3);
  search_limits.depth = 6;
  ScriptedRoot stopped(*lead, [](std::uint32_t i, int) { return 40 - 20 * static_cast<int>(i); });
  stopped.before_search = [](const RootCall& c) {
    if (c.depth == 3 && c.pv_index == 1) stop_flag.exchange(true);
  };
  run(stopped);
  EXPECT_EQ(depths_of(stopped.calls), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(lead->completed_depth, 2);
  EXPECT_EQ(lead->pv_index, 2u);
  EXPECT_EQ(lead->root_depth, 4);
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

// A root search stopped before it scores anything (the real root node
// returns at once on a stop) leaves every move with the score of the
// iteration before, and the report shows them so, one depth lower.
TEST_F(DeepeningRun, AStoppedIterationLeavesTheScoresOfTheOneBefore) {
  add_root_moves(3);
  multi_pv.store(3);
  search_limits.depth = 6;
  lead->sel_depth = 100;
  ScriptedRoot root(*lead, [](std::uint32_t i, int depth) { return 30 - 10 * static_cast<int>(i) + depth; });
  deepen(*lead, hash_table, [&](int alpha, int beta, int depth) {
    if (depth < 3) return root(alpha, beta, depth);
    stop_flag.exchange(true);
    return 0;
  });
  EXPECT_EQ(lead->completed_depth, 2);
  for (const RootMove& m : lead->root_moves) {
    EXPECT_FALSE(m.score_current);
    EXPECT_EQ(m.score, m.previous_score);
  }
  const std::vector<ReportLine> lines = report_lines(lead->root_moves, lead->pv_index, 3, 3);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].root_index, i);
    EXPECT_EQ(lines[i].depth, 2);
    EXPECT_EQ(lines[i].value, 32 - 10 * static_cast<int>(i));
    EXPECT_FALSE(lines[i].current);
  }
}

// Detail output goes to standard output as whole protocol lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(DeepeningRun, DetailOutputPerDepth) {
  struct Case {
    bool sink;
    int gui_mode;
    bool show_detail;
    bool written;
  };
  const std::vector<Case> cases = {
      {true, 1, true, true}, {true, 0, true, false}, {true, 1, false, false}, {false, 1, true, false},
  };
  for (const Case& c : cases) {
    SetUp();
    GameSession session;
    session.show_detail = c.show_detail;
    init_board(*lead->board, 15, 15);
    lead->board->owner = lead.get();
    lead->board->gui_mode = c.gui_mode;
    lead->sink = c.sink ? &session : nullptr;
    lead->root_moves.clear();
    lead->root_depth = 0;
    lead->sel_depth = 100;
    add_root_moves(3);
    search_limits.depth = 2;
    // Move 2 is a proven loss from depth 2 on.
    ScriptedRoot root(*lead, [](std::uint32_t i, int depth) { return i == 2 && depth == 2 ? -31990 : 10 - static_cast<int>(i); });
    ::testing::internal::CaptureStdout();
    run(root);
    const std::vector<std::string> lines = split_lines(::testing::internal::GetCapturedStdout());
    if (!c.written) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    // gui notation: x 0..2, y 0 on a 15-wide board.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("MESSAGE depth 1-100 ev 2 n ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "MESSAGE REALTIME REFRESH");
    EXPECT_EQ(lines[2], "MESSAGE REALTIME BEST 0,0");
    EXPECT_EQ(lines[3].rfind("MESSAGE depth 2-100 ev 2 n ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "MESSAGE REALTIME REFRESH");
    EXPECT_EQ(lines[5], "MESSAGE REALTIME BEST 0,0");
    EXPECT_EQ(lines[6], "MESSAGE REALTIME LOSE 2,0");
  }
  lead->sink = nullptr;
}

// ---------------------------------------------------------------------------
// A search that starts while the table's pages come in. The page helper takes
// a step only when the test lets it, so the depth at which pages arrive is
// fixed; the deepening runs on a thread of its own, as the engine's search
// worker does beside the thread that sized the table (ThreadSanitizer runs
// these).

std::atomic<int> steps_allowed{0};
std::atomic<int> steps_begun{0};
std::atomic<int> steps_ended{0};

bool gated_step(char* begin, std::size_t size, const std::atomic<bool>& stop) {
  const int step = steps_begun.fetch_add(1);
  while (step >= steps_allowed.load() && !stop.load()) std::this_thread::yield();
  if (!platform::populate_without_writing(begin, size, stop)) return false;
  steps_ended.fetch_add(1);
  return true;
}

class DeepeningWithPagesComingIn : public DeepeningRun {
 protected:
  void SetUp() override {
    DeepeningRun::SetUp();
    if (!platform::can_populate_without_writing()) GTEST_SKIP() << "the system cannot take pages without writing them";
    steps_allowed = 0;
    steps_begun = 0;
    steps_ended = 0;
  }
  // 16 MiB: the head that the resize takes and six steps, one helper taking
  // them in order.
  static constexpr std::uint32_t CLUSTERS = 1u << 19;
  static constexpr std::uint32_t HEAD_CLUSTERS = HASH_HEAD_BYTES / sizeof(HashCluster);
  // The pages in as the step function counts them, which the table's own
  // count of them never exceeds.
  static std::size_t bytes_taken() { return HASH_HEAD_BYTES + std::size_t(steps_ended.load()) * platform::POPULATION_STEP; }
};

TEST_F(DeepeningWithPagesComingIn, ProbesWidenAtEachDepthToThePagesTakenAndNoFurther) {
  HashTable table([](std::size_t bytes) { return platform::map_large_memory(bytes); },
                  []() -> std::size_t { return std::size_t{64} << 30; }, gated_step);
  ASSERT_EQ(table.resize(CLUSTERS, ResizeFailure::END_PROCESS), CLUSTERS);
  table.make_resident();  // as before every search
  ASSERT_EQ(table.probed_cluster_count(), HEAD_CLUSTERS) << "no helper takes the pages";

  add_root_moves(2);
  lead->sel_depth = 100;
  search_limits.depth = 5;  // no time limit, as an analysis
  // Steps let in while each depth searches: 8 MiB in during depth 1, 10 MiB
  // during depth 2 (not a power of two more), all 16 MiB during depth 4.
  const int steps_during_depth[] = {2, 1, 0, 3, 0};
  std::vector<std::uint32_t> probed;
  std::vector<std::size_t> taken;
  std::vector<std::uint32_t> reached;  // cluster of the probe of a key with every index bit set
  ScriptedRoot root(*lead, [](std::uint32_t i, int) { return i == 0 ? 10 : -10; });
  root.before_search = [&](const RootCall& call) {
    if (static_cast<std::size_t>(call.depth) <= probed.size()) return;  // a second search of the depth
    probed.push_back(table.probed_cluster_count());
    taken.push_back(bytes_taken());
    bool found = false;
    reached.push_back(static_cast<std::uint32_t>((table.probe(~std::uint64_t{0}, found) - table.probe(0, found)) / 2));
    steps_allowed += steps_during_depth[call.depth - 1];
    const std::size_t in = HASH_HEAD_BYTES + std::size_t(steps_allowed.load()) * platform::POPULATION_STEP;
    for (int waits = 0; table.pages_in_bytes() < in && waits < 120000; ++waits)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread worker([&] { deepen(*lead, table, [&root](int alpha, int beta, int depth) { return root(alpha, beta, depth); }); });
  worker.join();

  EXPECT_EQ(lead->completed_depth, 5);
  EXPECT_EQ(probed, (std::vector<std::uint32_t>{HEAD_CLUSTERS, 2 * HEAD_CLUSTERS, 2 * HEAD_CLUSTERS, 2 * HEAD_CLUSTERS,
                                                CLUSTERS}));
  for (std::size_t depth = 0; depth < probed.size(); ++depth) {
    EXPECT_LE(std::size_t{probed[depth]} * sizeof(HashCluster), taken[depth]) << "depth " << depth + 1;
    EXPECT_EQ(reached[depth], probed[depth] - 1) << "depth " << depth + 1;
  }
}

}  // namespace
}  // namespace varnix
