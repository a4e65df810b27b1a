/*
 * Installs a new-handler that ends the process through _Exit, so neither atexit handlers nor
 * destructors run.
 */
#include "common/out_of_memory.h"

#include <cstdlib>
#include <new>

namespace varnix {

void out_of_memory_handler() { std::_Exit(OUT_OF_MEMORY_EXIT_CODE); }

void install_out_of_memory_handler() { std::set_new_handler(out_of_memory_handler); }

}  // namespace varnix
