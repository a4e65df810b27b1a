// The search report text: depth and selective depth, score, nodes, speed,
// time and principal variation, one line per reported line of the search.
// The lines are joined by "\nMESSAGE ", so that the caller, writing
// "MESSAGE " before the text and a line end after it, sends whole protocol
// lines in one write.
#pragma once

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

std::string format_report_lines(const Board& board, const ReportFacts& facts, std::int32_t depth,
                                 std::int32_t alpha, std::int32_t beta);

// The report of the lead worker whose Board this is; alpha and beta, the
// window of the last root search, decide the bound words.
std::string format_search_report(const Board& board, std::int32_t depth, std::int32_t alpha, std::int32_t beta);

}  // namespace varnix
