// The console: text colours and standard output. The engines' standard output is the protocol channel
// and their standard error is read by managers as plain text, so on this
// platform a colour change writes nothing at all.
#pragma once

#include <cstddef>

namespace varnix::platform {

inline constexpr unsigned CONSOLE_NORMAL_COLOUR = 7;

void set_console_colour(unsigned attribute);

// Writes the whole buffer to standard output (the protocol channel). A
// manager that has gone away makes the write fail quietly instead of
// killing the process.
void write_stdout(const char* data, std::size_t size);
// Lets a closed output pipe show up as a failed write, not as a signal.
void ignore_broken_pipe();

}  // namespace varnix::platform
