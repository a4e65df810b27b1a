// Time management: pure functions of the limits and the stage of the game.
// allocate_time turns the limits into an optimum thinking time (which the
// deepening stop rule scales) and a maximum (at which a pure time search is
// stopped); the search asks "stop now?" only through poll_time_limits, every
// so many nodes on the lead worker.
//
// Every sum is taken in 64 bits and clamped, so that the largest INFO values
// (match time up to 2^31 - 1, increments) can never wrap into a negative or
// tiny budget.
#pragma once

#include <cstdint>

#include "engine/search/root_moves.h"

namespace varnix {

struct LeadSearchThread;

struct TimeBudget {
  std::int64_t start_time = 0;  // monotonic milliseconds
  std::int32_t optimum = 1;     // ms, at least 1
  std::int32_t maximum = 1;     // ms, at least 1
};

// The budget of the running search.
extern TimeBudget time_budget;

inline constexpr std::int32_t POLL_INTERVAL_NODES = 1024;

// How much of the remaining time the move at stone count `stones` deserves,
// relative to the others; falls off past the middle game and stays above 0.
double move_importance(std::int64_t stones);

// Fills `budget` from the limits, the stone count and the stones given with
// the position.
void allocate_time(TimeBudget& budget, const SearchLimits& limits, std::uint64_t stones,
                   std::uint64_t setup_stones);

// Milliseconds since the budget's start, as a signed 32-bit value (clamped).
std::int32_t elapsed_millis(const TimeBudget& budget);
std::int32_t elapsed_millis(const TimeBudget& budget, std::int64_t now);

// Nodes between polls for a node limit (0: none).
std::int32_t poll_interval(std::uint64_t node_limit);

// Whether the budget's maximum stops a search under these limits: in pure
// time mode (no depth, move time, node limit or infinite flag) and in a timed
// search whatever depth or node limit it carries as well.
bool budget_bounded(const SearchLimits& limits);
// Whether any clock ends a search under these limits (the budget or a move
// time); a search without one runs until its depth or node limit, or until
// it is told to stop.
bool time_bounded(const SearchLimits& limits);

// Resets the lead worker's countdown and raises stop_flag when the time or
// node limit of search_limits is reached.
void poll_time_limits(LeadSearchThread& lead);

}  // namespace varnix
