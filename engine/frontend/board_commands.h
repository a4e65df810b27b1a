// The commands that set up or change the game board, keep the block list,
// report forbidden points and start the engine's thinking, and the board
// operations other parts of the engine use on the game board (think places
// its chosen move through play_own_move, on the search thread).
//
// The game board and its readers never overlap: every change of the game
// board and every reader that may run while a search does (the move think
// places, YXRESULT, the database query) holds the game-board lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/board/move_code.h"

namespace varnix {

struct GameSession;

// Held by whoever changes the game board, and by readers that may run while
// a search is under way.
std::unique_lock<std::mutex> lock_game_board();

struct Coordinates {
  bool ok = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// "x,y": exactly two numbers inside the board; otherwise replies
// "ERROR bad coordinates".
Coordinates parse_coordinates(GameSession& session, std::string_view text);

// Place an X (own) or O (opponent) stone; a cell off the board or not empty
// is refused with "ERROR my move [x,y]" / "ERROR opponent's move [x,y]" and
// nothing changes. Nothing is sent on success. Safe on the search thread.
bool play_own_move(GameSession& session, std::int32_t x, std::int32_t y);
bool play_opponent_move(GameSession& session, std::int32_t x, std::int32_t y);

// Takes back the last move, which must stand on x,y. For COLOUR_X the side
// to move is kept as it was, and "OK" is sent when `reply_ok` is set. A cell
// off the board, empty, or not holding the last move is refused with
// "ERROR takeback move [x,y] = " and the cell's content.
bool take_back_move(GameSession& session, std::int32_t x, std::int32_t y, MoveCode colour, bool reply_ok);

// Binds the rule to `colour` on the game board; one with stones is rebuilt
// when the colour changes, and the colour's pattern tables are made current.
void bind_game_rule(GameSession& session, MoveCode colour);

// START / WSTART size step; RECTSTART / WRECTSTART's.
bool start_board(GameSession& session, std::string_view text, bool reply_ok);
bool start_rectangle(GameSession& session, std::string_view text, bool reply_ok);

// Reads a BOARD / YXBOARD block into a fresh board. Returns false when input
// ended inside the block (the loop then ends the session).
bool read_board_block(GameSession& session);

// Reads a YXBLOCK (adding) or YXBLOCKUNDO (removing) block. Returns false when
// input ended inside the block.
bool read_block_list(GameSession& session, bool adding);

// The YXSHOWFORBID reply: "FORBID " then xxyy per forbidden point, then ".".
void show_forbidden_points(GameSession& session);
// That reply's text.
std::string forbidden_points_text(const GameSession& session);

struct SearchLimits;
// The limits of a search started now from the session's INFO values.
SearchLimits thinking_limits(const GameSession& session);
// Builds the search limits from the session's INFO values and starts the
// search on the game board; returns at once.
void start_thinking(GameSession& session);

// Clears the lead worker's record of the previous search.
void forget_previous_search();

// The command handlers. Those that read a block return false when input
// ended inside it.
void handle_start(GameSession& session, std::string_view argument, bool reply_ok);
void handle_rectstart(GameSession& session, std::string_view argument, bool reply_ok);
void handle_restart(GameSession& session);
void handle_begin(GameSession& session);
void handle_turn(GameSession& session, std::string_view argument);
bool handle_board(GameSession& session, bool gui_board);
void handle_play(GameSession& session, std::string_view argument);
void handle_takeback(GameSession& session, std::string_view argument);
bool handle_yxblock(GameSession& session, bool adding);
void handle_yxblockreset(GameSession& session);
void handle_yxshowforbid(GameSession& session);
void handle_yxnbest(GameSession& session, std::string_view argument);

}  // namespace varnix
