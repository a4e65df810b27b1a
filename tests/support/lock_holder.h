// Another process holding a file's advisory lock (flock), as another engine
// does in the middle of its save, or stopped there: a child that takes the
// lock before the constructor returns and keeps it until told to let go,
// until its parent goes away, until the destructor, or for 60 s at most (so
// a waiter that never gives up fails its test instead of hanging it).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace varnix::testing {

class LockHolder {
 public:
  explicit LockHolder(const std::string& path);
  // Lets go (at once, unless a delay was asked for) and reaps the child.
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // The child holds the lock (false when it could not open or lock the file).
  bool holding() const { return holding_; }
  // Returns at once; the child lets go `delay` later.
  void let_go_after(std::chrono::milliseconds delay);
  // Returns once the lock is free again.
  void let_go();

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // our end of the pipe the child waits on
  bool holding_ = false;
};

}  // namespace varnix::testing
