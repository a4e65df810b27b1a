// What a failed allocation does: the process ends at once with a failure
// status. Nothing runs after it that could write a half reply or touch state
// that another thread may be changing.
#pragma once

namespace varnix {

inline constexpr int OUT_OF_MEMORY_EXIT_CODE = 3;

[[noreturn]] void out_of_memory_handler();
// Installs the handler for failed operator new.
void install_out_of_memory_handler();

}  // namespace varnix
