// The lock engines sharing a database file take turns by, against other
// processes that hold it: one stopped with it, or a line of others' saves.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "support/lock_holder.h"

namespace varnix::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
// Long enough for any holder in these tests to let go, on any machine.
constexpr milliseconds GENEROUS_WAIT = std::chrono::minutes(2);
// A wait of a database save's length, played on a test clock; any lengths
// would do, the wait knows nothing of the database's own.
constexpr milliseconds PLAYED_PATIENCE{5000};
constexpr milliseconds PLAYED_LIMIT{60000};

class LockFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnix-lock-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    fs::create_directory(root / "data");
    std::ofstream(root / "data" / "real.db") << "x";
    ::mkfifo((root / "fifo.db").c_str(), 0600);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string at(const std::string& name) const { return (root / name).string(); }
  fs::path root;
};

int lock_within(FileLock& lock, const std::string& path, milliseconds patience, milliseconds limit = GENEROUS_WAIT) {
  LockWait wait(patience, limit);
  return lock_file(lock, path, wait);
}

TEST_F(LockFolder, ALockIsTakenOnTheFileThePathNames) {
  const fs::path file = root / "data" / "real.db";
  const struct {
    const char* path;
    int error;
    bool exists;
  } cases[] = {{"data/real.db", 0, true},
               {"missing.db", 0, false},
               {"data", EISDIR, false},
               {"fifo.db", ERROR_NOT_REGULAR_FILE, false}};
  for (const auto& c : cases) {
    FileLock lock;
    EXPECT_EQ(lock_within(lock, at(c.path), GENEROUS_WAIT), c.error) << c.path;
    EXPECT_EQ(lock.stamp().exists, c.exists) << c.path;
  }
  // A second holder waits for the first, then takes the file that the first
  // put at the path meanwhile. The child starts before the first lock (so
  // it holds no copy of it) and tries its own once that is taken.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    char byte = 0;
    ::close(ready[1]);
    const bool started = ::read(ready[0], &byte, 1) == 1;
    FileLock second;
    const bool ok = started && lock_within(second, file.string(), GENEROUS_WAIT) == 0 && second.stamp().size == 3;
    ::_exit(ok ? 0 : 1);
  }
  ::close(ready[0]);
  auto first = std::make_unique<FileLock>();
  ASSERT_EQ(lock_within(*first, file.string(), GENEROUS_WAIT), 0);
  ASSERT_EQ(::write(ready[1], "go", 1), 1);
  ::close(ready[1]);
  std::ofstream(file.string() + ".new") << "new";
  fs::rename(file.string() + ".new", file);
  first.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Another process holds the lock: one that lets go within the wait is waited
