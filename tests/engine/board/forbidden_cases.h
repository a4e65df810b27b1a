// Hand-made renju positions around one empty cell, with what the bound colour
// may do there. The oracle's own test checks its verdicts on them, and the
// engine's forbidden-point tests check the engine's cell types against them.
//
// A case is written for a bound X: 'X' is a stone of the bound colour, 'O'
// one of the free colour, '#' a blocked cell. The tests also run every case
// with the colours exchanged (O bound) and under the symmetries of the board.
#pragma once

#include <string>
#include <vector>

#include "renju_oracle.h"

namespace varnix::renju_oracle {

// Cells along direction d (0: x+1; 1: y+1; 2: x+1,y-1; 3: x+1,y+1) through
// the anchor, the cell in question moved by (dx, dy); '*' marks the anchor
// and '.' leaves a cell as it is.
struct LineStones {
  int dx, dy, d;
  const char* text;
};

struct ForbiddenCase {
  const char* name;
  std::vector<LineStones> lines;  // on a 15 x 15 board around (7, 7)
  std::vector<std::string> rows;  // or the whole board, '*' marking the cell
  int cell_type;                  // the bound colour's CellType after the renju resolution
  int real_threes;                // real threes through the cell (2 meaning two or more)
};

struct PlacedCase {
  Position position;
  int x = 0, y = 0;
};

inline PlacedCase place_case(const ForbiddenCase& c) {
  PlacedCase placed;
  Position& p = placed.position;
  if (!c.rows.empty()) {
    p.height = static_cast<int>(c.rows.size());
    p.width = static_cast<int>(c.rows[0].size());
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const char ch = c.rows[y][x];
        if (ch == '*') placed.x = x, placed.y = y;
        p.set(x, y, ch == 'X' ? STONE_X : ch == 'O' ? STONE_O : ch == '#' ? BLOCK : EMPTY);
      }
    }
    return placed;
  }
  p.width = p.height = 15;
  placed.x = placed.y = 7;
  for (const LineStones& line : c.lines) {
    const std::string text = line.text;
    const int anchor = static_cast<int>(text.find('*'));
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
      const int x = placed.x + line.dx + (i - anchor) * DX[line.d];
      const int y = placed.y + line.dy + (i - anchor) * DY[line.d];
      const char ch = text[i];
      if (ch == 'X') p.set(x, y, STONE_X);
      if (ch == 'O') p.set(x, y, STONE_O);
      if (ch == '#') p.set(x, y, BLOCK);
    }
  }
  return placed;
}

// Types, for reading the table.
inline constexpr int NONE = 0, FORBIDDEN = 1, THREES = 2, OPEN_THREE = 3, FOUR = 4, FOUR_SUPPORTED = 5,
                     OPEN_FOUR = 8, FOUR_THREE = 7, FIVE_POINT = 9;

