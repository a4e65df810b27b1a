// What the engine sets up before its start-up and tears down at exit.
//
// The handlers run at every exit that runs exit handlers: after main returns,
// and also when start-up ends the program because the system refuses the hash
// table. Whatever the moment, the search worker is told to stop and joined
// before the tables it reads (search limits, hash table) are released, so no
// thread ever touches freed memory. A failed allocation ends the process at
// once without running them (see common/out_of_memory.h).
#pragma once

namespace varnix {

// Registers the exit handlers; called once, first thing in main.
void main_static_init();

// The handlers, in the order they run at exit.
// Raises the stop flag and deletes the workers, the last one first; each
// deletion joins the worker's thread.
void stop_and_delete_search_threads();
// Frees the lists of the search limits.
void free_search_limits_copy();

}  // namespace varnix
