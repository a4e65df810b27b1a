/*
 * Runs the engine as a child on two pipes and copies its output on a detached thread. read_byte
 * feeds engine_process_read_line, and engine_output_loop forwards those lines; the thread then
 * calls output_finished, drains what is left after MESSAGE END and runs at_end. close_within sends
 * "end", waits on output_end_ (output_mutex_ guards output_running_ and first_output_at_) and
 * reaps the child with the time left.
 */
#include "wrapper/engine_process.h"

#include <algorithm>
#include <thread>

#include "common/text.h"
#include "platform/process.h"

namespace varnix {
namespace {

constexpr unsigned char LINE_FEED = 10;
constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr std::string_view END_TO_ENGINE = "end\n";

// Compares an upper-cased copy, so "debug x" is dropped too, but the trailing space is required: a
// bare "MESSAGE" passes.
bool is_filtered(const std::string& line) {
  std::string upper = line;
  upper_case_ascii(upper);
  return upper.starts_with("MESSAGE ") || upper.starts_with("DEBUG ");
}

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A deadline already passed yields a zero wait, never a negative one.
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

std::optional<std::string> engine_process_read_line(EngineChannel& channel) {
  std::string line;
  unsigned char byte = 0;
  for (;;) {
    const bool more = channel.read_byte(byte);
    // With a partial line gathered, end of output falls through and returns that line; the next
    // call then finds nothing and returns nullopt.
    if (!more && line.empty()) return std::nullopt;
    // "ab\r\n" yields "ab".
    if (more && byte == CARRIAGE_RETURN) continue;
    if (more && byte != LINE_FEED) {
      line.push_back(static_cast<char>(byte));
      continue;
    }
    // A filtered line is cleared and reading goes on, so the caller never sees it, not even as an
    // empty line.
    if (channel.filter_output && is_filtered(line)) {
      line.clear();
      continue;
    }
    return line;
  }
}

void engine_output_loop(EngineChannel& channel, int output_fd) {
  // The flag is checked only before each read, so the MESSAGE END line itself is still written.
  while (!channel.output_done.load()) {
    std::optional<std::string> line = engine_process_read_line(channel);
    if (!line) return;
    std::string upper = *line;
    upper_case_ascii(upper);
    if (upper == "MESSAGE END") channel.output_done.exchange(true);
    // A bare line feed is not forwarded.
    if (line->empty()) continue;
    line->push_back('\n');
    platform::write_all(output_fd, line->data(), line->size());
  }
}

void engine_output_drain(EngineChannel& channel) {
  unsigned char byte = 0;
  while (channel.read_byte(byte)) {}
}

EngineProcess::EngineProcess(const std::vector<std::string>& arguments, bool filter_output)
    : EngineChannel(filter_output) {
  platform::Pipe output_pipe;
  platform::Pipe input_pipe;
  // A failed pipe leaves pid_ at -1, so started() is false; close then does nothing to the child.
  if (!platform::make_pipe(output_pipe)) return;
  stdout_read_ = output_pipe.read_fd;
  child_stdout_write_ = output_pipe.write_fd;
  if (!platform::make_pipe(input_pipe)) return;
  child_stdin_read_ = input_pipe.read_fd;
  stdin_write_ = input_pipe.write_fd;

  platform::SpawnResult spawned =
      platform::spawn_process(arguments, child_stdin_read_, child_stdout_write_, child_stdout_write_);
  pid_ = spawned.pid;
  start_error_ = spawned.error;
  // While the wrapper holds the engine's ends, the engine's end would never
  // show on the output pipe, and writes would block once the input pipe is
  // full instead of failing.
  platform::close_descriptor(child_stdin_read_);
  platform::close_descriptor(child_stdout_write_);
  if (pid_ < 0) {
    platform::close_descriptor(stdin_write_);
    platform::close_descriptor(stdout_read_);
  }
}

EngineProcess::~EngineProcess() {
  // Runs only when the last shared owner, possibly the output thread, lets go.
  close();
  // The last owner: no output thread can be reading any more.
  platform::close_descriptor(stdout_read_);
  platform::close_descriptor(child_stdin_read_);
  platform::close_descriptor(child_stdout_write_);
}

bool EngineProcess::write_line(std::string_view line) {
  std::string text(line);
  // Feed and text go out in a single write_all call.
  text.push_back('\n');
  return platform::write_all(stdin_write_, text.data(), text.size());
}

bool EngineProcess::read_byte(unsigned char& byte) {
  if (!platform::read_byte(stdout_read_, byte)) return false;
  // Only the output thread reads, so this flag needs no lock of its own.
  if (!spoken_) {
    spoken_ = true;
    output_started_speaking();
  }
  return true;
}

EngineProcess::Clock::time_point EngineProcess::shut_down_deadline(Clock::time_point close_start,
                                                                  std::chrono::milliseconds exit_wait) const {
  // With close at t=0 and 15 s: an engine that first speaks at 4 s gets until 19 s; one that spoke
  // before close gets until 15 s.
  if (!first_output_at_) return close_start + exit_wait;
  return std::max(close_start, *first_output_at_) + exit_wait;
}

void EngineProcess::close_within(std::chrono::milliseconds exit_wait) {
  if (closed_) return;
  closed_ = true;
  // Set before the output can end, so the thread reports that ending as not early.
  closing_.store(true);
  const Clock::time_point close_start = Clock::now();
  if (stdin_write_ >= 0) {
    platform::write_all(stdin_write_, END_TO_ENGINE.data(), END_TO_ENGINE.size());
    platform::close_descriptor(stdin_write_);
  }
  if (pid_ < 0) return;

  // The deadline moves once when a silent engine first speaks.
  Clock::time_point deadline;
  {
    std::unique_lock lock(output_mutex_);
    for (;;) {
      deadline = shut_down_deadline(close_start, exit_wait);
      // Recomputed on every wake-up, since output_started_speaking notifies when first_output_at_
      // is set and may move the deadline.
      if (!output_running_ || Clock::now() >= deadline) break;
      output_end_.wait_until(lock, deadline);
    }
  }
  // An engine still running may be in the middle of its save: it is left
  // to finish (see the top of engine_process.h).
  exit_code_ = platform::wait_process(pid_, time_left(deadline));
}

bool EngineProcess::wait_for_output_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(output_mutex_);
  return output_end_.wait_for(lock, timeout, [&] { return !output_running_; });
}

void EngineProcess::output_started_speaking() {
  {
    std::lock_guard lock(output_mutex_);
    // Written under the mutex because close_within reads it, through shut_down_deadline, while
    // holding it.
    first_output_at_ = Clock::now();
  }
  output_end_.notify_all();
}

void EngineProcess::output_finished(bool early) {
  {
    std::lock_guard lock(output_mutex_);
    // Set under the mutex so close_within cannot miss it between its check and its wait.
    output_running_ = false;
    output_ended_early_.store(early);
  }
  output_end_.notify_all();
}

std::shared_ptr<EngineProcess> make_engine_process(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::make_shared<EngineProcess>(std::vector<std::string>{DEFAULT_ENGINE_PROGRAM}, true);
  return std::make_shared<EngineProcess>(arguments, false);
}

void engine_process_start_output(const std::shared_ptr<EngineProcess>& process, int output_fd,
                                 std::function<void()> at_end) {
  {
    std::lock_guard lock(process->output_mutex_);
    // Set before the thread starts, so a close racing the thread's start still waits for it.
    process->output_running_ = true;
  }
  // The copied shared_ptr keeps the process and stdout_read_ alive for the detached thread.
  std::thread([process, output_fd, at_end = std::move(at_end)] {
    engine_output_loop(*process, output_fd);
    // Runs before the drain, so close stops waiting once MESSAGE END is passed on, not when the
    // engine's output ends.
    process->output_finished(!process->output_done.load() && !process->closing_.load());
    if (process->output_done.load()) engine_output_drain(*process);
    if (at_end) at_end();
  }).detach();
}

}  // namespace varnix
