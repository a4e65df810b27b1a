#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnix::platform {
namespace {

constexpr std::size_t READ_BUFFER_BYTES = 64 * 1024;
constexpr std::size_t WRITE_BUFFER_BYTES = 64 * 1024;
constexpr int UNIQUE_NAME_ATTEMPTS = 100;
// As many links as the system itself follows in one path (SYMLOOP_MAX).
constexpr int LINK_STEPS = 40;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool missing_error(int error) { return error == ENOENT || error == ENOTDIR; }

// The folder part of a path, "." when it has none.
std::string folder_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool is_directory(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool make_directory(const char* path) { return ::mkdir(path, 0755) == 0; }

bool append_to_file(const char* path, const char* data, std::size_t size) {
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  bool ok = write_all(fd, data, size);
  ::close(fd);
  return ok;
}

PathKind path_kind(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return missing_error(errno) ? PathKind::MISSING : PathKind::UNKNOWN;
  return S_ISREG(status.st_mode) ? PathKind::REGULAR : PathKind::OTHER;
}

// ---------------------------------------------------------------------------
// FileReader

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

OpenResult FileReader::open(const char* path) {
  // Examined before opening, so a device is never opened at all; opened
  // non-blocking and examined again, so a FIFO put there meanwhile cannot
  // make the open wait for a writer.
  PathKind kind = path_kind(path);
  if (kind == PathKind::MISSING) return OpenResult::MISSING;
  if (kind != PathKind::REGULAR) return OpenResult::UNREADABLE;
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return missing_error(errno) ? OpenResult::MISSING : OpenResult::UNREADABLE;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return OpenResult::UNREADABLE;
  }
  fd_ = fd;
  buffer_.resize(READ_BUFFER_BYTES);
  return OpenResult::OPENED;
}

bool FileReader::read_exact(void* data, std::size_t size) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    if (position_ == end_) {
      if (fd_ < 0 || error_ || end_of_file_) return false;
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = true;
        return false;
      }
      if (n == 0) {
        end_of_file_ = true;
        return false;
      }
      position_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t part = std::min(size, end_ - position_);
    std::memcpy(out, buffer_.data() + position_, part);
    position_ += part;
    out += part;
    size -= part;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TemporaryFileWriter

TemporaryFileWriter::~TemporaryFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty() && !committed_) ::unlink(name_.c_str());
}

bool TemporaryFileWriter::create_beside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < UNIQUE_NAME_ATTEMPTS; ++attempt) {
    std::string name = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      name_ = std::move(name);
      buffer_.reserve(WRITE_BUFFER_BYTES);
      return true;
    }
    if (errno != EEXIST && errno != EINTR) return false;
  }
  return false;
}

bool TemporaryFileWriter::flush() {
  if (!buffer_.empty()) {
    if (!failed_ && !write_all(fd_, buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
  }
  return !failed_;
}

bool TemporaryFileWriter::write(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_ || finished_) return false;
  const char* bytes = static_cast<const char*>(data);
  if (buffer_.size() + size > WRITE_BUFFER_BYTES && !flush()) return false;
  if (size >= WRITE_BUFFER_BYTES) {
    if (!write_all(fd_, bytes, size)) failed_ = true;
    return !failed_;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return true;
}

bool TemporaryFileWriter::finish() {
  if (fd_ < 0 || finished_) return false;
  finished_ = true;
  bool ok = flush();
  while (ok && ::fsync(fd_) != 0) {
    if (errno != EINTR) ok = false;
  }
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  if (!ok) failed_ = true;
  return ok;
}

bool TemporaryFileWriter::commit(const std::string& target) {
  if (!finished_ || failed_ || committed_) return false;
  if (!rename_file(name_, target)) return false;
  committed_ = true;
  sync_folder_of(target);
  return true;
}

std::string resolve_links(const std::string& path) {
  std::string name = path;
  for (int step = 0; step < LINK_STEPS; ++step) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return name;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    if (target.front() != '/' && name.find('/') != std::string::npos) {
      const std::string folder = folder_of(name);
      target = (folder == "/" ? folder : folder + "/") + target;
    }
    name = std::move(target);
  }
  return path;
}

bool rename_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool sync_folder_of(const std::string& path) {
  int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace varnix::platform
