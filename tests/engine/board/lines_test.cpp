/*
 * Checks the board line numbering: line_place gives the line record and position of a cell in one
 * of DIRECTION_COUNT directions, line_length and line_direction read a record back for a board
 * size, line_wall_word builds the two-bit word of an empty line framed by walls, and line_id joins
 * a colour and a direction. The first test derives every line by stepping from cell to cell, so it
 * does not lean on the numbering it checks; the second pins exact record numbers.
 */
#include "engine/board/lines.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "engine/board/move_code.h"

namespace varnix {
namespace {

// Expected record numbers are written as offsets from multiples of D, one block per direction
// family.
constexpr std::uint32_t D = LINE_CAPACITY;

// Walks every line of a board by stepping through the cells, independently
// of the numbering, and checks that each cell's line record and position
// describe that walk.
TEST(LinePlace, EveryCellOfEverySizeMatchesAWalkAlongItsLine) {
  for (std::uint32_t width = MIN_BOARD_SIZE; width <= MAX_BOARD_SIZE; ++width) {
    for (std::uint32_t height = MIN_BOARD_SIZE; height <= MAX_BOARD_SIZE; ++height) {
      const int w = static_cast<int>(width), h = static_cast<int>(height);
      std::set<std::uint32_t> used_lines;
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        std::set<std::uint32_t> lines_of_direction;
        for (int x = 0; x < w; ++x) {
          for (int y = 0; y < h; ++y) {
            const int dx = DIRECTION_DX[d], dy = DIRECTION_DY[d];
            // Back up to the first cell of the line, then walk it.
            int sx = x, sy = y;
            while (sx - dx >= 0 && sx - dx < w && sy - dy >= 0 && sy - dy < h) sx -= dx, sy -= dy;
            // position is the index of (x, y) on the walk, and length is the number of on-board
            // cells from the backed-up start.
            std::uint32_t position = 0, length = 0;
            for (int cx = sx, cy = sy; cx >= 0 && cx < w && cy >= 0 && cy < h; cx += dx, cy += dy) {
              if (cx == x && cy == y) position = length;
              ++length;
            }
            const LinePlace place = line_place(width, height, x, y, d);
            // Looking up the start cell as well requires every cell of one walk to share its
            // record.
            const LinePlace first = line_place(width, height, sx, sy, d);
            SCOPED_TRACE(testing::Message() << width << "x" << height << " cell " << x << "," << y
                                            << " direction " << d);
            EXPECT_EQ(place.line, first.line);
            EXPECT_EQ(place.position, position);
            EXPECT_EQ(first.position, 0u);
            EXPECT_EQ(line_length(width, height, place.line), length);
            EXPECT_EQ(line_direction(place.line), d);
            EXPECT_LT(place.line, LINE_RECORD_COUNT);
            lines_of_direction.insert(place.line);
            used_lines.insert(place.line);
          }
        }
        // Direction 0 has one line per row, direction 1 one per column, and each diagonal family
        // width + height - 1; a 20 by 15 board has 34 diagonals, the last being 2 * D + 33.
        const std::uint32_t expected_lines = d == 0 ? height : d == 1 ? width : width + height - 1;
        EXPECT_EQ(lines_of_direction.size(), expected_lines) << width << "x" << height << " d" << d;
      }
      // Records the board does not use have length 0.
      for (std::uint32_t line = 0; line < LINE_RECORD_COUNT; ++line) {
        // Records from all directions are gathered, so only records that no direction uses must
        // have length 0.
        if (used_lines.count(line)) continue;
        EXPECT_EQ(line_length(width, height, line), 0u) << line;
      }
    }
  }
}

TEST(LinePlace, NumberingByFamily) {
  struct Case {
    std::uint32_t width, height, x, y;
    int direction;
    LinePlace place;
    std::uint32_t length;
  };
  // The cases follow this numbering: direction 1 at record x and position y, direction 0 at D + y
  // and position x, direction 2 at 2 * D + x + y, and direction 3 at 4 * D - 1 + x - y + height -
  // 1. For example, (12, 2) on a 20 by 15 board in direction 3 is 4 * D - 1 + 24.
  const Case cases[] = {
      {20, 20, 3, 7, 1, {3, 7}, 20},
      {20, 20, 3, 7, 0, {D + 7, 3}, 20},
      {7, 6, 6, 5, 1, {6, 5}, 6},
      {7, 6, 6, 5, 0, {D + 5, 6}, 7},
      // 20 wide, 15 high: the one-cell corners of both diagonal families.
      {20, 15, 19, 14, 2, {2 * D + 33, 0}, 1},
      {20, 15, 0, 14, 3, {4 * D - 1, 0}, 1},
      {20, 15, 0, 0, 2, {2 * D, 0}, 1},
      {20, 15, 19, 0, 3, {4 * D - 1 + 33, 0}, 1},
      {20, 15, 5, 9, 2, {2 * D + 14, 5}, 15},     // s = height - 1: starts at (0, 14)
      {20, 15, 10, 9, 2, {2 * D + 19, 5}, 15},    // s >= height: position height - 1 - y
      {20, 15, 3, 9, 3, {4 * D - 1 + 8, 3}, 9},   // x <= y: position x
      {20, 15, 12, 2, 3, {4 * D - 1 + 24, 2}, 10},  // x > y: position y
      {5, 5, 2, 2, 2, {2 * D + 4, 2}, 5},
      {5, 5, 4, 4, 3, {4 * D - 1 + 4, 4}, 5},
      {5, 20, 4, 0, 2, {2 * D + 4, 4}, 5},
      {5, 20, 0, 19, 2, {2 * D + 19, 0}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.x << "," << c.y << " d"
                                    << c.direction);
    const LinePlace place = line_place(c.width, c.height, c.x, c.y, c.direction);
    EXPECT_EQ(place.line, c.place.line);
    EXPECT_EQ(place.position, c.place.position);
    EXPECT_EQ(line_length(c.width, c.height, place.line), c.length);
  }
}

// Two bits per cell, with 3 for a wall: 5 wall cells on each side in the renju build and 4 in
// freestyle, so a renju line of 5 has walls in bits 0 to 9 and from bit 20 up.
TEST(LineWallWord, WallCellsOnBothSidesOfTheLine) {
  if constexpr (RENJU_BUILD) {
    EXPECT_EQ(line_wall_word(0), 0xFFFFFu);
    EXPECT_EQ(line_wall_word(5), 0x3FFu | 0x3FFull << 20);
    EXPECT_EQ(line_wall_word(20), 0x3FFu | 0x3FFull << 50);
  } else {
    EXPECT_EQ(line_wall_word(0), 0xFFFFu);
    EXPECT_EQ(line_wall_word(5), 0xFFu | 0xFFull << 18);
    EXPECT_EQ(line_wall_word(20), 0xFFu | 0xFFull << 48);
  }
  // Every cell of the line itself is empty: 2 bits per cell, W walls each side.
  for (std::uint32_t length = 1; length <= MAX_LINE_CELLS; ++length) {
    const std::uint64_t word = line_wall_word(length);
    for (std::uint32_t cell = 0; cell < length + 2 * LINE_WALL_CELLS; ++cell) {
      const std::uint64_t value = word >> (2 * cell) & 3;
      const bool wall = cell < LINE_WALL_CELLS || cell >= length + LINE_WALL_CELLS;
      EXPECT_EQ(value, wall ? 3u : 0u) << length << " " << cell;
    }
    // Nothing is set above the right-hand walls.
    EXPECT_EQ(word >> (2 * (length + 2 * LINE_WALL_CELLS)), 0u) << length;
  }
}

// In these cases colour X sets 0x400, O sets 0x800, and each direction step adds 0x1000.
TEST(LineId, ColourAndDirection) {
  EXPECT_EQ(line_id(COLOUR_X, 0), 0x400u);
  EXPECT_EQ(line_id(COLOUR_O, 0), 0x800u);
  EXPECT_EQ(line_id(COLOUR_X, 1), 0x1400u);
  EXPECT_EQ(line_id(COLOUR_O, 1), 0x1800u);
  EXPECT_EQ(line_id(COLOUR_X, 3), 0x3400u);
}

}  // namespace
}  // namespace varnix
