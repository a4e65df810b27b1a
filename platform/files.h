// The few file-system calls the log needs: is a path a folder, make a folder,
// append one buffer to a file (opened and closed for that single write).
#pragma once

#include <cstddef>

namespace varnix::platform {

bool is_directory(const char* path);
// Makes one folder level; failures are left to the caller to notice later.
bool make_directory(const char* path);
// Opens for appending (creating it with owner read/write), writes, closes.
bool append_to_file(const char* path, const char* data, std::size_t size);

}  // namespace varnix::platform
