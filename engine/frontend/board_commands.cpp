#include "engine/frontend/board_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/board_size.h"
#include "common/text.h"
#include "engine/board/board.h"
#include "engine/board/board_ptr.h"
#include "engine/board/placement.h"
#include "engine/frontend/request_limits.h"
#include "engine/frontend/session.h"
#include "engine/search/root_moves.h"
#include "engine/search/search_threads.h"

namespace varnix {
namespace {

std::mutex game_board_mutex;

static_assert(MIN_START_SIZE == MIN_BOARD_SIZE && MAX_START_SIZE == MAX_BOARD_SIZE);
// Block-list cells are stored as x << 5 | y; larger numbers would alias.
constexpr std::int64_t MAX_CELL_COORDINATE = 31;
constexpr std::uint32_t CELL_CODE_MASK = 0xFFF;

bool on_board(const Board& board, std::int64_t x, std::int64_t y) {
  return x >= 0 && y >= 0 && x < board.width && y < board.height;
}

void send_cell_error(std::string_view text, std::int64_t x, std::int64_t y) {
  send_plain(std::string(text) + std::to_string(x) + "," + std::to_string(y) + "]");
}

// A stone can change the bound colour's forbidden points far from itself,
// which the placement leaves for later; the game board brings them up to date
// after every stone, so that YXSHOWFORBID and every search read exact points.
// The changes are kept with the stone's ply, so a take-back restores them.
void refresh_bound_types(Board& board) { retype_bound_colour(board); }

// The pattern tables are process-wide and follow the last board bound; a
// change of the game board reads them, so they must be its own.
void use_board_tables(Board& board) { select_table_pair(board, board.restricted_colour); }

// Places a stone (or a blocked cell) of `colour` when x,y is an empty board
// cell; otherwise replies `error_text` with the coordinates.
bool place_checked(GameSession& session, std::int64_t x, std::int64_t y, MoveCode colour,
                   std::string_view error_text) {
  {
    std::lock_guard lock(game_board_mutex);
    Board& board = *session.board;
    if (on_board(board, x, y)) {
      const MoveCode move = make_move_code(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), colour);
      if (board.cell_contents[move_cell(move)] == 0) {
        use_board_tables(board);
        make_move(board, move);
        refresh_bound_types(board);
        return true;
      }
    }
  }
  send_cell_error(error_text, x, y);
  return false;
}

// Makes the game board an empty board of the given size, in place: a second
// board would be memory the budget does not leave room for. The session's
// size is set first, so that it always equals the board's.
void replace_board(GameSession& session, std::uint32_t width, std::uint32_t height, std::int32_t gui_mode) {
  session.board_width = width;
  session.board_height = height;
  std::lock_guard lock(game_board_mutex);
  init_board(*session.board, width, height);
  session.board->gui_mode = gui_mode;
}

// Rebuilds the game board from its first `moves` history entries with the
// rule bound to `colour`: the exact way to drop a blocked cell, or to change
// the bound colour under stones already typed for the other one. The
// candidate area is the one the board had at that many moves. The board is
// rebuilt in place (emptied as a worker's copy is), since a second board
// would be memory the budget does not leave room for; it keeps its size,
// notation and last best move.
void replay_board(GameSession& session, std::uint64_t moves, MoveCode colour) {
  Board& board = *session.board;
  std::array<std::int32_t, HISTORY_CAPACITY> history;
  std::copy_n(board.history.begin(), moves, history.begin());
  const auto candidates = board.ply_stack[moves].candidates;
  const std::uint64_t setup_stones = std::min(board.setup_stones, moves);
  const std::uint8_t side_to_move = board.side_to_move;
  std::lock_guard lock(game_board_mutex);
  reset_board(board);
  select_table_pair(board, colour);
  for (std::uint64_t i = 0; i < moves; ++i) {
    make_move(board, static_cast<MoveCode>(history[i]));
    refresh_bound_types(board);
  }
  board.current_ply->candidates = candidates;
  board.setup_stones = setup_stones;
  board.side_to_move = side_to_move;
}

// Binds the rule to `colour`; a board with stones is re-typed for it.
void bind_rule(GameSession& session, MoveCode colour) {
  Board& board = *session.board;
  if (board.stone_count != 0 && board.restricted_colour != colour && RENJU_BUILD) {
    replay_board(session, board.stone_count, colour);
  } else {
    select_table_pair(board, colour);
  }
}

// Whether a stone on the cell would be the first stone of the game.
bool opens_game(const Board& board, const Coordinates& at) {
  return board.stone_count == board.block_count &&
         board.cell_contents[cell_index(static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y))] == 0;
}

}  // namespace

std::unique_lock<std::mutex> lock_game_board() { return std::unique_lock(game_board_mutex); }

void bind_game_rule(GameSession& session, MoveCode colour) { bind_rule(session, colour); }

