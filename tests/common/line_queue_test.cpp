/*
 * Tests a reader that reads a pipe on its own thread and pushes lines into a shared LineQueue, and
 * it tests the queue's push and pop functions. run_reader writes the whole input into a pipe and
 * closes the write end. It then polls under the queue mutex until the queue is closed or the
 * reader's stop flag is set, and copies what was queued. The queue keeps three sequences in step:
 * lines, raw_lines and arrivals. The tests check that any kind of pop takes one entry from each of
 * them. Arrival times are stamped with line_arrival_now when a line is pushed, not when it is
 * popped.
 */
#include "common/line_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varnix {
namespace {

// Feeds bytes through a pipe to a reader thread and collects what it queues.
struct ReaderRun {
  // Lines in queue order, upper-cased or, with ReaderCase::KEEP, as read; raw_lines below holds
  // the text each one came in as, at the same index.
  std::vector<std::string> lines;
  // Filled from queue->raw_lines; EveryQueuedLineKeepsTheTextItCameIn checks the pairing with
  // lines entry by entry.
  std::vector<std::string> raw_lines;
  bool closed = false;  // the reader saw the end of input
  // Copied from reader.stop; the tests expect it set after a line that is exactly END in any
  // letter case, unless that line is the path after a YXSETDATABASE command.
  bool stopped = false;
};

// The reader is started before the write, so it reads while the bytes arrive; closing the write
// end afterwards lets it see the end of input if it has not stopped at END first.
ReaderRun run_reader(const std::string& input, ReaderCase letter_case = ReaderCase::UPPER) {
  int fds[2];
  // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void and this
  // one returns a ReaderRun.
  EXPECT_EQ(::pipe(fds), 0);
  auto queue = std::make_shared<LineQueue>();
  InputReader reader;
  // From here the reader thread shares the queue and reads fds[0].
  input_reader_init(reader, queue, fds[0], letter_case);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  ReaderRun run;
  // The reader either stops (after END) or closes the queue at end of input;
  // give it a moment, then take what it queued.
  for (int i = 0; i < 200; ++i) {
    {
      // The reader thread sets closed under this same mutex, so the flag is read under the lock.
      std::lock_guard lock(queue->mutex);
      if (queue->closed) break;
    }
    // stop is an atomic read with load(), so it needs no lock.
    if (reader.stop->load()) break;
    // 200 polls of 5 ms bound the wait at about one second even when neither condition comes true.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(queue->mutex);
  // The copy is made under the lock, so the reader cannot change the deques while they are read.
  run.lines.assign(queue->lines.begin(), queue->lines.end());
  run.raw_lines.assign(queue->raw_lines.begin(), queue->raw_lines.end());
  run.closed = queue->closed;
  run.stopped = reader.stop->load();
  ::close(fds[0]);
  return run;
}

// Trace: "about" becomes ABOUT, the empty line is dropped, the blanks-only line is kept, the
// carriage return stays at the end of TURN 7,8, and END stops the reader, so "start 15" is never
// queued.
TEST(InputReader, UpperCasesDropsEmptyLinesAndStopsAtEnd) {
  ReaderRun run = run_reader("about\n\n   \nturn 7,8\r\nend\nstart 15\n");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"ABOUT", "   ", "TURN 7,8\r", "END"}));
  EXPECT_TRUE(run.stopped);
}

TEST(InputReader, KeepingTheCaseStillStopsAtEndInAnyCase) {
  // KEEP leaves the letters alone, yet "End" still stops the reader: the END check ignores case.
  ReaderRun run = run_reader("yxSetDatabase\n\n/tmp/My DB.txt \r\nEnd\nstart 15\n", ReaderCase::KEEP);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"yxSetDatabase", "/tmp/My DB.txt \r", "End"}));
  EXPECT_TRUE(run.stopped);
  // "eNd " with a trailing blank and "endgame" do not stop the reader, so the last line is queued
  // without a line feed and the end of input closes the queue.
  run = run_reader("eNd \nendgame\nabout", ReaderCase::KEEP);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"eNd ", "endgame", "about"}));
  EXPECT_FALSE(run.stopped);
  EXPECT_TRUE(run.closed);
}

