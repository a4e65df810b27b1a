// A brute-force renju referee on a plain array, written from the rule's own
// definitions and sharing nothing with the engine. The forbidden-point tests
// compare the engine with it cell by cell on random positions.
//
// Definitions, for the colour bound by the rule (`own`) and an empty cell c:
// - a five is exactly five own stones in a row; it wins and is never forbidden;
// - an overline (six or more in a row) is forbidden;
// - a four in a line is a set of own stones that one more stone turns into a
//   five; a line where c gives two five points that are not the two ends of one
//   straight four holds two fours (X.XXX.X), and two or more fours through c,
//   in one line or in several, are forbidden;
// - a straight four is four in a row whose two end cells are empty and each
//   completes a five;
// - a three through c is real when some empty cell f of that line, played
//   after c, makes a straight four through c and f is itself not forbidden
//   (with c on the board, recursively); two or more real threes are forbidden,
//   also next to a four.
// A line in which c makes a five, an overline or a four holds no three.
//
// One point is where readings of those definitions have differed: whether a
// straight-four point that completes a five in another line makes the three
// real. By the standard rules it does (a five is never forbidden), and so does
// the engine; `Rules` keeps the other reading, so that a test can show where
// the two part.
//
// Everything is recomputed from the stones on every call; nothing is cached.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace varnix::renju_oracle {

inline constexpr int EMPTY = 0;
inline constexpr int STONE_X = 1;
inline constexpr int STONE_O = 2;
inline constexpr int BLOCK = 3;  // a blocked cell; cells beyond the edge read the same

inline constexpr int MAX_SIZE = 20;
inline constexpr int DX[4] = {1, 0, 1, 1};
inline constexpr int DY[4] = {0, 1, -1, 1};

struct Position {
  int width = 15;
  int height = 15;
  std::uint8_t cells[MAX_SIZE][MAX_SIZE] = {};  // [x][y]

  bool on_board(int x, int y) const { return x >= 0 && x < width && y >= 0 && y < height; }
  int at(int x, int y) const { return on_board(x, y) ? cells[x][y] : BLOCK; }
  void set(int x, int y, int value) { cells[x][y] = static_cast<std::uint8_t>(value); }
};

// Rows of text, row y being the cells (0, y) .. (width - 1, y): 'X', 'O', '#'
// a blocked cell, anything else empty.
inline Position position_from_rows(std::initializer_list<std::string> rows) {
  Position p;
  p.height = static_cast<int>(rows.size());
  p.width = 0;
  int y = 0;
  for (const std::string& row : rows) {
    if (static_cast<int>(row.size()) > p.width) p.width = static_cast<int>(row.size());
    for (int x = 0; x < static_cast<int>(row.size()); ++x) {
      const char c = row[x];
      p.set(x, y, c == 'X' ? STONE_X : c == 'O' ? STONE_O : c == '#' ? BLOCK : EMPTY);
    }
    ++y;
  }
  return p;
}

struct Rules {
  // Whether a straight-four point that completes a five elsewhere counts as a
  // legal point of the three (standard reading: yes).
  bool five_point_makes_three_real = true;
};

// Own stones in an unbroken row through (x, y) along d, the cell itself
// counted as own whatever it holds.
inline int run_length(const Position& p, int x, int y, int d, int own) {
  int n = 1;
  for (int s = 1; p.at(x + s * DX[d], y + s * DY[d]) == own; ++s) ++n;
  for (int s = 1; p.at(x - s * DX[d], y - s * DY[d]) == own; ++s) ++n;
  return n;
}

inline bool makes_five_in(const Position& p, int x, int y, int d, int own) {
  return run_length(p, x, y, d, own) == 5;
}

inline bool makes_five(const Position& p, int x, int y, int own) {
  for (int d = 0; d < 4; ++d)
    if (makes_five_in(p, x, y, d, own)) return true;
  return false;
}

inline bool makes_overline(const Position& p, int x, int y, int own) {
  for (int d = 0; d < 4; ++d)
    if (run_length(p, x, y, d, own) >= 6) return true;
  return false;
}

