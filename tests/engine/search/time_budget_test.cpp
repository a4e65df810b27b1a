#include "engine/search/time_budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/board/pattern_tables.h"
#include "engine/search/search_threads.h"
#include "platform/clock.h"

namespace varnix {
namespace {

constexpr std::int32_t INT32_TOP = std::numeric_limits<std::int32_t>::max();

TEST(MoveImportance, CurveValues) {
  // Values of the formula worked out apart from the engine.
  const struct {
    std::int64_t stones;
    double value;
  } cases[] = {
      {0, 0.9999860801931425},  {30, 0.9988933093906411}, {64, 0.893685682421891},  {65, 0.8826002462760444},
      {100, 0.41182297327155715}, {200, 0.03396058318564428}, {400, 0.00023050097295984438},
  };
  for (const auto& c : cases) EXPECT_NEAR(move_importance(c.stones), c.value, 1e-15) << c.stones;
  EXPECT_GT(move_importance(100000), 0.0);
}

TEST(AllocateTime, BudgetsWorkedOutApart) {
  // Expected budgets come from a separate rendering of the allocation rule
  // with unbounded integers (so the largest values show that no sum wraps).
  struct Case {
    std::int32_t time_left, increment, moves_to_go, turn_time, overhead;
    std::uint64_t stones, setup;
    std::int32_t optimum, maximum;
  };
  const Case cases[] = {
      // No turn time: the smallest budget.
      {0, 0, 0, 0, 0, 0, 0, 1, 1},
      {100000, 0, 0, 0, 0, 30, 0, 1, 1},
      // One move to go: min(turn time, time left - 2 x 10 + 1).
      {60000, 0, 1, 30000, 0, 10, 0, 30000, 30000},
      {2, 0, 1, 2, 0, 0, 0, 1, 1},
      {1, 0, 0, 100, 0, 0, 0, 1, 1},
      {30, 0, 0, 100, 0, 0, 0, 1, 1},
      // moves_to_go 0 means a horizon of 50; 49 is different.
      {100000, 0, 0, 30000, 0, 30, 0, 3019, 18501},
      {100000, 0, 50, 30000, 0, 30, 0, 3019, 18501},
      {100000, 0, 49, 30000, 0, 30, 0, 3038, 18600},
      // The opening factor: 1 + 4/7 at the setup stones, falling to 1 four
      // stones later.
      {300000, 2000, 0, 60000, 0, 20, 20, 16718, 60000},
      {300000, 2000, 0, 60000, 0, 22, 20, 14067, 60000},
      {300000, 2000, 0, 60000, 0, 24, 20, 11264, 60000},
      {180000, 0, 195, 1000000, 100, 10, 0, 3419, 22003},
      {5000, 0, 10, 5000, 0, 100, 0, 606, 2063},
      // The largest INFO values.
      {INT32_TOP, INT32_TOP, 200, INT32_TOP, INT32_TOP >> 10, 0, 0, 2143289346, 2143289346},
      {INT32_TOP, 0, 1, INT32_TOP, 0, 0, 0, 2147483628, 2147483628},
  };
  for (const Case& c : cases) {
    SearchLimits limits;
    limits.time_left = c.time_left;
    limits.increment = c.increment;
    limits.moves_to_go = c.moves_to_go;
    limits.turn_time = c.turn_time;
    limits.overhead = c.overhead;
    limits.start_time = 123456789;
    TimeBudget budget;
    budget.optimum = budget.maximum = -5;
    allocate_time(budget, limits, c.stones, c.setup);
    EXPECT_EQ(budget.start_time, 123456789);
    EXPECT_EQ(budget.optimum, c.optimum) << c.time_left << " " << c.moves_to_go << " " << c.stones;
    EXPECT_EQ(budget.maximum, c.maximum) << c.time_left << " " << c.moves_to_go << " " << c.stones;
  }
}

TEST(AllocateTime, LargeValuesNeverWrapIntoSmallBudgets) {
  // More match time or a larger increment never shrinks the budget, and the
  // budget stays within 1 .. turn time.
  for (std::int32_t moves_to_go : {0, 1, 7, 200}) {
    TimeBudget previous{0, 1, 1};
    for (std::int64_t time_left = 1000; time_left <= INT32_TOP; time_left = time_left * 3 + 7) {
      for (std::int32_t increment : {0, 1'000'000, INT32_TOP}) {
        SearchLimits limits;
        limits.time_left = static_cast<std::int32_t>(time_left);
        limits.increment = increment;
        limits.moves_to_go = moves_to_go;
        limits.turn_time = INT32_TOP;
        limits.overhead = INT32_TOP >> 10;
        TimeBudget budget;
        allocate_time(budget, limits, 40, 0);
        EXPECT_GE(budget.optimum, 1);
        EXPECT_GE(budget.maximum, budget.optimum) << time_left << " " << increment;
        if (increment == 0) {
          EXPECT_GE(budget.optimum, previous.optimum) << time_left;
          EXPECT_GE(budget.maximum, previous.maximum) << time_left;
          previous = budget;
        }
      }
    }
  }
}

TEST(ElapsedTime, ClampedToThirtyTwoBits) {
  TimeBudget budget;
  budget.start_time = 1000;
  EXPECT_EQ(elapsed_millis(budget, 1500), 500);
  EXPECT_EQ(elapsed_millis(budget, 900), -100);
  budget.start_time = std::numeric_limits<std::int64_t>::min() / 2;
  EXPECT_EQ(elapsed_millis(budget, 0), INT32_TOP);
  budget.start_time = std::numeric_limits<std::int64_t>::max() / 2;
  EXPECT_EQ(elapsed_millis(budget, 0), std::numeric_limits<std::int32_t>::min());
}

TEST(PollInterval, NodeLimitCountdowns) {
  const struct {
    std::uint64_t node_limit;
    std::int32_t interval;
  } cases[] = {{0, 1024}, {5000, 4}, {1023, 0}, {1024, 1}, {3'000'000, 1024}, {1024 * 1024, 1024}, {UINT64_MAX, 1024}};
  for (const auto& c : cases) EXPECT_EQ(poll_interval(c.node_limit), c.interval) << c.node_limit;
}

class PollTimeLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_pattern_tables();
    set_thread_count(1, 1);
  }
  static void TearDownTestSuite() { clear_search_pool(); }
  void SetUp() override {
    saved_limits = search_limits;
    saved_budget = time_budget;
    search_limits = SearchLimits{};
    stop_flag.exchange(false);
  }
  void TearDown() override {
    search_limits = saved_limits;
    time_budget = saved_budget;
    stop_flag.exchange(false);
  }
  // Polls with the budget started `ago` ms before now; returns stop_flag.
  bool poll(std::int64_t ago, std::int32_t maximum = 1000) {
    time_budget.start_time = platform::monotonic_millis() - ago;
    time_budget.optimum = time_budget.maximum = maximum;
    LeadSearchThread& lead = lead_search_thread();
    lead.poll_countdown = -7;
    poll_time_limits(lead);
    EXPECT_EQ(lead.poll_countdown, poll_interval(search_limits.node_limit));
    return stop_flag.exchange(false);
  }

