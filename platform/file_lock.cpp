#include "platform/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace varnix::platform {
namespace {

// Files one ask follows when the path is given new files while it opens
// and locks; a path that keeps changing faster than that counts as busy.
constexpr int ASK_TURNS = 4;
// How often a wait looks at who holds the lock: reading the system's list
// of locks costs more than the ask itself.
constexpr std::chrono::milliseconds HOLDERS_LOOK_PAUSE{50};
// The system's list of every lock and its holder, one per line:
// "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", and
// "<n>: -> FLOCK ..." for a process waiting for one.
constexpr const char* LOCK_LIST = "/proc/locks";

const LockWaitClock* wait_clock = nullptr;

bool missing_error(int error) { return error == ENOENT || error == ENOTDIR; }

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string read_lock_list() {
  std::string text;
  const int fd = ::open(LOCK_LIST, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

void set_lock_wait_clock(const LockWaitClock* clock) { wait_clock = clock; }

LockClock::time_point lock_wait_now() { return wait_clock != nullptr ? wait_clock->now() : LockClock::now(); }

void lock_wait_pause(LockClock::duration length) {
  if (wait_clock != nullptr) {
    wait_clock->pause(length);
  } else {
    std::this_thread::sleep_for(length);
  }
}

// ---------------------------------------------------------------------------
// FileLock

FileLock::~FileLock() { unlock(); }

FileLock::FileLock(FileLock&& other) noexcept { *this = std::move(other); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock();
    fd_ = std::exchange(other.fd_, -1);
    taken_ = std::exchange(other.taken_, false);
    held_ = std::exchange(other.held_, false);
    stamp_ = other.stamp_;
    seen_ = other.seen_;
  }
  return *this;
}

void FileLock::unlock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
  fd_ = -1;
  taken_ = false;
  held_ = false;
}

int FileLock::try_lock(const std::string& path) {
  if (taken_) unlock();
  stamp_ = {};
  for (int turn = 0; turn < ASK_TURNS; ++turn) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
      if (!missing_error(errno)) return errno;
      unlock();
      taken_ = true;  // nothing there, nothing to lock
      return 0;
    }
    if (S_ISDIR(named.st_mode)) return EISDIR;
    if (!S_ISREG(named.st_mode)) return ERROR_NOT_REGULAR_FILE;
    // A file asked for before that is no longer at the path: ask for the one there now.
    struct stat asked {};
    if (fd_ >= 0 && (::fstat(fd_, &asked) != 0 || !same_inode(asked, named))) unlock();
    if (fd_ < 0) {
      fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) {
        if (missing_error(errno)) continue;
        return errno;
      }
    }
    bool locked = true;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        seen_ = stamp_of(named);
        return ERROR_LOCKED;
      }
      locked = false;  // a file system without such locks: go on unlocked
      break;
    }
    // The path may have been given a new file between the open and the lock.
    struct stat now {};
    if (::fstat(fd_, &asked) == 0 && S_ISREG(asked.st_mode) && ::stat(path.c_str(), &now) == 0 &&
        same_inode(asked, now)) {
      taken_ = true;
      held_ = locked;
      stamp_ = stamp_of(asked);
      return 0;
    }
    unlock();
  }
  stamp_file(path, seen_);
  return ERROR_LOCKED;
}

std::vector<long> FileLock::holders() const {
  std::vector<long> pids;
  struct stat asked {};
  if (fd_ < 0 || ::fstat(fd_, &asked) != 0) return pids;
  std::istringstream list(read_lock_list());
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, file;
    long pid = 0;
    if (!(fields >> number >> kind)) continue;
    if (kind != "FLOCK") continue;  // another kind of lock, or "->": a process waiting
    if (!(fields >> advisory >> mode >> pid >> file)) continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) continue;
    if (major_number == major(asked.st_dev) && minor_number == minor(asked.st_dev) &&
        inode == static_cast<unsigned long long>(asked.st_ino))
      pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// ---------------------------------------------------------------------------
// LockWait

LockWait::LockWait(std::chrono::milliseconds patience, std::chrono::milliseconds limit, LockClock::time_point start)
    : patience_(patience), limit_at_(start + limit), progress_at_(start) {}

void LockWait::observe(const FileLock& lock) {
  const LockClock::time_point now = lock_wait_now();
  bool moved = looked_ && !lock.seen().same_version(file_);
  file_ = lock.seen();
  if (!looked_ || now - holders_looked_at_ >= HOLDERS_LOOK_PAUSE) {
    holders_looked_at_ = now;
    // Only a change from one holder the system shows to another counts: a
    // moment between two holders, or a system that shows none, tells nothing.
    std::vector<long> holders = lock.holders();
    if (!holders.empty()) {
      moved = moved || (!holders_.empty() && holders != holders_);
      holders_ = std::move(holders);
    }
  }
  looked_ = true;
  if (moved) progress_at_ = now;
}

LockClock::time_point LockWait::deadline() const { return std::min(progress_at_ + patience_, limit_at_); }

bool ask_for_lock(FileLock& lock, const std::string& path, LockWait& wait, int& error) {
  error = lock.try_lock(path);
  if (error != ERROR_LOCKED) return true;
  wait.observe(lock);
  if (!wait.given_up(lock_wait_now())) return false;
  lock.unlock();
  return true;
}

int lock_file(FileLock& lock, const std::string& path, LockWait& wait) {
  int error = 0;
  while (!ask_for_lock(lock, path, wait, error)) {
    const LockClock::duration left = wait.deadline() - lock_wait_now();
    lock_wait_pause(std::clamp<LockClock::duration>(left, {}, LOCK_POLL_PAUSE));
  }
  return error;
}

}  // namespace varnix::platform
