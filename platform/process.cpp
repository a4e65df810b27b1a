/*
 * Wraps the system calls the engine needs for child processes: pipes whose ends are close-on-exec
 * and numbered 3 or above, a spawn through posix_spawn that puts the caller's descriptors on the
 * child's 0, 1 and 2, and a bounded or forced wait that reaps the child. wait_process and
 * kill_process both turn the raw wait status into one number through decode_status. A timed-out
 * wait_process leaves the child unreaped, so kill_process can follow it.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace varnix::platform {
namespace {

// Lowest number a pipe end may have: a program started with a standard
// descriptor closed must not get a pipe end in its place.
constexpr int FIRST_FREE_DESCRIPTOR = 3;
// How often a bounded wait looks at the child again.
constexpr auto WAIT_POLL_INTERVAL = std::chrono::milliseconds(1);

// When fd is 0, 1 or 2, it is replaced by a close-on-exec duplicate at 3 or above. The original is
// closed even when duplicating fails, and fd is then -1.
bool move_above_standard(int& fd) {
  if (fd >= FIRST_FREE_DESCRIPTOR) return true;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE_DESCRIPTOR);
  ::close(fd);
  fd = moved;
  return moved >= 0;
}

// An exit(3) gives 3, a death by SIGKILL (9) gives 137, and any other status is returned
// unchanged.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace

bool make_pipe(Pipe& pipe) {
  int fds[2];
  pipe = Pipe{};
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  bool read_ok = move_above_standard(fds[0]);
  bool write_ok = move_above_standard(fds[1]);
  // An end whose move failed is -1 already, so only the open ends are closed, and `pipe` keeps the
  // {-1, -1} it was given above.
  if (!read_ok || !write_ok) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    return false;
  }
  pipe = Pipe{fds[0], fds[1]};
  return true;
}

void close_descriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool write_all(int fd, const char* data, std::size_t size) {
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    // An interrupted write is retried, and a partial write moves on by what was written.
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure so the loop cannot spin.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_byte(int fd, unsigned char& byte) {
  for (;;) {
    ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file (0) and any error other than EINTR both give false.
    return n == 1;
  }
}

SpawnResult spawn_process(const std::vector<std::string>& arguments, int stdin_fd, int stdout_fd,
                          int stderr_fd) {
  SpawnResult result;
  if (arguments.empty()) {
    result.error = EINVAL;
    return result;
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers point into `arguments`, which must outlive the posix_spawn call below.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The dup2 copies on 0, 1 and 2 do not carry close-on-exec, so the child keeps these three while
  // every pipe end made here closes at exec.
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  // An ignored SIGPIPE would stay ignored across exec; the child decides.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // An empty mask means the child blocks no signal that the calling thread blocks.
  posix_spawnattr_setsigmask(&attributes, &no_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno.
  int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    result.error = error;
    return result;
  }
  result.pid = pid;
  return result;
}

std::optional<int> wait_process(int pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return decode_status(status);
    if (done < 0 && errno != EINTR) return std::nullopt;  // not our child (or already reaped)
    // A zero timeout gives exactly one look at the child.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(WAIT_POLL_INTERVAL);
  }
}

int kill_process(int pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  // After SIGKILL the wait blocks until the child is reaped; -1 comes back only when waitpid fails
  // for a reason other than EINTR.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return decode_status(status);
}

std::string executable_path() {
  // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
  // cut short; the buffer then doubles (256, 512, ...) and is read again.
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace varnix::platform
