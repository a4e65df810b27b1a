/*
 * Registers exit handlers that stop and join the search workers before the search limits' lists
 * and the hash table they read are freed.
 */
#include "engine/frontend/exit_handlers.h"

#include <cstdlib>
#include <vector>

#include "engine/search/hash_table.h"
#include "engine/search/root_moves.h"
#include "engine/search/search_threads.h"

namespace varnix {

void stop_and_delete_search_threads() {
  stop_flag.exchange(true);
  clear_search_pool();
}

void free_search_limits_copy() {
  // Swapping with an empty vector gives the capacity back, which clear() would keep.
  std::vector<MoveCode>().swap(search_limits.search_moves);
  std::vector<std::uint32_t>().swap(search_limits.excluded_cells);
}

void main_static_init() {
  // atexit runs the handlers in the reverse order of registration.
  std::atexit(free_hash_table_memory);
  std::atexit(free_search_limits_copy);
  std::atexit(stop_and_delete_search_threads);
}

}  // namespace varnix
