// The engine program of this build, driven over its standard input and
// output like a manager would.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/board/build_params.h"
#include "support/engine_process.h"

namespace varnix {
namespace {

using testing::ChildProcess;
using Lines = std::vector<std::string>;

// One run of the engine: the lines sent, and the lines expected back, in order.
struct Exchange {
  std::vector<std::string> input;
  Lines expected;
};

// Sends every line, closes input and collects everything until exit.
Lines run_engine(const std::vector<std::string>& input, const std::vector<std::string>& arguments = {},
                 int* exit_code = nullptr) {
  // A fresh engine process for each run, so runs share no state.
  ChildProcess engine(VARNIX_ENGINE_PATH, arguments);
  for (const auto& line : input) engine.write_line(line);
  // Closing input lets the engine reach end of input, so the read loop below ends when the engine
  // exits.
  engine.close_input();
  Lines output;
  while (auto line = engine.read_line()) output.push_back(*line);
  auto code = engine.wait_exit();
  EXPECT_TRUE(code.has_value()) << "engine did not exit";
  // The code is written only if the engine exited; callers start it at -1 so a missing exit fails
  // their check.
  if (exit_code && code) *exit_code = *code;
  return output;
}

TEST(Protocol, SimpleCommands) {
  // Unknown commands come back after "UNKNOWN ", trimmed at both ends and upper-cased, with an
  // inner tab and a non-ASCII byte kept as they are. The listed silent commands give no reply.
  // END, even followed by more text, stops reading, so a later ABOUT goes unanswered.
  const std::vector<Exchange> cases = {
      {{"ENDGAME"}, {"UNKNOWN ENDGAME"}},
      {{"  turn\t7,8 "}, {"UNKNOWN TURN\t7,8"}},
      {{"yxshowinfo"}, {"MESSAGE INFO MAX_THREAD_NUM 1", "MESSAGE INFO MAX_HASH_SIZE 26"}},
      {{"YXRESULT"}, {"MESSAGE RESULT NONE"}},
      {{"EVAL", "PARAMS", "YXSWAP2STEP2", "YXSTOP", "YXHASHCLEAR"}, {}},
      {{"WRAPPER", "END"}, {"MESSAGE END"}},
      {{"END", "ABOUT"}, {}},
      {{"end now", "ABOUT"}, {}},
      {{"\t\r", "x\xff"}, {"UNKNOWN ", "UNKNOWN X\xff"}},
  };
  for (const auto& c : cases) {
    int code = -1;
    EXPECT_EQ(run_engine(c.input, {}, &code), c.expected) << c.input.front();
    EXPECT_EQ(code, 0);
  }
}

TEST(Protocol, AboutNamesThisBuild) {
  Lines output = run_engine({"ABOUT"});
  ASSERT_EQ(output.size(), 1u);
  std::string variant = RENJU_BUILD ? "variant=\"Renju\"" : "variant=\"FreeStyle\"";
  EXPECT_NE(output[0].find(variant), std::string::npos) << output[0];
  // rfind at position 0 checks that the line begins with the name.
  EXPECT_EQ(output[0].rfind("name=\"Varnix\", ", 0), 0u);
}

TEST(Protocol, EndOfInputWithoutEndFinishesLikeEnd) {
  int code = -1;
  EXPECT_EQ(run_engine({"WRAPPER"}, {}, &code), (Lines{"MESSAGE END"}));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run_engine({}, {}, &code), Lines{});
  EXPECT_EQ(code, 0);
}

// Input that ends while a search without a time limit runs (also when END
// was swallowed by a block as a bad line and stopped the reader): the search
// stops, its move still comes, and the engine exits.
TEST(Protocol, EndOfInputEndsADepthOnlySearchWithItsMove) {
  const std::vector<Exchange> cases = {
      {{"START 15", "BOARD", "7,7,2", "8,8,1", "7,9,2", "DONE"}, {"OK", "<move>"}},
      {{"START 15", "BOARD", "7,7,1", "END"}, {"OK", "ERROR x,y,who or DONE expected after BOARD", "<move>"}},
      {{"START 15", "INFO MAX_NODE 900000000", "TURN 7,7"}, {"OK", "<move>"}},
  };
  for (const auto& c : cases) {
    int code = -1;
    Lines replies;
    // MESSAGE lines are skipped, and any x,y pair on the 15x15 board becomes <move>, since the
    // engine's choice may vary between runs.
    for (const std::string& line : run_engine(c.input, {}, &code)) {
      if (line.rfind("MESSAGE ", 0) == 0) continue;
      int x = -1, y = -1;
      const bool move = std::sscanf(line.c_str(), "%d,%d", &x, &y) == 2 && x >= 0 && x < 15 && y >= 0 && y < 15;
      replies.push_back(move ? "<move>" : line);
    }
    EXPECT_EQ(replies, c.expected) << c.input.back();
    EXPECT_EQ(code, 0);
  }
}

TEST(Protocol, CommandsArgumentRunsFirst) {
  // Two line breaks in a row queue an empty line; a trailing one queues nothing.
  Lines output = run_engine({"yxresult"}, {"COMMANDS", "yxshowinfo$$WRAPPER$"});
  EXPECT_EQ(output, (Lines{"MESSAGE INFO MAX_THREAD_NUM 1", "MESSAGE INFO MAX_HASH_SIZE 26", "UNKNOWN ",
                           "MESSAGE RESULT NONE", "MESSAGE END"}));
  EXPECT_EQ(run_engine({}, {"COMMANDS", "###"}), Lines{});
}

TEST(Protocol, EveryLineInAndOutIsLogged) {
  ChildProcess engine(VARNIX_ENGINE_PATH);
  engine.write_line("yxresult");
  ASSERT_EQ(engine.read_line(), std::optional<std::string>("MESSAGE RESULT NONE"));
  engine.write_line("END");
  ASSERT_EQ(engine.wait_exit(), std::optional<int>(0));
  // The run must leave exactly one log file. "<-" marks a line read, logged upper-cased, and "->"
  // marks a line written.
  auto files = testing::list_directory(engine.working_directory() + "/log");
  ASSERT_EQ(files.size(), 1u);
  std::string log = testing::read_file(engine.working_directory() + "/log/" + files[0]);
  EXPECT_NE(log.find(" [COMMON]: <- : YXRESULT\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [COMMON]: -> : MESSAGE RESULT NONE\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [COMMON]: <- : END\n"), std::string::npos) << log;
}

TEST(Protocol, RepliesComeWholeAndInOrder) {
  ChildProcess engine(VARNIX_ENGINE_PATH);
  // 2000 requests should give 4000 lines, checked in pairs so that an interleaved or split reply
  // fails.
  for (int i = 0; i < 2000; ++i) engine.write_line("YXSHOWINFO");
  engine.close_input();
  // The first reply waits for start-up; the rest follow at once.
  auto first = engine.read_line();
  ASSERT_TRUE(first.has_value());
  Lines output{*first};
  // Collects whatever arrives within two seconds after the first line.
  for (const auto& line : engine.read_available(std::chrono::seconds(2))) output.push_back(line);
  ASSERT_EQ(output.size(), 4000u);
  for (std::size_t i = 0; i < output.size(); i += 2) {
    ASSERT_EQ(output[i], "MESSAGE INFO MAX_THREAD_NUM 1");
    ASSERT_EQ(output[i + 1], "MESSAGE INFO MAX_HASH_SIZE 26");
  }
  EXPECT_EQ(engine.wait_exit(), std::optional<int>(0));
}

TEST(Protocol, ManagerThatStopsReadingLeavesACleanExit) {
  ChildProcess engine(VARNIX_ENGINE_PATH);
  // Output is closed before anything is written, so every reply fails to arrive; the engine must
  // still read END and exit with 0.
  engine.close_output();
  for (int i = 0; i < 100; ++i) engine.write_line("YXSHOWINFO");
  engine.write_line("END");
  EXPECT_EQ(engine.wait_exit(), std::optional<int>(0));
}

}  // namespace
}  // namespace varnix
