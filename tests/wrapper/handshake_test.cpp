#include "wrapper/handshake.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

namespace varnix {
namespace {

using Lines = std::vector<std::string>;

struct Outcome {
  Lines answered;          // the lines answered "OK"
  Lines refused;           // the lines answered with the size error
  Lines about;             // the lines answered with the ABOUT line
  std::size_t taken = 0;   // lines taken until the handshake ended
  Handshake handshake;
};

// Feeds lines until the handshake ends.
Outcome run(const Lines& lines) {
  Outcome outcome;
  for (const std::string& line : lines) {
    if (outcome.handshake.ended) break;
    ++outcome.taken;
    switch (take_handshake_line(outcome.handshake, line)) {
      case HandshakeAnswer::OK: outcome.answered.push_back(line); break;
      case HandshakeAnswer::SIZE_ERROR: outcome.refused.push_back(line); break;
      case HandshakeAnswer::ABOUT: outcome.about.push_back(line); break;
      case HandshakeAnswer::NONE: break;
    }
  }
  return outcome;
}

TEST(Handshake, RuleLineGivesExactlyOneNumberOrZero) {
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"INFO RULE 4", 4},     {"INFO RULE 0", 0},      {"INFO RULE -1", -1},  {"INFO RULE 7", 7},
      {"INFO RULE 1", 1},     {"INFO RULE4", 0},       {"INFO RULES 4", 4},   {"INFO RULE 4,5", 0},
      {"INFO RULE", 0},       {"INFO RULE ,4,", 4},    {"INFO RULE X", 0},    {"INFO RULE 4,X", 4},
      {"INFO RULE\t\t9", 9},  {"INFO RULE 4294967300", 4},
      {"INFO RULE 2147483648", INT32_MIN},  {"INFO RULE 99999999999999999999", -1},
  };
  for (const auto& [line, rule] : cases) EXPECT_EQ(rule_from_info_line(line), rule) << line;
}

TEST(Handshake, CollectsEveryLineButAboutAndAnswersStartsAndAboutAtOnce) {
  Outcome outcome = run({"start 15", "info timeout_turn 5000", "\tINFO  a#b$c\tx \r", "", "about",
                         "rectstart 15,15", "  Info Rule 4  ", "turn 7,7"});
  EXPECT_EQ(outcome.answered, (Lines{"start 15", "rectstart 15,15"}));
  EXPECT_EQ(outcome.about, Lines{"about"});
  EXPECT_EQ(outcome.taken, 7u);
  EXPECT_TRUE(outcome.handshake.ended);
  EXPECT_FALSE(outcome.handshake.end_seen);
  EXPECT_EQ(outcome.handshake.rule, 4);
  EXPECT_EQ(outcome.handshake.collected,
            "WSTART 15$INFO TIMEOUT_TURN 5000$INFO  A#B$C\tX$WRECTSTART 15,15$INFO RULE 4$");
  EXPECT_EQ(pack_collected_text(outcome.handshake.collected),
            "WSTART#15$INFO#TIMEOUT_TURN#5000$INFO##A#B$C\tX$WRECTSTART#15,15$INFO#RULE#4$");
}

TEST(Handshake, AboutAndRectstartAreAnsweredOnlyAsWholeKeywords) {
  Outcome outcome = run({"ABOUT", " about me ", "ABOUTX", "RECTSTART 12,9", "RECTSTARTX 9,9", " rectstart",
                         "ABOUT\tX", "INFO RULE 0"});
  EXPECT_EQ(outcome.about, (Lines{"ABOUT", " about me "}));
  EXPECT_EQ(outcome.answered, (Lines{"RECTSTART 12,9"}));
  EXPECT_EQ(outcome.refused, (Lines{" rectstart"}));  // no size
  EXPECT_EQ(outcome.handshake.collected, "ABOUTX$WRECTSTART 12,9$RECTSTARTX 9,9$ABOUT\tX$INFO RULE 0$");
}

TEST(Handshake, NulBytesAreDroppedSoThePackedTextHoldsEveryLine) {
  using namespace std::string_literals;
  Outcome outcome = run({"START 15\0"s, "INFO GAME_TYPE 1\0"s, "\0INFO TIMEOUT\0_TURN 500"s, "\0"s,
                         "INFO RULE\0 4"s});
  EXPECT_EQ(outcome.answered.size(), 1u);
  EXPECT_EQ(outcome.handshake.rule, 4);
  EXPECT_EQ(outcome.handshake.collected, "WSTART 15$INFO GAME_TYPE 1$INFO TIMEOUT_TURN 500$$INFO RULE 4$");
  EXPECT_EQ(pack_collected_text(outcome.handshake.collected).find('\0'), std::string::npos);
}

