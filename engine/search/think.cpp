// Interim search operation of the lead worker until the deepening and think
// sources land: the search ends at once with its root list as start_search
// left it, and the engine's busy state ends.
#include "engine/frontend/session.h"
#include "engine/search/search_threads.h"

namespace varnix {

void iterative_deepening(SearchThread&) {}

void think(LeadSearchThread& lead) {
  stop_flag.exchange(true);
  if (lead.sink != nullptr) lead.sink->search_running.exchange(0);
}

}  // namespace varnix
