/*
 * Checks move_text, which renders a move code for a board width in one of two notations, chosen by
 * whether gui_mode is 1; a pass, or a coordinate at or beyond the width, renders as an empty
 * string.
 */
#include "engine/board/move_text.h"

#include <gtest/gtest.h>

#include <string>

namespace varnix {
namespace {

TEST(MoveText, BothNotations) {
  struct Case {
    MoveCode move;
    std::uint32_t width;
    std::int32_t gui_mode;
    std::string text;
  };
  // Modes other than 1 print the colour mark, the letter of the first coordinate and the second
  // coordinate as is, so (3, 12) gives ".d12". Mode 1 prints the letter of the second coordinate
  // and width minus the first, so (0, 7) on width 15 gives "h15".
  const Case cases[] = {
      {make_move_code(7, 7, COLOUR_X), 20, 0, "Xh7"},
      {make_move_code(7, 7, COLOUR_X), 20, 1, "h13"},
      {make_move_code(0, 7, COLOUR_O), 15, 1, "h15"},
      {make_move_code(0, 0, 0), 20, 0, " a0"},
      {make_move_code(19, 19, COLOUR_O), 20, 0, "Ot19"},
      {make_move_code(3, 12, CELL_BLOCKED), 20, 0, ".d12"},
      {make_move_code(19, 19, COLOUR_X), 20, 1, "t1"},
      {make_move_code(0, 19, COLOUR_X), 20, 1, "t20"},
      {make_move_code(4, 4, COLOUR_X), 5, 1, "e1"},
      {make_move_code(5, 2, COLOUR_X), 20, 2, "Xf2"},  // only 1 selects the letter-and-number form
      {MOVE_PASS, 20, 0, ""},
      {MOVE_PASS, 20, 1, ""},
      {make_move_code(31, 4, COLOUR_X), 20, 0, ""},
      {make_move_code(4, 31, COLOUR_O), 20, 1, ""},
      // Bits above the colour do not show.
      {make_move_code(2, 3, COLOUR_X) | 0x80000000u, 20, 0, "Xc3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(move_text(c.move, c.width, c.gui_mode), c.text) << std::hex << c.move << " " << c.gui_mode;
}

}  // namespace
}  // namespace varnix
