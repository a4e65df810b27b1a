// The lock engines sharing a database file take turns by, against other
// processes that hold it: one stopped with it, or a line of others' saves.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/lock_holder.h"

namespace varnix::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
// Long enough for any holder in these tests to let go, on any machine.
constexpr milliseconds GENEROUS_WAIT = std::chrono::minutes(2);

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

// Whether the system's list of locks holds a flock of the process, read
// here apart from FileLock::holders, which must then find it.
bool listed_anywhere(pid_t pid) {
  std::ifstream list("/proc/locks");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode;
    long holder = 0;
    if (fields >> number >> kind >> advisory >> mode >> holder && kind == "FLOCK" && holder == pid) return true;
  }
  return false;
}

TEST_F(LockFolder, TheHolderIsTheProcessTheSystemListsForTheFile) {
  const std::string file = at("data/real.db");
  {
    testing::LockHolder holder(file);
    ASSERT_TRUE(holder.holding());
    if (!listed_anywhere(holder.pid())) GTEST_SKIP() << "the system lists no locks";
    FileLock lock;
    ASSERT_EQ(lock.try_lock(file), ERROR_LOCKED);
    EXPECT_EQ(lock.holders(), std::vector<long>{holder.pid()});
  }
  // A lock this process holds through another descriptor is listed as its own.
  FileLock lock;
  ASSERT_EQ(lock.try_lock(file), 0);
  FileLock second;
  EXPECT_EQ(second.try_lock(file), ERROR_LOCKED);
  EXPECT_EQ(second.holders(), std::vector<long>{static_cast<long>(::getpid())});
}

// Another process holds the lock: one that lets go within the wait is waited
// for; so is a line of others' saves that keep finishing (the file at the
// path replaced, or the lock passing to another process) for longer than
// the wait, up to the limit; one that keeps it past the wait with nobody
// finishing gives ERROR_LOCKED, and the lock is not taken.
TEST_F(LockFolder, ALockIsWaitedForWhileOthersFinishAndOnlySoLongWhileNobodyDoes) {
  const std::string file = at("data/real.db");
  enum class Holder { STAYS, LETS_GO, REPLACES, HANDS_ON };
  const struct {
    const char* what;
    milliseconds patience;
    milliseconds limit;
    Holder holder;
    milliseconds every;  // LETS_GO: after this; REPLACES and HANDS_ON: every this
    milliseconds span;   // REPLACES and HANDS_ON: for this long
    int expected;
  } cases[] = {
      {"held past the wait", milliseconds(200), GENEROUS_WAIT, Holder::STAYS, {}, {}, ERROR_LOCKED},
      {"held past a wait of nothing", milliseconds(0), GENEROUS_WAIT, Holder::STAYS, {}, {}, ERROR_LOCKED},
      // Lets go a moment after the request, as a save ends (the check holds
      // whichever comes first).
      {"held shorter than the wait", GENEROUS_WAIT, GENEROUS_WAIT, Holder::LETS_GO, milliseconds(100), {}, 0},
      {"replaced by others' saves past the wait", milliseconds(1000), GENEROUS_WAIT, Holder::REPLACES,
       milliseconds(100), milliseconds(2500), 0},
      {"handed from process to process past the wait", milliseconds(1000), GENEROUS_WAIT, Holder::HANDS_ON,
       milliseconds(100), milliseconds(2500), 0},
      {"replaced by others' saves past the limit", milliseconds(1000), milliseconds(1500), Holder::REPLACES,
       milliseconds(100), milliseconds(3000), ERROR_LOCKED},
  };
  bool shown = false;
  {
    testing::LockHolder holder(file);
    shown = listed_anywhere(holder.pid());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.holder == Holder::HANDS_ON && !shown) continue;  // the system shows no lock changing hands
    testing::LockHolder holder(file);
    ASSERT_TRUE(holder.holding());
    if (c.holder == Holder::LETS_GO) holder.let_go_after(c.every);
    if (c.holder == Holder::REPLACES) holder.keep_replacing(c.every, c.span);
    if (c.holder == Holder::HANDS_ON) holder.hand_on(c.every, c.span);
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

}  // namespace
}  // namespace varnix::platform
