#include "engine/frontend/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "engine/frontend/commands.h"
#include "engine/search/hash_table.h"
#include "stop_waiting_worker.h"
#include "engine/search/search_threads.h"
#include "engine/search/time_budget.h"
#include "platform/clock.h"

namespace varnix {
namespace {

// Runs the command loop over the given lines (as a COMMANDS text, with an
// input that has already ended) and returns what it wrote.
std::string run_loop(GameSession& session, const std::string& lines, bool searching) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  game_session_init(session, lines, fds[0]);
  session.search_running.store(searching ? 1 : 0);
  ::testing::internal::CaptureStdout();
  run_command_loop(session);
  std::string output = ::testing::internal::GetCapturedStdout();
  // The descriptor is closed only once the reader has seen the end of input,
  // so a later pipe can never hand its number to this reader.
  for (;;) {
    std::lock_guard lock(session.input_queue->mutex);
    if (session.input_queue->closed) break;
  }
  ::close(fds[0]);
  return output;
}

TEST(CommandLoop, RunningSearchRefusesAllButFourCommands) {
  GameSession session;
  std::string output = run_loop(session, "yxhashclear\nYXRESULT\nturn 7,8\nnothing\nEND", true);
  EXPECT_EQ(output,
            "MESSAGE : BAD COMMAND YXHASHCLEAR IN SEARCH MODE\n"
            "MESSAGE RESULT NONE\n"
            "MESSAGE : BAD COMMAND TURN 7,8 IN SEARCH MODE\n"
            "MESSAGE : BAD COMMAND NOTHING IN SEARCH MODE\n");
  EXPECT_EQ(session.board->gui_mode, 0);  // the refused YX command changed nothing
  game_session_destroy(session);
}

TEST(CommandLoop, YxStopSetsTheStopFlag) {
  GameSession session;
  stop_flag.store(false);
  // No END: the end of input finishes the loop without touching the flag.
  EXPECT_EQ(run_loop(session, "YXSTOP", true), "");
  EXPECT_TRUE(stop_flag.load());
  game_session_destroy(session);
  stop_flag.store(false);
}

// END stops a search; the end of input stops only one that no clock ends
// (nothing could stop it any more), and leaves a timed one to finish.
TEST(CommandLoop, EndStopsTheSearchButEndOfInputOnlyOneWithoutAClock) {
  struct Case {
    const char* lines;
    std::int32_t depth, timed;
    bool stopped;
  };
  const Case cases[] = {
      {"END", 0, 1, true},       {"end now", 0, 1, true}, {"END", 28, 0, true},
      {"WRAPPER", 0, 1, false},  {"", 0, 1, false},       {"", 0, 0, false},
      {"WRAPPER", 28, 0, true},  {"", 28, 0, true},
  };
  const SearchLimits saved = search_limits;
  for (const Case& c : cases) {
    GameSession session;
    search_limits = SearchLimits{};
    search_limits.depth = c.depth;
    search_limits.timed = c.timed;
    stop_flag.store(false);
    run_loop(session, c.lines, false);
    EXPECT_EQ(stop_flag.load(), c.stopped) << c.lines << " depth " << c.depth;
    game_session_destroy(session);
  }
  search_limits = saved;
  stop_flag.store(false);
}

// No YXSTOP can come after the end of input: a search without a clock is
// stopped there, still writes its move, and the engine ends as at END.
TEST(CommandLoop, EndOfInputStopsADepthOnlySearchWhichStillAnswers) {
  resize_hash_table(1 << 20);
  testing::StopWaitingWorker& worker = testing::install_stop_waiting_worker();
  worker.on_finish = [](testing::StopWaitingWorker& w) {
    if (w.stopped_by_flag.load()) send_move(7, 7);
  };
  const SearchLimits saved = search_limits;
  search_limits = SearchLimits{};
  search_limits.depth = 28;
  testing::start_stop_waiting_search(worker);
  GameSession session;
  session.wrapper_mode = 1;
  EXPECT_EQ(run_loop(session, "", false), "7,7\nMESSAGE END\n");
  EXPECT_TRUE(worker.stopped_by_flag.load());
  game_session_destroy(session);
  clear_search_pool();
  search_limits = saved;
  stop_flag.store(false);
}

TEST(CommandLoop, EndDuringASearchStopsItAndAnswersAfterTheMove) {
  resize_hash_table(1 << 20);
  testing::StopWaitingWorker& worker = testing::install_stop_waiting_worker();
  worker.on_finish = [](testing::StopWaitingWorker& w) {
    if (w.stopped_by_flag.load()) send_move(7, 7);
  };
  testing::start_stop_waiting_search(worker);
  GameSession session;
  // Wrapper mode from before the search: every command but the four that a
  // search lets through waits for the worker.
  session.wrapper_mode = 1;
  EXPECT_EQ(run_loop(session, "END", false), "7,7\nMESSAGE END\n");
  EXPECT_TRUE(worker.stopped_by_flag.load());
  game_session_destroy(session);
  clear_search_pool();
  stop_flag.store(false);
}

// After its move line a search may still be finishing; the next command
// waits for the worker to go idle, so the search's last words come first.
TEST(CommandLoop, CommandsAfterTheAnswerWaitForTheWorker) {
  resize_hash_table(1 << 20);
  testing::StopWaitingWorker& worker = testing::install_stop_waiting_worker();
  worker.on_finish = [](testing::StopWaitingWorker&) { send_message("FINISHED"); };
  testing::start_stop_waiting_search(worker);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  GameSession session;
  game_session_init(session, "YXSHOWINFO", fds[0]);
  ::testing::internal::CaptureStdout();
  // The stop comes from elsewhere, some time after the loop has begun.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop_flag.exchange(true);
  });
  run_command_loop(session);
  stopper.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "MESSAGE FINISHED\nMESSAGE INFO MAX_THREAD_NUM 1\nMESSAGE INFO MAX_HASH_SIZE 26\n");
  for (;;) {
    std::lock_guard lock(session.input_queue->mutex);
    if (session.input_queue->closed) break;
  }
  ::close(fds[0]);
  game_session_destroy(session);
  clear_search_pool();
  stop_flag.store(false);
}

