#include "engine/search/time_budget.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "engine/search/search_threads.h"
#include "platform/clock.h"

namespace varnix {

TimeBudget time_budget;

namespace {

// The importance curve: a logistic fall centred on stone 64.5 with width
// 6.85 stones, flattened by the exponent.
constexpr double IMPORTANCE_CENTRE = 64.5;
constexpr double IMPORTANCE_SLOPE = 0.14598540145985403;  // 1 / 6.85
constexpr double IMPORTANCE_EXPONENT = -0.171;
// More time for the first moves after the position was given.
constexpr std::int64_t OPENING_MOVES = 4;
constexpr double OPENING_STEP = 0.14285714285714285;  // 1 / 7
constexpr std::int32_t MIN_OVERHEAD = 10;
constexpr std::int32_t DEFAULT_HORIZON = 50;
// The maximum may take up to this many times the share of a move ...
constexpr double MAX_STEP_RATIO = 7.3;
// ... but leaves at least this fraction of the other moves' share to them.
constexpr double MAX_STEAL_RATIO = 0.34;
// A pure time search stops this long before its maximum.
constexpr std::int32_t STOP_MARGIN = 10;

constexpr std::int64_t INT32_TOP = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t INT32_BOTTOM = std::numeric_limits<std::int32_t>::min();

std::int32_t clamp_to_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp(value, INT32_BOTTOM, INT32_TOP));
}

// trunc(x) + 1 for a non-negative x, as a clamped 32-bit value.
std::int32_t truncated_plus_one(double x) {
  if (!(x < static_cast<double>(INT32_TOP))) return static_cast<std::int32_t>(INT32_TOP);
  return clamp_to_int32(static_cast<std::int64_t>(x) + 1);
}

}  // namespace

double move_importance(std::int64_t stones) {
  return std::pow(1.0 + std::exp((static_cast<double>(stones) - IMPORTANCE_CENTRE) * IMPORTANCE_SLOPE),
                  IMPORTANCE_EXPONENT) +
         DBL_MIN;
}

void allocate_time(TimeBudget& budget, const SearchLimits& limits, std::uint64_t stones,
                   std::uint64_t setup_stones) {
  budget.start_time = limits.start_time;
  const std::int32_t base = std::min(limits.turn_time, limits.time_left);
  if (base <= 0) {
    budget.optimum = budget.maximum = 1;
    return;
  }
  budget.optimum = budget.maximum = base;
  if (base == 1) return;

  const std::int64_t overhead = std::max(limits.overhead, MIN_OVERHEAD);
  const std::int32_t horizon = limits.moves_to_go > 0 ? limits.moves_to_go : DEFAULT_HORIZON;
  const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(stones, INT32_TOP));
  const auto setup = static_cast<std::int64_t>(std::min<std::uint64_t>(setup_stones, INT32_TOP));
  const double opening_factor =
      n < setup + OPENING_MOVES ? 1.0 + static_cast<double>(setup + OPENING_MOVES - n) * OPENING_STEP : 1.0;
  const double importance = opening_factor * move_importance(n);

  double later = 0.0;  // the importance of the hypothetical moves after this one
  for (std::int64_t h = 1; h <= horizon; ++h) {
    if (h > 1) later += move_importance(n + 2 * (h - 1));
    const std::int64_t hypothetical =
        std::max<std::int64_t>(limits.time_left + limits.increment * (h - 1) - overhead * (h + 1), 0);
    const auto time = static_cast<double>(hypothetical);
    // With no later move the whole time is this move's: hyp + 1 exactly.
    const std::int32_t optimum =
        h == 1 ? truncated_plus_one(time) : truncated_plus_one(time * importance / (importance + later));
    const double max_share = std::min(MAX_STEP_RATIO * importance / (MAX_STEP_RATIO * importance + later),
                                      (importance + MAX_STEAL_RATIO * later) / (importance + later));
    const std::int32_t maximum = h == 1 ? truncated_plus_one(time) : truncated_plus_one(time * max_share);
    budget.optimum = std::min(budget.optimum, optimum);
    budget.maximum = std::min(budget.maximum, maximum);
  }
}

std::int32_t elapsed_millis(const TimeBudget& budget, std::int64_t now) {
  return clamp_to_int32(now - budget.start_time);
}

std::int32_t elapsed_millis(const TimeBudget& budget) {
  return elapsed_millis(budget, platform::monotonic_millis());
}

std::int32_t poll_interval(std::uint64_t node_limit) {
  if (node_limit == 0) return POLL_INTERVAL_NODES;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(node_limit / 1024, POLL_INTERVAL_NODES));
}

namespace {

bool pure_time_mode(const SearchLimits& limits) {
  return limits.depth == 0 && limits.move_time == 0 && limits.node_limit == 0 && limits.infinite == 0;
}

}  // namespace

bool budget_bounded(const SearchLimits& limits) {
  return pure_time_mode(limits) || (limits.timed != 0 && limits.infinite == 0);
}

bool time_bounded(const SearchLimits& limits) { return budget_bounded(limits) || limits.move_time != 0; }

void poll_time_limits(LeadSearchThread& lead) {
  const SearchLimits& limits = search_limits;
  lead.poll_countdown = poll_interval(limits.node_limit);
  const std::int32_t elapsed = elapsed_millis(time_budget);

  if (budget_bounded(limits) && std::int64_t{elapsed} > std::int64_t{time_budget.maximum} - STOP_MARGIN) {
    stop_flag.exchange(true);
    return;
  }
  if (pure_time_mode(limits)) return;
  if (limits.move_time != 0 && elapsed >= limits.move_time) {
    stop_flag.exchange(true);
    return;
  }
  if (limits.node_limit != 0) {
    std::uint64_t nodes = 0;
    for (std::uint64_t i = 0; i < search_pool.worker_count; ++i) nodes += search_pool.workers[i]->board->node_count;
    if (nodes >= limits.node_limit) stop_flag.exchange(true);
  }
}

}  // namespace varnix