// Fours that an own stone on the empty cell (x, y) makes along d: 0, 1, or 2
// for two or more. The five points are the empty cells e of the line for which
// stones on (x, y) and e give exactly five in a row holding both.
inline int fours_in(Position& p, int x, int y, int d, int own) {
  p.set(x, y, own);
  int points[9];
  int count = 0;
  for (int k = -4; k <= 4; ++k) {
    if (k == 0) continue;
    const int ex = x + k * DX[d], ey = y + k * DY[d];
    if (p.at(ex, ey) != EMPTY) continue;
    p.set(ex, ey, own);
    bool joined = true;
    for (int s = 1; s < (k < 0 ? -k : k); ++s)
      if (p.at(x + (k < 0 ? -s : s) * DX[d], y + (k < 0 ? -s : s) * DY[d]) != own) joined = false;
    if (joined && run_length(p, ex, ey, d, own) == 5) points[count++] = k;
    p.set(ex, ey, EMPTY);
  }
  p.set(x, y, EMPTY);
  if (count == 0) return 0;
  if (count == 2 && points[1] - points[0] == 5) return 1;  // the two ends of a straight four
  return count >= 2 ? 2 : 1;
}

// Whether the own stone on (x, y) lies in a straight four along d.
inline bool in_straight_four(const Position& p, int x, int y, int d, int own) {
  int low = 0, high = 0;
  while (p.at(x + (low - 1) * DX[d], y + (low - 1) * DY[d]) == own) --low;
  while (p.at(x + (high + 1) * DX[d], y + (high + 1) * DY[d]) == own) ++high;
  if (high - low + 1 != 4) return false;
  for (int end : {low - 1, high + 1}) {
    if (p.at(x + end * DX[d], y + end * DY[d]) != EMPTY) return false;
    const int beyond = end < 0 ? end - 1 : end + 1;
    if (p.at(x + beyond * DX[d], y + beyond * DY[d]) == own) return false;  // would be six
  }
  return true;
}

inline bool is_forbidden(Position& p, int x, int y, int own, const Rules& rules = {});

enum class Three { NONE, FALSE_THREE, REAL };

// The three that an own stone on the empty cell (x, y) makes along d.
inline Three three_in(Position& p, int x, int y, int d, int own, const Rules& rules = {}) {
  if (run_length(p, x, y, d, own) >= 5 || fours_in(p, x, y, d, own) > 0) return Three::NONE;
  Three result = Three::NONE;
  p.set(x, y, own);
  for (int k = -3; k <= 3 && result != Three::REAL; ++k) {
    const int fx = x + k * DX[d], fy = y + k * DY[d];
    if (k == 0 || p.at(fx, fy) != EMPTY) continue;
    p.set(fx, fy, own);
    const bool straight = in_straight_four(p, x, y, d, own);
    p.set(fx, fy, EMPTY);
    if (!straight) continue;
    result = Three::FALSE_THREE;
    const bool legal = makes_five(p, fx, fy, own) ? rules.five_point_makes_three_real
                                                  : !is_forbidden(p, fx, fy, own, rules);
    if (legal) result = Three::REAL;
  }
  p.set(x, y, EMPTY);
  return result;
}

inline int real_threes(Position& p, int x, int y, int own, const Rules& rules = {}) {
  int count = 0;
  for (int d = 0; d < 4; ++d)
    if (three_in(p, x, y, d, own, rules) == Three::REAL) ++count;
  return count;
}

inline int total_fours(Position& p, int x, int y, int own) {
  int count = 0;
  for (int d = 0; d < 4; ++d) count += fours_in(p, x, y, d, own);
  return count;
}

inline bool is_forbidden(Position& p, int x, int y, int own, const Rules& rules) {
  if (makes_five(p, x, y, own)) return false;
  if (makes_overline(p, x, y, own)) return true;
  if (total_fours(p, x, y, own) >= 2) return true;
  return real_threes(p, x, y, own, rules) >= 2;
}

// What a stone of the free colour, or of the bound colour when the rule's
// resolution is set aside, makes along d at an empty cell: the coarse kind of
// its line shape.
enum class Shape { NOTHING, OVERLINE, DOUBLE_FOUR, THREE, FOUR, STRAIGHT_FOUR, FIVE };

