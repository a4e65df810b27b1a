/*
 * The score reads only the current PlyState: each colour's CellType counts are weighted with the
 * own or opponent table by who moves, the positional score is added, all in X's sign, then scaled
 * and turned to the mover's view.
 */
#include "engine/board/evaluation.h"

namespace varnix {

namespace {

// The bound colour's forbidden points, each listed entry counted with all four
// of its directions, as the free colour sees them.
std::int32_t forbidden_point_term(const Board& board) {
  const int bound = colour_side(board.restricted_colour);
  const int free = 1 - bound;
  const ThreatList& list = board.current_ply->threats[bound];
  std::int32_t sum = 0;
  for (std::uint64_t i = 0; i < list.count; ++i) {
    const LineThreat entry = list.entries[i];
    if (threat_cell_type(entry) != CELL_TYPE_FORBIDDEN) continue;
    // Each entry is one direction of its cell, so a cell listed in several directions adds its
    // four slots once per entry.
    for (const PatternSlot slot : board.pattern_slots[threat_cell(entry)])
      sum += forbidden_direction_bonus(slot_pattern_info(slot, free), slot_line_code(slot, free));
  }
  return sum;
}

}  // namespace

int evaluate(const Board& board) {
  const PlyState& ply = *board.current_ply;
  const bool x_to_move = board.side_to_move != 0;
  const std::int16_t* x_counts = ply.type_counts[SIDE_X];
  const std::int16_t* o_counts = ply.type_counts[SIDE_O];
  std::int32_t total = weighted_type_counts(x_counts, x_to_move ? EVAL_WEIGHTS_OWN : EVAL_WEIGHTS_OPPONENT) -
                       weighted_type_counts(o_counts, x_to_move ? EVAL_WEIGHTS_OPPONENT : EVAL_WEIGHTS_OWN) +
                       ply.positional_score;
  if constexpr (RENJU_BUILD) {
    const MoveCode mover = x_to_move ? COLOUR_X : COLOUR_O;
    if (x_counts[CELL_TYPE_FORBIDDEN] + o_counts[CELL_TYPE_FORBIDDEN] != 0 && mover != board.restricted_colour) {
      const std::int32_t term = forbidden_point_term(board);
      // The term favours the mover, so it enters the X-signed total with the mover's sign.
      total += x_to_move ? term : -term;
    }
  }
  // Truncation comes before the sign flip, so both views of one total are exact negatives: a total
  // of -13 gives -1 for X and 1 for O.
  const std::int32_t eighths = total / 8;
  return x_to_move ? eighths : -eighths;
}

}  // namespace varnix
