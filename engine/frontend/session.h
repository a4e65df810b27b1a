// The GameSession: the engine's state from one protocol command to the next,
// and the reply writers through which every line it sends is logged and
// written. Replies come from the main thread and from the search thread; one
// output lock keeps each reply (text, line feed, flush) whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_queue.h"
#include "engine/board/board_ptr.h"
#include "engine/frontend/database.h"

namespace varnix {

struct alignas(64) GameSession {
  BoardPtr board;
  std::shared_ptr<LineQueue> input_queue;
  InputReader input_reader;
  std::int32_t timeout_turn = 0;
  std::uint32_t timeout_match = 0;
  std::int32_t time_left = 0;
  std::uint8_t time_left_given = 0;  // INFO TIME_LEFT has come
  std::int32_t time_increment = 0;
  std::int32_t max_depth = 28;
  std::uint8_t max_depth_given = 0;  // INFO MAX_DEPTH has come
  std::uint64_t max_node = 0;
  std::uint32_t board_width = 20;
  std::uint32_t board_height = 20;
  std::atomic<std::uint8_t> search_running{0};
  std::uint8_t wrapper_mode = 0;
  std::uint8_t show_detail = 0;
  std::uint8_t use_database = 0;
  std::string database_path;
  std::vector<std::uint32_t> query_list;
  std::vector<std::uint32_t> block_list;
  // Monotonic milliseconds at which the command being run came in (was
  // queued, not taken): a search that answers it counts its time from there.
  std::int64_t command_arrival = 0;
  // The open position database, none until one is opened. The lock is held
  // by every use of it, on the main thread and the search thread alike.
  std::unique_ptr<PositionDatabase> database;
  // Databases of other files that a switch replaced while their save
  // failed: their records are nowhere else, so every save point tries them
  // again, and one that is written is freed. Under the same lock; searches
  // never use them.
  std::vector<std::unique_ptr<PositionDatabase>> unsaved_databases;
  std::mutex database_mutex;
};

// The session's input, taken before the session exists (see start_up.h):
// the COMMANDS lines queued first, each stamped as arriving at
// `commands_arrival`, then the reader thread started on input_fd.
InputReader start_session_input(std::string_view commands_text, std::int64_t commands_arrival, int input_fd = 0);
// Makes the session on that input, with a 20 x 20 board.
void game_session_init(GameSession& session, InputReader input);
// The same with the input taken now, the COMMANDS lines arriving now.
void game_session_init(GameSession& session, std::string_view commands_text, int input_fd = 0);
void game_session_destroy(GameSession& session);

// The next line, trimmed and logged; nothing once input has ended.
std::optional<std::string> next_input_line(GameSession& session);
// The same for a line read as a command: its arrival time is noted first.
std::optional<std::string> next_command_line(GameSession& session);
// The same line as it came in, not upper-cased (a file path).
std::optional<std::string> next_raw_input_line(GameSession& session);

// Reply writers: each logs "->" with the text, then writes it.
void write_line(std::string_view text);
void send_plain(std::string_view text);
void send_prefixed(std::string_view prefix, std::string_view text);
void send_message(std::string_view text);
void send_message_coordinate(std::string_view text, std::int32_t x, std::int32_t y);
void send_message_arrow(std::string_view face, std::string_view before, std::string_view after);
void send_hash_size(std::uint64_t bytes);
void send_coordinate_error(std::string_view text, std::int32_t x, std::int32_t y);
void send_takeback_error(std::int32_t x, std::int32_t y, std::int32_t value);
void send_move(std::int32_t x, std::int32_t y);

}  // namespace varnix