  SearchLimits saved_limits;
  TimeBudget saved_budget;
};

TEST_F(PollTimeLimits, PureTimeModeStopsNearTheMaximum) {
  EXPECT_TRUE(poll(0, 1));              // elapsed 0 > 1 - 10
  EXPECT_FALSE(poll(-1'000'000, 1));    // a start still ahead
  EXPECT_FALSE(poll(0, 1'000'000));
  EXPECT_TRUE(poll(2'000'000, 1'000'000));
}

TEST_F(PollTimeLimits, MoveTimeAndNodeLimitsLeaveTheBudgetAside) {
  search_limits.move_time = 500;
  EXPECT_TRUE(poll(600, 1'000'000));
  EXPECT_FALSE(poll(-1'000'000, 1));  // the tiny budget does not count here

  search_limits.move_time = 0;
  search_limits.node_limit = 5000;
  Board& board = *lead_search_thread().board;
  board.node_count = 4999;
  EXPECT_FALSE(poll(1'000'000, 1));
  board.node_count = 5000;
  EXPECT_TRUE(poll(-1'000'000, 1));

  // A depth limit alone: never stopped by the poll.
  search_limits.node_limit = 0;
  search_limits.depth = 3;
  EXPECT_FALSE(poll(1'000'000, 1));
  search_limits.depth = 0;
  search_limits.infinite = 1;
  EXPECT_FALSE(poll(1'000'000, 1));
}

// A timed search answers a manager that waits: the budget's maximum stops it
// also when it carries a node or a depth limit, and those still stop it first
// when they come first.
TEST_F(PollTimeLimits, TimedSearchKeepsTheBudgetBesideOtherLimits) {
  Board& board = *lead_search_thread().board;
  struct Case {
    std::uint64_t node_limit;
    std::int32_t depth;
    std::uint64_t nodes;
    std::int64_t ago;
    bool stopped;
  };
  const Case cases[] = {
      {30'000'000, 0, 0, 2'000, true},     // past the maximum, nodes to spare
      {30'000'000, 0, 0, 500, false},      // within the maximum and the nodes
      {30'000'000, 0, 30'000'000, 0, true},  // the node limit comes first
      {0, 10, 0, 2'000, true},             // a depth limit leaves the budget on
      {0, 10, 0, 500, false},
  };
  search_limits.timed = 1;
  for (const Case& c : cases) {
    search_limits.node_limit = c.node_limit;
    search_limits.depth = c.depth;
    board.node_count = c.nodes;
    EXPECT_EQ(poll(c.ago, 1'000), c.stopped) << c.node_limit << " " << c.depth << " " << c.ago;
  }
  board.node_count = 0;
}

TEST(TimeBounds, WhichLimitsEndASearchByTheClock) {
  struct Case {
    std::int32_t depth, move_time;
    std::uint64_t node_limit;
    std::int32_t infinite, timed;
    bool budget, clock;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, true, true},        // pure time mode
      {28, 0, 0, 0, 0, false, false},     // depth only: the GUI's analysis
      {0, 0, 5000, 0, 0, false, false},   // nodes only
      {28, 0, 5000, 0, 0, false, false},
      {0, 0, 5000, 0, 1, true, true},     // timed with a node limit
      {28, 0, 0, 0, 1, true, true},       // timed with a depth limit
      {6, 500, 0, 0, 0, false, true},     // a move time
      {0, 0, 0, 1, 0, false, false},      // infinite
      {0, 0, 0, 1, 1, false, false},
  };
  for (const Case& c : cases) {
    SearchLimits limits;
    limits.depth = c.depth;
    limits.move_time = c.move_time;
    limits.node_limit = c.node_limit;
    limits.infinite = c.infinite;
    limits.timed = c.timed;
    EXPECT_EQ(budget_bounded(limits), c.budget) << c.depth << " " << c.move_time << " " << c.node_limit;
    EXPECT_EQ(time_bounded(limits), c.clock) << c.depth << " " << c.move_time << " " << c.node_limit;
  }
}

}  // namespace
}  // namespace varnix
