// The search workers as the front end sees them: the stop request and the
// wait for the worker to go idle.
#pragma once

#include <atomic>

namespace varnix {

// Set by YXSTOP; read by the search, cleared when a search starts.
extern std::atomic<bool> stop_flag;

// Returns once the lead worker is idle.
void wait_for_search_finished();

}  // namespace varnix