TEST(InputReader, ADatabaseFileCalledEndDoesNotStop) {
  struct Case {
    const char* input;
    std::vector<std::string> lines;
    bool stopped;
  };
  // After a YXSETDATABASE command, which may be followed by a blank and more text but not by a
  // longer word, the next non-empty line is taken as a path, so an END there does not stop the
  // reader. In the second case the blank line is skipped, "End" is the path, and the later "end"
  // stops the reader.
  const Case cases[] = {
      {"yxsetdatabase\nend\nbegin\n", {"YXSETDATABASE", "END", "BEGIN"}, false},
      {"YXSETDATABASE\n\nEnd\nabout\nend\nbegin\n", {"YXSETDATABASE", "END", "ABOUT", "END"}, true},
      {"yxsetdatabase x\nend\nabout\n", {"YXSETDATABASE X", "END", "ABOUT"}, false},
      // A path line that itself reads YXSETDATABASE announces nothing.
      {"yxsetdatabase\nyxsetdatabase\nend\nabout\n", {"YXSETDATABASE", "YXSETDATABASE", "END"}, true},
      {"yxsetdatabases\nend\nabout\n", {"YXSETDATABASES", "END"}, true},
  };
  // Each case gets its own pipe, queue and reader.
  for (const Case& c : cases) {
    ReaderRun run = run_reader(c.input);
    EXPECT_EQ(run.lines, c.lines) << c.input;
    EXPECT_EQ(run.stopped, c.stopped) << c.input;
  }
}

TEST(InputReader, EndWithABlankDoesNotStop) {
  // Only the exact word stops the reader: the trailing blank is not trimmed for this check.
  ReaderRun run = run_reader("END \nabout\n");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"END ", "ABOUT"}));
  EXPECT_FALSE(run.stopped);
  EXPECT_TRUE(run.closed);
}

TEST(InputReader, LastLineWithoutLineFeedIsQueuedThenInputCloses) {
  // Bytes outside a to z pass through unchanged, and a final line with no line feed is still
  // queued once the input ends.
  ReaderRun run = run_reader("info x \xe9\xff\nyxstop");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"INFO X \xe9\xff", "YXSTOP"}));
  EXPECT_TRUE(run.closed);
}

TEST(InputReader, EveryQueuedLineKeepsTheTextItCameIn) {
  ReaderRun run = run_reader("yxSetDatabase\n\n/tmp/Base Dir/\xe9t\xe9.db \r\nEnd\n");
  // The upper-cased line and the raw text are queued together; the raw copy keeps its case, blanks
  // and carriage return.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"YXSETDATABASE", "/TMP/BASE DIR/\xe9T\xe9.DB \r", "END"}));
  EXPECT_EQ(run.raw_lines, (std::vector<std::string>{"yxSetDatabase", "/tmp/Base Dir/\xe9t\xe9.db \r", "End"}));
}

// push_line with one text uses it for both lines and raw_lines. Popping either form removes the
// whole entry: raw A, then raw b, then line C, leaving both deques empty.
TEST(LineQueue, EitherTextOfALineTakesTheWholeLine) {
  LineQueue queue;
  push_line(queue, "A");
  push_line(queue, "B", "b");
  push_line(queue, "C", "c");
  close_queue(queue);
  EXPECT_EQ(pop_raw_line(queue), "A");
  EXPECT_EQ(pop_raw_line(queue), "b");
  EXPECT_EQ(pop_line(queue), "C");
  // A closed, empty queue returns nullopt instead of blocking.
  EXPECT_EQ(pop_raw_line(queue), std::nullopt);
  EXPECT_TRUE(queue.raw_lines.empty());
}

// The producer waits 20 ms first, so the first pop must block until a push wakes it.
TEST(LineQueue, PopWaitsForAPushAndReturnsNothingOnceClosedAndEmpty) {
  LineQueue queue;
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    push_line(queue, "A");
    push_line(queue, "B");
    close_queue(queue);
  });
  EXPECT_EQ(pop_line(queue), std::optional<std::string>("A"));
  EXPECT_EQ(pop_line(queue), std::optional<std::string>("B"));
  EXPECT_EQ(pop_line(queue), std::nullopt);
  producer.join();
}