TEST(CommandLoop, YxCommandsSwitchTheBoardToGuiNotation) {
  struct Case {
    const char* line;
    int gui_mode;
  };
  const Case cases[] = {{"YXRESULT", 0}, {"YXSTOP", 1}, {"YXHASHCLEAR", 1}, {"YXSHOWINFO", 1}, {"ABOUT", 0}};
  for (const Case& c : cases) {
    GameSession session;
    run_loop(session, std::string(c.line) + "\nEND", false);
    EXPECT_EQ(session.board->gui_mode, c.gui_mode) << c.line;
    game_session_destroy(session);
  }
  stop_flag.store(false);
}

// A command that waited in the queue behind a slow one still counts its time
// from when it came in, not from when the loop got to it.
TEST(CommandLoop, CommandArrivalIsWhenTheLineWasQueued) {
  GameSession session;
  session.input_queue = std::make_shared<LineQueue>();
  const std::int64_t before_push = platform::monotonic_millis();
  push_line(*session.input_queue, "TURN 7,7");
  const std::int64_t after_push = platform::monotonic_millis();
  // The line waits until the clock has moved on past its arrival.
  while (platform::monotonic_millis() <= after_push) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::int64_t before_pop = platform::monotonic_millis();
  ASSERT_EQ(next_command_line(session), std::optional<std::string>("TURN 7,7"));
  EXPECT_GE(session.command_arrival, before_push);
  EXPECT_LE(session.command_arrival, after_push);
  EXPECT_LT(session.command_arrival, before_pop);
}

TEST(ReplyWriters, LinesOfTwoThreadsNeverMix) {
  const std::string long_text(5000, 'A');
  ::testing::internal::CaptureStdout();
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) send_prefixed("MESSAGE ", long_text);
  });
  for (int i = 0; i < 200; ++i) send_move(7, i);
  other.join();
  std::istringstream output(::testing::internal::GetCapturedStdout());
  int moves = 0;
  int messages = 0;
  for (std::string line; std::getline(output, line);) {
    if (line == "MESSAGE " + long_text) ++messages;
    else if (line == "7," + std::to_string(moves)) ++moves;
    else FAIL() << "mixed line: " << line.substr(0, 80);
  }
  EXPECT_EQ(moves, 200);
  EXPECT_EQ(messages, 200);
}

TEST(ReplyWriters, Formats) {
  ::testing::internal::CaptureStdout();
  send_message_coordinate("REALTIME BEST ", 3, 14);
  send_message_arrow(":-O ", "+12", "-M5");
  send_hash_size(68719476736ull);
  send_coordinate_error("ERROR my move [", -1, 20);
  send_takeback_error(4, 5, 2048);
  send_plain("OK");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "MESSAGE REALTIME BEST 3,14\n"
            "MESSAGE :-O +12 -> -M5\n"
            "MESSAGE INFO HASH_SIZE 68719476736\n"
            "ERROR my move [-1,20]\n"
            "ERROR takeback move [4,5] = 2048\n"
            "OK\n");
}

}  // namespace
}  // namespace varnix
