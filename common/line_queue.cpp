#include "common/line_queue.h"

#include <cerrno>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "common/text.h"
#include "platform/clock.h"

namespace varnix {

void push_line(LineQueue& queue, std::string line) {
  std::string raw = line;
  push_line(queue, std::move(line), std::move(raw));
}

void push_line(LineQueue& queue, std::string line, std::string raw_line) {
  push_line(queue, std::move(line), std::move(raw_line), line_arrival_now());
}

void push_line(LineQueue& queue, std::string line, std::string raw_line, std::int64_t arrival) {
  {
    std::lock_guard lock(queue.mutex);
    queue.lines.push_back(std::move(line));
    queue.raw_lines.push_back(std::move(raw_line));
    queue.arrivals.push_back(arrival);
  }
  queue.line_added.notify_one();
}

void close_queue(LineQueue& queue) {
  {
    std::lock_guard lock(queue.mutex);
    queue.closed = true;
  }
  queue.line_added.notify_all();
}

namespace {

// Waits for the oldest line and takes it out; `raw` picks which text.
std::optional<ArrivedLine> take_line(LineQueue& queue, bool raw) {
  std::unique_lock lock(queue.mutex);
  queue.line_added.wait(lock, [&] { return !queue.lines.empty() || queue.closed; });
  if (queue.lines.empty()) return std::nullopt;
  ArrivedLine taken{std::move(raw ? queue.raw_lines.front() : queue.lines.front()), queue.arrivals.front()};
  queue.lines.pop_front();
  queue.raw_lines.pop_front();
  queue.arrivals.pop_front();
  return taken;
}

std::optional<std::string> line_only(std::optional<ArrivedLine> taken) {
  if (!taken) return std::nullopt;
  return std::move(taken->line);
}

}  // namespace

std::int64_t line_arrival_now() { return platform::monotonic_millis(); }

std::optional<std::string> pop_line(LineQueue& queue) { return line_only(take_line(queue, false)); }

std::optional<std::string> pop_raw_line(LineQueue& queue) { return line_only(take_line(queue, true)); }

std::optional<ArrivedLine> pop_arrived_line(LineQueue& queue) { return take_line(queue, false); }

void input_reader_init(InputReader& reader, std::shared_ptr<LineQueue> queue, int fd, ReaderCase letter_case) {
  reader.queue = std::move(queue);
  reader.stop->store(false);
  std::thread(stdin_reader_loop, reader.queue, reader.stop, fd, letter_case).detach();
}

void input_reader_stop(InputReader& reader) { reader.stop->store(true); }

void input_reader_destroy(InputReader& reader) { input_reader_stop(reader); }

namespace {

// Line reader over a raw descriptor: standard input carries protocol lines
// only, and the main thread writes standard output meanwhile, so the two
// directions share no stream state.
class FdLineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}

  // The next line without its line feed; false at end of input or on a read
  // error. A last line without a line feed is still returned.
  bool read_line(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == end_) {
        if (eof_) return !line.empty();
        ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          eof_ = true;
          return !line.empty();
        }
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
      for (std::size_t i = pos_; i < end_; ++i) {
        if (buffer_[i] == '\n') {
          line.append(buffer_ + pos_, i - pos_);
          pos_ = i + 1;
          return true;
        }
      }
      line.append(buffer_ + pos_, end_ - pos_);
      pos_ = end_;
    }
  }

 private:
  int fd_;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// The line "END" in any letter case.
bool is_end_line(const std::string& line) {
  if (line.size() != 3) return false;
  std::string upper = line;
  upper_case_ascii(upper);
  return upper == "END";
}

}  // namespace

bool announces_database_path(std::string_view line) {
  std::string upper = trim_whitespace(line);
  upper_case_ascii(upper);
  constexpr std::string_view KEYWORD = "YXSETDATABASE";
  return upper.starts_with(KEYWORD) && (upper.size() == KEYWORD.size() || upper[KEYWORD.size()] == ' ');
}

bool reader_keeps_line(std::string_view line) { return !line.empty(); }

void stdin_reader_loop(std::shared_ptr<LineQueue> queue, std::shared_ptr<std::atomic<bool>> stop, int fd,
                       ReaderCase letter_case) {
  // The flag was cleared by input_reader_init before this thread started, so
  // an owner that stops the reader at once is never overridden here.
  FdLineReader input(fd);
  std::string line;
  bool path_next = false;
  for (;;) {
    if (!input.read_line(line)) {
      close_queue(*queue);
      return;
    }
    // Read the clock as soon as the line is whole, before any work on it.
    const std::int64_t arrival = line_arrival_now();
    std::string raw = line;
    if (letter_case == ReaderCase::UPPER) upper_case_ascii(line);
    // The file name after YXSETDATABASE never stops the reader, even "end".
    if (!path_next && is_end_line(line)) stop->store(true);
    if (reader_keeps_line(line)) {
      path_next = !path_next && announces_database_path(line);
      push_line(*queue, line, std::move(raw), arrival);
    }
    if (stop->load()) {
      // Nothing more will be read: a consumer waiting inside a block of
      // lines must learn that, not wait for ever.
      close_queue(*queue);
      return;
    }
  }
}

}  // namespace varnix
