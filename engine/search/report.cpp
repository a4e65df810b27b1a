/*
 * Turns the lead worker's root moves into report text. format_search_report gathers the facts (the
 * worker's root list, the node counts of every pool worker, elapsed time), report_lines chooses
 * which root moves appear and at which depth, and format_report_lines writes one protocol line per
 * chosen move.
 */
#include "engine/search/report.h"

#include <algorithm>
#include <limits>

#include "engine/board/move_text.h"
#include "engine/search/score.h"
#include "engine/search/search_threads.h"
#include "engine/search/time_budget.h"

namespace varnix {

namespace {

// Proven scores count plies from the root: a win at ply p scores
// SCORE_MATE - p, and the text gives p - 1.
constexpr std::int32_t MATE_TEXT_BASE = SCORE_MATE - 1;

// Units are tried largest first and the first threshold exceeded wins: 25,000 nodes is above
// 10,000 and prints "25k", while 9,999 prints plainly.
struct NodeUnit {
  std::uint64_t above;  // counts above this use the unit
  std::uint64_t divisor;
  const char* suffix;
};
constexpr NodeUnit NODE_UNITS[] = {
    {10'000'000'000ULL, 1'000'000'000ULL, "G"},
    {10'000'000ULL, 1'000'000ULL, "M"},
    {10'000ULL, 1'000ULL, "k"},
};

// Only the cell and colour bits decide the word: zero prints "(none)", a pass prints "(0000)",
// anything else goes to move_to_text.
std::string move_word_text(const Board& board, MoveCode move) {
  const MoveCode identity = move & (CELL_MASK | COLOUR_MASK);
  if (identity == 0) return "(none)";
  if (identity == MOVE_PASS) return "(0000)";
  return move_to_text(board, move);
}

}  // namespace

// A win at ply 3 scores SCORE_MATE - 3, giving "+M2"; a loss at ply 3 gives "-M2". The max clamps
// a losing score whose ply count would come out below zero. Other scores are truncated toward
// zero, so -7 prints "-1".
std::string score_text(std::int32_t score) {
  if (score >= SCORE_MATE_BOUND) return std::string("+M").append(std::to_string(MATE_TEXT_BASE - score));
  if (score <= -SCORE_MATE_BOUND)
    return std::string("-M").append(std::to_string(std::max(score + MATE_TEXT_BASE, 0)));
  return std::to_string(score / 4);
}

std::string node_count_text(std::uint64_t nodes) {
  for (const NodeUnit& unit : NODE_UNITS)
    if (nodes > unit.above) return std::to_string(nodes / unit.divisor) + unit.suffix;
  return std::to_string(nodes);
}

std::vector<ReportLine> report_lines(const std::vector<RootMove>& root_moves, std::uint64_t pv_index,
                                     std::uint64_t multi_pv, std::int32_t depth) {
  std::vector<ReportLine> lines;
  // Moves past multi_pv are never reported, even when they are scored.
  const std::uint64_t count = std::min<std::uint64_t>(multi_pv, root_moves.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    const RootMove& root_move = root_moves[i];
    // Moves past pv_index fall back to the previous iteration's score, even when score_current is
    // set.
    if (i <= pv_index && root_move.score_current && root_move.score != ROOT_SCORE_NONE) {
      lines.push_back({i, depth, root_move.score, true});
    } else if (depth > 1 && root_move.previous_score != ROOT_SCORE_NONE) {
      lines.push_back({i, depth - 1, root_move.previous_score, false});
    }
  }
  // A stable sort keeps list order within each depth, so the current-depth lines lead.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const ReportLine& a, const ReportLine& b) { return a.depth > b.depth; });
  return lines;
}

std::string format_report_lines(const Board& board, const ReportFacts& facts, std::int32_t depth,
                                 std::int32_t alpha, std::int32_t beta) {
  std::string text;
  if (facts.root_moves == nullptr) return text;
  const std::vector<RootMove>& root_moves = *facts.root_moves;
  const std::uint64_t count = std::min<std::uint64_t>(facts.multi_pv, root_moves.size());
  // Clamped to at least 1 so that the n/ms division below can never divide by zero.
  const std::int32_t elapsed = std::max(facts.elapsed, 1);
  const std::vector<ReportLine> lines = report_lines(root_moves, facts.pv_index, facts.multi_pv, depth);
  for (std::size_t rank = 0; rank < lines.size(); ++rank) {
    const ReportLine& line = lines[rank];
    const RootMove& root_move = root_moves[line.root_index];
    if (!text.empty()) text += "\nMESSAGE ";
    text += "depth ";
    text += std::to_string(line.depth);
    text += '-';
    text += std::to_string(facts.sel_depth);
    // The multipv number is the line's rank after sorting, not its root index.
    if (count != 1) {
      text += " multipv ";
      text += std::to_string(rank + 1);
    }
    text += " ev ";
    text += score_text(line.value);
    // Only the line that the last root search worked on is compared with that search's window.
    if (line.current && line.root_index == facts.pv_index) {
      if (line.value >= beta) text += " lowerbound";
      else if (line.value <= alpha) text += " upperbound";
    }
    text += " n ";
    text += node_count_text(facts.nodes);
    text += " n/ms ";
    text += std::to_string(facts.nodes / static_cast<std::uint64_t>(elapsed));
    text += " tm ";
    text += std::to_string(elapsed);
    text += " pv";
    for (MoveCode move : root_move.pv) {
      text += ' ';
      text += move_word_text(board, move);
    }
  }
  return text;
}

std::string format_search_report(const Board& board, std::int32_t depth, std::int32_t alpha, std::int32_t beta) {
  // A board that no worker owns yields an empty report.
  if (board.owner == nullptr) return {};
  const SearchThread& worker = *board.owner;
  ReportFacts facts;
  facts.root_moves = &worker.root_moves;
  facts.pv_index = worker.pv_index;
  facts.sel_depth = worker.sel_depth;
  facts.multi_pv = multi_pv.load();
  for (std::uint64_t i = 0; i < search_pool.worker_count; ++i) facts.nodes += search_pool.workers[i]->board->node_count;
  // One is added so that a search reported at once does not show 0 ms, and the sum is capped to
  // fit in 32 bits.
  facts.elapsed = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{elapsed_millis(time_budget)} + 1,
                                                                   std::numeric_limits<std::int32_t>::max()));
  return format_report_lines(board, facts, depth, alpha, beta);
}

}  // namespace varnix
