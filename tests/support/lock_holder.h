// Another process holding a file's advisory lock (flock), as another engine
// does in the middle of its save, or stopped there: a child that takes the
// lock before the constructor returns and keeps it until told to let go,
// until its parent goes away, until the destructor, or for 60 s at most (so
// a waiter that never gives up fails its test instead of hanging it). It can
// also play a line of other engines' saves that keep the lock busy for a
// while, each of them finishing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace varnix::testing {

class LockHolder {
 public:
  explicit LockHolder(const std::string& path);
  // Lets go (at once, unless told otherwise) and reaps the child, waiting
  // for a line of saves to end.
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // The child holds the lock (false when it could not open or lock the file).
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }
  // Each returns at once. The child lets go `delay` later.
  void let_go_after(std::chrono::milliseconds delay);
  // Saves one after another for `span`, then lets go: every `every` the
  // file at the path is replaced by a copy of itself, locked before it
  // appears, so its lock is never free meanwhile.
  void keep_replacing(std::chrono::milliseconds every, std::chrono::milliseconds span);
  // Returns once the lock is free again.
  void let_go();

 private:
  void tell(std::uint32_t what, std::chrono::milliseconds first, std::chrono::milliseconds second);
  pid_t pid_ = -1;
  int release_ = -1;  // our end of the pipe the child waits on
  bool holding_ = false;
};

}  // namespace varnix::testing
