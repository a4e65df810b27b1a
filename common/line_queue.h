// Protocol lines travel from a detached reader thread to the main thread
// through a LineQueue. The queue is shared-owned by its consumer and by the
// reader thread, so a reader that outlives its owner (it is never joined)
// still pushes into a live queue. End of input closes the queue, so a
// consumer waiting for a line learns that none will come.
//
// Lines are upper-cased for the protocol; each also keeps the text it came
// in, for the one line that must keep its case (a file path), and the time it
// came in: a command that waited behind a slow one is still timed from then.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnix {

struct LineQueue {
  std::deque<std::string> lines;
  std::deque<std::string> raw_lines;  // the same lines as they came in
  std::deque<std::int64_t> arrivals;  // monotonic milliseconds each line came in
  std::mutex mutex;
  std::condition_variable line_added;
  bool closed = false;  // no further line will be pushed
};

// A line pushed without its arrival time arrives now.
void push_line(LineQueue& queue, std::string line);
void push_line(LineQueue& queue, std::string line, std::string raw_line);
void push_line(LineQueue& queue, std::string line, std::string raw_line, std::int64_t arrival);
// The clock the arrival times are read from (monotonic milliseconds).
std::int64_t line_arrival_now();
// Marks the end of input and wakes every waiter.
void close_queue(LineQueue& queue);
// Waits for the oldest line; nothing once the queue is closed and empty.
std::optional<std::string> pop_line(LineQueue& queue);
// The same, giving the line as it came in.
std::optional<std::string> pop_raw_line(LineQueue& queue);

struct ArrivedLine {
  std::string line;      // upper-cased, as pop_line gives it
  std::int64_t arrival;  // when it was pushed, see line_arrival_now
};
// The same as pop_line, with the time the line came in.
std::optional<ArrivedLine> pop_arrived_line(LineQueue& queue);

struct InputReader {
  std::shared_ptr<LineQueue> queue;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// How the reader passes a line on: upper-cased (the engine reads its
// commands that way) or in the case it arrived in (the wrapper relays lines
// to an engine that must see a file path as the manager wrote it).
enum class ReaderCase { UPPER, KEEP };

// Starts the detached thread that reads the file descriptor (standard input
// unless a test says otherwise) into the queue.
void input_reader_init(InputReader& reader, std::shared_ptr<LineQueue> queue, int fd = 0,
                       ReaderCase letter_case = ReaderCase::UPPER);
void input_reader_stop(InputReader& reader);
void input_reader_destroy(InputReader& reader);

// YXSETDATABASE (alone or with arguments, any case, blanks around): its
// next line is a file name, not a command, whatever it says.
bool announces_database_path(std::string_view line);

// Whether the reader queues a line it has read (line feed taken off): an
// empty one is dropped wherever it stands, the path after YXSETDATABASE
// included (the next line is then the path). The wrapper's handshake takes
// the same lines, so an engine reads the same lines through it as directly.
bool reader_keeps_line(std::string_view line);

// The reader thread's body: reads lines up to a line feed, upper-cases a-z
// (unless told to keep the case), queues those reader_keeps_line keeps,
// stops after the line "END" (in any case, unless it is the file name after
// YXSETDATABASE), when told to, or at end of input (which closes the queue).
void stdin_reader_loop(std::shared_ptr<LineQueue> queue, std::shared_ptr<std::atomic<bool>> stop, int fd,
                       ReaderCase letter_case = ReaderCase::UPPER);

}  // namespace varnix
