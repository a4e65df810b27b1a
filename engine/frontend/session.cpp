/*
 * Turns the command-line text and a reader on input_fd into the session's input queue, sets the
 * session up on it and tears it down, hands out input lines trimmed and logged, and writes every
 * reply under one mutex so that lines from the main thread and the search thread never interleave.
 * next_command_line also records when the line it returns arrived, which a search answering that
 * command counts its time from.
 */
#include "engine/frontend/session.h"

#include <mutex>

#include "common/log.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace varnix {

InputReader start_session_input(std::string_view commands_text, std::int64_t commands_arrival, int input_fd) {
  auto queue = std::make_shared<LineQueue>();
  // Each line is queued upper-cased and also as given (see LineQueue).
  std::string commands = trim_whitespace(commands_text);
  // Text that trims to nothing queues no line; otherwise every newline-separated piece is queued,
  // including the empty lines left between two line feeds.
  if (!commands.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t end = commands.find('\n', start);
      // For the last piece end is npos, so the substring runs to the end of the text.
      std::string_view piece = std::string_view(commands).substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::string raw = trim_whitespace(piece);
      std::string line = raw;
      upper_case_ascii(line);
      push_line(*queue, std::move(line), std::move(raw), commands_arrival);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  InputReader input;
  input_reader_init(input, std::move(queue), input_fd);
  return input;
}

void game_session_init(GameSession& session, InputReader input) {
  session.board = make_board(20, 20);
  // The queue pointer is copied before input is moved into the session, since afterwards input is
  // moved-from.
  session.input_queue = input.queue;
  session.input_reader = std::move(input);
  session.command_arrival = platform::monotonic_millis();
}

void game_session_init(GameSession& session, std::string_view commands_text, int input_fd) {
  game_session_init(session, start_session_input(commands_text, platform::monotonic_millis(), input_fd));
}

void game_session_destroy(GameSession& session) {
  // The reader is ended before anything else the session holds is released.
  input_reader_destroy(session.input_reader);
  close_session_database(session);
  session.database_path.clear();
  session.query_list.clear();
  session.block_list.clear();
  // The queue stays alive for as long as the detached reader holds it.
  session.input_queue.reset();
  session.board.reset();
}

namespace {

// An ended input passes through as nothing and logs nothing; any other line is logged with "<-"
// and returned trimmed.
std::optional<std::string> logged_line(std::optional<std::string> line) {
  if (!line) return std::nullopt;
  std::string trimmed = trim_whitespace(*line);
  log_pair("<-", trimmed);
  return trimmed;
}

}  // namespace

std::optional<std::string> next_input_line(GameSession& session) {
  return logged_line(pop_line(*session.input_queue));
}

std::optional<std::string> next_command_line(GameSession& session) {
  std::optional<ArrivedLine> taken = pop_arrived_line(*session.input_queue);
  if (!taken) return std::nullopt;
  // The turn's clock runs from when the line came in, however long it
  // waited behind the commands ahead of it.
  session.command_arrival = taken->arrival;
  return logged_line(std::move(taken->line));
}

std::optional<std::string> next_raw_input_line(GameSession& session) {
  return logged_line(pop_raw_line(*session.input_queue));
}

namespace {

std::mutex output_mutex;

void log_and_write(std::string_view text) {
  log_pair("->", text);
  write_line(text);
}

std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

void write_line(std::string_view text) {
  // The line and its line feed are built before the lock, so the lock covers only the single write
  // and both go out together.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  std::lock_guard lock(output_mutex);
  platform::write_stdout(line.data(), line.size());
}

void send_plain(std::string_view text) { log_and_write(text); }

void send_prefixed(std::string_view prefix, std::string_view text) {
  log_and_write(std::string(prefix) + std::string(text));
}

void send_message(std::string_view text) { send_prefixed("MESSAGE ", text); }

// For example, text "X " with 7 and 9 writes "MESSAGE X 7,9".
void send_message_coordinate(std::string_view text, std::int32_t x, std::int32_t y) {
  log_and_write("MESSAGE " + std::string(text) + number(x) + "," + number(y));
}

void send_message_arrow(std::string_view face, std::string_view before, std::string_view after) {
  log_and_write("MESSAGE " + std::string(face) + std::string(before) + " -> " + std::string(after));
}

void send_hash_size(std::uint64_t bytes) {
  log_and_write("MESSAGE INFO HASH_SIZE " + std::to_string(bytes));
}

void send_coordinate_error(std::string_view text, std::int32_t x, std::int32_t y) {
  // The coordinates are followed by a closing bracket: text "ERROR [" with 3 and 4 writes "ERROR
  // [3,4]".
  log_and_write(std::string(text) + number(x) + "," + number(y) + "]");
}

void send_takeback_error(std::int32_t x, std::int32_t y, std::int32_t value) {
  log_and_write("ERROR takeback move [" + number(x) + "," + number(y) + "] = " + number(value));
}

void send_move(std::int32_t x, std::int32_t y) { log_and_write(number(x) + "," + number(y)); }

}  // namespace varnix