TEST(Handshake, WhatEndsItAndWithWhichRule) {
  struct Case {
    Lines lines;
    std::size_t taken;      // lines taken, the ending one included
    std::int32_t rule;
    bool end_seen;
    std::string last_packed;  // the last collected line
  };
  const std::vector<Case> cases = {
      {{"START 20", "INFO RULE 1"}, 2, 1, false, "INFO RULE 1"},
      {{"start 15", "end"}, 2, 0, true, "END"},
      {{"END NOW"}, 1, 0, true, "END NOW"},
      {{"ENDGAME"}, 1, 0, true, "ENDGAME"},
      {{"START 15", "BEGIN", "INFO RULE 4"}, 2, 0, false, "BEGIN"},
      {{"turn 7,7"}, 1, 0, false, "TURN 7,7"},
      {{"board", "7,7,1", "done"}, 1, 0, false, "BOARD"},
      {{"SWAP2BOARD"}, 1, 0, false, "SWAP2BOARD"},
      // Not the commands themselves: the handshake goes on.
      {{"BOARDS", "TURN\t7,7", "YXBOARD", "BEGINNER", "INFO RULE 8"}, 5, 8, false, "INFO RULE 8"},
  };
  for (const Case& c : cases) {
    Outcome outcome = run(c.lines);
    EXPECT_TRUE(outcome.handshake.ended) << c.lines.front();
    EXPECT_EQ(outcome.taken, c.taken) << c.lines.front();
    EXPECT_EQ(outcome.handshake.rule, c.rule) << c.lines.front();
    EXPECT_EQ(outcome.handshake.end_seen, c.end_seen) << c.lines.front();
    EXPECT_TRUE(outcome.handshake.collected.ends_with(c.last_packed + "$")) << outcome.handshake.collected;
  }
  // A rule announced earlier does not survive an END.
  Handshake handshake;
  handshake.rule = 4;
  take_handshake_line(handshake, "END");
  EXPECT_EQ(handshake.rule, 0);
}

// START as the engine reads it, a whole keyword: STARTX is another command
// (the engine answers it), and START without a size is refused.
TEST(Handshake, StartIsAnsweredAndMarkedOnlyAsAWholeKeyword) {
  Outcome outcome = run({"START 15", "STARTX", "start", " wstart 15", "RESTART", "INFO RULE 0"});
  EXPECT_EQ(outcome.answered, (Lines{"START 15"}));
  EXPECT_EQ(outcome.refused, (Lines{"start"}));
  EXPECT_EQ(outcome.handshake.collected, "WSTART 15$STARTX$WSTART 15$RESTART$INFO RULE 0$");
}

