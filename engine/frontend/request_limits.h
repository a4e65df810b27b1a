// The time, depth and node limits of a search that answers a move request,
// as a pure function of the manager's INFO values and the moment the request
// arrived.
//
// A manager that announces a turn limit or a match clock waits for the move
// under it, so such a search is always timed: the turn limit bounds it
// whatever the clock, the node limit or the depth limit say (those two still
// end it sooner when they are reached first), and a clock with next to
// nothing left gives the smallest budget. Only a request with no time limit
// at all (the GUI's analysis) has no clock and runs to the depth limit. A
// depth limit below 1 never leaves the move unsearched.
#pragma once

#include <cstdint>

#include "engine/search/root_moves.h"

namespace varnix {

// The manager's times less this margin, for the reply to travel.
inline constexpr std::int32_t REPLY_MARGIN_MS = 10;

// The INFO values a search request reads.
struct RequestInfo {
  std::int32_t timeout_turn = 0;
  std::uint32_t timeout_match = 0;
  std::int32_t time_left = 0;
  bool time_left_given = false;  // a clock without TIME_LEFT is still full
  std::int32_t time_increment = 0;
  std::int32_t max_depth = 28;
  std::uint64_t max_node = 0;
  bool max_depth_given = false;  // INFO MAX_DEPTH has come
};

// True when nothing but the depth and node limits can end the search: no
// turn limit and no match clock.
bool depth_only_request(const RequestInfo& info);

// The limits of a search asked for at `arrival` (monotonic milliseconds):
// the time, depth, node and start fields; the rest stay as a fresh record.
SearchLimits request_limits(const RequestInfo& info, std::int64_t arrival);

}  // namespace varnix
