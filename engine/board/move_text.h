// Moves as text. The search report and the front end write moves from two
// threads, so the text is returned by value (it fits a string's inline
// buffer, so nothing is allocated).
#pragma once

#include <cstdint>
#include <string>

#include "engine/board/move_code.h"

namespace varnix {

struct Board;

// gui_mode 1: the letter 'a' + y and the number width - x (h15 for x 0,
// y 7 on a 15-wide board). Otherwise: a colour character (blank, 'X', 'O',
// '.'), the letter 'a' + x and y from 0 (Xh7). Empty when x or y is 31,
// as for MOVE_PASS.
std::string move_text(MoveCode move, std::uint32_t width, std::int32_t gui_mode);
std::string move_to_text(const Board& board, MoveCode move);

}  // namespace varnix
