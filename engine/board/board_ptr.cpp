/*
 * Each Board gets a memory mapping of its own: make_board maps, constructs, counts and initialises
 * it, and BoardDelete destroys, unmaps and uncounts it.
 */
#include "engine/board/board_ptr.h"

#include <new>

#include "common/out_of_memory.h"
#include "platform/memory.h"

namespace varnix {

// A mapping starts on a page boundary, which honours the Board's alignment.
static_assert(alignof(Board) <= 4096);

void BoardDelete::operator()(Board* board) const {
  board->~Board();
  platform::unmap_object_memory(board, sizeof(Board));
  board_count.alive.fetch_sub(1);
}

BoardPtr make_board(std::uint32_t width, std::uint32_t height) {
  void* memory = platform::map_object_memory(sizeof(Board));
  if (memory == nullptr) out_of_memory_handler();
  BoardPtr board(new (memory) Board);
  const std::int64_t alive = board_count.alive.fetch_add(1) + 1;
  std::int64_t most = board_count.most.load();
  // Raises most to alive unless another thread already set it higher; a failed exchange reloads
  // most, so alive 3 with most 2 leaves most at 3.
  while (alive > most && !board_count.most.compare_exchange_weak(most, alive)) {
  }
  init_board(*board, width, height);
  return board;
}

}  // namespace varnix
