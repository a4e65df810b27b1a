#include "engine/search/search_pool.h"

namespace varnix {

std::atomic<bool> stop_flag{false};

// No worker thread is started yet, so the worker is always idle.
void wait_for_search_finished() {}

}  // namespace varnix
