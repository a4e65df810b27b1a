/*
 * Tests the command front end's pure helpers. parse_command is checked against a table of lines
 * for its id and trimmed argument, allowed_during_search is swept over numeric ids,
 * game_result_text gets stone, block and cell counts, and about_text must carry the name, version
 * prefix, build and the variant of RENJU_BUILD.
 */
#include "engine/frontend/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/board/build_params.h"

namespace varnix {
namespace {

TEST(ParseCommand, KeywordMatchRule) {
  struct Case {
    std::string line;
    CommandId id;
    std::string argument;
  };
  // Keywords match whole (ENDGAME and ABOUTX fail), only spaces separate the argument, so a tab
  // makes the line UNKNOWN, surrounding spaces are trimmed, and an unknown line has an empty
  // argument.
  const std::vector<Case> cases = {
      {"END", CommandId::END, ""},
      {"END NOW", CommandId::END, "NOW"},
      {"ENDGAME", CommandId::UNKNOWN, ""},
      {"TURN 7,8", CommandId::TURN, "7,8"},
      {"TURN   7,8  ", CommandId::TURN, "7,8"},
      {"TURN\t7,8", CommandId::UNKNOWN, ""},
      {"YXBLOCKRESET", CommandId::YXBLOCKRESET, ""},
      {"YXBLOCK 3,4", CommandId::YXBLOCK, "3,4"},
      {"YXBLOCKUNDO", CommandId::YXBLOCKUNDO, ""},
      {"START 15", CommandId::START, "15"},
      {"RESTART", CommandId::RESTART, ""},
      {"RECTSTART 20,15", CommandId::RECTSTART, "20,15"},
      {"WSTART 15", CommandId::WSTART, "15"},
      {"WRECTSTART 15,20", CommandId::WRECTSTART, "15,20"},
      {"BOARD", CommandId::BOARD, ""},
      {"YXBOARD", CommandId::YXBOARD, ""},
      {"SWAP2BOARD", CommandId::SWAP2BOARD, ""},
      {"INFO TIMEOUT_TURN 5000", CommandId::INFO, "TIMEOUT_TURN 5000"},
      {"YXSWAP2STEP2", CommandId::YXSWAP2STEP2, ""},
      {"YXQUERYDATABASEALL", CommandId::YXQUERYDATABASEALL, ""},
      {"ABOUTX", CommandId::UNKNOWN, ""},
      {"", CommandId::UNKNOWN, ""},
      {"about", CommandId::UNKNOWN, ""},  // the loop upper-cases first
  };
  for (const auto& c : cases) {
    ParsedCommand parsed = parse_command(c.line);
    EXPECT_EQ(parsed.id, c.id) << c.line;
    EXPECT_EQ(parsed.argument, c.argument) << c.line;
  }
}

TEST(ParseCommand, OnlyFourCommandsPassARunningSearch) {
  // Every id from 0 to 30 is cast and checked, so the four allowed ones are fixed by their numeric
  // position in CommandId; reordering the enumeration breaks this test.
  for (unsigned id = 0; id <= 30; ++id) {
    auto command = static_cast<CommandId>(id);
    bool expected = id == 3 || id == 18 || id == 25 || id == 29;
    EXPECT_EQ(allowed_during_search(command), expected) << id;
  }
}

TEST(GameResult, FiveStonesAndFullBoard) {
  // Without a five the result is NONE until stones fill every cell, here 225 of 225, which is a
  // DRAW.
  EXPECT_EQ(game_result_text(false, 0, 0, 225), "RESULT NONE");
  EXPECT_EQ(game_result_text(false, 225, 3, 225), "RESULT DRAW");
  // With a five the parity of stone_count names the winner: with 9 stones black, moving first,
  // placed the last one; with 10 it was white.
  EXPECT_EQ(game_result_text(true, 9, 0, 225), "RESULT BLACK");
  EXPECT_EQ(game_result_text(true, 10, 0, 225), "RESULT WHITE");
  // Blocked cells are counted in stone_count and again in block_count: the
  // colour depends on the stones alone.
  EXPECT_EQ(game_result_text(true, 9 + 4, 4, 225), "RESULT BLACK");
  EXPECT_EQ(game_result_text(true, 10 + 3, 3, 225), "RESULT WHITE");
}

TEST(About, NamesTheBuildVariant) {
  std::string about = about_text();
  std::string variant = RENJU_BUILD ? "variant=\"Renju\"" : "variant=\"FreeStyle\"";
  // rfind from position 0 matches only at the start, so this checks a prefix.
  EXPECT_EQ(about.rfind("name=\"Varnix\", version=\"1.2.0-", 0), 0u) << about;
  EXPECT_NE(about.find(", build=\"Kestrel\", " + variant + ", author=\""), std::string::npos) << about;
  EXPECT_NE(about.find("\", country=\""), std::string::npos) << about;
}

}  // namespace
}  // namespace varnix
