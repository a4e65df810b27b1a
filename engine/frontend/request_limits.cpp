#include "engine/frontend/request_limits.h"

#include <algorithm>
#include <limits>

namespace varnix {
namespace {

// The match time is spread as a small reserve per move.
constexpr std::uint32_t MATCH_OVERHEAD_SHIFT = 10;
constexpr std::int64_t INT32_TOP = std::numeric_limits<std::int32_t>::max();

std::int32_t less_margin(std::int64_t millis) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(millis - REPLY_MARGIN_MS, 0, INT32_TOP));
}

bool has_turn_limit(const RequestInfo& info) { return info.timeout_turn > REPLY_MARGIN_MS; }
bool has_match_clock(const RequestInfo& info) { return info.timeout_match > 0; }

// The match time still to go by.
std::int32_t clock_left(const RequestInfo& info) {
  // No match clock: the turn limit alone ends the search.
  if (!has_match_clock(info) && has_turn_limit(info)) return static_cast<std::int32_t>(INT32_TOP);
  // A clock the manager has not reported on yet is still whole.
  if (has_match_clock(info) && !info.time_left_given) return less_margin(info.timeout_match);
  return less_margin(info.time_left);
}

}  // namespace

bool depth_only_request(const RequestInfo& info) { return !has_turn_limit(info) && !has_match_clock(info); }

SearchLimits request_limits(const RequestInfo& info, std::int64_t arrival) {
  SearchLimits limits;
  const bool depth_only = depth_only_request(info);
  limits.time_left = clock_left(info);
  limits.increment = info.time_increment;
  // A depth limit the manager set ends a timed search early too, as the node
  // limit does; the default one only bounds a search without a clock. Below
  // 1 it would leave the move unsearched: a timed search then has no depth
  // limit (0), one without a clock searches depth 1.
  if (depth_only) limits.depth = std::max(info.max_depth, 1);
  else limits.depth = info.max_depth_given && info.max_depth >= 1 ? info.max_depth : 0;
  limits.turn_time = less_margin(info.timeout_turn);
  limits.overhead = static_cast<std::int32_t>(info.timeout_match >> MATCH_OVERHEAD_SHIFT);
  limits.node_limit = info.max_node;
  limits.timed = depth_only ? 0 : 1;
  limits.start_time = arrival;
  return limits;
}

}  // namespace varnix
