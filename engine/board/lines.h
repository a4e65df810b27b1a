// Line numbering. Every row, column and diagonal of a board is one line
// record, numbered the same way for every board size so that a cell's line
// follows from its coordinates alone:
//   0 .. D-1         columns (direction 1), line x, position y
//   D .. 2D-1        rows (direction 0), line D + y, position x
//   2D .. 4D-2       diagonals x + y = s (direction 2), line 2D + s
//   4D-1 .. 6D-3     diagonals height - 1 + x - y = t (direction 3), line 4D-1 + t
// D is the longest line whose word, walls included, fits 64 bits.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/board/build_params.h"

namespace varnix {

inline constexpr std::uint32_t LINE_CAPACITY = 32 - 2 * LINE_WALL_CELLS;  // D: 22 renju, 24 freestyle
inline constexpr std::uint32_t LINE_RECORD_COUNT = 2 * LINE_CAPACITY + 2 * (2 * LINE_CAPACITY - 1);
inline constexpr std::uint32_t COLUMN_LINES_BEGIN = 0;
inline constexpr std::uint32_t ROW_LINES_BEGIN = LINE_CAPACITY;
inline constexpr std::uint32_t DIR2_LINES_BEGIN = 2 * LINE_CAPACITY;
inline constexpr std::uint32_t DIR3_LINES_BEGIN = 4 * LINE_CAPACITY - 1;
inline constexpr std::uint32_t DIAGONAL_LINES_PER_FAMILY = 2 * LINE_CAPACITY - 1;
// Arrays indexed by cell index (x * 32 + y) span 32 lines of D cells.
inline constexpr std::uint32_t CELL_INDEX_RANGE = 32 * LINE_CAPACITY;
// Cells of a line of the given length, at most.
inline constexpr std::uint32_t MAX_LINE_CELLS = 20;
// Lines shorter than this hold no five and get no pattern look-ups.
inline constexpr std::uint32_t FIVE_LENGTH = 5;

struct LinePlace {
  std::uint32_t line;
  std::uint32_t position;
  friend constexpr bool operator==(const LinePlace&, const LinePlace&) = default;
};

// The line through cell (x, y) in a direction, and the cell's position on it.
constexpr LinePlace line_place(std::uint32_t width, std::uint32_t height, std::uint32_t x,
                               std::uint32_t y, int direction) {
  (void)width;
  switch (direction) {
    case 0: return {ROW_LINES_BEGIN + y, x};
    case 1: return {COLUMN_LINES_BEGIN + x, y};
    case 2: {
      std::uint32_t s = x + y;
      return {DIR2_LINES_BEGIN + s, s < height ? x : height - 1 - y};
    }
    default: {
      std::uint32_t t = height - 1 + x - y;
      return {DIR3_LINES_BEGIN + t, t < height ? x : y};
    }
  }
}

// The direction of a line record.
constexpr int line_direction(std::uint32_t line) {
  if (line < ROW_LINES_BEGIN) return 1;
  if (line < DIR2_LINES_BEGIN) return 0;
  if (line < DIR3_LINES_BEGIN) return 2;
  return 3;
}

// Board cells on a line record; 0 for a record that the board does not use.
constexpr std::uint32_t line_length(std::uint32_t width, std::uint32_t height, std::uint32_t line) {
  if (line < ROW_LINES_BEGIN) return line - COLUMN_LINES_BEGIN < width ? height : 0;
  if (line < DIR2_LINES_BEGIN) return line - ROW_LINES_BEGIN < height ? width : 0;
  std::uint32_t k = line < DIR3_LINES_BEGIN ? line - DIR2_LINES_BEGIN : line - DIR3_LINES_BEGIN;
  if (k + 1 >= width + height) return 0;
  return std::min({k + 1, std::min(width, height), width + height - 1 - k});
}

// A line word holding only the walls of a line of the given length: W wall
// cells before position 0 and W after the last position.
constexpr std::uint64_t line_wall_word(std::uint32_t length) {
  constexpr std::uint64_t wall_cells = (std::uint64_t{1} << (2 * LINE_WALL_CELLS)) - 1;
  return wall_cells | wall_cells << (2 * (length + LINE_WALL_CELLS));
}

// The id bits of the lines of a direction: its colour ORed with the
// direction shifted left by 12.
constexpr std::uint32_t line_id(std::uint32_t colour, int direction) {
  return colour | static_cast<std::uint32_t>(direction) << 12;
}

}  // namespace varnix
