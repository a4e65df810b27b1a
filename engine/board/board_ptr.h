// Boards are megabytes large (the whole ply stack lives inside), so each has
// a mapping of its own: a freed board goes back to the system at once, where
// the heap would keep it resident for later allocations.
//
// Every board is made by make_board and counted while it lives: the engine's
// fixed memory (ENGINE_FIXED_MEMORY) has room for the game board and one per
// search worker only, so a command that held another beside them would take
// memory the budget gave to the hash table. Boards are therefore rebuilt or
// reused in place (a Board's storage does not depend on its size, so
// init_board makes any size in it), and the count lets the tests see that.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/board/board.h"

namespace varnix {

struct BoardCount {
  std::atomic<std::int64_t> alive{0};
  // The most boards alive at once since the caller last set it.
  std::atomic<std::int64_t> most{0};
};
inline BoardCount board_count;

struct BoardDelete {
  void operator()(Board* board) const;
};

using BoardPtr = std::unique_ptr<Board, BoardDelete>;

// A new empty board of the given size (5..20 each way). A board the system
// cannot give ends the process as a failed allocation does.
BoardPtr make_board(std::uint32_t width, std::uint32_t height);

}  // namespace varnix
