// The engine's start-up takes its input first.
//
// A manager may write lines as soon as the process exists, and through the
// wrapper (which answers START itself) a move request can come while the
// tables are still being built. That request's turn runs from when it reached
// the process, so the reader starts before any table is built and stamps each
// line as it reads it, and the command-line lines (COMMANDS, the wrapper's
// packed handshake) count from the process's start. The lines wait in the
// queue and run in order once start-up is over, the command-line lines first.
// BENCH speaks no protocol and leaves standard input unread.
#pragma once

#include <cstdint>
#include <functional>

#include "common/line_queue.h"
#include "engine/frontend/command_line.h"

namespace varnix {

// Takes the input into `input` (unless BENCH: then it stays empty), then
// runs `build_tables`, the slow part of start-up. `process_start` is the
// monotonic milliseconds taken first thing in main.
void start_up(InputReader& input, const CommandLineOptions& options, std::int64_t process_start,
              const std::function<void()>& build_tables, int input_fd = 0);

}  // namespace varnix
