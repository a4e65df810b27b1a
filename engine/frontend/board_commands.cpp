#include "engine/frontend/board_commands.h"

#include "common/text.h"
#include "engine/board/board.h"
#include "engine/board/placement.h"
#include "engine/frontend/session.h"

namespace varnix {
namespace {

std::mutex game_board_mutex;

bool on_board(const Board& board, std::int32_t x, std::int32_t y) {
  return x >= 0 && y >= 0 && static_cast<std::uint32_t>(x) < board.width &&
         static_cast<std::uint32_t>(y) < board.height;
}

// Places a stone of `colour` when x,y is an empty board cell; otherwise
// replies `error_text` with the coordinates.
bool place_checked(GameSession& session, std::int32_t x, std::int32_t y, MoveCode colour,
                   std::string_view error_text) {
  {
    std::lock_guard lock(game_board_mutex);
    Board& board = *session.board;
    if (on_board(board, x, y)) {
      const MoveCode move = make_move_code(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), colour);
      if (board.cell_contents[move_cell(move)] == 0) {
        make_move(board, move);
        return true;
      }
    }
  }
  send_coordinate_error(error_text, x, y);
  return false;
}

}  // namespace

std::unique_lock<std::mutex> lock_game_board() { return std::unique_lock(game_board_mutex); }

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

}  // namespace varnix
