// Moves and cells. A cell (x, y) has the index x * 32 + y, so a move word
// carries its cell in bits 0-9 and its colour in bits 10-11; moves are
// compared on those 12 bits (or on the cell's 10), and tables indexed by a
// move use its low 11 bits.
#pragma once

#include <cstdint>

namespace varnix {

using MoveCode = std::uint32_t;

inline constexpr MoveCode COLOUR_X = 0x400;      // the engine's own stones
inline constexpr MoveCode COLOUR_O = 0x800;      // the opponent's
inline constexpr MoveCode CELL_BLOCKED = 0xC00;  // a blocked cell
inline constexpr MoveCode COLOUR_MASK = 0xC00;
inline constexpr MoveCode CELL_MASK = 0x3FF;
inline constexpr MoveCode MOVE_NONE = 0;
inline constexpr MoveCode MOVE_PASS = 0x3FF;  // the null move of the search

inline constexpr int MIN_BOARD_SIZE = 5;
inline constexpr int MAX_BOARD_SIZE = 20;
inline constexpr int MAX_BOARD_CELLS = MAX_BOARD_SIZE * MAX_BOARD_SIZE;

// Step of the cell index along each direction: x + 1; y + 1; x + 1 and
// y - 1; x + 1 and y + 1.
inline constexpr int DIRECTION_COUNT = 4;
inline constexpr int DIRECTION_STEPS[DIRECTION_COUNT] = {32, 1, 31, 33};
inline constexpr int DIRECTION_DX[DIRECTION_COUNT] = {1, 0, 1, 1};
inline constexpr int DIRECTION_DY[DIRECTION_COUNT] = {0, 1, -1, 1};

constexpr std::uint32_t cell_index(std::uint32_t x, std::uint32_t y) { return x * 32 + y; }
constexpr std::uint32_t move_x(MoveCode move) { return (move >> 5) & 31; }
constexpr std::uint32_t move_y(MoveCode move) { return move & 31; }
constexpr std::uint32_t move_cell(MoveCode move) { return move & CELL_MASK; }
constexpr MoveCode move_colour(MoveCode move) { return move & COLOUR_MASK; }
constexpr MoveCode make_move_code(std::uint32_t x, std::uint32_t y, MoveCode colour) {
  return cell_index(x, y) | colour;
}

}  // namespace varnix
