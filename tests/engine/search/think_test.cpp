#include "engine/search/think.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine/board/board_ptr.h"
#include "engine/board/move_text.h"
#include "engine/board/placement.h"
#include "engine/frontend/database.h"
#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/report.h"
#include "engine/search/root_moves.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "platform/clock.h"
#include "support/engine_process.h"
#include "support/search_tables_fixture.h"

namespace varnix {
namespace {

TEST(ThinkFormulas, MovesToGoAndPlaceholderScore) {
  EXPECT_EQ(moves_to_go_for(400, 10), 195);
  EXPECT_EQ(moves_to_go_for(400, 397), 1);  // 3 empty cells
  EXPECT_EQ(moves_to_go_for(400, 396), 2);
  EXPECT_EQ(moves_to_go_for(400, 400), 1);
  EXPECT_EQ(moves_to_go_for(225, 0), 112);

  EXPECT_EQ(placeholder_score(1), 32000);   // a five of the side to move stands
  EXPECT_EQ(placeholder_score(4), 31997);
  EXPECT_EQ(placeholder_score(-3), -31998);
  EXPECT_EQ(placeholder_score(0), 0);
}

struct Mood {
  std::uint8_t decisive_seen = 0;
  std::int32_t best_seen_score = -SCORE_INFINITE;
  std::int32_t last_reported_score = -SCORE_INFINITE;

