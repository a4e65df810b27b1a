#include "wrapper/handshake.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

namespace varnix {
namespace {

using Lines = std::vector<std::string>;

struct Outcome {
  Lines answered;          // the lines answered "OK"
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
            "WSTART 15$INFO TIMEOUT_TURN 5000$INFO  A#B$C\tX$$WRECTSTART 15,15$INFO RULE 4$");
  EXPECT_EQ(pack_collected_text(outcome.handshake.collected),
            "WSTART#15$INFO#TIMEOUT_TURN#5000$INFO##A#B$C\tX$$WRECTSTART#15,15$INFO#RULE#4$");
}

TEST(Handshake, AboutAndRectstartAreAnsweredOnlyAsWholeKeywords) {
  Outcome outcome = run({"ABOUT", " about me ", "ABOUTX", "RECTSTART 12,9", "RECTSTARTX 9,9", " rectstart",
                         "ABOUT\tX", "INFO RULE 0"});
  EXPECT_EQ(outcome.about, (Lines{"ABOUT", " about me "}));
  EXPECT_EQ(outcome.answered, (Lines{"RECTSTART 12,9", " rectstart"}));
  EXPECT_EQ(outcome.handshake.collected, "ABOUTX$WRECTSTART 12,9$RECTSTARTX 9,9$WRECTSTART$ABOUT\tX$INFO RULE 0$");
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

TEST(Handshake, EveryLineBeginningWithStartIsAnsweredAndMarked) {
  Outcome outcome = run({"START 15", "STARTX", "start", " wstart 15", "RESTART", "INFO RULE 0"});
  EXPECT_EQ(outcome.answered, (Lines{"START 15", "STARTX", "start"}));
  EXPECT_EQ(outcome.handshake.collected, "WSTART 15$WSTARTX$WSTART$WSTART 15$RESTART$INFO RULE 0$");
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
