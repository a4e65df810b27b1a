#include "engine/frontend/start_up.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/frontend/exit_handlers.h"
#include "engine/search/hash_table.h"
#include "platform/clock.h"

namespace varnix {
namespace {

// Waits until the input holds `count` lines. With no input taken yet there is
// nothing to wait for; the bound only keeps a reader that never reads from
// hanging the test (the checks after it then fail).
void wait_for_queued(const InputReader& input, std::size_t count) {
  if (!input.queue) return;
  std::unique_lock lock(input.queue->mutex);
  input.queue->line_added.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return input.queue->lines.size() >= count; });
}

// Sleeps until the clock has moved past `time`, so that a stamp taken after
// this is strictly later than every stamp taken up to `time`.
void wait_past(std::int64_t time) {
  while (platform::monotonic_millis() <= time) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Where a line's clock starts.
enum class Stamp { PROCESS_START, DURING_START_UP };

struct ExpectedLine {
  const char* line;
  Stamp stamp;
};

// A manager (or the wrapper) writes its lines while the engine builds its
// tables. Standard input is read from the first moment, each line stamped as
// it is read; the command-line lines carry the process's start. Start-up here
// lasts until every line is queued and the clock has moved on, so a line read
// only after start-up would carry a stamp from after its end.
TEST(StartUp, LinesThatComeDuringStartUpCountFromWhenTheyCame) {
  struct Case {
    const char* name;
    const char* commands;  // the COMMANDS text
    const char* input;     // written to standard input before start-up begins
    std::vector<ExpectedLine> lines;
  };
  const Case cases[] = {
      {"move request on standard input", "", "INFO TIMEOUT_TURN 1000\nINFO RULE 4\nTURN 7,7\n",
       {{"INFO TIMEOUT_TURN 1000", Stamp::DURING_START_UP},
        {"INFO RULE 4", Stamp::DURING_START_UP},
        {"TURN 7,7", Stamp::DURING_START_UP}}},
      {"handshake and move packed on the command line", "WRAPPER\nWSTART 15\nINFO TIMEOUT_TURN 300\nBEGIN", "",
       {{"WRAPPER", Stamp::PROCESS_START},
        {"WSTART 15", Stamp::PROCESS_START},
        {"INFO TIMEOUT_TURN 300", Stamp::PROCESS_START},
        {"BEGIN", Stamp::PROCESS_START}}},
      {"handshake on the command line, the move on standard input", "wrapper\nWSTART 15\ninfo rule 4",
       "info timeout_turn 1000\n\nturn 7,7\nEND\nABOUT\n",
       {{"WRAPPER", Stamp::PROCESS_START},
        {"WSTART 15", Stamp::PROCESS_START},
        {"INFO RULE 4", Stamp::PROCESS_START},
        {"INFO TIMEOUT_TURN 1000", Stamp::DURING_START_UP},
        {"TURN 7,7", Stamp::DURING_START_UP},
        {"END", Stamp::DURING_START_UP}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string input_text = c.input;
    ASSERT_EQ(::write(fds[1], input_text.data(), input_text.size()), static_cast<ssize_t>(input_text.size()));
    CommandLineOptions options;
    options.commands_text = c.commands;
    // Long enough before now that no stamp read now can equal it.
    const std::int64_t process_start = platform::monotonic_millis() - 60000;
    const std::int64_t before_start_up = platform::monotonic_millis();
    std::int64_t end_of_start_up = 0;
    InputReader input;
    start_up(input, options, process_start, [&] {
      wait_for_queued(input, c.lines.size());
      wait_past(platform::monotonic_millis());
      end_of_start_up = platform::monotonic_millis();
    }, fds[0]);
    ASSERT_TRUE(input.queue);
    ::close(fds[1]);

    for (const ExpectedLine& expected : c.lines) {
      const std::optional<ArrivedLine> taken = pop_arrived_line(*input.queue);
      ASSERT_TRUE(taken) << expected.line;
      EXPECT_EQ(taken->line, expected.line);
      if (expected.stamp == Stamp::PROCESS_START) {
        EXPECT_EQ(taken->arrival, process_start) << expected.line;
      } else {
        EXPECT_GE(taken->arrival, before_start_up) << expected.line;
        EXPECT_LT(taken->arrival, end_of_start_up) << expected.line;
      }
    }
    // Nothing else: the reader stops after END, or at the end of input.
    EXPECT_FALSE(pop_arrived_line(*input.queue));
    ::close(fds[0]);
  }
}

// BENCH speaks no protocol: its standard input is left for whoever else reads it.
TEST(StartUp, BenchLeavesStandardInputUnread) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ABOUT\n", 6), 6);
  CommandLineOptions options;
  options.bench = true;
  options.commands_text = "ABOUT";
  InputReader input;
  bool built = false;
  start_up(input, options, platform::monotonic_millis(), [&] { built = true; }, fds[0]);
  EXPECT_TRUE(built);
  EXPECT_FALSE(input.queue);  // no queue: no reader was started
  int unread = 0;
  ASSERT_EQ(::ioctl(fds[0], FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 6);
  ::close(fds[1]);
  ::close(fds[0]);
}

platform::MappedMemory refuse_memory(std::size_t) { return {}; }

// The reader runs from the first moment, waiting on standard input, when the
// system refuses the start-up hash table: the engine still ends at once with
// the refusal's exit code.
TEST(StartUpDeathTest, ARefusedTableEndsTheEngineWhileTheReaderWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0 || ::write(fds[1], "ABOUT\n", 6) != 6) std::exit(100);
        main_static_init();
        InputReader input;
        start_up(input, CommandLineOptions{}, platform::monotonic_millis(), [&] {
          // The reader has taken the line and waits for the next one.
          wait_for_queued(input, 1);
          if (!input.queue) std::exit(101);
          {
            std::lock_guard lock(input.queue->mutex);
            if (input.queue->lines.size() != 1) std::exit(101);
          }
          HashTable table(refuse_memory);
          table.resize(2048, ResizeFailure::END_PROCESS);
        }, fds[0]);
        std::exit(102);
      },
      ::testing::ExitedWithCode(HASH_ALLOCATION_EXIT_CODE), "");
}

}  // namespace
}  // namespace varnix
