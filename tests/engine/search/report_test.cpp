/*
 * Tests the text of search reports. score_text turns a score into a proven-win or proven-loss
 * distance ("+M", "-M") or a scaled plain number, and node_count_text picks a unit for a node
 * count. format_report_lines builds one line per root move from ReportFacts, and every line after
 * the first starts with "MESSAGE ". The fixture fixes every fact except the root moves, the depth
 * and the window, so whole lines can be compared as text. report_lines is also tested on its own
 * for which root moves it shows, at what depth and value, and in what order.
 */
#include "engine/search/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/board/board_ptr.h"
#include "engine/board/pattern_tables.h"

namespace varnix {
namespace {

// From 31600 up a score reads as a distance of 31999 less the score, so 31998 gives +M1 and 31600
// gives +M399. Below that magnitude the score is divided by 4 and truncated toward zero: 31599
// gives 7899 and -7 gives -1. Both -32000 and -32001 read -M0.
TEST(ScoreText, ProvenAndPlainScores) {
  const struct {
    std::int32_t score;
    const char* text;
  } cases[] = {
      {31999, "+M0"},  {31998, "+M1"},   {31600, "+M399"}, {32000, "+M-1"}, {-31998, "-M1"},
      {-32000, "-M0"}, {-32001, "-M0"},  {-31600, "-M399"}, {-31599, "-7899"}, {31599, "7899"},
      {7, "1"},        {4, "1"},         {3, "0"},         {-3, "0"},        {-4, "-1"},
      {-7, "-1"},      {0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(score_text(c.score), c.text) << c.score;
}

// A count is printed whole up to 10000, then in truncated thousands (999999 gives 999k) up to ten
// million, then in millions, and above ten billion in billions.
TEST(NodeCountText, UnitsSwitchJustAboveTheirThresholds) {
  const struct {
    std::uint64_t nodes;
    const char* text;
  } cases[] = {
      {0, "0"},
      {10'000, "10000"},
      {10'001, "10k"},
      {999'999, "999k"},
      {10'000'000, "10000k"},
      {10'000'001, "10M"},
      {25'000'000, "25M"},
      {10'000'000'000, "10000M"},
      {10'000'000'001, "10G"},
      {12'345'678'901, "12G"},
      {UINT64_MAX, "18446744073G"},
  };
  for (const auto& c : cases) EXPECT_EQ(node_count_text(c.nodes), c.text) << c.nodes;
}

// The pattern tables are set up once for the suite, before the first board is made. Each test then
// gets a fresh 15x15 board.
class SearchReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_pattern_tables(); }
  void SetUp() override { board = make_board(15, 15); }

  // previous_score is the value that a line shows when it reads from the iteration before.
  static RootMove line(std::int32_t score, std::int32_t previous, std::vector<MoveCode> pv) {
    RootMove m;
    m.score = score;
    m.previous_score = previous;
    m.pv = std::move(pv);
    return m;
  }

  // The fixed facts give every line "-9 … n 12k n/ms 1714 tm 7", where 1714 is 12000 / 7
  // truncated. The default window of -32001 to 32001 encloses every score, so no bound word
  // appears.
  std::string report(const std::vector<RootMove>& moves, std::uint64_t multi_pv, std::uint64_t pv_index,
                     std::int32_t depth, std::int32_t alpha = -32001, std::int32_t beta = 32001) {
    ReportFacts facts;
    facts.root_moves = &moves;
    facts.pv_index = pv_index;
    facts.sel_depth = 9;
    facts.multi_pv = multi_pv;
    facts.nodes = 12'000;
    facts.elapsed = 7;
    return format_report_lines(*board, facts, depth, alpha, beta);
  }

  BoardPtr board;
};

// In the report (7,7) reads Xh7, (7,8) Oh8, (8,8) Xi8 and (6,6) Xg6: the colour, then a letter
// from x, then y.
const MoveCode X77 = make_move_code(7, 7, COLOUR_X);
const MoveCode O78 = make_move_code(7, 8, COLOUR_O);
const MoveCode X88 = make_move_code(8, 8, COLOUR_X);
const MoveCode X66 = make_move_code(6, 6, COLOUR_X);

TEST_F(SearchReport, LayoutOfOneAndSeveralLines) {
  // Scores 40, -12 and 4 read as 10, -3 and 1, and the previous scores 8, 20 and 0 read as 2, 5
  // and 0.
  const std::vector<RootMove> moves = {line(40, 8, {X77, O78}), line(-12, 20, {X88}), line(4, 0, {X66})};
  // One line: no multipv field; speed is nodes / elapsed, truncated.
  EXPECT_EQ(report(moves, 1, 0, 5), "depth 5-9 ev 10 n 12k n/ms 1714 tm 7 pv Xh7 Oh8");
  // Three lines; line 1 is being searched, so line 2 shows the previous
  // iteration's depth and score.
  EXPECT_EQ(report(moves, 3, 1, 4),
            "depth 4-9 multipv 1 ev 10 n 12k n/ms 1714 tm 7 pv Xh7 Oh8\n"
            "MESSAGE depth 4-9 multipv 2 ev -3 n 12k n/ms 1714 tm 7 pv Xi8\n"
            "MESSAGE depth 3-9 multipv 3 ev 0 n 12k n/ms 1714 tm 7 pv Xg6");
  // More lines asked for than there are root moves.
  const std::vector<RootMove> two(moves.begin(), moves.begin() + 2);
  // With three lines asked for and two root moves, only one line is headed "MESSAGE ". find then
  // equals rfind.
  const std::string text = report(two, 3, 1, 6);
  EXPECT_NE(text.find("multipv 2"), std::string::npos);
  EXPECT_EQ(text.find("multipv 3"), std::string::npos);
  EXPECT_EQ(text.find("\nMESSAGE "), text.rfind("\nMESSAGE "));
}

// At depth 1 there is no iteration before, so lines not yet searched are dropped. At depth 4 they
// show depth 3 and their previous scores: 20 gives ev 5 and 0 gives ev 0.
TEST_F(SearchReport, DepthOneLeavesOutLinesNotYetSearched) {
  const std::vector<RootMove> moves = {line(40, 8, {X77}), line(-12, 20, {X88}), line(4, 0, {X66})};
  EXPECT_EQ(report(moves, 3, 0, 1), "depth 1-9 multipv 1 ev 10 n 12k n/ms 1714 tm 7 pv Xh7");
  const std::string deeper = report(moves, 3, 0, 4);
  EXPECT_NE(deeper.find("depth 3-9 multipv 2 ev 5 "), std::string::npos) << deeper;
  EXPECT_NE(deeper.find("depth 3-9 multipv 3 ev 0 "), std::string::npos) << deeper;
}

// A score at or above beta gives lowerbound, and one at or below alpha gives upperbound: 100
// against beta 100, -50 against alpha -50. A score strictly inside the window gives no word.
TEST_F(SearchReport, BoundWordsOnTheSearchedLineOnly) {
  const struct {
    std::int32_t score, alpha, beta;
    const char* word;
  } cases[] = {
      {100, -50, 100, " lowerbound"}, {120, -50, 100, " lowerbound"}, {-50, -50, 100, " upperbound"},
      {-80, -50, 100, " upperbound"}, {0, -50, 100, ""},              {0, -32001, 32001, ""},
  };
  for (const auto& c : cases) {
    // Line 0 is the searched one; line 1 has the same score and no word.
    const std::vector<RootMove> moves = {line(c.score, 0, {X77}), line(c.score, c.score, {X88})};
    const std::string text = report(moves, 2, 0, 5, c.alpha, c.beta);
    const std::string first = text.substr(0, text.find('\n'));
    const std::string second = text.substr(text.find('\n') + 1);
    // The word must follow the ev value directly and come before " n ".
    EXPECT_EQ(first.find(" ev " + score_text(c.score) + c.word + " n "), first.find(" ev ")) << text;
    EXPECT_EQ(first.find("bound") == std::string::npos, std::string(c.word).empty()) << text;
    EXPECT_EQ(second.find("bound"), std::string::npos) << text;
  }
}

// What each line of a report shows, and in which order, from the root-move
// records: scored lines of the last iteration at its depth, the others with
// the iteration before's depth and score, or not at all.
TEST(ReportLines, WhatEachLineShowsAndTheOrder) {
  // Record.current fills score_current. Shown holds what report_lines gives back, so the whole
  // result can be compared at once.
  constexpr std::int32_t NONE = ROOT_SCORE_NONE;
  struct Record {
    std::int32_t score, previous;
    bool current;
  };
  struct Shown {
    std::size_t index;
    std::int32_t depth, value;
    bool current;
    bool operator==(const Shown&) const = default;
  };
  // In these cases a scored line up to pv_index with score_current set shows the current depth and
  // score. Any other line shows depth - 1 and its previous score, and it is dropped when that is
  // also unscored. In "an unscored line never ranks above a deeper one", index 1 (depth 7) comes
  // first, then 0 and 2 at depth 6 in index order, even though 60 is larger than 50.
  const struct {
    const char* name;
    std::vector<Record> records;
    std::uint64_t pv_index, multi_pv;
    std::int32_t depth;
    std::vector<Shown> expected;
  } cases[] = {
      {"a finished iteration", {{40, 8, true}, {30, 20, true}, {-10, 0, true}}, 3, 3, 5,
       {{0, 5, 40, true}, {1, 5, 30, true}, {2, 5, -10, true}}},
      {"lines after the searched one show the iteration before", {{40, 8, true}, {30, 20, true}, {-10, 0, true}}, 0, 3, 5,
       {{0, 5, 40, true}, {1, 4, 20, false}, {2, 4, 0, false}}},
      {"stopped in line 1: the unscored line after it", {{40, 8, true}, {30, 20, true}, {NONE, 12, true}, {NONE, 6, true}},
       2, 4, 5, {{0, 5, 40, true}, {1, 5, 30, true}, {2, 4, 12, false}, {3, 4, 6, false}}},
      {"never scored: left out", {{40, 8, true}, {NONE, NONE, true}, {NONE, 3, true}}, 1, 3, 5,
       {{0, 5, 40, true}, {2, 4, 3, false}}},
      {"a score the stopped iteration never reached", {{40, 8, true}, {25, 25, false}}, 1, 2, 5,
       {{0, 5, 40, true}, {1, 4, 25, false}}},
      {"an unscored line never ranks above a deeper one", {{NONE, 50, true}, {30, 20, true}, {NONE, 60, true}}, 2, 3, 7,
       {{1, 7, 30, true}, {0, 6, 50, false}, {2, 6, 60, false}}},
      {"depth 1 shows only scored lines", {{40, NONE, true}, {NONE, NONE, true}, {12, NONE, true}}, 1, 3, 1,
       {{0, 1, 40, true}}},
      {"depth 1 with nothing scored", {{NONE, NONE, true}}, 0, 1, 1, {}},
      {"no more lines than asked for", {{40, 8, true}, {30, 20, true}, {-10, 0, true}}, 3, 2, 5,
       {{0, 5, 40, true}, {1, 5, 30, true}}},
      {"no more lines than root moves", {{40, 8, true}}, 0, 4, 5, {{0, 5, 40, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RootMove> moves;
    for (const Record& r : c.records) {
      RootMove& m = moves.emplace_back();
      m.score = r.score;
      m.previous_score = r.previous;
      m.score_current = r.current;
      // moves.size() is already one past this record, so each record gets its own one-move pv.
      m.pv = {make_move_code(static_cast<std::uint32_t>(moves.size()), 0, COLOUR_X)};
    }
    std::vector<Shown> shown;
    for (const ReportLine& l : report_lines(moves, c.pv_index, c.multi_pv, c.depth))
      shown.push_back({l.root_index, l.depth, l.value, l.current});
    EXPECT_EQ(shown, c.expected);
    // Never a line without a score, and never one below another's depth
    // ranked above it.
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_NE(shown[i].value, NONE);
      if (i > 0) {
        EXPECT_GE(shown[i - 1].depth, shown[i].depth);
      }
    }
  }
}

// The final report after a search stopped during line 1 of five: the lines
// that the stopped iteration left unscored show the iteration before, not
// a proven loss as an upper bound.
TEST_F(SearchReport, StoppedMultiPvShowsNoUnscoredLine) {
  // -32001 marks a line that the stopped iteration left unscored. The third record shows its
  // previous 12 as ev 3 at depth 4. The fourth has no previous score and is dropped, so five lines
  // asked for give three.
  std::vector<RootMove> moves = {line(40, 8, {X77, O78}), line(30, 20, {X88}), line(-32001, 12, {X66}),
                                 line(-32001, -32001, {O78})};
  EXPECT_EQ(report(moves, 5, 2, 5),
            "depth 5-9 multipv 1 ev 10 n 12k n/ms 1714 tm 7 pv Xh7 Oh8\n"
            "MESSAGE depth 5-9 multipv 2 ev 7 n 12k n/ms 1714 tm 7 pv Xi8\n"
            "MESSAGE depth 4-9 multipv 3 ev 3 n 12k n/ms 1714 tm 7 pv Xg6");
}

// A lone MOVE_NONE reads "(none)" and a pass reads "(0000)". An empty root list, or multi_pv 0,
// gives an empty report.
TEST_F(SearchReport, EmptyAndPassMovesAndEmptyLists) {
  EXPECT_EQ(report({line(0, 0, {MOVE_NONE})}, 1, 0, 3), "depth 3-9 ev 0 n 12k n/ms 1714 tm 7 pv (none)");
  EXPECT_EQ(report({line(0, 0, {X77, MOVE_PASS, X88})}, 1, 0, 3),
            "depth 3-9 ev 0 n 12k n/ms 1714 tm 7 pv Xh7 (0000) Xi8");
  EXPECT_EQ(report({}, 1, 0, 3), "");
  EXPECT_EQ(report({line(0, 0, {X77})}, 0, 0, 3), "");
}

// With gui_mode set, the move at (0,7) reads h15 and carries no colour letter.
TEST_F(SearchReport, GuiModeWritesTheBoardsMoveText) {
  board->gui_mode = 1;
  EXPECT_EQ(report({line(0, 0, {make_move_code(0, 7, COLOUR_X)})}, 1, 0, 2),
            "depth 2-9 ev 0 n 12k n/ms 1714 tm 7 pv h15");
}

}  // namespace
}  // namespace varnix
