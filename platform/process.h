// Child processes and the pipes to them. A program is started from an
// argument array, never through a shell, so no byte of an argument is ever
// read as a command. Every descriptor made here is closed on exec: a child
// gets exactly the three standard descriptors it is given and nothing else,
// so the end of a pipe shows as soon as the processes at its far end are gone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnix::platform {

inline constexpr int STDIN_DESCRIPTOR = 0;
inline constexpr int STDOUT_DESCRIPTOR = 1;

struct Pipe {
  int read_fd = -1;
  int write_fd = -1;
};

// A new pipe; both ends are close-on-exec and above the standard descriptors.
// False (and both ends -1) when the system refuses.
bool make_pipe(Pipe& pipe);
// Closes the descriptor when it is open and marks it closed (-1).
void close_descriptor(int& fd);

// Writes the whole buffer; false when the reader has gone away or the write
// fails otherwise (never a signal: see ignore_broken_pipe in console.h).
bool write_all(int fd, const char* data, std::size_t size);
// One byte; false at end of file or on a read error.
bool read_byte(int fd, unsigned char& byte);

struct SpawnResult {
  int pid = -1;    // the child, -1 when none was started
  int error = 0;   // errno of the failure (ENOENT: no such file)
};

// Starts arguments[0] (a path: no search along PATH) with the whole array as
// its argument vector, the given descriptors as its standard input, output
// and error, the caller's environment and current directory, and the default
// action for SIGPIPE.
SpawnResult spawn_process(const std::vector<std::string>& arguments, int stdin_fd, int stdout_fd,
                          int stderr_fd);

// Waits up to the timeout for the child to end and reaps it: its exit code,
// 128 + the signal when a signal ended it, nothing while it still runs.
std::optional<int> wait_process(int pid, std::chrono::milliseconds timeout);
// Kills the child and reaps it; its status as wait_process gives it.
int kill_process(int pid);

// The running program's own file, links resolved (empty when unknown).
std::string executable_path();

}  // namespace varnix::platform
