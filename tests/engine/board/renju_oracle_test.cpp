// The brute-force referee's own checks: its verdicts on the hand-made cases
// under every symmetry and both colour bindings, and its line primitives.
#include "renju_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "forbidden_cases.h"

namespace varnix::renju_oracle {
namespace {

// The reading that does not count a five point as the four point of a three.
constexpr Rules FIVE_POINT_NOT_COUNTED{.five_point_makes_three_real = false};

TEST(RenjuOracle, HandMadeCasesUnderEverySymmetryAndBinding) {
  for (const ForbiddenCase& c : forbidden_cases()) {
    const PlacedCase placed = place_case(c);
    for (int symmetry = 0; symmetry < 8; ++symmetry) {
      for (bool exchange : {false, true}) {
        int x = placed.x, y = placed.y;
        Position p = transformed(placed.position, symmetry, exchange, x, y);
        const int own = exchange ? STONE_O : STONE_X;
        SCOPED_TRACE(testing::Message() << c.name << ", symmetry " << symmetry << (exchange ? ", O bound" : ""));
        ASSERT_EQ(p.at(x, y), EMPTY);
        EXPECT_EQ(is_forbidden(p, x, y, own), c.cell_type == FORBIDDEN);
        EXPECT_EQ(makes_five(p, x, y, own), c.cell_type == FIVE_POINT);
        EXPECT_EQ(std::min(real_threes(p, x, y, own), 2), c.real_threes);
      }
    }
  }
}

// The one point where the two readings part: a straight four point that also
// completes a five elsewhere.
TEST(RenjuOracle, FivePointAsFourPointDependsOnTheReading) {
  const ForbiddenCase* five_elsewhere = nullptr;
  for (const ForbiddenCase& c : forbidden_cases())
    if (std::string(c.name) == "double three whose four point completes a five elsewhere") five_elsewhere = &c;
  ASSERT_NE(five_elsewhere, nullptr);
  PlacedCase placed = place_case(*five_elsewhere);
  Position& p = placed.position;
  EXPECT_FALSE(is_forbidden(p, placed.x, placed.y, STONE_X, FIVE_POINT_NOT_COUNTED));
  EXPECT_EQ(real_threes(p, placed.x, placed.y, STONE_X, FIVE_POINT_NOT_COUNTED), 1);
  EXPECT_TRUE(is_forbidden(p, placed.x, placed.y, STONE_X));
  EXPECT_EQ(real_threes(p, placed.x, placed.y, STONE_X), 2);
}

Position one_row(const std::string& row) { return position_from_rows({row}); }

TEST(RenjuOracle, FoursAlongALine) {
  struct Case {
    const char* row;
    int x;
    int fours;
  } cases[] = {
      {"..XXX.....", 5, 1},  // a straight four is one four
      {".OXXX.....", 5, 1},
      {"X.XXX.....", 5, 1},  // the open end would make six
      {"X.X.X.X...", 3, 2},  // X.XXX.X: two fours in one line
      {"XXX...XXX.", 4, 2},  // XXX.X.XXX
      {"..XX.X....", 4, 1},
      {"X.XX.X.X..", 4, 0},  // both ends would make six
      {"....X.....", 5, 0},
  };
  for (const Case& c : cases) {
    Position p = one_row(c.row);
    EXPECT_EQ(fours_in(p, c.x, 0, 0, STONE_X), c.fours) << c.row << " at " << c.x;
  }
}

TEST(RenjuOracle, ShapesOfTheBoundAndTheFreeColour) {
  struct Case {
    const char* row;
    int x;
    bool bound;
    Shape shape;
  } cases[] = {
      {"XXX.XX....", 3, true, Shape::OVERLINE},
      {"XXX.XX....", 3, false, Shape::FIVE},
      {"X.XXX.....", 5, true, Shape::FOUR},
      {"X.XXX.....", 5, false, Shape::STRAIGHT_FOUR},
      {"X.X.X.X...", 3, true, Shape::DOUBLE_FOUR},
      {"..XX......", 4, true, Shape::THREE},
      {".OXX......", 4, true, Shape::NOTHING},  // a closed three
      {"X..XX.....", 5, true, Shape::THREE},     // one straight four is left: .XXXX.
      {"X..XX...X.", 5, true, Shape::NOTHING},   // both straight fours would make six
      {"X..XX...X.", 5, false, Shape::THREE},
  };
  for (const Case& c : cases) {
    Position p = one_row(c.row);
    EXPECT_EQ(shape_in(p, c.x, 0, 0, STONE_X, c.bound), c.shape) << c.row << " at " << c.x << " bound " << c.bound;
  }
}

}  // namespace
}  // namespace varnix::renju_oracle
