/*
 * Starts the session input before building the tables, unless benchmarking, so lines read during
 * the build keep their arrival times.
 */
#include "engine/frontend/start_up.h"

#include "engine/frontend/session.h"

namespace varnix {

void start_up(InputReader& input, const CommandLineOptions& options, std::int64_t process_start,
              const std::function<void()>& build_tables, int input_fd) {
  if (!options.bench) input = start_session_input(options.commands_text, process_start, input_fd);
  build_tables();
}

}  // namespace varnix
