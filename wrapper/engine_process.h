// The wrapper's link to the engine it runs: two pipes, the engine started as
// a child on them, a writer of lines to the engine, a byte reader and line
// reader of its output, and the engine-output thread that copies engine lines
// to the manager.
//
// The output thread is detached, so it may still be reading when the wrapper
// shuts down. It therefore shares ownership of the EngineProcess (which is
// always made by make_engine_process) and the descriptor it reads is closed
// only by the last owner: never under a blocked read, and never reused under
// it. The thread passes lines on until "MESSAGE END" or the end of the
// engine's output; after "MESSAGE END" it only reads on, passing nothing, to
// the end of the output, so that the wrapper learns when the engine is gone
// while the channel stays open for the manager's lines.
//
// The shut-down never kills the engine: at END the engine saves its
// database, and a save cut short loses the game's records and leaves its
// temporary file behind. An engine still running when the wait is over is
// left to finish on its own (it ignores SIGPIPE, so the output pipe that
// closes with the wrapper fails its writes without ending it, and its input
// has ended); once the wrapper has gone, the system reaps it.
//
// Lines go to the engine without any pause: each is one write, and a pipe
// neither splits nor drops what it has taken.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

// The program started when the channel is given no arguments at all.
inline constexpr const char* DEFAULT_ENGINE_PROGRAM = "varnix";
// How long the shut-down waits for the engine's last lines and its exit,
// counted from the start of the shut-down or from the engine's first output,
// whichever is later (an engine silent so far may still be starting up: one
// given END among its start-up lines answers only then). END's save may
// first wait about 5 s for database files whose locks nobody lets go of
// (one wait for all of them), then merge and write a file (a 90 MB one
// takes under a second on a quiet machine, a few on a busy one): 15 s
// covers both with room, and an engine that ends at once is not waited for
// at all. A save behind a long line of other engines' saves may take
// longer: that engine is left to finish on its own.
inline constexpr std::chrono::milliseconds ENGINE_END_WAIT{15000};

// The channel's operations; a test can stand in for the engine by deriving.
class EngineChannel {
 public:
  explicit EngineChannel(bool filter_output) : filter_output(filter_output) {}
  virtual ~EngineChannel() = default;
  EngineChannel(const EngineChannel&) = delete;
  EngineChannel& operator=(const EngineChannel&) = delete;

  // One line and its line feed to the engine in one write; false when the
  // engine could not take it.
  virtual bool write_line(std::string_view line) = 0;
  // One byte of the engine's output; false when the output has ended.
  virtual bool read_byte(unsigned char& byte) = 0;
  // Sends "end" to the engine and closes its input; see EngineProcess.
  virtual void close() = 0;

  // Engine lines that begin with "MESSAGE " or "DEBUG " are dropped.
  const bool filter_output;
  // Set by the output thread when it has passed on "MESSAGE END"; the
  // channel can still be written to.
  std::atomic<bool> output_done{false};
};

// The next engine line: carriage returns dropped wherever they stand, the
// line feed not included, every other byte (0xFF too) kept. A last line cut
// off by the end of output is returned as it is; nothing once the output has
// ended.
std::optional<std::string> engine_process_read_line(EngineChannel& channel);

class EngineProcess final : public EngineChannel {
 public:
  // Use make_engine_process.
  EngineProcess(const std::vector<std::string>& arguments, bool filter_output);
  ~EngineProcess() override;

  bool write_line(std::string_view line) override;
  bool read_byte(unsigned char& byte) override;
  // The shut-down: "end" to the engine and its input closed; then the
  // output thread gets its time (ENGINE_END_WAIT) to pass on the engine's
  // last lines and the engine to exit, and an engine that has exited is
  // reaped. One still running then is left running, unreaped. Only the
  // first call acts.
  void close() override { close_within(ENGINE_END_WAIT); }
  // The same with another wait in place of ENGINE_END_WAIT.
  void close_within(std::chrono::milliseconds exit_wait);

  // True when the engine process was started.
  bool started() const { return pid_ >= 0; }
  // errno of a failed start (ENOENT: no such file).
  int start_error() const { return start_error_; }
  int pid() const { return pid_; }
  // The engine's exit code once close has reaped it; nothing when close
  // left it running.
  std::optional<int> exit_code() const { return exit_code_; }

  // Waits up to the timeout for the output thread to end; true when it has.
  bool wait_for_output_end(std::chrono::milliseconds timeout);
  // True when the engine's output ended before close began and without
  // "MESSAGE END": the engine ended (or crashed) on its own.
  bool output_ended_early() const { return output_ended_early_.load(); }

 private:
  friend void engine_process_start_output(const std::shared_ptr<EngineProcess>&, int,
                                          std::function<void()>);
  using Clock = std::chrono::steady_clock;
  void output_started_speaking();
  void output_finished(bool early);
  // When the shut-down stops waiting; called with output_mutex_ held.
  Clock::time_point shut_down_deadline(Clock::time_point close_start, std::chrono::milliseconds exit_wait) const;

  int child_stdin_read_ = -1;
  int stdin_write_ = -1;
  int stdout_read_ = -1;
  int child_stdout_write_ = -1;
  int pid_ = -1;
  int start_error_ = 0;
  std::optional<int> exit_code_;
  bool closed_ = false;
  bool spoken_ = false;  // the engine has written something (output thread only)

  std::atomic<bool> closing_{false};
  std::atomic<bool> output_ended_early_{false};
  std::mutex output_mutex_;
  std::condition_variable output_end_;
  bool output_running_ = false;
  std::optional<Clock::time_point> first_output_at_;
};

// Makes both pipes and starts the engine: arguments[0] is its path, the rest
// its arguments. No arguments start DEFAULT_ENGINE_PROGRAM from the current
// folder and set the output filter. A failed start leaves started() false.
std::shared_ptr<EngineProcess> make_engine_process(const std::vector<std::string>& arguments);

// Starts the detached engine-output thread: every non-empty engine line goes
// to output_fd with a line feed, until the line "MESSAGE END" (in any case)
// has been passed on or the output ends; after "MESSAGE END" the rest of the
// output is read and dropped. at_end runs on the thread as its last act, once
// the engine's output has ended.
void engine_process_start_output(const std::shared_ptr<EngineProcess>& process, int output_fd,
                                 std::function<void()> at_end);

// The thread's body, for any channel: returns at "MESSAGE END" or the end
// of output.
void engine_output_loop(EngineChannel& channel, int output_fd);
// Reads and drops the channel's output until it ends.
void engine_output_drain(EngineChannel& channel);

}  // namespace varnix
