// The engine program: start-up, the command line, the session and its loop.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/out_of_memory.h"
#include "common/random.h"
#include "engine/frontend/command_line.h"
#include "engine/frontend/commands.h"
#include "engine/frontend/session.h"
#include "engine/board/pattern_tables.h"
#include "engine/search/hash_table.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  using namespace varnix;
  std::atexit(free_hash_table_memory);
  install_out_of_memory_handler();
  platform::ignore_broken_pipe();
  seed_random();

  CommandLineOptions options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));

  log_init();
  seed_random();
  init_pattern_tables();
  // Only this first allocation may end the program; later resizes fall back.
  resize_hash_table(options.hash_bytes, ResizeFailure::END_PROCESS);

  auto* session = new GameSession;
  game_session_init(*session, options.commands_text);
  run_command_loop(*session);
  game_session_destroy(*session);
  delete session;
  return 0;
}