  // The message line as the writer shows it, without scores' text: face,
  // earlier score, score; empty for none.
  std::string step(std::int32_t s) {
    const std::optional<MoodMessage> m = mood_step({decisive_seen, best_seen_score, last_reported_score}, s);
    if (!m) return "";
    return std::string(m->face) + std::to_string(m->before) + " -> " + std::to_string(m->after);
  }
};

// Each case runs a game's searches from a fresh mood state and names the
// message of every search and the state after the last one.
TEST(MoodStep, MessagesOverAGame) {
  struct Case {
    std::vector<std::int32_t> scores;
    std::vector<std::string> messages;
    int decisive_seen, best_seen_score, last_reported_score;
  };
  const std::vector<Case> cases = {
      // A proven win that falls to an ordinary score, then falls further.
      {{31601, 100, -500}, {"", ":-{ 31601 -> 100", ""}, 0, -500, -500},
      // A proven win that turns into a proven loss.
      {{31990, -31990}, {"", ":-O 31990 -> -31990"}, 0, -SCORE_INFINITE, -31990},
      // A win that stays a win: no message, the win stays remembered.
      {{31990, 31600, 31700}, {"", "", ""}, 1, 31990, 31700},
      // 31600 alone is not yet a proven win for the mood.
      {{31600, 100}, {"", ""}, 0, 31600, 100},
      // Good to bad: the first rule of the ordinary branch comes first.
      {{150, -60}, {"", ":-[ 150 -> -60"}, 0, -SCORE_INFINITE, -60},
      {{101, -51}, {"", ":-[ 101 -> -51"}, 0, -SCORE_INFINITE, -51},
      {{100, -51}, {"", ""}, 0, 100, -51},
      // A fall from a high score seen earlier.
      {{200, 90, -120}, {"", "", ":-/ 200 -> -120"}, 0, -SCORE_INFINITE, -120},
      {{150, 90, -200}, {"", "", ""}, 0, 150, -200},  // 150 is not above 150
      {{300, 60, -1}, {"", "", ":-/ 300 -> -1"}, 0, -SCORE_INFINITE, -1},
      {{300, 60, 0}, {"", "", ""}, 0, 300, 0},  // a fall to 0 is not a fall below 0
  };
  for (const Case& c : cases) {
    Mood mood;
    std::vector<std::string> messages;
    for (std::int32_t s : c.scores) messages.push_back(mood.step(s));
    EXPECT_EQ(messages, c.messages) << c.scores.back();
    EXPECT_EQ(mood.decisive_seen, c.decisive_seen) << c.scores.back();
    EXPECT_EQ(mood.best_seen_score, c.best_seen_score) << c.scores.back();
    EXPECT_EQ(mood.last_reported_score, c.last_reported_score) << c.scores.back();
  }
}

// ---------------------------------------------------------------------------
// Whole searches with the session as the sink. The log goes to a folder of
// the test's own, so that its lines can be read back in order.

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class ThinkSearch : public testing::SearchTablesTest {
 protected:
  void SetUp() override {
    SearchTablesTest::SetUp();
    old_directory_ = std::filesystem::current_path();
    char pattern[] = "/tmp/varnix_think_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
    log_init();
    session.board = make_board(20, 20);
  }

  void TearDown() override {
    wait_for_search_finished();
    std::filesystem::current_path(old_directory_);
    std::filesystem::remove_all(directory_);
    stop_flag.store(false);
  }

  // Stones alternately X, O, X, ... from the two lists.
  void place(const std::vector<std::pair<int, int>>& xs, const std::vector<std::pair<int, int>>& os) {
    for (std::size_t i = 0; i < xs.size() || i < os.size(); ++i) {
      if (i < xs.size()) make_move(*session.board, make_move_code(xs[i].first, xs[i].second, COLOUR_X));
      if (i < os.size()) make_move(*session.board, make_move_code(os[i].first, os[i].second, COLOUR_O));
    }
  }

  // Runs one search of the game board to its end; returns what it wrote.
  std::vector<std::string> think_once(const SearchLimits& limits, bool report, bool stop_at_once = false) {
    ::testing::internal::CaptureStdout();
    start_search(*session.board, limits, &session, report);
    if (stop_at_once) stop_flag.exchange(true);
    wait_for_search_finished();
    return split_lines(::testing::internal::GetCapturedStdout());
  }

  // The log entries so far, without their time stamps and levels.
  std::vector<std::string> log_entries() const {
    std::ifstream in(log_file_path_now());
    std::vector<std::string> entries;
    for (std::string line; std::getline(in, line);) {
      const std::size_t start = line.find("]: ");
      entries.push_back(start == std::string::npos ? line : line.substr(start + 3));
    }
    return entries;
  }

  static SearchLimits depth_limit(int depth) {
    SearchLimits limits;
    limits.depth = depth;
    limits.cells = 400;
    return limits;
  }

  void expect_output_in_order(bool stop_at_once);

  GameSession session;

 private:
  std::filesystem::path old_directory_;
  std::string directory_;
};

TEST_F(ThinkSearch, AFiveOnTheBoardGivesThePlaceholderAndNoReply) {
  // X has five in a row and is to move.
  place({{3, 7}, {4, 7}, {5, 7}, {6, 7}, {7, 7}}, {{3, 9}, {4, 9}, {5, 9}, {6, 9}, {12, 12}});
  LeadSearchThread& lead = lead_search_thread();
  lead.board->last_best_move = 123;
  const std::uint64_t stones = session.board->stone_count;
  EXPECT_TRUE(think_once(depth_limit(4), true).empty());
  ASSERT_EQ(lead.root_moves.size(), 1u);
  EXPECT_EQ(lead.root_moves[0].pv, std::vector<MoveCode>{0});
  EXPECT_EQ(lead.root_moves[0].score, 32000);
  EXPECT_EQ(lead.previous_search_score, 32000);
  EXPECT_EQ(lead.board->last_best_move, 0u);
  EXPECT_EQ(session.board->stone_count, stones);
  EXPECT_EQ(session.search_running.load(), 0);
  for (const std::string& entry : log_entries()) EXPECT_FALSE(starts_with(entry, "bestmove")) << entry;
}

TEST_F(ThinkSearch, WithoutReportTheMoveIsPlayedAndLoggedOnly) {
  place({{9, 9}, {10, 10}}, {{9, 10}, {11, 9}});
  LeadSearchThread& lead = lead_search_thread();
  EXPECT_TRUE(think_once(depth_limit(3), false).empty());
  const MoveCode move = lead.root_moves.front().pv.front();
  ASSERT_NE(move, 0u);
  EXPECT_EQ(lead.board->last_best_move, move);
  EXPECT_EQ(session.board->cell_contents[move_cell(move)], COLOUR_X);
  EXPECT_EQ(session.board->stone_count, 5u);
  EXPECT_EQ(session.search_running.load(), 0);
  const std::vector<std::string> entries = log_entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "bestmove : " + move_to_text(*lead.board, move));
}

// Every search starts from cleared histories: entries that no search of
// this one could touch (the off-board cell 31,31 with the X bit) are zero
// afterwards.
TEST_F(ThinkSearch, HistoriesAreClearedForEverySearch) {
  place({{9, 9}, {10, 10}}, {{9, 10}, {11, 9}});
  LeadSearchThread& lead = lead_search_thread();
  constexpr std::size_t UNTOUCHED = HISTORY_MOVE_SLOTS - 1;
  lead.main_history[UNTOUCHED] = 77;
  lead.counter_moves[UNTOUCHED] = 5;
  lead.continuation_history[UNTOUCHED][UNTOUCHED] = 99;
  lead.continuation_history[0][UNTOUCHED] = 98;
  lead.previous_time_reduction = 4.0;
  think_once(depth_limit(2), false);
  EXPECT_EQ(lead.main_history[UNTOUCHED], 0);
  EXPECT_EQ(lead.counter_moves[UNTOUCHED], 0u);
  EXPECT_EQ(lead.continuation_history[UNTOUCHED][UNTOUCHED], 0);
  EXPECT_EQ(lead.continuation_history[0][UNTOUCHED], 0);
  // A depth-limited search leaves the time reduction where think set it.
  EXPECT_EQ(lead.previous_time_reduction, 1.0);
}

// The outputs of one search, in their order: mood message, "bestmove" log
// line, report, move. A game that saw a proven win now scores a search of an
// ordinary position, so the mood message is due once the search has gone
// past depth 2.
void ThinkSearch::expect_output_in_order(bool stop_at_once) {
  place({{9, 9}, {10, 10}}, {{9, 10}, {11, 9}});
  LeadSearchThread& lead = lead_search_thread();
  lead.decisive_seen = 1;
  lead.best_seen_score = 31990;
  lead.last_reported_score = 31990;
  SearchLimits limits = depth_limit(4);
  if (stop_at_once) {
    // Pure time mode with a minute to think: only the stop request ends it.
    limits.depth = 0;
    limits.turn_time = 60000;
    limits.time_left = 600000;
    limits.start_time = platform::monotonic_millis();
  }
  const std::vector<std::string> lines = think_once(limits, true, stop_at_once);
  const MoveCode move = lead.root_moves.front().pv.front();
  ASSERT_NE(move, 0u);
  const std::string move_line = std::to_string(move_x(move)) + "," + std::to_string(move_y(move));
  const std::string mood = "MESSAGE :-{ +M9 -> " + score_text(lead.previous_search_score);
  const bool mood_due = lead.root_depth > 2;

  // Standard output: the mood message, the report line, the move.
  std::vector<std::string> expected_lines;
  if (mood_due) expected_lines.push_back(mood);
  ASSERT_EQ(lines.size(), expected_lines.size() + 2);
  expected_lines.push_back(lines[lines.size() - 2]);
  expected_lines.push_back(move_line);
  EXPECT_EQ(lines, expected_lines);
  EXPECT_TRUE(starts_with(lines[lines.size() - 2], "MESSAGE depth " + std::to_string(lead.completed_depth) + "-"))
      << lines[lines.size() - 2];

  // The log shows the bestmove line between the mood message and the report.
  std::vector<std::string> written;
  for (const std::string& entry : log_entries())
    if (starts_with(entry, "-> : ") || starts_with(entry, "bestmove : ")) written.push_back(entry);
  std::vector<std::string> expected;
  if (mood_due) expected.push_back("-> : " + mood);
  expected.push_back("bestmove : " + move_to_text(*lead.board, move));
  expected.push_back("-> : " + lines[lines.size() - 2]);
  expected.push_back("-> : " + move_line);
  EXPECT_EQ(written, expected);

  EXPECT_EQ(session.board->cell_contents[move_cell(move)], COLOUR_X);
  EXPECT_EQ(session.search_running.load(), 0);
  EXPECT_EQ(lead.decisive_seen, mood_due ? 0 : 1);
}

TEST_F(ThinkSearch, OutputComesInOrderAsWholeLines) {
  expect_output_in_order(false);
  EXPECT_EQ(lead_search_thread().root_depth, 5);
}

TEST_F(ThinkSearch, OutputComesInOrderAlsoAfterAStopRequest) { expect_output_in_order(true); }

// Searches whose root moves were restricted (a block list, or the list a
// balancing search is given) keep the records of the moves they searched,
// but none for the position itself: they score only the moves they were
// allowed. In both positions X is to move and the restricted root looks lost,
// which the position is not.
TEST_F(ThinkSearch, ARestrictedRootStoresItsMovesResultsButNoneOfItsOwn) {
  using Cells = std::vector<std::pair<int, int>>;
  // X wins at once with 6,2; any other move loses to O's open four on row 10.
  const Cells five_xs = {{2, 2}, {3, 2}, {4, 2}, {5, 2}, {12, 5}};
  const Cells five_os = {{1, 2}, {7, 10}, {8, 10}, {9, 10}, {10, 10}};
  // O's open three on row 10 must be met; X's four at 11,9 does not meet it,
  // as O's forced block at 11,10 makes the open four.
  const Cells counter_four_xs = {{11, 6}, {11, 7}, {11, 8}, {3, 16}};
  const Cells counter_four_os = {{8, 10}, {9, 10}, {10, 10}, {11, 5}};
  const MoveCode winning = make_move_code(6, 2, COLOUR_X);
  struct Case {
    const char* what;
    Cells xs, os;
    std::vector<std::uint32_t> excluded_cells;
    std::vector<MoveCode> search_moves;
    bool own_record;
  };
  const std::vector<Case> cases = {
      {"unrestricted", five_xs, five_os, {}, {}, true},
      {"the winning cell blocked", five_xs, five_os, {move_cell(winning)}, {}, false},
      {"the winning cell among other blocked cells", five_xs, five_os,
       {cell_index(0, 0), move_cell(winning), cell_index(19, 19)}, {}, false},
      {"a move list holding only the losing reply", counter_four_xs, counter_four_os, {}, {make_move_code(11, 9, COLOUR_X)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.board = make_board(20, 20);
    place(c.xs, c.os);
    session.use_database = 1;
    session.database = std::make_unique<PositionDatabase>();
    const std::vector<std::int32_t> root(session.board->history.data(),
                                         session.board->history.data() + session.board->stone_count);
    SearchLimits limits = depth_limit(3);
    limits.excluded_cells = c.excluded_cells;
    limits.search_moves = c.search_moves;
    think_once(limits, false);

    const RootMove& best = lead_search_thread().root_moves.front();
    const DatabaseVerdict own =
        database_lookup(*session.database, make_database_key(root.data(), root.data() + root.size(), 20, 20));
    std::vector<std::int32_t> after_move = root;
    after_move.push_back(static_cast<std::int32_t>(best.pv.front()));
    const DatabaseVerdict of_move = database_lookup(
        *session.database, make_database_key(after_move.data(), after_move.data() + after_move.size(), 20, 20));
    if (c.own_record) {
      EXPECT_EQ(best.pv.front() & (CELL_MASK | COLOUR_MASK), winning);
      EXPECT_EQ(own.result, RESULT_LOSS);  // for O, who moved last
      EXPECT_EQ(of_move.result, RESULT_WIN);
    } else {
      EXPECT_LE(best.score, -31600);  // the restricted root looks lost
      EXPECT_EQ(own, DatabaseVerdict{});
      EXPECT_EQ(of_move.result, RESULT_LOSS);  // true: O wins after it
    }
    EXPECT_NE(of_move.depth, 0);
  }
}

// ---------------------------------------------------------------------------
// The engine program over its protocol.

bool is_move_line(const std::string& line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == line.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (i != comma && (line[i] < '0' || line[i] > '9')) return false;
  return true;
}

// Lines up to and including the move.
std::vector<std::string> lines_until_move(testing::ChildProcess& engine) {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = engine.read_line()) {
    lines.push_back(*line);
    if (is_move_line(*line)) break;
  }
  return lines;
}

TEST(ThinkProtocol, DetailOutputEveryDepthThenReportAndMove) {
  testing::ChildProcess engine(VARNIX_ENGINE_PATH);
  for (const char* line : {"START 15", "YXBLOCKRESET", "INFO SHOW_DETAIL 1", "INFO MAX_DEPTH 3", "TURN 7,7"})
    engine.write_line(line);
  const std::vector<std::string> lines = lines_until_move(engine);
  ASSERT_GE(lines.size(), 3u);
  ASSERT_TRUE(is_move_line(lines.back())) << lines.back();
  EXPECT_EQ(lines.front(), "OK");

  // Per depth: the report, REALTIME REFRESH, REALTIME BEST, then a LOSE line
  // for each losing move; finally the report of the last depth and the move.
  std::size_t i = 1;
  std::string last_best;
  for (int depth = 1; depth <= 3; ++depth) {
    ASSERT_LT(i + 2, lines.size());
    EXPECT_TRUE(starts_with(lines[i++], "MESSAGE depth " + std::to_string(depth) + "-")) << lines[i - 1];
    EXPECT_EQ(lines[i++], "MESSAGE REALTIME REFRESH");
    EXPECT_TRUE(starts_with(lines[i], "MESSAGE REALTIME BEST ")) << lines[i];
    last_best = lines[i++].substr(std::string("MESSAGE REALTIME BEST ").size());
    while (i < lines.size() && starts_with(lines[i], "MESSAGE REALTIME LOSE ")) ++i;
  }
  ASSERT_EQ(i + 2, lines.size());
  EXPECT_TRUE(starts_with(lines[i], "MESSAGE depth 3-")) << lines[i];
  EXPECT_EQ(lines.back(), last_best);
  engine.write_line("END");
  EXPECT_EQ(engine.wait_exit(), 0);
}

// YXSTOP in the middle of a search with a minute to think: the report and the
// move follow, and the busy state has ended by the time the move is read, so
// a command sent right then is carried out.
TEST(ThinkProtocol, StopMidSearchThenTheNextCommandIsTaken) {
  testing::ChildProcess engine(VARNIX_ENGINE_PATH);
  for (const char* line : {"START 15", "INFO TIMEOUT_TURN 60000", "INFO TIME_LEFT 600000", "TURN 7,7", "YXSTOP"})
    engine.write_line(line);
  const std::vector<std::string> lines = lines_until_move(engine);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "OK");
  EXPECT_TRUE(starts_with(lines[1], "MESSAGE depth ")) << lines[1];
  ASSERT_TRUE(is_move_line(lines[2])) << lines[2];
  engine.write_line("YXSHOWFORBID");
  const std::optional<std::string> reply = engine.read_line();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(starts_with(*reply, "FORBID ")) << *reply;
  engine.write_line("END");
  EXPECT_EQ(engine.wait_exit(), 0);
}

}  // namespace
}  // namespace varnix
