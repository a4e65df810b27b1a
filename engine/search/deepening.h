// Iterative deepening: the lead worker searches the root at depth 1, 2, 3 ...
// and decides when to stop. At the head of each depth it lets the table's
// probes reach the pages taken since, so that a long analysis started right
// after a resize grows into the whole table.
//
// The root moves stay sorted best first between root searches, and the sort is
// stable: a move that the root search did not get to (or that failed low)
// keeps its place among equals, so the order that the generators and the
// previous depth produced goes on breaking ties. The time rule works from the
// last depth's facts only (how often the best move changed, how far the score
// fell, how long the best move has stood), so every one of its factors is a
// pure function below.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/board/move_code.h"
#include "engine/search/score.h"

namespace varnix {

struct SearchThread;
struct GameSession;
class HashTable;

// The search stack: frames before the root give the root node a previous
// move of 0 and no continuation rows; the root is frame 7 and has ply 1.
inline constexpr int SEARCH_STACK_FRAMES = 210;
inline constexpr int ROOT_FRAME_INDEX = 7;
inline constexpr int CLEARED_FRAMES = 10;
inline constexpr int NUMBERED_FRAMES = 200;
// Depths run from 1 up to and including this.
inline constexpr int MAX_ROOT_DEPTH = 199;

// Aspiration windows narrow the root search from this depth on.
inline constexpr int ASPIRATION_MIN_DEPTH = 5;
inline constexpr int ASPIRATION_DELTA_DIVISOR = 128;
inline constexpr int ASPIRATION_DELTA_BASE = 17;
inline constexpr int ASPIRATION_WIDENING_STEP = 6;

// The time rule.
inline constexpr double BEST_MOVE_CHANGE_DECAY = 0.505;
inline constexpr int FALLING_EVAL_BASE = 357;
inline constexpr int FALLING_EVAL_FAILED_LOW = 119;
inline constexpr int FALLING_EVAL_SCORE_FACTOR = 6;
inline constexpr int FALLING_EVAL_MIN = 229;
inline constexpr int FALLING_EVAL_MAX = 715;
inline constexpr double TIME_REDUCTION_STEP = 1.3;
inline constexpr double TIME_REDUCTION_AT_4 = 1.3;
inline constexpr double TIME_REDUCTION_AT_5 = 1.6900000000000002;
inline constexpr double TIME_REDUCTION_ABOVE_5 = TIME_REDUCTION_AT_5 * TIME_REDUCTION_STEP;
inline constexpr double OPTIMUM_SCALE = 0.001644736842105263;  // 1 / 608

// ---------------------------------------------------------------------------
// Pure parts, one per rule.

// The deepest search the board allows: its empty cells less one, at least 1.
constexpr int depth_cap(std::uint32_t width, std::uint32_t height, std::uint64_t stone_count) {
  const std::int64_t cap = std::int64_t{width} * height - 1 - static_cast<std::int64_t>(stone_count);
  return cap < 1 ? 1 : static_cast<int>(cap);
}

// A root window and the step by which it widens after a failed search.
struct AspirationWindow {
  int alpha;
  int beta;
  int delta;
  friend bool operator==(const AspirationWindow&, const AspirationWindow&) = default;
};

// The window around a line's previous score.
constexpr AspirationWindow aspiration_window(int previous_score) {
  const int magnitude = previous_score < 0 ? -previous_score : previous_score;
  const int delta = magnitude / ASPIRATION_DELTA_DIVISOR + ASPIRATION_DELTA_BASE;
  return {std::max(previous_score - delta, -SCORE_INFINITE), std::min(previous_score + delta, SCORE_INFINITE),
          delta};
}

enum class WindowResult { INSIDE, FAIL_LOW, FAIL_HIGH };

// Judges a root search's value against its window; after a failed search the
// window moves toward the value and delta grows.
constexpr WindowResult widen_window(AspirationWindow& window, int best_value) {
  WindowResult result;
  if (best_value <= window.alpha) {
    window.beta = (window.alpha + window.beta) / 2;
    window.alpha = std::max(best_value - window.delta, -SCORE_INFINITE);
    result = WindowResult::FAIL_LOW;
  } else if (best_value >= window.beta) {
    window.alpha = (window.alpha + window.beta) / 2;
    window.beta = std::min(best_value + window.delta, SCORE_INFINITE);
    result = WindowResult::FAIL_HIGH;
  } else {
    return WindowResult::INSIDE;
  }
  window.delta += window.delta / 4 + ASPIRATION_WIDENING_STEP;
  return result;
}

// How much a fall of the score since the previous search lengthens it.
constexpr int falling_eval(int failed_low, int previous_search_score, int best_value) {
  const std::int64_t value = FALLING_EVAL_BASE + std::int64_t{FALLING_EVAL_FAILED_LOW} * failed_low +
                             std::int64_t{FALLING_EVAL_SCORE_FACTOR} * (std::int64_t{previous_search_score} - best_value);
  return static_cast<int>(std::clamp<std::int64_t>(value, FALLING_EVAL_MIN, FALLING_EVAL_MAX));
}

// A best move that has stood for many depths shortens the search.
constexpr double time_reduction(int completed_depth, int last_best_move_depth) {
  const std::int64_t stood = completed_depth, since = last_best_move_depth;
  if (stood <= 3 * since) return 1.0;
  if (stood <= 4 * since) return TIME_REDUCTION_AT_4;
  if (stood <= 5 * since) return TIME_REDUCTION_AT_5;
  return TIME_REDUCTION_ABOVE_5;
}

// The elapsed time after which the time rule stops the search, in ms.
double time_rule_limit(int optimum, double best_move_changes, int falling, double previous_time_reduction,
                       double reduction);

// Stable, best first: greater score, then greater previous score.
template <class Iterator>
void sort_root_moves(Iterator first, Iterator last) {
  std::stable_sort(first, last, [](const auto& a, const auto& b) {
    return a.score > b.score || (a.score == b.score && a.previous_score > b.previous_score);
  });
}

// ---------------------------------------------------------------------------
// The run.

// Searches the worker's root moves depth after depth until a stop rule ends
// it; leaves them sorted best first. Needs at least one root move.
void iterative_deepening(SearchThread& worker);

// One root search at a window and depth: it searches the root moves from the
// worker's pv_index on, stores their scores, lines and last values, and
// returns the best value.
using RootSearch = std::function<int(int alpha, int beta, int depth)>;

// The depth loop of iterative_deepening with the root search given, over
// the table that the search probes (the engine's one table).
void deepen(SearchThread& worker, HashTable& table, const RootSearch& root_search);

// Detail output after a depth: whether it is written, and its REALTIME lines
// after the report ("REALTIME BEST " for the best move, then "REALTIME LOSE "
// for each root move whose last root search proved a loss, in list order).
bool detail_output_wanted(const GameSession* sink, std::int32_t gui_mode);
struct RealtimeLine {
  const char* text;
  std::int32_t x;
  std::int32_t y;
  friend bool operator==(const RealtimeLine&, const RealtimeLine&) = default;
};
inline constexpr const char* REALTIME_REFRESH = "REALTIME REFRESH";
inline constexpr const char* REALTIME_BEST = "REALTIME BEST ";
inline constexpr const char* REALTIME_LOSE = "REALTIME LOSE ";

template <class Iterator>
std::vector<RealtimeLine> realtime_coordinate_lines(MoveCode best_move, Iterator first, Iterator last) {
  std::vector<RealtimeLine> lines;
  lines.push_back({REALTIME_BEST, static_cast<std::int32_t>(move_x(best_move)),
                   static_cast<std::int32_t>(move_y(best_move))});
  for (Iterator it = first; it != last; ++it) {
    if (it->last_value >= -SCORE_MATE_BOUND) continue;
    const MoveCode move = it->pv.front();
    lines.push_back({REALTIME_LOSE, static_cast<std::int32_t>(move_x(move)), static_cast<std::int32_t>(move_y(move))});
  }
  return lines;
}

}  // namespace varnix