// Sleeps until the clock has moved past `time`, so that a line taken after
// this is taken strictly later than anything read up to `time`.
void wait_past(std::int64_t time) {
  while (line_arrival_now() <= time) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Stamps taken before and after the push bracket the arrival.
TEST(LineQueue, ALineArrivesWhenPushedNotWhenTaken) {
  LineQueue queue;
  const std::int64_t before_push = line_arrival_now();
  push_line(queue, "TURN 7,7");
  const std::int64_t after_push = line_arrival_now();
  // wait_past makes the pop's clock reading strictly later, so the EXPECT_LT below can tell a
  // push-time stamp from a pop-time stamp.
  wait_past(after_push);
  const std::int64_t before_pop = line_arrival_now();
  const std::optional<ArrivedLine> taken = pop_arrived_line(queue);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->line, "TURN 7,7");
  EXPECT_GE(taken->arrival, before_push);
  EXPECT_LE(taken->arrival, after_push);
  EXPECT_LT(taken->arrival, before_pop);
}

TEST(LineQueue, EveryPopTakesALineWithItsOwnArrival) {
  LineQueue queue;
  // The third argument sets the arrival explicitly, so each pop can be matched to its own stamp.
  push_line(queue, "A", "a", 100);
  push_line(queue, "B", "b", 200);
  push_line(queue, "C", "c", 300);
  push_line(queue, "D", "d", 400);
  close_queue(queue);
  EXPECT_EQ(pop_line(queue), "A");
  const std::optional<ArrivedLine> b = pop_arrived_line(queue);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->line, "B");
  EXPECT_EQ(b->arrival, 200);
  EXPECT_EQ(pop_raw_line(queue), "c");
  const std::optional<ArrivedLine> d = pop_arrived_line(queue);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->line, "D");
  EXPECT_EQ(d->arrival, 400);
  EXPECT_FALSE(pop_arrived_line(queue));
  // A pop by line or by raw text also dropped its arrival, leaving the arrivals deque in step.
  EXPECT_TRUE(queue.arrivals.empty());
}

TEST(InputReader, ALineArrivesWhenReadNotWhenTaken) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto queue = std::make_shared<LineQueue>();
  InputReader reader;
  input_reader_init(reader, queue, fds[0]);
  const std::int64_t before_write = line_arrival_now();
  ASSERT_EQ(::write(fds[1], "turn 7,7\n", 9), 9);
  // Spins, taking the lock on each pass, until the reader has queued the line; only then is
  // after_queued read.
  for (bool queued = false; !queued; std::this_thread::yield()) {
    std::lock_guard lock(queue->mutex);
    queued = !queue->lines.empty();
  }
  const std::int64_t after_queued = line_arrival_now();
  wait_past(after_queued);
  const std::int64_t before_pop = line_arrival_now();
  const std::optional<ArrivedLine> taken = pop_arrived_line(*queue);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->line, "TURN 7,7");
  EXPECT_GE(taken->arrival, before_write);
  EXPECT_LE(taken->arrival, after_queued);
  EXPECT_LT(taken->arrival, before_pop);
  ::close(fds[1]);
  // The read end is closed only once the reader has seen the end of input.
  for (;;) {
    // Busy-waits under the lock until the reader, having read end of input after the close above,
    // closes the queue.
    std::lock_guard lock(queue->mutex);
    if (queue->closed) break;
  }
  ::close(fds[0]);
}

// The reader gets a shared_ptr to the queue. After input_reader_destroy and the end of the owner's
// scope, the queue must stay alive through the reader's own reference.
TEST(InputReader, OutlivesItsOwnerWithoutTouchingFreedMemory) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::weak_ptr<LineQueue> watch;
  {
    auto queue = std::make_shared<LineQueue>();
    watch = queue;
    InputReader reader;
    input_reader_init(reader, queue, fds[0]);
    input_reader_destroy(reader);
  }
  // The owner is gone; the reader still holds the queue and pushes safely.
  ASSERT_FALSE(watch.expired());
  // The reader reads this line, pushes it into the queue it still holds, and then ends.
  ASSERT_EQ(::write(fds[1], "late\n", 5), 5);
  // Polls up to 200 times at 5 ms for the reader to drop the last reference.
  for (int i = 0; i < 200 && !watch.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(watch.expired());  // the reader stopped after that line and let go
  ::close(fds[1]);
  ::close(fds[0]);
}

}  // namespace
}  // namespace varnix
