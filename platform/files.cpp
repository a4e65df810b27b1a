#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnix::platform {

bool is_directory(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool make_directory(const char* path) { return ::mkdir(path, 0755) == 0; }

bool append_to_file(const char* path, const char* data, std::size_t size) {
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) { ok = false; break; }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  ::close(fd);
  return ok;
}

}  // namespace varnix::platform