inline const std::vector<ForbiddenCase>& forbidden_cases() {
  static const std::vector<ForbiddenCase> cases = {
      {"overline", {{0, 0, 0, "XXX*XX"}}, {}, FORBIDDEN, 0},
      {"overline through a gap", {{0, 0, 0, "X*XXXX"}}, {}, FORBIDDEN, 0},
      {"five beats an overline in another line", {{0, 0, 0, "XX*XX"}, {0, 0, 1, "XXX*XX"}}, {}, FIVE_POINT, 0},
      {"five beats a double four", {{0, 0, 0, "XX*XX"}, {0, 0, 1, "OXXX*."}, {0, 0, 3, "OXXX*."}}, {}, FIVE_POINT, 0},
      {"double four across two lines", {{0, 0, 0, "OXXX*."}, {0, 0, 1, "OXXX*."}}, {}, FORBIDDEN, 0},
      {"double four of a straight four and a four", {{0, 0, 0, ".XXX*."}, {0, 0, 2, "OXX*X."}}, {}, FORBIDDEN, 0},
      {"double four within one line, split", {{0, 0, 0, "X.X*X.X"}}, {}, FORBIDDEN, 0},
      {"double four within one line, wide", {{0, 0, 0, "XXX.*.XXX"}}, {}, FORBIDDEN, 0},
      {"straight four alone", {{0, 0, 0, ".XXX*."}}, {}, OPEN_FOUR, 0},
      {"a four whose far end would make six is no straight four", {{0, 0, 0, "X.XXX*."}}, {}, FOUR, 0},
      {"four-three", {{0, 0, 0, "OXXX*."}, {0, 0, 1, "..XX*.."}}, {}, FOUR_THREE, 1},
      {"straight four with one three", {{0, 0, 0, ".XXX*."}, {0, 0, 1, "..XX*.."}}, {}, OPEN_FOUR, 1},
      {"four-three-three", {{0, 0, 0, "OXXX*."}, {0, 0, 1, "..XX*.."}, {0, 0, 3, "..XX*.."}}, {}, FORBIDDEN, 2},
      {"straight four with two threes",
       {{0, 0, 0, ".XXX*."}, {0, 0, 1, "..XX*.."}, {0, 0, 3, "..XX*.."}},
       {},
       FORBIDDEN,
       2},
      // The column three's only four point (7, 5) would make six in its row.
      {"four-three whose three's four point is an overline point",
       {{0, 0, 0, "OXXX*."}, {0, 0, 1, ".X.X*."}, {0, -2, 0, "XXX*XX"}},
       {},
       FOUR_SUPPORTED,
       0},
      {"double three", {{0, 0, 1, "..XX*.."}, {0, 0, 3, "..XX*.."}}, {}, FORBIDDEN, 2},
      {"double three of split threes", {{0, 0, 0, ".X.X*."}, {0, 0, 2, ".X*.X."}}, {}, FORBIDDEN, 2},
      {"double three with the cell inside both threes", {{0, 0, 0, "..X*X.."}, {0, 0, 1, "..X*X.."}}, {}, FORBIDDEN, 2},
      {"double three whose four point is an overline point",
       {{0, 0, 0, "..XX*.."}, {0, 0, 1, ".X.X*."}, {0, -2, 0, "XXX*XX"}},
       {},
       THREES,
       1},
      {"double three whose four point is a double four",
       {{0, 0, 0, "..XX*.."}, {0, 0, 1, ".X.X*."}, {0, -2, 0, "OXXX*."}},
       {},
       THREES,
       1},
      // The column three's four point (7, 5) completes a five in its row,
      // and a move that makes five is never forbidden: the three is real.
      {"double three whose four point completes a five elsewhere",
       {{0, 0, 0, "..XX*.."}, {0, 0, 1, ".X.X*."}, {0, -2, 0, "OXXXX*."}},
       {},
       FORBIDDEN,
       2},
      // The same with (7, 5) also an overline point along direction 3: the
      // five still wins, so (7, 5) stays a legal four point.
      {"double three whose four point completes a five and an overline",
       {{0, 0, 0, "..XX*.."}, {0, 0, 1, ".X.X*."}, {0, -2, 0, "OXXXX*."}, {0, -2, 3, "XXXXX*"}},
       {},
       FORBIDDEN,
       2},
      {"three closed by a stone is no three", {{0, 0, 1, "..XX*.."}, {0, 0, 3, "OXX*.."}}, {}, THREES, 1},
      {"three with room for one straight four only", {{0, 0, 1, "..XX*.."}, {0, 0, 3, "O..XX*.O"}}, {}, FORBIDDEN, 2},
      {"three whose straight fours would all make six is no three",
       {{0, 0, 1, "..XX*.."}, {0, 0, 3, "X..XX*..X"}},
       {},
       THREES,
       1},
      {"three closed by a blocked cell", {{0, 0, 1, "..XX*.."}, {0, 0, 3, "#XX*.."}}, {}, THREES, 1},
      {"three closed by the edge",
       {},
       {"...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "..X............",
        "...X...........",
        "....*..........",
        "....X..........",
        "....X.........."},
       THREES,
       1},
      {"three one cell off the edge",
       {},
       {"...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "..X............",
        "...X...........",
        "....*..........",
        "....X..........",
        "....X..........",
        "..............."},
       FORBIDDEN,
       2},
      // The diagonal three's only four point (9, 4) would be a straight four
      // with two real threes.
      {"double three whose four point is a four-three-three point",
       {},
       {        "...............",
        "...............",
        "...............",
        "........*X.X...",
        "........X.X....",
        ".........XX....",
        "...........X...",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "..............."},
       THREES,
       1},
      // The row three's four point (8, 11) has two three shapes, but the
      // diagonal one is false (its four point (9, 10) would be a double four),
      // so (8, 11) is legal and the row three real.
      {"double three made real by its four point's false three",
       {},
       {        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "..........XX...",
        "......X...X....",
        ".......XX.X....",
        "......X*.X.....",
        "...............",
        "...............",
        "..............."},
       FORBIDDEN,
       2},
      // Three levels: the row three's four point (4, 5) has two three shapes;
      // its column three's four point (4, 6) is a straight four with two real
      // threes, so that three is false, (4, 5) is legal and the row three real.
      {"double three made real three levels deep",
       {},
       {        "...............",
        "...............",
        "...............",
        "......X........",
        "....XXX........",
        "...X.X*........",
        ".....XO........",
        "....XX.........",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "..............."},
       FORBIDDEN,
       2},
  };
  return cases;
}

}  // namespace varnix::renju_oracle
