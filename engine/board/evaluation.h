// Static evaluation: a weighted count of both colours' CellTypes plus the
// positional score, in the side to move's view and in eighths of the
// positional score's units.
//
// The side to move weighs its own cells about four times as high as the
// opponent's: a shape of the mover's is a threat that can be carried out at
// once, the opponent's still has to survive the mover's reply. In the renju
// build a free side to move also gets credit for the bound colour's
// forbidden points, by what the free colour could make through them.
#pragma once

#include <array>
#include <cstdint>

#include "engine/board/board.h"
#include "engine/board/pattern_tables.h"

namespace varnix {

// Weights of the CellTypes 2 to 9 (index type - 2); types 0, 1 and 10 have
// none.
inline constexpr int EVAL_FIRST_WEIGHTED_TYPE = CELL_TYPE_THREES;
inline constexpr int EVAL_WEIGHTED_TYPES = 8;
inline constexpr std::array<std::int16_t, EVAL_WEIGHTED_TYPES> EVAL_WEIGHTS_OWN = {1050, 714,  840,  1176,
                                                                                   1386, 1512, 1612, 2419};
inline constexpr std::array<std::int16_t, EVAL_WEIGHTED_TYPES> EVAL_WEIGHTS_OPPONENT = {250, 170, 200, 280,
                                                                                        330, 360, 384, 576};

// One colour's counts of types 2 to 9, weighted.
constexpr std::int32_t weighted_type_counts(const std::int16_t* counts,
                                            const std::array<std::int16_t, EVAL_WEIGHTED_TYPES>& weights) {
  std::int32_t sum = 0;
  for (int i = 0; i < EVAL_WEIGHTED_TYPES; ++i)
    sum += std::int32_t{counts[EVAL_FIRST_WEIGHTED_TYPE + i]} * weights[i];
  return sum;
}

// The bonus of one direction of a forbidden point, from the free colour's
// PatternInfo and LineCode there. Only the kind's two low bits are read, so a
// direction without any shape (kind 5) counts like a four and a two (kind 4)
// like a settled line.
constexpr std::int32_t forbidden_direction_bonus(PatternInfo free_info, LineCode free_code) {
  switch ((free_info >> 11) & 3) {
    case 1:
    case 2: return 402;
    case 3: return free_code == LINE_SPLIT_THREE || free_code == LINE_OPEN_THREE ? 201 : 96;
    default: return 0;
  }
}

// The static evaluation for the side to move.
int evaluate(const Board& board);

}  // namespace varnix
