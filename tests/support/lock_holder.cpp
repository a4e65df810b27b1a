#include "support/lock_holder.h"

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnix::testing {
namespace {

// Lets go by itself after this long, so that a waiter that never gives up
// makes its test fail rather than hang.
constexpr int HOLD_LIMIT_MS = 60000;

}  // namespace

LockHolder::LockHolder(const std::string& path) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const char taken = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
    if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
    // The delay in milliseconds; end of input (parent gone, or destructor): none.
    pollfd told{release[0], POLLIN, 0};
    std::uint32_t delay = 0;
    if (::poll(&told, 1, HOLD_LIMIT_MS) == 1 &&
        ::read(release[0], &delay, sizeof delay) == static_cast<ssize_t>(sizeof delay)) {
      timespec pause{static_cast<time_t>(delay / 1000), static_cast<long>(delay % 1000) * 1000000L};
      while (::nanosleep(&pause, &pause) != 0) {
      }
    }
    ::_exit(0);  // the lock goes with the process
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char taken = 0;
  holding_ = ::read(ready[0], &taken, 1) == 1 && taken == 1;
  ::close(ready[0]);
}

LockHolder::~LockHolder() { let_go(); }

void LockHolder::let_go_after(std::chrono::milliseconds delay) {
  if (release_ < 0) return;
  const auto milliseconds = static_cast<std::uint32_t>(delay.count());
  // A short write leaves the child letting go at once, which the close below does anyway.
  [[maybe_unused]] const ssize_t written = ::write(release_, &milliseconds, sizeof milliseconds);
  ::close(release_);
  release_ = -1;
}

void LockHolder::let_go() {
  if (release_ >= 0) {
    ::close(release_);
    release_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace varnix::testing
