// Engines that share one database file take turns at saving it by an
// advisory lock (flock) on the file itself; no lock file lies beside it.
//
// The lock is asked for without blocking and asked again after short
// pauses, so giving up needs no signal or timer that could reach another
// thread, and one caller can wait for several files at once, saving each as
// soon as its lock comes free.
//
// How long to go on asking is the one decision here. A holder that never
// lets go (a process stopped or hung in its save, `flock FILE sleep 600`)
// must not hold the waiter for ever, but a line of other engines' saves,
// each of which finishes, is no reason to give up, however long the line.
// So the wait counts only the time in which nobody else finished: it starts
// again whenever the file at the path is replaced (every save puts a new
// file there), and gives up after its patience without that, or at an
// overall limit far above any real queue.
//
// A wait looks at nothing but its own file: an ask is a stat, at most an
// open, and a flock that does not block. The system's list of every lock
// (/proc/locks) is not read: building it holds up every lock call on the
// machine and costs more the more locks other programs hold, so on a busy
// machine it would make the waiting engines late and every other
// program's locks slow.
//
// A wait gives up only on an ask made once its patience has run out: the
// time of the ask is taken before it, so a slow step of this process (a
// stall, another file's save) never turns a lock that came free meanwhile
// into a failure.
#pragma once

#include <chrono>
#include <string>

#include "platform/files.h"

namespace varnix::platform {

using LockClock = std::chrono::steady_clock;

// The pause between two asks for a lock another process holds: short beside
// a save, long beside the ask itself.
inline constexpr std::chrono::milliseconds LOCK_POLL_PAUSE{5};

// The clock lock waits read and the pause between their asks: the steady
// clock and a sleep, or a test's own (a wait of seconds then costs none).
struct LockWaitClock {
  LockClock::time_point (*now)();
  void (*pause)(LockClock::duration length);
};
// Null: the steady clock and a sleep again.
void set_lock_wait_clock(const LockWaitClock* clock);
LockClock::time_point lock_wait_now();
void lock_wait_pause(LockClock::duration length);

// An exclusive lock on the file at a path, held until unlock or
// destruction. When the path is given a new file while this one waits (a
// save renames its new file into place), the next ask moves on to that one,
// so holders take turns on whatever file the path names. A file system
// without such locks leaves the file unlocked.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // The lock (and the file asked for) goes with the move.
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;

  // One ask, without waiting (a lock held before is let go first). 0 with
  // the file locked and stamped, or with exists false when no file is there
  // (nothing to lock: a new file is then put in place only where none has
  // appeared, see TemporaryFileWriter::commit_new); ERROR_LOCKED while
  // another process holds it, or while the path is given new files faster
  // than one ask can follow; otherwise the error: a folder gives EISDIR,
  // another kind of file ERROR_NOT_REGULAR_FILE.
  int try_lock(const std::string& path);
  void unlock();
  // The file's stamp once locked.
  const FileStamp& stamp() const { return stamp_; }
  // This process holds the lock: the file exists and its file system has
  // such locks.
  bool held() const { return held_; }
  // After an ask that found the lock held: the file at the path then.
  const FileStamp& seen() const { return seen_; }

 private:
  int fd_ = -1;  // the file asked for; locked once try_lock returned 0
  bool taken_ = false;
  bool held_ = false;
  FileStamp stamp_;
  FileStamp seen_;
};

// The wait for one file's lock, as described at the top.
class LockWait {
 public:
  LockWait(std::chrono::milliseconds patience, std::chrono::milliseconds limit,
           LockClock::time_point start = lock_wait_now());
  // Notes the file an ask made at `asked_at` found locked (FileLock::seen);
  // another file than at the last ask is another holder finishing.
  void observe(const FileStamp& seen, LockClock::time_point asked_at);
  // Time this process spent on other work between two asks (saving another
  // file): it counts against neither this wait's patience nor anything else
  // but the limit.
  void discount(LockClock::duration spent) { progress_at_ += spent; }
  // Whether an ask made at `asked_at` that found the lock held ends the wait.
  bool given_up(LockClock::time_point asked_at) const { return asked_at >= deadline(); }
  LockClock::time_point deadline() const;

 private:
  std::chrono::milliseconds patience_;
  LockClock::time_point limit_at_;
  LockClock::time_point progress_at_;
  bool looked_ = false;
  FileStamp file_;
};

// One ask within a wait: false while the wait goes on; true once it is
// over, with `error` 0 (the lock taken, or no file there), ERROR_LOCKED (an
// ask made past the wait's deadline found the lock held: the wait gave up,
// and the file is let go) or another error.
bool ask_for_lock(FileLock& lock, const std::string& path, LockWait& wait, int& error);
// Asks, with a pause between two asks, until the wait is over; its error.
int lock_file(FileLock& lock, const std::string& path, LockWait& wait);

}  // namespace varnix::platform
