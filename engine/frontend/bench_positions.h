// The benchmark's fixed workload: 39 middle-game positions on 20 x 20
// boards, X (the engine) to move in each. Stones are placed column by column
// and, within a column, from the top row down; the order matters because it
// decides the boards' internal lists, and so the node counts of the searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/board/board.h"

namespace varnix {

inline constexpr std::size_t BENCH_POSITION_COUNT = 39;
inline constexpr std::uint32_t BENCH_BOARD_SIZE = 20;

struct BenchPosition {
  const char* x_stones;  // cells "x,y" separated by blanks
  const char* o_stones;
};

extern const BenchPosition BENCH_POSITIONS[BENCH_POSITION_COUNT];

// The stones of one position (COLOUR_X or COLOUR_O in each move word) in the
// order they are placed.
std::vector<MoveCode> bench_position_moves(const BenchPosition& position);

// Makes `board` the position: an empty 20 x 20 board bound for X, the stones
// placed, X to move.
void set_up_bench_position(Board& board, const BenchPosition& position);

}  // namespace varnix
