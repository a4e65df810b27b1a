// The limits of a move request from the manager's INFO values: every request
// with a turn limit or a match clock is bounded by time, and its budget by the
// turn; only a request without any time limit runs to the depth limit.
#include "engine/frontend/request_limits.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/search/think.h"
#include "engine/search/time_budget.h"

namespace varnix {
namespace {

constexpr std::int64_t ARRIVAL = 987654321;
constexpr std::int32_t CELLS = 15 * 15;
constexpr std::uint64_t STONES = 3;

struct Info {
  std::int32_t turn = 0;
  std::uint32_t match = 0;
  std::int32_t time_left = -1;  // -1: never sent
  std::int32_t depth = 28;
  bool depth_given = false;  // INFO MAX_DEPTH sent
  std::uint64_t nodes = 0;
};

RequestInfo request_info(const Info& i) {
  RequestInfo info;
  info.timeout_turn = i.turn;
  info.timeout_match = i.match;
  info.time_left = i.time_left < 0 ? 0 : i.time_left;
  info.time_left_given = i.time_left >= 0;
  info.max_depth = i.depth;
  info.max_node = i.nodes;
  info.max_depth_given = i.depth_given;
  return info;
}

// The budget that think gives the search on a 15x15 board with three stones.
TimeBudget budget_of(SearchLimits limits) {
  limits.cells = CELLS;
  limits.moves_to_go = moves_to_go_for(CELLS, STONES);
  TimeBudget budget;
  allocate_time(budget, limits, STONES, STONES);
  return budget;
}

TEST(RequestLimits, BoundedByTimeUnlessNoTimeLimitAtAll) {
  struct Case {
    const char* name;
    Info info;
    bool depth_only;
    std::int32_t maximum;  // of the budget, for a timed request
  };
  const Case cases[] = {
      {"turn only", {.turn = 1000}, false, 990},
      {"turn and a clock without TIME_LEFT", {.turn = 1000, .match = 60000}, false, 990},
      {"turn and a clock with TIME_LEFT", {.turn = 1000, .match = 60000, .time_left = 30000}, false, 990},
      {"clock with TIME_LEFT 5", {.turn = 1000, .match = 12000, .time_left = 5}, false, 1},
      {"clock with TIME_LEFT at the margin", {.turn = 1000, .match = 12000, .time_left = 10}, false, 1},
      {"clock without a turn limit", {.match = 60000, .time_left = 30000}, false, 1},
      {"node limit and turn", {.turn = 1000, .nodes = 30000000}, false, 990},
      {"node limit, turn and clock", {.turn = 1000, .match = 60000, .time_left = 5, .nodes = 30000000}, false, 1},
      {"depth limit and turn", {.turn = 1000, .depth = 10, .depth_given = true}, false, 990},
      {"depth limit, turn and a long turn", {.turn = 5000, .depth = 3, .depth_given = true}, false, 4990},
      {"the default depth limit and a clock", {.turn = 1000, .match = 60000, .depth = 28}, false, 990},
      {"nothing at all", {}, true, 0},
      {"a node limit alone", {.nodes = 30000000}, true, 0},
      {"a depth limit alone", {.depth = 12}, true, 0},
      {"a turn limit within the margin", {.turn = 10}, true, 0},
      {"TIME_LEFT at the margin without a clock", {.time_left = 10}, true, 0},
      {"TIME_LEFT without a turn limit or a clock", {.time_left = 30000}, true, 0},
      {"a set depth limit alone", {.depth = 12, .depth_given = true}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestInfo info = request_info(c.info);
    const SearchLimits limits = request_limits(info, ARRIVAL);
    EXPECT_EQ(depth_only_request(info), c.depth_only);
    EXPECT_EQ(limits.start_time, ARRIVAL);
    EXPECT_EQ(limits.node_limit, c.info.nodes);
    EXPECT_EQ(limits.move_time, 0);
    EXPECT_EQ(limits.infinite, 0);
    if (c.depth_only) {
      EXPECT_EQ(limits.depth, c.info.depth);
      EXPECT_FALSE(time_bounded(limits));
      continue;
    }
    // The poll stops it by the budget, whatever node or depth limit it has;
    // a depth limit the manager set still ends it sooner when reached first,
    // the default one does not bound a timed search.
    EXPECT_EQ(limits.depth, c.info.depth_given ? c.info.depth : 0);
    EXPECT_TRUE(budget_bounded(limits));
    const TimeBudget budget = budget_of(limits);
    EXPECT_EQ(budget.maximum, c.maximum);
    EXPECT_EQ(budget.start_time, ARRIVAL);
    if (c.info.turn > REPLY_MARGIN_MS) {
      EXPECT_LE(budget.maximum, c.info.turn - REPLY_MARGIN_MS);
    }
  }
}

// A clock that the manager has not reported on is whole; one it has reported
// on counts what is left, and the turn limit bounds both.
TEST(RequestLimits, ClockLeftFromTheInfoValues) {
  struct Case {
    Info info;
    std::int32_t time_left, turn_time, overhead;
  };
  const Case cases[] = {
      {{.turn = 1000, .match = 60000}, 59990, 990, 58},
      {{.turn = 1000, .match = 60000, .time_left = 0}, 0, 990, 58},
      {{.turn = 1000, .match = 60000, .time_left = 25000}, 24990, 990, 58},
      {{.turn = 1000}, INT_MAX, 990, 0},
      {{.turn = 1000, .time_left = 25000}, INT_MAX, 990, 0},
      {{.match = UINT32_MAX}, INT_MAX, 0, 4194303},
      {{.turn = INT_MAX, .match = 1023, .time_left = INT_MAX}, INT_MAX - 10, INT_MAX - 10, 0},
  };
  for (const Case& c : cases) {
    const SearchLimits limits = request_limits(request_info(c.info), ARRIVAL);
    SCOPED_TRACE(std::to_string(c.info.turn) + " " + std::to_string(c.info.match) + " " +
                 std::to_string(c.info.time_left));
    EXPECT_EQ(limits.time_left, c.time_left);
    EXPECT_EQ(limits.turn_time, c.turn_time);
    EXPECT_EQ(limits.overhead, c.overhead);
    EXPECT_EQ(limits.timed, 1);
  }
}

// A depth limit below 1 would end the deepening before its first depth and
// leave the move unsearched: a timed request treats it as no depth limit,
// one without a clock searches at least depth 1. Checked against the
// deepening's own stop rule: a limit of 0 means none, otherwise depth d runs
// while d <= limit.
TEST(RequestLimits, DepthLimitBelowOneStillSearches) {
  struct Case {
    Info info;
    std::int32_t depth;  // the limit the search gets
  };
  const Case cases[] = {
      {{.turn = 1000, .depth = -3, .depth_given = true}, 0},
      {{.turn = 1000, .depth = 0, .depth_given = true}, 0},
      {{.turn = 1000, .depth = INT_MIN, .depth_given = true}, 0},
      {{.match = 60000, .time_left = 30000, .depth = -1, .depth_given = true}, 0},
      {{.turn = 1000, .depth = 1, .depth_given = true}, 1},
      {{.depth = -3, .depth_given = true}, 1},
      {{.depth = 0, .depth_given = true}, 1},
      {{.depth = INT_MIN, .depth_given = true}, 1},
      {{.depth = -3}, 1},
      {{.depth = 1, .depth_given = true}, 1},
      {{.depth = 2, .depth_given = true}, 2},
  };
  for (const Case& c : cases) {
    const SearchLimits limits = request_limits(request_info(c.info), ARRIVAL);
    SCOPED_TRACE(std::to_string(c.info.turn) + " " + std::to_string(c.info.match) + " depth " +
                 std::to_string(c.info.depth));
    EXPECT_EQ(limits.depth, c.depth);
    const bool first_depth_runs = limits.depth == 0 || 1 <= limits.depth;
    EXPECT_TRUE(first_depth_runs);
    // Without a clock the depth limit is what ends the search.
    if (depth_only_request(request_info(c.info))) {
      EXPECT_NE(limits.depth, 0);
    }
  }
}

}  // namespace
}  // namespace varnix
