// The Board: one position and the state kept up to date about it.
// This is the front end's first view of it (size, counters, the current
// PlyState's type counts); the board model fills in the rest.
#pragma once

#include <array>
#include <cstdint>

#include "engine/board/build_params.h"
#include "engine/board/move_code.h"

namespace varnix {

struct alignas(64) PlyState {
  std::int16_t type_counts[2][11];  // X then O: cells of each CellType 0..10
};

struct alignas(64) Board {
  std::uint64_t stone_count = 0;   // history entries: stones and blocked cells
  std::uint64_t setup_stones = 0;
  std::uint64_t block_count = 0;
  std::uint32_t last_best_move = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t node_count = 0;
  PlyState* current_ply = nullptr;
  std::uint8_t side_to_move = 1;
  std::int32_t gui_mode = 0;
  std::uint32_t restricted_colour = COLOUR_X;
  std::array<PlyState, 1> ply_stack{};
};

void init_board(Board& board, std::uint32_t width, std::uint32_t height);
void reset_board(Board& board);

}  // namespace varnix
