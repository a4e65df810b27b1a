#include "platform/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace varnix::platform {
namespace {

// Files one ask follows when the path is given new files while it opens
// and locks; a path that keeps changing faster than that counts as busy.
constexpr int ASK_TURNS = 4;

const LockWaitClock* wait_clock = nullptr;

bool missing_error(int error) { return error == ENOENT || error == ENOTDIR; }

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

// ---------------------------------------------------------------------------
// LockWait

LockWait::LockWait(std::chrono::milliseconds patience, std::chrono::milliseconds limit, LockClock::time_point start)
    : patience_(patience), limit_at_(start + limit), progress_at_(start) {}

void LockWait::observe(const FileStamp& seen, LockClock::time_point asked_at) {
  if (looked_ && !seen.same_version(file_)) progress_at_ = std::max(progress_at_, asked_at);
  file_ = seen;
  looked_ = true;
}

LockClock::time_point LockWait::deadline() const { return std::min(progress_at_ + patience_, limit_at_); }

bool ask_for_lock(FileLock& lock, const std::string& path, LockWait& wait, int& error) {
  const LockClock::time_point asked_at = lock_wait_now();
  error = lock.try_lock(path);
  if (error != ERROR_LOCKED) return true;
  wait.observe(lock.seen(), asked_at);
  if (!wait.given_up(asked_at)) return false;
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
