#include "wrapper/engine_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/engine_process.h"

namespace varnix {
namespace {

using Lines = std::vector<std::string>;

// Stands in for an engine whose whole output is a fixed string.
class StringChannel final : public EngineChannel {
 public:
  StringChannel(std::string output, bool filter) : EngineChannel(filter), output_(std::move(output)) {}
  bool write_line(std::string_view) override { return true; }
  bool read_byte(unsigned char& byte) override {
    if (position_ == output_.size()) return false;
    byte = static_cast<unsigned char>(output_[position_++]);
    return true;
  }
  void close() override {}

 private:
  std::string output_;
  std::size_t position_ = 0;
};

Lines read_all_lines(const std::string& output, bool filter) {
  StringChannel channel(output, filter);
  Lines lines;
  while (std::optional<std::string> line = engine_process_read_line(channel)) lines.push_back(*line);
  return lines;
}

// Everything a descriptor gives until its end; a stuck writer fails the test
// after a generous wait instead of hanging it.
std::string drain(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) {
      ADD_FAILURE() << "no end of output; got: " << text;
      return text;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(EngineProcess, LineReaderDropsCarriageReturnsAndKeepsEveryOtherByte) {
  struct Case {
    std::string output;
    bool filter;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"A\rB\n", false, {"AB"}},
      {"\n\r\n\r\r", false, {"", ""}},
      {"A\xff" "B\n\xff\n", false, {"A\xff" "B", "\xff"}},
      {"first\nlast without line feed", false, {"first", "last without line feed"}},
      {std::string("x\0y\n", 4), false, {std::string("x\0y", 3)}},
      {"MESSAGE hi\nmessage x\nDebug y\nMESSAGEX\nDEBUG\n7,7\nMESSAGE cut", true, {"MESSAGEX", "DEBUG", "7,7"}},
      {"MESSAGE hi\nDEBUG y\n", false, {"MESSAGE hi", "DEBUG y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all_lines(c.output, c.filter), c.lines) << c.output;
}

TEST(EngineProcess, OutputLoopPassesLinesOnUntilMessageEnd) {
  struct Case {
    std::string engine_output;
    std::string passed_on;
    bool done;
  };
  const std::vector<Case> cases = {
      {"one\r\n\n\r\nmessage End\nafter\n", "one\nmessage End\n", true},
      {"MESSAGE END \nafter\n", "MESSAGE END \nafter\n", false},
      {"MESSAGE END", "MESSAGE END\n", true},
      {"\xff\n", "\xff\n", false},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StringChannel channel(c.engine_output, false);
    engine_output_loop(channel, fds[1]);
    ::close(fds[1]);
    EXPECT_EQ(drain(fds[0]), c.passed_on) << c.engine_output;
    EXPECT_EQ(channel.output_done.load(), c.done) << c.engine_output;
    ::close(fds[0]);
  }
}

// A fake engine with its output thread writing into a pipe of the test.
struct Running {
  std::shared_ptr<EngineProcess> engine;
  int output_read = -1;
  std::shared_ptr<std::atomic<bool>> at_end_ran = std::make_shared<std::atomic<bool>>(false);

  explicit Running(std::vector<std::string> arguments) {
    std::signal(SIGPIPE, SIG_IGN);
    engine = make_engine_process(arguments);
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    output_read = fds[0];
    if (engine->started())
      engine_process_start_output(engine, fds[1], [flag = at_end_ran, fd = fds[1]] {
        flag->store(true);
        ::close(fd);  // the thread's last act: the test then sees the end of output
      });
    else
      ::close(fds[1]);
  }
  ~Running() { ::close(output_read); }
};

TEST(EngineProcess, RelaysBothWaysAndReapsTheEngineAtClose) {
  Running run({VARNIX_FAKE_ENGINE_PATH, "COMMANDS", "WRAPPER$WSTART#15$"});
  ASSERT_TRUE(run.engine->started());
  const int pid = run.engine->pid();
  EXPECT_TRUE(run.engine->write_line("Hello World"));
  EXPECT_TRUE(run.engine->write_line("print 410d420a0a"));
  run.engine->close();
  EXPECT_EQ(drain(run.output_read),
            "NAME " VARNIX_FAKE_ENGINE_PATH "\nARG COMMANDS\nARG WRAPPER$WSTART#15$\n"
            "GOT Hello World\nAB\nMESSAGE END\n");
  EXPECT_TRUE(run.engine->output_done.load());
  EXPECT_FALSE(run.engine->output_ended_early());
  EXPECT_EQ(run.engine->exit_code(), 0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
  EXPECT_FALSE(process_exists(pid));
  // Closed: the engine's input is gone.
  EXPECT_FALSE(run.engine->write_line("ABOUT"));
}

TEST(EngineProcess, EngineThatEndsOnItsOwnEndsTheOutputEarly) {
  Running run({VARNIX_FAKE_ENGINE_PATH});
  ASSERT_TRUE(run.engine->started());
  run.engine->write_line("print 6c617374");  // "last", no line feed
  run.engine->write_line("exit 3");
  EXPECT_EQ(drain(run.output_read), "NAME " VARNIX_FAKE_ENGINE_PATH "\nlast\n");
  EXPECT_TRUE(run.at_end_ran->load());
  EXPECT_TRUE(run.engine->wait_for_output_end(std::chrono::milliseconds(0)));
  EXPECT_TRUE(run.engine->output_ended_early());
  // Once the engine is gone (waited for, not yet reaped), a write fails
  // instead of killing the test with SIGPIPE.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(run.engine->pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(run.engine->write_line("ABOUT"));
  run.engine->close();
  EXPECT_EQ(run.engine->exit_code(), 3);
}

TEST(EngineProcess, AfterMessageEndTheChannelStaysOpenAndAtEndWaitsForTheEnginesEnd) {
  char pattern[] = "/tmp/varnix-notes-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const std::string notes = (folder / "notes").string();
  Running run({VARNIX_FAKE_ENGINE_PATH});
  ASSERT_TRUE(run.engine->started());
  run.engine->write_line("print 4d45535341474520454e440a7468656e0a");  // "MESSAGE END\nthen\n"
  ASSERT_TRUE(run.engine->wait_for_output_end(std::chrono::seconds(10)));
  EXPECT_TRUE(run.engine->output_done.load());
  // The engine still runs, so its output has not ended.
  EXPECT_FALSE(run.at_end_ran->load());
  EXPECT_TRUE(run.engine->write_line("note " + notes + " still heard"));
  EXPECT_TRUE(run.engine->write_line("exit 0"));
  // Nothing after "MESSAGE END" is passed on; at_end comes with the engine's end.
  EXPECT_EQ(drain(run.output_read), "NAME " VARNIX_FAKE_ENGINE_PATH "\nMESSAGE END\n");
  EXPECT_TRUE(run.at_end_ran->load());
  EXPECT_FALSE(run.engine->output_ended_early());
  EXPECT_EQ(testing::read_file(notes), "still heard\n");
  run.engine->close();
  EXPECT_EQ(run.engine->exit_code(), 0);
  std::filesystem::remove_all(folder);
}

// The engine's exit code once it ends, reaped here; nothing when it has not
// ended within a generous wait.
std::optional<int> reap(int pid) {
  for (int i = 0; i < 3000; ++i) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return std::nullopt;  // already reaped by someone else
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// An engine may still be saving its database when the shut-down stops
// waiting: it is left to finish, never killed, and the output thread
// outlives the owner.
TEST(EngineProcess, EngineStillSavingWhenTheWaitRunsOutIsLeftToFinish) {
  char pattern[] = "/tmp/varnix-save-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const std::string saved = (folder / "saved").string();
  Running run({VARNIX_FAKE_ENGINE_PATH});
  ASSERT_TRUE(run.engine->started());
  const int pid = run.engine->pid();
  run.engine->write_line("save_at_end " + saved + " 1000");
  run.engine->close_within(std::chrono::milliseconds(50));
  EXPECT_EQ(run.engine->exit_code(), std::nullopt);
  EXPECT_TRUE(process_exists(pid));
  EXPECT_FALSE(run.engine->output_ended_early());
  // The owner lets go at once; the output thread still finishes safely and
  // the last owner closes the channel.
  std::weak_ptr<EngineProcess> watch = run.engine;
  run.engine.reset();
  EXPECT_EQ(drain(run.output_read), "NAME " VARNIX_FAKE_ENGINE_PATH "\nMESSAGE END\n");
  EXPECT_TRUE(run.at_end_ran->load());
  EXPECT_EQ(reap(pid), 0);  // it ended by itself
  EXPECT_EQ(testing::read_file(saved), "saved\n");
  for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(watch.expired());
  std::filesystem::remove_all(folder);
}

TEST(EngineProcess, NoArgumentsStartTheDefaultProgramWithItsOutputFiltered) {
  char pattern[] = "/tmp/varnix-default-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  std::filesystem::copy_file(VARNIX_FAKE_ENGINE_PATH, folder / DEFAULT_ENGINE_PROGRAM);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  Running run({});
  std::filesystem::current_path(previous);
  ASSERT_TRUE(run.engine->started());
  EXPECT_TRUE(run.engine->filter_output);
  // "MESSAGE x", "debug y", "DEBUG", "ok"
  run.engine->write_line("print 4d45535341474520780a646562756720790a44454255470a6f6b0a");
  run.engine->close();
  EXPECT_EQ(drain(run.output_read), std::string("NAME ") + DEFAULT_ENGINE_PROGRAM + "\nDEBUG\nok\n");
  std::filesystem::remove_all(folder);
}

TEST(EngineProcess, MissingEngineStartsNothing) {
  Running run({"/nonexistent-folder/varnix_r", "COMMANDS", "WRAPPER$"});
  EXPECT_FALSE(run.engine->started());
  EXPECT_EQ(run.engine->start_error(), ENOENT);
  EXPECT_FALSE(run.engine->write_line("ABOUT"));
  run.engine->close();
  EXPECT_EQ(run.engine->exit_code(), std::nullopt);
}

}  // namespace
}  // namespace varnix
