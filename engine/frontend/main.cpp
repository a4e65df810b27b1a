// The engine program: start-up in a fixed order, input taken from its first
// moment, then either the benchmark or the protocol session with its command
// loop.
//
// The exit handlers are registered before anything else happens (see
// exit_handlers.h).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/out_of_memory.h"
#include "common/random.h"
#include "engine/board/pattern_tables.h"
#include "engine/frontend/bench.h"
#include "engine/frontend/command_line.h"
#include "engine/frontend/commands.h"
#include "engine/frontend/database.h"
#include "engine/frontend/exit_handlers.h"
#include "engine/frontend/session.h"
#include "engine/frontend/start_up.h"
#include "engine/search/hash_table.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "platform/clock.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  using namespace varnix;
  const std::int64_t process_start = platform::monotonic_millis();
  main_static_init();

  install_out_of_memory_handler();
  platform::ignore_broken_pipe();
  seed_random();
  const CommandLineOptions options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  // Input is taken from here on, while the tables are built (see start_up.h).
  InputReader input;
  start_up(input, options, process_start, [&options] {
    log_init();
    seed_random();
    init_search_tables(CAUTION_FACTOR_DEFAULT);
    init_pattern_tables();  // the line tables and CELL_TYPE_TABLE
    set_thread_count(static_cast<std::uint64_t>(std::int64_t{options.thread_count}),
                     static_cast<std::uint64_t>(std::int64_t{options.multi_pv}));
    // Only this first sizing may end the program; INFO resizes fall back.
    size_hash_table_at_start_up(options.hash_bytes, start_up_residency(options.hash_bytes));
  });

  if (options.bench) {
    run_bench();
    return 0;
  }

  auto* session = new GameSession;
  game_session_init(*session, std::move(input));
  if (!options.database_path.empty()) open_database(*session, options.database_path);
  run_command_loop(*session);
  game_session_destroy(*session);
  delete session;
  return 0;
}