// for; so is a line of others' saves that keep finishing (the file at the
// path replaced) for longer than the wait, up to the limit; one that keeps
// it past the wait with nobody finishing gives ERROR_LOCKED, and the lock is
// not taken.
TEST_F(LockFolder, ALockIsWaitedForWhileOthersFinishAndOnlySoLongWhileNobodyDoes) {
  const std::string file = at("data/real.db");
  enum class Holder { STAYS, LETS_GO, REPLACES };
  const struct {
    const char* what;
    milliseconds patience;
    milliseconds limit;
    Holder holder;
    milliseconds every;  // LETS_GO: after this; REPLACES: every this
    milliseconds span;   // REPLACES: for this long
    int expected;
  } cases[] = {
      {"held past the wait", milliseconds(200), GENEROUS_WAIT, Holder::STAYS, {}, {}, ERROR_LOCKED},
      {"held past a wait of nothing", milliseconds(0), GENEROUS_WAIT, Holder::STAYS, {}, {}, ERROR_LOCKED},
      // Lets go a moment after the request, as a save ends (the check holds
      // whichever comes first).
      {"held shorter than the wait", GENEROUS_WAIT, GENEROUS_WAIT, Holder::LETS_GO, milliseconds(100), {}, 0},
      {"replaced by others' saves past the wait", milliseconds(1000), GENEROUS_WAIT, Holder::REPLACES,
       milliseconds(100), milliseconds(2500), 0},
      {"replaced by others' saves past the limit", milliseconds(1000), milliseconds(1500), Holder::REPLACES,
       milliseconds(100), milliseconds(3000), ERROR_LOCKED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LockHolder holder(file);
    ASSERT_TRUE(holder.holding());
    if (c.holder == Holder::LETS_GO) holder.let_go_after(c.every);
    if (c.holder == Holder::REPLACES) holder.keep_replacing(c.every, c.span);
    FileLock lock;
    EXPECT_EQ(lock_within(lock, file, c.patience, c.limit), c.expected);
    EXPECT_EQ(lock.held(), c.expected == 0);
    EXPECT_EQ(lock.stamp().exists, c.expected == 0);
    // Given up: the file is still held, and once the holders let go the lock is free.
    if (c.expected != 0) {
      FileLock again;
      EXPECT_EQ(again.try_lock(file), ERROR_LOCKED);
      holder.let_go();
      EXPECT_EQ(again.try_lock(file), 0);
      EXPECT_TRUE(again.held());
    }
  }
}

// A clock for lock waits on which a pause passes at once, so a wait of
// seconds costs next to nothing, and on which the test plays what happens
// meanwhile: `at_pause` after each pause, `at_next_look` (once) at the next
// reading of the clock.
struct PlayedClock {
  static inline LockClock::time_point now_value{};
  static inline std::function<void()> at_pause;
  static inline std::function<void()> at_next_look;
  static LockClock::time_point now() {
    if (at_next_look) std::exchange(at_next_look, nullptr)();
    return now_value;
  }
  static void pause(LockClock::duration length) {
    now_value += length;
    if (at_pause) at_pause();
  }
};

class PlayedLockWait : public LockFolder {
 protected:
  void SetUp() override {
    LockFolder::SetUp();
    PlayedClock::now_value = {};
    set_lock_wait_clock(&clock_);
  }
  void TearDown() override {
    set_lock_wait_clock(nullptr);
    PlayedClock::at_pause = nullptr;
    PlayedClock::at_next_look = nullptr;
    LockFolder::TearDown();
  }

 private:
  const LockWaitClock clock_{&PlayedClock::now, &PlayedClock::pause};
};

// A save of another engine, played in this process: a copy of the file put
// in its place, locked before it appears; `holder` then holds the new file
// and the old one's lock goes. (A lock taken through another descriptor
// holds off this process's own asks as another process's would.)
void replace_locked(const std::string& path, FileLock& holder) {
  const std::string next = path + ".next";
  std::ofstream(next) << "saved";
  FileLock locked;
  ASSERT_EQ(locked.try_lock(next), 0);
  fs::rename(next, path);
  holder = std::move(locked);
}

// Read calls this process has made, as the system counts them (-1 where it
// keeps no count); the read of the count is itself counted, by the next one.
long long read_calls() {
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  const char* count = std::strstr(text, "syscr:");
  return count != nullptr ? std::atoll(count + 6) : -1;
}

// On the played clock, against a holder that stays, a line of saves that
// keep finishing, and saves too far apart: the wait gives up one patience
// after the last save finished (or at the limit), and no sooner; a line that
// ends is waited for and its lock taken. Whatever it waits for, a wait reads
// nothing: an ask looks at its own file alone, so other programs' locks
// neither slow it nor are slowed by it.
TEST_F(PlayedLockWait, AWaitGivesUpOnePatienceAfterTheLastSaveAndReadsNothing) {
  using std::chrono::seconds;
  const std::string file = at("data/real.db");
  const milliseconds patience = PLAYED_PATIENCE;
  const struct {
    const char* what;
    milliseconds every;  // the line replaces the file this often (0: never)
    milliseconds span;   // for this long, then lets go
    int expected;
    milliseconds waited;  // when the wait ends (within one pause)
  } cases[] = {
      {"held for ever", {}, {}, ERROR_LOCKED, patience},
      {"a line of saves four waits long", milliseconds(100), 4 * patience, 0, 4 * patience},
      {"a line of saves past the limit", milliseconds(100), 2 * PLAYED_LIMIT, ERROR_LOCKED, PLAYED_LIMIT},
      {"saves further apart than the patience", patience + seconds(1), 4 * patience, ERROR_LOCKED, patience},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayedClock::now_value = {};
    FileLock holder;
    ASSERT_EQ(holder.try_lock(file), 0);
    LockClock::time_point next_save = PlayedClock::now_value + c.every;
    const LockClock::time_point line_end = PlayedClock::now_value + c.span;
    PlayedClock::at_pause = [&] {
      if (c.every == milliseconds(0)) return;
      if (PlayedClock::now_value >= line_end) {
        holder.unlock();
        return;
      }
      if (PlayedClock::now_value < next_save) return;
      replace_locked(file, holder);
      next_save += c.every;
    };
    const LockClock::time_point start = PlayedClock::now_value;
    const long long reads_before = read_calls();
    FileLock lock;
    LockWait wait(patience, PLAYED_LIMIT);
    const int error = lock_file(lock, file, wait);
    const long long reads = read_calls() - reads_before;
    PlayedClock::at_pause = nullptr;
    const LockClock::duration waited = PlayedClock::now_value - start;
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(lock.held(), c.expected == 0);
    EXPECT_GE(waited, c.waited);
    EXPECT_LE(waited, c.waited + LOCK_POLL_PAUSE);
    if (reads_before >= 0) {
      EXPECT_EQ(reads, 1) << "the wait read something";
    }
  }
}

// The process stalls at its first look at the clock after a pause, for two
// waits' time, and the holder lets go meanwhile: the wait asks again before
// it gives up, and takes the lock.
TEST_F(PlayedLockWait, ALockThatCameFreeDuringAStallPastTheWaitIsTaken) {
  const std::string file = at("data/real.db");
  const milliseconds patience = PLAYED_PATIENCE;
  FileLock holder;
  ASSERT_EQ(holder.try_lock(file), 0);
  PlayedClock::at_pause = [&] {
    PlayedClock::at_pause = nullptr;
    PlayedClock::at_next_look = [&] {
      holder.unlock();
      PlayedClock::now_value += 2 * patience;
    };
  };
  FileLock lock;
  LockWait wait(patience, PLAYED_LIMIT);
  EXPECT_EQ(lock_file(lock, file, wait), 0);
  EXPECT_TRUE(lock.held());
}

}  // namespace
}  // namespace varnix::platform
