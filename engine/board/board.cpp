#include "engine/board/board.h"

namespace varnix {

void init_board(Board& board, std::uint32_t width, std::uint32_t height) {
  board.block_count = 0;
  board.last_best_move = 0;
  board.width = width;
  board.height = height;
  board.gui_mode = 0;
  reset_board(board);
}

void reset_board(Board& board) {
  board.restricted_colour = COLOUR_X;
  board.stone_count = 0;
  board.setup_stones = 0;
  board.side_to_move = 1;
  board.block_count = 0;
  board.node_count = 0;
  board.current_ply = &board.ply_stack[0];
  *board.current_ply = PlyState{};
  const auto cells = static_cast<std::int16_t>(board.width * board.height);
  board.current_ply->type_counts[0][0] = cells;
  board.current_ply->type_counts[1][0] = cells;
}

}  // namespace varnix
