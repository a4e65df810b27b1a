// Boards are megabytes large (the whole ply stack lives inside), so they are
// always on the heap. Aligned new honours the Board's 64-byte alignment.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/board/board.h"

namespace varnix {

using BoardPtr = std::unique_ptr<Board>;

// A new empty board of the given size (5..20 each way).
inline BoardPtr make_board(std::uint32_t width, std::uint32_t height) {
  BoardPtr board(new Board);
  init_board(*board, width, height);
  return board;
}

}  // namespace varnix
