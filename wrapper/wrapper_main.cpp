#include "wrapper/wrapper_main.h"

#include <cerrno>
#include <memory>
#include <string>

#include "common/about.h"
#include "common/board_size.h"
#include "common/line_queue.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/console.h"
#include "platform/process.h"
#include "wrapper/engine_choice.h"
#include "wrapper/engine_process.h"
#include "wrapper/handshake.h"

namespace varnix {
namespace {

void write_reply(std::string line) {
  line.push_back('\n');
  platform::write_stdout(line.data(), line.size());
}

// The wrapper's own file; argv[0] only when the system cannot say.
std::string wrapper_path(int argc, char** argv) {
  std::string path = platform::executable_path();
  if (path.empty() && argc > 0 && argv[0] != nullptr) path = argv[0];
  return path;
}

// Passes the manager's lines on, trimmed and in their own case, until a line
// that begins with END has been passed on (true) or no line will come any
// more (false): input ended, or the engine's output ended. The line after
// YXSETDATABASE is a file name, not a command, whatever it begins with; it
// goes on exactly as it came, since a blank one trimmed would be an empty
// line, which the engine's reader skips, taking the next command as the path.
bool relay_lines(LineQueue& queue, EngineProcess& engine) {
  bool path_next = false;
  while (std::optional<std::string> input = pop_line(queue)) {
    if (path_next) {
      engine.write_line(*input);
      path_next = false;
      continue;
    }
    std::string line = trim_whitespace(*input);
    engine.write_line(line);  // an engine gone shows as the end of its output
    std::string upper = line;
    upper_case_ascii(upper);
    if (upper.starts_with("END")) return true;
    path_next = announces_database_path(line);
  }
  return false;
}

}  // namespace

int wrapper_main(int argc, char** argv) {
  platform::ignore_broken_pipe();
  log_init();

  // Handshake, on this thread alone.
  Handshake handshake;
  std::string line;
  while (!handshake.ended) {
    // Input ended before the rule was known: there is nobody to play for.
    if (!read_handshake_line(platform::STDIN_DESCRIPTOR, line)) return 0;
    switch (take_handshake_line(handshake, line)) {
      case HandshakeAnswer::OK: write_reply("OK"); break;
      case HandshakeAnswer::SIZE_ERROR: write_reply(std::string(BOARD_SIZE_ERROR)); break;
      case HandshakeAnswer::ABOUT: write_reply(about_line("")); break;
      case HandshakeAnswer::NONE: break;
    }
  }

  const std::string path = engine_path(wrapper_path(argc, argv), handshake.rule);

  auto queue = std::make_shared<LineQueue>();
  InputReader reader;
  if (!handshake.end_seen) input_reader_init(reader, queue, platform::STDIN_DESCRIPTOR, ReaderCase::KEEP);

  std::shared_ptr<EngineProcess> engine =
      make_engine_process(engine_arguments(path, pack_collected_text(handshake.collected)));
  if (!engine->started()) {
    input_reader_destroy(reader);
    write_reply((engine->start_error() == ENOENT ? "ERROR engine not found: " : "ERROR engine cannot be started: ") +
                path);
    return WRAPPER_FAILURE_EXIT_CODE;
  }
  // The end of the engine's output (not its "MESSAGE END") ends the relay too.
  engine_process_start_output(engine, platform::STDOUT_DESCRIPTOR, [queue] { close_queue(*queue); });

  bool end_passed = handshake.end_seen;
  if (!end_passed) end_passed = relay_lines(*queue, *engine);

  // Shut-down.
  input_reader_stop(reader);
  engine->close();
  const bool engine_lost = !end_passed && engine->output_ended_early();
  if (engine_lost) write_reply("ERROR engine ended unexpectedly");
  input_reader_destroy(reader);
  return engine_lost ? WRAPPER_FAILURE_EXIT_CODE : 0;
}

}  // namespace varnix
