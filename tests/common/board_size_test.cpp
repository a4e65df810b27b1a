// The board sizes START and RECTSTART set up: the engines and the wrapper
// both answer by these functions.
#include "common/board_size.h"

#include <gtest/gtest.h>

#include <string>

namespace varnix {
namespace {

TEST(BoardSize, StartAndRectstartArguments) {
  struct Case {
    bool rectangle;  // RECTSTART, else START
    bool gui_mode;
    const char* argument;
    std::optional<BoardSize> size;
  };
  const std::optional<BoardSize> refused;
  const Case cases[] = {
      {false, false, "15", BoardSize{15, 15}},
      {false, false, "5", BoardSize{5, 5}},
      {false, false, "20", BoardSize{20, 20}},
      {false, false, "4", refused},
      {false, false, "21", refused},
      {false, false, "30", refused},
      {false, false, "0", refused},
      {false, false, "-15", refused},
      {false, false, "", refused},
      {false, false, "X", refused},
      {false, false, "15X", BoardSize{15, 15}},
      {false, false, "4294967311", refused},  // 2^32 + 15: no wrap to 15
      {false, false, "99999999999999999999", refused},
      // Outside the GUI's notation a blank does not split: "15 15" reads 15.
      {false, false, "15 15", BoardSize{15, 15}},
      {false, false, "10,15", refused},
      {false, false, ",15,", BoardSize{15, 15}},
      // The GUI's notation: height first, at blanks or commas.
      {false, true, "10,15", BoardSize{15, 10}},
      {false, true, "12 8", BoardSize{8, 12}},
      {false, true, "15", BoardSize{15, 15}},
      {false, true, "5,21", refused},
      {false, true, "4 20", refused},
      {false, true, "5,6,7", refused},
      {false, true, "30", refused},
      // RECTSTART: width first, commas only, in either notation.
      {true, false, "10,15", BoardSize{10, 15}},
      {true, false, "12,9", BoardSize{12, 9}},
      {true, false, "20,5", BoardSize{20, 5}},
      {true, false, "15 , 20", BoardSize{15, 20}},
      {true, true, "6,7", BoardSize{6, 7}},
      {true, false, "30,30", refused},
      {true, false, "4,15", refused},
      {true, false, "15,21", refused},
      {true, false, "10", refused},
      {true, true, "10 15", refused},
      {true, false, "5,6,7", refused},
      {true, false, "", refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rectangle ? "RECTSTART " : "START ") + c.argument + (c.gui_mode ? " (gui)" : ""));
    EXPECT_EQ(c.rectangle ? rectstart_size(c.argument) : start_size(c.argument, c.gui_mode), c.size);
  }
}

}  // namespace
}  // namespace varnix