Coordinates parse_coordinates(GameSession& session, std::string_view text) {
  const std::vector<std::int64_t> numbers = split_to_integers(text, ",");
  if (numbers.size() == 2 && numbers[0] >= 0 && numbers[1] >= 0 && numbers[0] < session.board_width &&
      numbers[1] < session.board_height) {
    return {true, static_cast<std::int32_t>(numbers[0]), static_cast<std::int32_t>(numbers[1])};
  }
  send_plain("ERROR bad coordinates");
  return {};
}

bool play_own_move(GameSession& session, std::int32_t x, std::int32_t y) {
  return place_checked(session, x, y, COLOUR_X, "ERROR my move [");
}

bool play_opponent_move(GameSession& session, std::int32_t x, std::int32_t y) {
  return place_checked(session, x, y, COLOUR_O, "ERROR opponent's move [");
}

bool take_back_move(GameSession& session, std::int32_t x, std::int32_t y, MoveCode colour, bool reply_ok) {
  Board& board = *session.board;
  std::uint32_t content = 0;
  bool last = false;
  if (on_board(board, x, y)) {
    const std::uint32_t cell = cell_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    content = board.cell_contents[cell];
    // Only the last move can be taken back exactly; a stone further down
    // the history is refused like an empty cell.
    last = content != 0 && board.stone_count != 0 &&
           move_cell(static_cast<MoveCode>(board.history[board.stone_count - 1])) == cell;
  }
  if (!last) {
    send_takeback_error(x, y, static_cast<std::int32_t>(content));
    return false;
  }
  const std::uint8_t side_before = board.side_to_move;
  if (content == CELL_BLOCKED) {
    replay_board(session, board.stone_count - 1, board.restricted_colour);
    session.board->side_to_move = side_before ^ 1;
  } else {
    std::lock_guard lock(game_board_mutex);
    use_board_tables(board);
    unmake_move(board, make_move_code(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), content));
    board.setup_stones = std::min(board.setup_stones, board.stone_count);
  }
  if (colour == COLOUR_X) {
    session.board->side_to_move = side_before;
    if (reply_ok) send_plain("OK");
  }
  return true;
}

bool start_board(GameSession& session, std::string_view text, bool reply_ok) {
  const std::int32_t gui_mode = session.board->gui_mode;
  const std::optional<BoardSize> size = start_size(text, gui_mode == 1);
  if (!size) {
    send_plain(BOARD_SIZE_ERROR);
    return false;
  }
  replace_board(session, size->width, size->height, gui_mode);
  if (reply_ok) send_plain("OK");
  return true;
}

bool start_rectangle(GameSession& session, std::string_view text, bool reply_ok) {
  const std::optional<BoardSize> size = rectstart_size(text);
  if (!size) {
    send_plain(BOARD_SIZE_ERROR);
    return false;
  }
  replace_board(session, size->width, size->height, session.board->gui_mode);
  if (reply_ok) send_plain("OK");
  return true;
}

bool read_board_block(GameSession& session) {
  replace_board(session, session.board_width, session.board_height, session.board->gui_mode);
  bool first_stone = true;
  for (;;) {
    const std::optional<std::string> line = next_input_line(session);
    if (!line) return false;
    Board& board = *session.board;
    if (line->find("DONE") != std::string::npos) {
      if (first_stone) {
        select_table_pair(board, COLOUR_X);
        board.setup_stones = board.stone_count;
      }
      board.side_to_move = 1;
      return true;
    }
    const std::vector<std::int64_t> numbers = split_to_integers(*line, ",");
    if (numbers.size() != 3) {
      send_plain("ERROR x,y,who or DONE expected after BOARD");
      board.setup_stones = board.stone_count;
      return true;
    }
    const std::int64_t x = numbers[0], y = numbers[1], who = numbers[2];
    if (who == 1 || who == 2) {
      const MoveCode colour = who == 1 ? COLOUR_X : COLOUR_O;
      // Blocked cells before it were laid out for X; binding re-lays them.
      if (first_stone) bind_rule(session, colour);
      first_stone = false;
      place_checked(session, x, y, colour, who == 1 ? "ERROR my move [" : "ERROR opponent's move [");
    } else if (who == 3) {
      place_checked(session, x, y, CELL_BLOCKED, "ERROR blocking move [");
    } else {
      return true;
    }
  }
}

bool read_block_list(GameSession& session, bool adding) {
  for (;;) {
    const std::optional<std::string> line = next_input_line(session);
    if (!line) return false;
    if (line->find("DONE") != std::string::npos) return true;
    const std::vector<std::int64_t> numbers = split_to_integers(*line, ",");
    if (numbers.size() != 2) {
      send_plain("ERROR x,y or DONE expected after YXBLOCK");
      return true;
    }
    const std::int64_t x = numbers[0], y = numbers[1];
    if (x < 0 || y < 0 || x > MAX_CELL_COORDINATE || y > MAX_CELL_COORDINATE) continue;
    const auto code = static_cast<std::uint32_t>(x << 5 | y);
    if (adding) {
      session.block_list.push_back(code);
    } else {
      std::erase_if(session.block_list, [code](std::uint32_t entry) { return (entry & CELL_CODE_MASK) == code; });
    }
  }
}

