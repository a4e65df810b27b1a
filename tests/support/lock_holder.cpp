#include "support/lock_holder.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace varnix::testing {
namespace {

// Lets go by itself after this long, so that a waiter that never gives up
// makes its test fail rather than hang.
constexpr int HOLD_LIMIT_MS = 60000;

// What the parent tells the child: the kind and two lengths in milliseconds.
enum : std::uint32_t { LET_GO_AFTER = 1, KEEP_REPLACING = 2 };
struct Order {
  std::uint32_t what = 0;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

void pause_ms(std::uint32_t ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&pause, &pause) != 0) {
  }
}

std::int64_t now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Puts a copy of the file at path in its place (written first under
// `next`), locked before it appears; the descriptor of the new file replaces
// `fd` (the old one's lock goes). Nothing here allocates: the child runs it
// after a fork from a process that may have other threads.
void replace_locked(const char* path, const char* next, int& fd) {
  const int out = ::open(next, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) ::_exit(1);
  char buffer[4096];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n) {
    if (::write(out, buffer, static_cast<std::size_t>(n)) != n) ::_exit(1);
  }
  ::close(out);
  const int locked = ::open(next, O_RDONLY | O_CLOEXEC);
  if (locked < 0 || ::flock(locked, LOCK_EX | LOCK_NB) != 0 || ::rename(next, path) != 0) ::_exit(1);
  ::close(fd);
  fd = locked;
}

// Closes every descriptor above the standard three but the two given.
void close_all_but(int a, int b) {
  const unsigned low = static_cast<unsigned>(std::min(a, b));
  const unsigned high = static_cast<unsigned>(std::max(a, b));
  bool closed = true;
  for (const auto& [first, last] : {std::pair{3u, low - 1}, std::pair{low + 1, high - 1}, std::pair{high + 1, ~0u}}) {
    if (first <= last && ::close_range(first, last, 0) != 0) closed = false;
  }
  if (closed) return;
  // A kernel without close_range: one by one, as far as the limit goes.
  rlimit limit{};
  const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 1 << 20) : 1024;
  for (rlim_t fd = 3; fd < end; ++fd) {
    if (static_cast<int>(fd) != a && static_cast<int>(fd) != b) ::close(static_cast<int>(fd));
  }
}

[[noreturn]] void carry_out(const char* path, const char* next, int fd, const Order& order) {
  const std::int64_t end = now_ms() + order.second;
  switch (order.what) {
    case LET_GO_AFTER:
      pause_ms(order.first);
      break;
    case KEEP_REPLACING:
      while (now_ms() < end) {
        pause_ms(order.first);
        replace_locked(path, next, fd);
      }
      break;
    default:
      break;
  }
  ::_exit(0);  // the lock goes with the process
}

}  // namespace

LockHolder::LockHolder(const std::string& path) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string next = path + ".next";  // made here: the child allocates nothing
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only its own pipe ends: a copy of another holder's release pipe would
    // keep that holder from seeing its parent let go.
    close_all_but(ready[1], release[0]);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const char taken = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
    if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
    // The order; end of input (parent gone, or destructor): let go at once.
    pollfd told{release[0], POLLIN, 0};
    Order order;
    if (::poll(&told, 1, HOLD_LIMIT_MS) == 1 && ::read(release[0], &order, sizeof order) == static_cast<ssize_t>(sizeof order))
      carry_out(path.c_str(), next.c_str(), fd, order);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char taken = 0;
  holding_ = ::read(ready[0], &taken, 1) == 1 && taken == 1;
  ::close(ready[0]);
}

LockHolder::~LockHolder() { let_go(); }

void LockHolder::tell(std::uint32_t what, std::chrono::milliseconds first, std::chrono::milliseconds second) {
  if (release_ < 0) return;
  const Order order{what, static_cast<std::uint32_t>(first.count()), static_cast<std::uint32_t>(second.count())};
  // A short write leaves the child letting go at once, which the close below does anyway.
  [[maybe_unused]] const ssize_t written = ::write(release_, &order, sizeof order);
  ::close(release_);
  release_ = -1;
}

void LockHolder::let_go_after(std::chrono::milliseconds delay) { tell(LET_GO_AFTER, delay, {}); }

void LockHolder::keep_replacing(std::chrono::milliseconds every, std::chrono::milliseconds span) {
  tell(KEEP_REPLACING, every, span);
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
