// Test harness: runs a built program as a child over pipes, in a fresh
// temporary working directory (so its log folder lands there), writes
// protocol lines and reads reply lines with a timeout.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnix::testing {

class ChildProcess {
 public:
  // Starts program with the arguments; the working directory is a new
  // temporary folder, removed again by the destructor.
  explicit ChildProcess(const std::string& program, const std::vector<std::string>& arguments = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write_line(const std::string& line);
  void write_raw(const std::string& bytes);
  // Closes the child's standard input (end of input).
  void close_input();
  // Closes our end of the child's standard output (a manager gone away).
  void close_output();
  // The next line of standard output without its line feed, or nothing when
  // the timeout passes or the output ends first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Lines until the timeout passes with no new line or output ends.
  std::vector<std::string> read_available(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
  // Waits for the exit; the exit code, or nothing on timeout (the child is
  // then killed). A child ended by a signal gives 128 + the signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::string& working_directory() const { return directory_; }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::string directory_;
  std::string pending_;
  bool output_closed_ = false;
  std::optional<int> exit_code_;
};

// Reads a whole file; empty when it does not exist.
std::string read_file(const std::string& path);
// The file names in a folder.
std::vector<std::string> list_directory(const std::string& path);

}  // namespace varnix::testing
