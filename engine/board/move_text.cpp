/*
 * Renders a move code as text in either of two notations, with move_to_text taking the width and
 * notation from a Board.
 */
#include "engine/board/move_text.h"

#include "engine/board/board.h"

namespace varnix {

std::string move_text(MoveCode move, std::uint32_t width, std::int32_t gui_mode) {
  const std::uint32_t x = move_x(move);
  const std::uint32_t y = move_y(move);
  std::string text;
  // MOVE_PASS, 0x3FF, has x and y both 31, so it yields the empty string.
  if (x == 31 || y == 31) return text;
  if (gui_mode == 1) {
    text.push_back(static_cast<char>('a' + y));
    text += std::to_string(static_cast<std::int64_t>(width) - static_cast<std::int64_t>(x));
    return text;
  }
  static constexpr char COLOUR_CHARACTERS[4] = {' ', 'X', 'O', '.'};
  // Shifting the colour bits down by 10 gives 0 to 3, the index of its character.
  text.push_back(COLOUR_CHARACTERS[move_colour(move) >> 10]);
  text.push_back(static_cast<char>('a' + x));
  text += std::to_string(y);
  return text;
}

std::string move_to_text(const Board& board, MoveCode move) {
  return move_text(move, board.width, board.gui_mode);
}

}  // namespace varnix