std::string forbidden_points_text(const GameSession& session) {
  std::string text = "FORBID ";
  if constexpr (RENJU_BUILD) {
    const Board& board = *session.board;
    const int side = colour_side(board.restricted_colour);
    const PlyState& ply = *board.current_ply;
    std::set<std::uint32_t> cells;
    if (ply.type_counts[side][CELL_TYPE_FORBIDDEN] != 0) {
      const ThreatList& list = ply.threats[side];
      for (std::uint64_t i = 0; i < list.count; ++i) {
        if (threat_cell_type(list.entries[i]) == CELL_TYPE_FORBIDDEN) cells.insert(threat_cell(list.entries[i]));
      }
    }
    for (std::uint32_t cell : cells) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%02u%02u", move_x(cell), move_y(cell));
      text += digits;
    }
  }
  text += ".";
  return text;
}

void show_forbidden_points(GameSession& session) {
  std::string text;
  {
    std::lock_guard lock(game_board_mutex);
    text = forbidden_points_text(session);
  }
  send_plain(text);
}

namespace {

// A new game's match clock is whole until the manager reports on it: what
// was left at the end of the last game does not carry over.
void start_game_clock(GameSession& session) { session.time_left_given = 0; }

}  // namespace

void handle_start(GameSession& session, std::string_view argument, bool reply_ok) {
  start_board(session, argument, reply_ok);
  forget_previous_search();
  start_game_clock(session);
}

void handle_rectstart(GameSession& session, std::string_view argument, bool reply_ok) {
  start_rectangle(session, argument, reply_ok);
  forget_previous_search();
  start_game_clock(session);
}

void handle_restart(GameSession& session) {
  {
    std::lock_guard lock(game_board_mutex);
    reset_board(*session.board);
  }
  forget_previous_search();
  start_game_clock(session);
  send_plain("OK");
}

void handle_begin(GameSession& session) {
  bind_rule(session, COLOUR_X);
  forget_previous_search();
  start_thinking(session);
}

void handle_turn(GameSession& session, std::string_view argument) {
  const Coordinates at = parse_coordinates(session, argument);
  if (at.ok) {
    // The opponent opens the game: the rule binds the first stone's colour,
    // as a board block would.
    if (opens_game(*session.board, at)) bind_rule(session, COLOUR_O);
    play_opponent_move(session, at.x, at.y);
  }
  start_thinking(session);
}

bool handle_board(GameSession& session, bool gui_board) {
  if (gui_board) session.board->gui_mode = 1;
  if (!read_board_block(session)) return false;
  forget_previous_search();
  mark_block_area(*session.board);
  if (!gui_board) start_thinking(session);
  return true;
}

void handle_play(GameSession& session, std::string_view argument) {
  const Coordinates at = parse_coordinates(session, argument);
  if (!at.ok) return;
  if (opens_game(*session.board, at)) bind_rule(session, COLOUR_X);
  play_own_move(session, at.x, at.y);
}

void handle_takeback(GameSession& session, std::string_view argument) {
  const Coordinates at = parse_coordinates(session, argument);
  if (at.ok) take_back_move(session, at.x, at.y, COLOUR_X, true);
}

bool handle_yxblock(GameSession& session, bool adding) {
  session.board->gui_mode = 1;
  return read_block_list(session, adding);
}

void handle_yxblockreset(GameSession& session) {
  session.board->gui_mode = 1;
  session.block_list.clear();
}

void handle_yxshowforbid(GameSession& session) {
  session.board->gui_mode = 1;
  show_forbidden_points(session);
}

SearchLimits thinking_limits(const GameSession& session) {
  const RequestInfo info{session.timeout_turn, session.timeout_match, session.time_left, session.time_left_given != 0,
                         session.time_increment, session.max_depth, session.max_node,
                         session.max_depth_given != 0};
  // The clock runs from the command's arrival: setting up the board counts
  // against the turn.
  SearchLimits limits = request_limits(info, session.command_arrival);
  limits.excluded_cells = session.block_list;
  limits.cells = static_cast<std::int32_t>(session.board->width * session.board->height);
  return limits;
}

void start_thinking(GameSession& session) {
  start_search(*session.board, thinking_limits(session), &session, true);
}

void forget_previous_search() {
  if (search_pool.worker_count == 0) return;
  LeadSearchThread& lead = lead_search_thread();
  lead.decisive_seen = 0;
  lead.best_seen_score = ROOT_SCORE_NONE;
  lead.last_reported_score = ROOT_SCORE_NONE;
}

void handle_yxnbest(GameSession& session, std::string_view argument) {
  session.board->gui_mode = 1;
  const std::vector<std::int64_t> numbers = split_to_integers(argument, ",");
  if (numbers.size() == 1 && numbers[0] >= 1) {
    multi_pv.store(static_cast<std::uint64_t>(numbers[0]));
  } else {
    send_plain("ERROR bad PV count");
  }
  start_thinking(session);
}

}  // namespace varnix
