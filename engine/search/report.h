// The search report text: depth and selective depth, score, nodes, speed,
// time and principal variation, one line per reported line of the search.
// The lines are joined by "\nMESSAGE ", so that the caller, writing
// "MESSAGE " before the text and a line end after it, sends whole protocol
// lines in one write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/board/board.h"
#include "engine/search/root_moves.h"

namespace varnix {

// A score as the report writes it: "+M<n>" / "-M<n>" for proven wins and
// losses, otherwise the score divided by 4.
std::string score_text(std::int32_t score);

// A node count in the report's units (plain, k, M, G).
std::string node_count_text(std::uint64_t nodes);

// What a report is made from; format_search_report gathers it from the
// worker that owns the Board, the pool and the time budget.
struct ReportFacts {
  const std::vector<RootMove>* root_moves = nullptr;
  std::uint64_t pv_index = 0;
  std::int32_t sel_depth = 0;
  std::uint64_t multi_pv = 1;
  std::uint64_t nodes = 0;
  std::int32_t elapsed = 1;  // ms, already plus 1
};

// One line of a report: the root move it shows, with which depth and value.
struct ReportLine {
  std::size_t root_index = 0;
  std::int32_t depth = 0;
  std::int32_t value = 0;
  bool current = false;  // scored by the last iteration: the bound words apply
};

// The lines of a report at `depth`, in the order written. A line counts as
// updated up to `pv_index`; an updated line that the last iteration scored
// shows that score at `depth`. Any other line shows the score of the
// iteration before at depth - 1, and is left out when it has none (or at
// depth 1). Lines scored at `depth` come first, so a line never ranks above
// one scored deeper; each group keeps the list's order.
std::vector<ReportLine> report_lines(const std::vector<RootMove>& root_moves, std::uint64_t pv_index,
                                     std::uint64_t multi_pv, std::int32_t depth);

std::string format_report_lines(const Board& board, const ReportFacts& facts, std::int32_t depth,
                                 std::int32_t alpha, std::int32_t beta);

// The report of the lead worker whose Board this is; alpha and beta, the
// window of the last root search, decide the bound words.
std::string format_search_report(const Board& board, std::int32_t depth, std::int32_t alpha, std::int32_t beta);

}  // namespace varnix