// For the bound colour (exact fives, overlines) when `bound`, else for a free
// colour (five or more wins, no overline, a four is any line one stone short
// of a five).
inline Shape shape_in(Position& p, int x, int y, int d, int own, bool bound) {
  const int run = run_length(p, x, y, d, own);
  if (run == 5 || (!bound && run > 5)) return Shape::FIVE;
  if (run > 5) return Shape::OVERLINE;
  p.set(x, y, own);
  int points = 0, first = 0, last = 0;
  for (int k = -4; k <= 4; ++k) {
    const int ex = x + k * DX[d], ey = y + k * DY[d];
    if (k == 0 || p.at(ex, ey) != EMPTY) continue;
    p.set(ex, ey, own);
    bool joined = true;
    for (int s = 1; s < (k < 0 ? -k : k); ++s)
      if (p.at(x + (k < 0 ? -s : s) * DX[d], y + (k < 0 ? -s : s) * DY[d]) != own) joined = false;
    const int with_e = run_length(p, ex, ey, d, own);
    if (joined && (with_e == 5 || (!bound && with_e > 5))) {
      if (points++ == 0) first = k;
      last = k;
    }
    p.set(ex, ey, EMPTY);
  }
  Shape shape = Shape::NOTHING;
  if (points >= 2) {
    if (!bound) shape = Shape::STRAIGHT_FOUR;  // a free colour's two five points are an open four
    else shape = points == 2 && last - first == 5 ? Shape::STRAIGHT_FOUR : Shape::DOUBLE_FOUR;
  } else if (points == 1) {
    shape = Shape::FOUR;
  } else {
    for (int k = -3; k <= 3 && shape == Shape::NOTHING; ++k) {
      const int fx = x + k * DX[d], fy = y + k * DY[d];
      if (k == 0 || p.at(fx, fy) != EMPTY) continue;
      p.set(fx, fy, own);
      bool straight = false;
      if (bound) {
        straight = in_straight_four(p, x, y, d, own);
      } else {
        int low = 0, high = 0;
        while (p.at(x + (low - 1) * DX[d], y + (low - 1) * DY[d]) == own) --low;
        while (p.at(x + (high + 1) * DX[d], y + (high + 1) * DY[d]) == own) ++high;
        straight = high - low + 1 == 4 && p.at(x + (low - 1) * DX[d], y + (low - 1) * DY[d]) == EMPTY &&
                   p.at(x + (high + 1) * DX[d], y + (high + 1) * DY[d]) == EMPTY;
      }
      p.set(fx, fy, EMPTY);
      if (straight) shape = Shape::THREE;
    }
  }
  p.set(x, y, EMPTY);
  return shape;
}

// Whether the free colour `attacker` makes a four through (x, y) along d: one
// of its stones there leaves the line one stone short of a five, without
// completing the five itself.
inline bool makes_four_in(Position& p, int x, int y, int d, int attacker) {
  const Shape s = shape_in(p, x, y, d, attacker, false);
  return s == Shape::FOUR || s == Shape::STRAIGHT_FOUR;
}

// The position under one of the eight symmetries of a square board (0 is the
// identity), with X and O exchanged when `exchange` is set; (x, y) follows.
inline Position transformed(const Position& p, int symmetry, bool exchange, int& x, int& y) {
  const int n = p.width - 1;
  auto map = [&](int& cx, int& cy) {
    int tx = cx, ty = cy;
    if (symmetry & 1) tx = n - tx;
    if (symmetry & 2) ty = n - ty;
    if (symmetry & 4) std::swap(tx, ty);
    cx = tx, cy = ty;
  };
  Position t;
  t.width = p.width;
  t.height = p.height;
  for (int cx = 0; cx < p.width; ++cx) {
    for (int cy = 0; cy < p.height; ++cy) {
      int v = p.cells[cx][cy];
      if (exchange && (v == STONE_X || v == STONE_O)) v = STONE_X + STONE_O - v;
      int tx = cx, ty = cy;
      map(tx, ty);
      t.set(tx, ty, v);
    }
  }
  map(x, y);
  return t;
}

}  // namespace varnix::renju_oracle
