/*
 * Tests for the process helpers: pipes, spawning, waiting, killing and the program's own path.
 * Child starts the fake engine with its input and output on two pipes and reads its answers one
 * line at a time. The engine's answers show up in the tests: NAME and ARG lines at start, FDS for
 * "fds", "exit N", and "hang". Child's destructor closes the input and then waits or kills. Tests
 * that reap or kill the child themselves set pid to -1 so the destructor leaves that pid alone.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace varnix::platform {
namespace {

using Lines = std::vector<std::string>;

// A fake engine on two pipes, driven line by line.
struct Child {
  Pipe to_child;
  Pipe from_child;
  SpawnResult spawned;

  explicit Child(const Lines& arguments) {
    // SIGPIPE is ignored so that writing to an exited child fails instead of ending the test
    // program.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_TRUE(make_pipe(to_child));
    EXPECT_TRUE(make_pipe(from_child));
    // The child reads from to_child, and both its output and its error output go into from_child.
    spawned = spawn_process(arguments, to_child.read_fd, from_child.write_fd, from_child.write_fd);
    // The parent closes the ends it handed over. Otherwise it would still hold a writer on
    // from_child, and the child's output would never reach its end.
    close_descriptor(to_child.read_fd);
    close_descriptor(from_child.write_fd);
  }
  // Closing input lets the engine see end of input. A child still alive after 10 s is killed; a
  // negative pid means none was started or it was already reaped.
  ~Child() {
    close_input();
    close_descriptor(from_child.read_fd);
    if (spawned.pid >= 0 && !wait_process(spawned.pid, std::chrono::seconds(10))) kill_process(spawned.pid);
  }

  void close_input() { close_descriptor(to_child.write_fd); }
  // Returns false once the child's end is closed.
  bool send(const std::string& line) {
    std::string text = line + "\n";
    return write_all(to_child.write_fd, text.data(), text.size());
  }
  // One line, or nothing at the end of output.
  std::optional<std::string> line() {
    std::string text;
    unsigned char byte = 0;
    // Reading byte by byte never takes bytes past the newline, so the next call starts exactly at
    // the next line.
    while (read_byte(from_child.read_fd, byte)) {
      if (byte == '\n') return text;
      text.push_back(static_cast<char>(byte));
    }
    // An unterminated final fragment is still returned; only empty output gives nullopt.
    if (text.empty()) return std::nullopt;
    return text;
  }
  // Stops early at end of output, so the result can be shorter than count.
  Lines lines(std::size_t count) {
    Lines result;
    while (result.size() < count) {
      std::optional<std::string> next = line();
      if (!next) break;
      result.push_back(*next);
    }
    return result;
  }
};

bool is_close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Signal 0 only checks the pid; EPERM means a process exists, so only ESRCH counts as gone.
bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(Process, PipesLieAboveTheStandardDescriptorsAndCloseOnExec) {
  Pipe pipe;
  ASSERT_TRUE(make_pipe(pipe));
  // Descriptors 0 to 2 stay free for the standard streams a child is given.
  EXPECT_GE(pipe.read_fd, 3);
  EXPECT_GE(pipe.write_fd, 3);
  EXPECT_TRUE(is_close_on_exec(pipe.read_fd));
  EXPECT_TRUE(is_close_on_exec(pipe.write_fd));
  // A 0xFF byte and a newline must pass through unchanged.
  const std::string bytes("a\xff\n", 3);
  ASSERT_TRUE(write_all(pipe.write_fd, bytes.data(), bytes.size()));
  close_descriptor(pipe.write_fd);
  // close_descriptor resets the variable to -1.
  EXPECT_EQ(pipe.write_fd, -1);
  std::string read;
  unsigned char byte = 0;
  while (read_byte(pipe.read_fd, byte)) read.push_back(static_cast<char>(byte));
  EXPECT_EQ(read, bytes);
  close_descriptor(pipe.read_fd);
}

TEST(Process, WriteToAPipeWithoutReaderFailsInsteadOfKilling) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  ASSERT_TRUE(make_pipe(pipe));
  close_descriptor(pipe.read_fd);
  // With no reader, the write fails with an error because SIGPIPE is ignored.
  EXPECT_FALSE(write_all(pipe.write_fd, "x", 1));
  close_descriptor(pipe.write_fd);
  // A descriptor of -1 fails without writing.
  EXPECT_FALSE(write_all(pipe.write_fd, "x", 1));
}

TEST(Process, ArgumentsReachTheChildExactlyWithoutAShell) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("varnix-spawn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string marker = (folder / "marker").string();
  // Each shell form here would create the marker if a shell ran the command line.
  const Lines arguments = {
      VARNIX_FAKE_ENGINE_PATH, "COMMANDS", "two words", "", "$(touch " + marker + ")", "; touch " + marker,
      "`touch " + marker + "`", "\"quoted\" 'single' \\back", "WRAPPER$WSTART#15$INFO#RULE#4$", "\t\xff",
  };
  {
    Child child(arguments);
    ASSERT_GE(child.spawned.pid, 0);
    Lines expected = {"NAME " + arguments[0]};
    for (std::size_t i = 1; i < arguments.size(); ++i) expected.push_back("ARG " + arguments[i]);
    EXPECT_EQ(child.lines(expected.size()), expected);
    child.close_input();
    EXPECT_EQ(child.line(), std::nullopt);
    // The engine exits with 0 once its input is closed.
    EXPECT_EQ(wait_process(child.spawned.pid, std::chrono::seconds(10)), 0);
  }
  // Checked after Child has been destroyed, so the engine has finished.
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(folder);
}

TEST(Process, ChildGetsOnlyItsThreeStandardDescriptorsOfOurs) {
  Pipe spare;
  ASSERT_TRUE(make_pipe(spare));
  Child child({VARNIX_FAKE_ENGINE_PATH});
  ASSERT_GE(child.spawned.pid, 0);
  // The NAME line comes first and is skipped.
  ASSERT_EQ(child.lines(1).size(), 1u);  // NAME
  ASSERT_TRUE(child.send("fds"));
  std::optional<std::string> answer = child.line();
  ASSERT_TRUE(answer);
  std::istringstream words(*answer);
  std::string word;
  words >> word;
  EXPECT_EQ(word, "FDS");
  std::set<int> open;
  for (int fd; words >> fd;) open.insert(fd);
  for (int fd : {0, 1, 2}) EXPECT_TRUE(open.contains(fd)) << fd;
  // Whatever else the child has open, none of it is one of our pipe ends.
  for (int ours : {child.to_child.write_fd, child.from_child.read_fd, spare.read_fd, spare.write_fd})
    EXPECT_FALSE(open.contains(ours)) << ours;
  close_descriptor(spare.read_fd);
  close_descriptor(spare.write_fd);
}

TEST(Process, ExitCodesAreReapedAndAHangingChildIsKilled) {
  {
    Child child({VARNIX_FAKE_ENGINE_PATH});
    ASSERT_TRUE(child.send("exit 7"));
    EXPECT_EQ(wait_process(child.spawned.pid, std::chrono::seconds(10)), 7);
    // Reaped: no longer our child, no longer a process.
    EXPECT_EQ(wait_process(child.spawned.pid, std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_FALSE(process_exists(child.spawned.pid));
    // This stops the destructor from waiting on or killing a pid that could be reused.
    child.spawned.pid = -1;
  }
  {
    Child child({VARNIX_FAKE_ENGINE_PATH});
    ASSERT_TRUE(child.send("hang"));
    ASSERT_TRUE(child.send("exit 0"));  // never read
    // The engine hangs, so a 20 ms wait times out.
    EXPECT_EQ(wait_process(child.spawned.pid, std::chrono::milliseconds(20)), std::nullopt);
    EXPECT_TRUE(process_exists(child.spawned.pid));
    // A killed child is reported as 128 plus the signal number.
    EXPECT_EQ(kill_process(child.spawned.pid), 128 + SIGKILL);
    EXPECT_FALSE(process_exists(child.spawned.pid));
    child.spawned.pid = -1;
  }
}

TEST(Process, StartFailuresStartNothingAndSayWhy) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("varnix-nostart-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string plain_file = (folder / "plain").string();
  { std::ofstream(plain_file) << "not a program\n"; }
  struct Case {
    std::string path;
    int error;
  };
  // A missing file and a missing folder give ENOENT; a folder and a file without execute
  // permission give EACCES.
  const std::vector<Case> cases = {
      {(folder / "missing").string(), ENOENT},
      {(folder / "missing_dir" / "varnix_r").string(), ENOENT},
      {folder.string(), EACCES},
      {plain_file, EACCES},
  };
  for (const Case& c : cases) {
    SpawnResult result = spawn_process({c.path}, 0, 1, 2);
    EXPECT_EQ(result.pid, -1) << c.path;
    EXPECT_EQ(result.error, c.error) << c.path;
  }
  // An empty argument list also fails with an error.
  EXPECT_NE(spawn_process({}, 0, 1, 2).error, 0);
  std::filesystem::remove_all(folder);
}

TEST(Process, ExecutablePathNamesThisProgram) {
  const std::filesystem::path path = executable_path();
  EXPECT_TRUE(path.is_absolute()) << path;
  // The test program is built as common_tests.
  EXPECT_EQ(path.filename(), "common_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
}  // namespace varnix::platform
