// Boards are megabytes large (the whole ply stack lives inside), so they are
// always on the heap. Aligned new honours the Board's 64-byte alignment.
//
// Every board is made by make_board and counted while it lives: the engine's
// fixed memory (ENGINE_FIXED_MEMORY) has room for the game board and one per
// search worker only, so a command that held another beside them would take
// memory the budget gave to the hash table. Boards are therefore rebuilt or
// reused in place, and the count lets the tests see that.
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
  void operator()(Board* board) const {
    delete board;
    board_count.alive.fetch_sub(1);
  }
};

using BoardPtr = std::unique_ptr<Board, BoardDelete>;

// A new empty board of the given size (5..20 each way).
inline BoardPtr make_board(std::uint32_t width, std::uint32_t height) {
  BoardPtr board(new Board);
  const std::int64_t alive = board_count.alive.fetch_add(1) + 1;
  std::int64_t most = board_count.most.load();
  while (alive > most && !board_count.most.compare_exchange_weak(most, alive)) {
  }
  init_board(*board, width, height);
  return board;
}

}  // namespace varnix
