/*
 * Starts a program as a child joined by two pipes, in a new temporary working directory, so a test
 * can write its standard input and read its standard output line by line under deadlines.
 * read_line keeps bytes in pending_ until a line feed arrives, and output_closed_ marks the end of
 * output so later reads return at once. wait_exit reaps the child and keeps its code in
 * exit_code_, which the destructor checks to decide whether it still has to kill and reap. Two
 * small file helpers follow.
 */
#include "support/engine_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace varnix::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  // With SIGPIPE ignored, a write to a child that has gone fails with an error that write_raw
  // stops on, instead of ending the test process.
  std::signal(SIGPIPE, SIG_IGN);
  // mkdtemp fills in the six X's in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/varnix-test-XXXXXX";
  char* made = ::mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = made;

  int to_child[2];
  int from_child[2];
  // O_CLOEXEC drops the unused pipe ends at execv, while the dup2 copies on standard input and
  // output come without the flag and survive.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argv_storage;
  argv_storage.push_back(program);
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The argv pointers point into argv_storage, which lives until the child has called execv.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    // The exit codes 126 and 127 tell a failed chdir apart from a failed execv.
    if (::chdir(directory_.c_str()) != 0) ::_exit(126);
    // The program starts as a manager would start it, not with our ignored SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  input_fd_ = to_child[1];
  output_fd_ = from_child[0];
}

ChildProcess::~ChildProcess() {
  close_input();
  // Only wait_exit sets exit_code_, and it reaps the child on both of its paths; otherwise the
  // child still has to be killed and reaped here.
  if (!exit_code_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (output_fd_ >= 0) ::close(output_fd_);
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void ChildProcess::write_raw(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  // Once close_input has set input_fd_ to -1, later writes are dropped.
  while (size > 0 && input_fd_ >= 0) {
    ssize_t n = ::write(input_fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A failed write, such as EPIPE after the child has exited, drops the rest of the bytes.
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void ChildProcess::write_line(const std::string& line) { write_raw(line + "\n"); }

void ChildProcess::close_input() {
  if (input_fd_ >= 0) {
    ::close(input_fd_);
    input_fd_ = -1;
  }
}

void ChildProcess::close_output() {
  if (output_fd_ >= 0) {
    ::close(output_fd_);
    output_fd_ = -1;
  }
  output_closed_ = true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      // Bytes after the line feed wait for the next call: "a\nb" returns "a" and keeps "b".
      pending_.erase(0, newline + 1);
      return line;
    }
    // A last part with no line feed stays in pending_ and is never returned.
    if (output_closed_) return std::nullopt;
    // The time left is worked out again on each pass, so several partial reads together still keep
    // within the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{output_fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error both mark the output closed, and the next pass then returns
    // nothing.
    if (n <= 0) {
      output_closed_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// The quiet wait counts from each line, not in total: lines every 200 ms with 300 ms of quiet keep
// the reading going.
std::vector<std::string> ChildProcess::read_available(std::chrono::milliseconds quiet) {
  std::vector<std::string> lines;
  while (auto line = read_line(quiet)) lines.push_back(*line);
  return lines;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child ended by SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      // The code is kept although nothing is returned, so a later call returns 137.
      exit_code_ = 128 + SIGKILL;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> list_directory(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overload gives an empty list for a missing folder instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace varnix::testing
