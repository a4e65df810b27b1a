/*
 * Standard output helpers: colour changes do nothing, writes loop.
 */
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace varnix::platform {

void set_console_colour(unsigned /*attribute*/) {}

void write_stdout(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, size);
    // A signal-interrupted write is retried; any other error or zero-byte write drops the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace varnix::platform