// Each START and RECTSTART is answered as the engine would answer it at that
// point, the GUI's notation included: OK and the line marked for the engine,
// or the size error and the line left out, so the engine keeps its board and
// does not answer again.
TEST(Handshake, BoardSizesAreAnsweredAsTheEngineAnswersThem) {
  struct Case {
    Lines lines;
    Lines answered, refused;
    std::string collected;
  };
  const std::vector<Case> cases = {
      {{"RECTSTART 30,30", "START 30", "START 4", "start 21", "INFO RULE 4"},
       {},
       {"RECTSTART 30,30", "START 30", "START 4", "start 21"},
       "INFO RULE 4$"},
      {{"START 15", "START 30", "RECTSTART 12,9", "RECTSTART 4,9", "INFO RULE 0"},
       {"START 15", "RECTSTART 12,9"},
       {"START 30", "RECTSTART 4,9"},
       "WSTART 15$WRECTSTART 12,9$INFO RULE 0$"},
      // Two sizes, height first, only in the GUI's notation: a YX command
      // (not YXRESULT) or INFO GUI_MODE sets it, INFO GUI_MODE 0 clears it.
      {{"START 10,15", "YXRESULT", "START 10,15", "yxshowinfo", "START 10,15", "START 10,21", "INFO RULE 0"},
       {"START 10,15"},
       {"START 10,15", "START 10,15", "START 10,21"},
       "YXRESULT$YXSHOWINFO$WSTART 10,15$INFO RULE 0$"},
      {{"INFO GUI_MODE 1", "START 12 8", "INFO GUI_MODE X", "START 12,8", "INFO GUI_MODE 0", "START 12,8",
        "INFO GUI_MODE 4294967296", "START 12,8", "INFO RULE 0"},
       {"START 12 8", "START 12,8"},
       {"START 12,8", "START 12,8"},
       "INFO GUI_MODE 1$WSTART 12 8$INFO GUI_MODE X$WSTART 12,8$INFO GUI_MODE 0$INFO GUI_MODE 4294967296$"
       "INFO RULE 0$"},
      {{"YXBOARDX", "START 10,15", "YXBLOCKRESET", "START 10,15", "INFO RULE 0"},
       {"START 10,15"},
       {"START 10,15"},
       "YXBOARDX$YXBLOCKRESET$WSTART 10,15$INFO RULE 0$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    Outcome outcome = run(c.lines);
    EXPECT_EQ(outcome.answered, c.answered);
    EXPECT_EQ(outcome.refused, c.refused);
    EXPECT_EQ(outcome.handshake.collected, c.collected);
  }
}

// The path after YXSETDATABASE is a file name: it keeps its case and its
// inner blanks, is only trimmed, and ends nothing even when it reads like a
// command. The line after it is a command again.
TEST(Handshake, DatabasePathKeepsItsCase) {
  struct Case {
    Lines lines;
    std::string collected;
  };
  const std::vector<Case> cases = {
      {{"YXSETDATABASE", "games/main.db", "info rule 4"}, "YXSETDATABASE$games/main.db$INFO RULE 4$"},
      {{"yxsetdatabase", "  /tmp/My Games/Main.DB \r", "start 15", "INFO RULE 0"},
       "YXSETDATABASE$/tmp/My Games/Main.DB$WSTART 15$INFO RULE 0$"},
      {{"YXSETDATABASE", "end.db", "YXSETDATABASE", "Info Rule 4", "begin"},
       "YXSETDATABASE$end.db$YXSETDATABASE$Info Rule 4$BEGIN$"},
      {{"YXSETDATABASE", std::string("a\0b.db", 6), "INFO RULE 0"}, "YXSETDATABASE$ab.db$INFO RULE 0$"},
      // A blank path line is the empty path; an empty line is skipped, as the
      // engine's reader skips it, and the next line is the path.
      {{"YXSETDATABASE", " \t\r", "INFO RULE 0"}, "YXSETDATABASE$$INFO RULE 0$"},
      {{"YXSETDATABASE", "", "games/main.db", "INFO RULE 0"}, "YXSETDATABASE$games/main.db$INFO RULE 0$"},
      // Not the command itself: the next line is an ordinary one.
      {{"YXSETDATABASEX", "games/main.db", "INFO RULE 0"}, "YXSETDATABASEX$GAMES/MAIN.DB$INFO RULE 0$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[1]);
    Outcome outcome = run(c.lines);
    EXPECT_TRUE(outcome.handshake.ended);
    EXPECT_FALSE(outcome.handshake.end_seen);
    EXPECT_EQ(outcome.taken, c.lines.size());
    EXPECT_EQ(outcome.handshake.collected, c.collected);
  }
  // Blanks travel as "#" like every other line's.
  Outcome outcome = run({"YXSETDATABASE", "My Games/x.db", "INFO RULE 0"});
  EXPECT_EQ(pack_collected_text(outcome.handshake.collected), "YXSETDATABASE$My#Games/x.db$INFO#RULE#0$");
  // The empty path keeps its place between two line breaks.
  Outcome blank = run({"YXSETDATABASE", "   ", "INFO RULE 0"});
  EXPECT_EQ(pack_collected_text(blank.handshake.collected), "YXSETDATABASE$$INFO#RULE#0$");
}

TEST(Handshake, LineReaderTakesNothingAfterTheLineFeed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "start 15\r\n\ninfo rule 4\nABOUT\nyxshowinfo";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  std::string line;
  ASSERT_TRUE(read_handshake_line(fds[0], line));
  EXPECT_EQ(line, "start 15\r");
  ASSERT_TRUE(read_handshake_line(fds[0], line));
  EXPECT_EQ(line, "");
  ASSERT_TRUE(read_handshake_line(fds[0], line));
  EXPECT_EQ(line, "info rule 4");
  char rest[64];
  ssize_t n = ::read(fds[0], rest, sizeof rest);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(rest, static_cast<std::size_t>(n)), "ABOUT\nyxshowinfo");
  EXPECT_FALSE(read_handshake_line(fds[0], line));
  ::close(fds[0]);

  // A last line without a line feed is still a line.
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "info rule 4", 11), 11);
  ::close(fds[1]);
  ASSERT_TRUE(read_handshake_line(fds[0], line));
  EXPECT_EQ(line, "info rule 4");
  EXPECT_FALSE(read_handshake_line(fds[0], line));
  ::close(fds[0]);
}

}  // namespace
}  // namespace varnix
