/*
 * Carries out the file-system steps behind the engine's saves on POSIX calls. Every change the
 * layer makes (create, link, rename, remove) first passes the optional change hook, which can
 * refuse it with EPERM. A save runs through TemporaryFileWriter in order: create_beside makes a
 * private file under a name built from pid and counter, write buffers, finish flushes, fsyncs and
 * stamps it, and commit or commit_new puts it at the target and syncs the folder. Copies try a
 * hard link first and fall back to copy_bytes, which runs the same writer path.
 */
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <climits>
#include <dirent.h>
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
// Numbered names tried for a copy that must not replace anything.
constexpr int NEW_NAME_ATTEMPTS = 10000;
constexpr unsigned PERMISSION_BITS = 0777;
constexpr unsigned WRITE_BITS = 0222;

// Set by set_file_change_hook; while it is null, allowed lets every change through.
FileChangeHook change_hook = nullptr;

// Asks the hook before a change; a refusal fails like the system's EPERM.
bool allowed(FileChange change, const std::string& name) {
  if (change_hook != nullptr && !change_hook(change, name)) {
    errno = EPERM;
    return false;
  }
  return true;
}

// Loops over partial writes and retries on EINTR; an error or a write of zero bytes returns false,
// leaving errno as write set it.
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

// ENOTDIR counts as missing too: a folder on the way that is a plain file means nothing can be at
// the path.
bool missing_error(int error) { return error == ENOENT || error == ENOTDIR; }

// Names beside a path that no other file has: path + ".tmp" + pid + count.
std::string unique_name_beside(const std::string& path) {
  // The pid keeps processes apart and the atomic counter keeps threads of one process apart, e.g.
  // "db.tmp1234-0", then "db.tmp1234-1".
  static std::atomic<unsigned> counter{0};
  return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A hard link to `from` under a new unique name beside `near`.
int link_beside(const std::string& from, const std::string& near, std::string& name) {
  // EEXIST (a leftover under that name) and EINTR try the next name, up to UNIQUE_NAME_ATTEMPTS; a
  // hook refusal ends the loop with EPERM.
  for (int attempt = 0; attempt < UNIQUE_NAME_ATTEMPTS; ++attempt) {
    name = unique_name_beside(near);
    if (allowed(FileChange::LINK, name) && ::link(from.c_str(), name.c_str()) == 0) return 0;
    if (errno != EEXIST && errno != EINTR) return errno;
  }
  return EEXIST;
}

// Writes a copy of the bytes of `from` to target: over it (replace) or only
// where nothing is (EEXIST otherwise).
int copy_bytes(const std::string& from, const std::string& target, bool replace) {
  // Opened non-blocking so a FIFO at `from` cannot hold the open, then checked with fstat to be a
  // regular file.
  int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat status {};
  const int error = ::fstat(in, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : ERROR_NOT_REGULAR_FILE;
  if (error != 0) {
    ::close(in);
    return error;
  }
  TemporaryFileWriter out;
  // The copy gets the source's permission bits.
  if (!out.create_beside(target, static_cast<int>(status.st_mode & PERMISSION_BITS))) {
    ::close(in);
    return out.error();
  }
  std::vector<char> buffer(READ_BUFFER_BYTES);
  int read_error = 0;
  // A read of 0 is the end of the file; a read error is kept in read_error; a failed write leaves
  // its error in `out`, and the finish below then returns false.
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0 || !out.write(buffer.data(), static_cast<std::size_t>(n))) break;
  }
  ::close(in);
  if (read_error != 0) return read_error;
  // On any early return the writer's destructor removes its temporary file, since it was never
  // committed.
  if (!out.finish() || !(replace ? out.commit(target) : out.commit_new(target))) return out.error();
  return 0;
}

// Both names lead to one file (hard links).
bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  // lstat, so links are compared as themselves; false when either name cannot be examined.
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// name is base + ".tmp<digits>-<digits>", as unique_name_beside makes them.
bool temporary_name_of(const std::string& name, const std::string& base) {
  // With base "db": "db.tmp1234-7" matches; "db.tmp1234", "db.tmp-7" and "db.tmpx-1" do not, as
  // both runs of digits must be non-empty.
  const std::string prefix = base + ".tmp";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  const auto digits = [](const std::string& part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash != std::string::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// The folder part of a path, "." when it has none.
std::string folder_of(const std::string& path) {
  // "a/b" gives "a", "/b" gives "/", "b" gives ".".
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
  // O_APPEND puts every write at the current end of the file, also when other processes append to
  // it.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  bool ok = write_all(fd, data, size);
  ::close(fd);
  return ok;
}

FileStamp stamp_of(const struct stat& status) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(status.st_dev);
  stamp.inode = static_cast<std::uint64_t>(status.st_ino);
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  stamp.modified_seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  stamp.modified_nanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  stamp.permissions = static_cast<std::uint32_t>(status.st_mode & PERMISSION_BITS);
  stamp.owner = static_cast<std::uint32_t>(status.st_uid);
  return stamp;
}

// Two stamps of missing files are the same version; permissions and owner are not compared.
bool FileStamp::same_version(const FileStamp& other) const {
  if (exists != other.exists) return false;
  return !exists || (device == other.device && inode == other.inode && size == other.size &&
                     modified_seconds == other.modified_seconds &&
                     modified_nanoseconds == other.modified_nanoseconds);
}

int stamp_file(const std::string& path, FileStamp& stamp) {
  struct stat status {};
  // Cleared first, so a failure or a missing file leaves exists false; a missing file still
  // returns 0.
  stamp = {};
  if (::stat(path.c_str(), &status) != 0) return missing_error(errno) ? 0 : errno;
  stamp = stamp_of(status);
  return 0;
}

bool may_replace_file(const std::string& path, const FileStamp& stamp) {
  return ::access(path.c_str(), W_OK) == 0 && (stamp.permissions & WRITE_BITS) != 0;
}

std::string error_text(int error) {
  // This layer's negative codes are checked before strerror, which knows nothing of them.
  if (error == ERROR_NOT_REGULAR_FILE) return "not a regular file";
  if (error == ERROR_LOCKED) return "locked by another process";
  return std::strerror(error);
}

void set_file_change_hook(FileChangeHook hook) { change_hook = hook; }

PathKind path_kind(const char* path) {
  struct stat status {};
  // stat follows links, so a link to a regular file is REGULAR.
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
  stamp_ = stamp_of(status);
  buffer_.resize(READ_BUFFER_BYTES);
  return OpenResult::OPENED;
}

// Copies from the buffer and refills it with one read whenever it runs dry, so a 100 KiB request
// takes two refills of a 64 KiB buffer; bytes already copied before a failure are consumed.
bool FileReader::read_exact(void* data, std::size_t size) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    if (position_ == end_) {
      // Once an error or the end of the file is seen, no further read is made.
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
  // committed_ is set by commit and by commit_new after its link, so only an uncommitted file is
  // removed.
  if (!name_.empty() && !committed_) ::unlink(name_.c_str());
}

bool TemporaryFileWriter::fail(int error) {
  // Only the first error is kept; 0 becomes EIO so error() is nonzero after every failure.
  if (!failed_) error_ = error != 0 ? error : EIO;
  failed_ = true;
  return false;
}

bool TemporaryFileWriter::create_beside(const std::string& path, int permissions) {
  for (int attempt = 0; attempt < UNIQUE_NAME_ATTEMPTS; ++attempt) {
    std::string name = unique_name_beside(path);
    // A hook refusal ends the attempt with EPERM.
    if (!allowed(FileChange::CREATE, name)) return fail(errno);
    // Private until its bits are set, so it never shows more than the file it replaces.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions < 0 ? 0666 : 0600);
    if (fd >= 0) {
      fd_ = fd;
      name_ = std::move(name);
      buffer_.reserve(WRITE_BUFFER_BYTES);
      // fd_ and name_ are already set, so a failed fchmod still leaves the file to the destructor
      // to remove.
      if (permissions >= 0 && ::fchmod(fd_, static_cast<mode_t>(permissions) & PERMISSION_BITS) != 0) return fail(errno);
      return true;
    }
    // EEXIST and EINTR try another name; any other error ends the attempt.
    if (errno != EEXIST && errno != EINTR) return fail(errno);
  }
  return fail(EEXIST);
}

bool TemporaryFileWriter::flush() {
  if (!buffer_.empty()) {
    // After a failure the buffered bytes are dropped unwritten.
    if (!failed_ && !write_all(fd_, buffer_.data(), buffer_.size())) fail(errno);
    buffer_.clear();
  }
  return !failed_;
}

bool TemporaryFileWriter::write(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_ || finished_) return false;
  const char* bytes = static_cast<const char*>(data);
  // A buffer of 60 KiB and a write of 10 KiB: the 60 KiB go out first and the 10 KiB are buffered;
  // a write of 64 KiB or more goes straight to the file after the flush.
  if (buffer_.size() + size > WRITE_BUFFER_BYTES && !flush()) return false;
  if (size >= WRITE_BUFFER_BYTES) {
    if (!write_all(fd_, bytes, size)) fail(errno);
    return !failed_;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return true;
}

bool TemporaryFileWriter::finish() {
  if (fd_ < 0 || finished_) return false;
  // Set before the flush, so write and a second finish refuse from here on, whatever the outcome.
  finished_ = true;
  bool ok = flush();
  // fsync is retried on EINTR; any other error fails the save.
  while (ok && ::fsync(fd_) != 0) {
    if (errno != EINTR) ok = fail(errno);
  }
  struct stat status {};
  // Stamped after fsync; the rename in commit keeps the inode, so this is the stamp the target
  // will show.
  if (ok && ::fstat(fd_, &status) == 0) stamp_ = stamp_of(status);
  // A close error counts only when nothing failed earlier.
  if (::close(fd_) != 0 && ok) ok = fail(errno);
  fd_ = -1;
  if (!ok) failed_ = true;
  return ok;
}

bool TemporaryFileWriter::commit(const std::string& target) {
  if (!finished_ || failed_ || committed_) return false;
  if (!rename_file(name_, target)) return fail(errno);
  committed_ = true;
  // The folder sync's result is not checked.
  sync_folder_of(target);
  return true;
}

bool TemporaryFileWriter::commit_new(const std::string& target) {
  if (!finished_ || failed_ || committed_) return false;
  // link never replaces: an existing target makes it fail with EEXIST, so only one of several
  // savers can put a first file in place.
  if (allowed(FileChange::LINK, target) && ::link(name_.c_str(), target.c_str()) == 0) {
    // Both names lead to the file now; dropping the temporary one is tidying.
    committed_ = true;
    if (allowed(FileChange::REMOVE, name_)) ::unlink(name_.c_str());
    sync_folder_of(target);
    return true;
  }
  // Also taken when the temporary name has vanished while a file stands at the target: another
  // lock holder removed it as a leftover.
  if (errno == EEXIST || displaced(target)) {
    target_taken_ = true;
    return fail(EEXIST);
  }
  // Links failing for another reason (no links on the file system, a hook refusal) fall back to
  // rename.
  if (commit(target)) return true;
  target_taken_ = displaced(target);
  return false;
}

bool TemporaryFileWriter::displaced(const std::string& target) const {
  struct stat status {};
  // Both lstat calls: the temporary name missing with ENOENT, and something at the target.
  return ::lstat(name_.c_str(), &status) != 0 && errno == ENOENT && ::lstat(target.c_str(), &status) == 0;
}

std::string resolve_links(const std::string& path) {
  std::string name = path;
  // At most LINK_STEPS links are followed. A relative target joins the link's folder: "data/db"
  // pointing at "real.db" gives "data/real.db"; a name with no slash leaves it relative to the
  // current folder.
  for (int step = 0; step < LINK_STEPS; ++step) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return name;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    // A failed or truncated readlink gives back the path as it was passed in.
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
  // The hook is asked with the destination name.
  return allowed(FileChange::RENAME, to) && ::rename(from.c_str(), to.c_str()) == 0;
}

int copy_replacing(const std::string& from, const std::string& to) {
  // Already one file (a save that failed at its last rename leaves the backup
  // so): a link renamed onto it would change nothing and stay behind.
  if (same_file(from, to)) return 0;
  std::string name;
  // The hard link renamed over `to` replaces it at once and leaves `from` in place; on a failed
  // rename errno is saved before the temporary link is removed.
  if (link_beside(from, to, name) == 0) {
    if (rename_file(name, to)) {
      sync_folder_of(to);
      return 0;
    }
    const int error = errno;
    ::unlink(name.c_str());
    return error;
  }
  // Any failure of link_beside falls back to copying the bytes.
  return copy_bytes(from, to, true);
}

int copy_to_new_name(const std::string& from, const std::string& base, std::string& taken) {
  bool links = true;
  for (int n = 0; n < NEW_NAME_ATTEMPTS; ++n) {
    // With base "db.bak" and "db.bak", "db.bak.1" taken, "db.bak.2" is used.
    const std::string name = n == 0 ? base : base + "." + std::to_string(n);
    if (links) {
      if (allowed(FileChange::LINK, name) && ::link(from.c_str(), name.c_str()) == 0) {
        taken = name;
        sync_folder_of(name);
        return 0;
      }
      // Only EEXIST tries the next name by link; any other link failure stops link attempts for
      // the names that follow.
      if (errno == EEXIST) continue;
      links = false;
    }
    struct stat status {};
    // An existing name is skipped; commit_new in copy_bytes also refuses a name that appears
    // meanwhile, returning EEXIST, which goes on to the next.
    if (::lstat(name.c_str(), &status) == 0) continue;
    if (!missing_error(errno)) return errno;
    const int error = copy_bytes(from, name, false);
    if (error == EEXIST) continue;
    if (error == 0) taken = name;
    return error;
  }
  return EEXIST;
}

void remove_temporaries_beside(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // prefix keeps its trailing slash, so prefix + entry is the full name.
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = path.substr(prefix.size());
  DIR* folder = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (folder == nullptr) return;
  std::vector<std::string> found;
  // All names are collected before any is removed, so the folder is not changed while it is being
  // read.
  while (const dirent* entry = ::readdir(folder)) {
    if (temporary_name_of(entry->d_name, base)) found.push_back(prefix + entry->d_name);
  }
  ::closedir(folder);
  for (const std::string& name : found) {
    struct stat status {};
    // lstat and S_ISREG leave links, folders and other kinds of file alone, even under a matching
    // name.
    if (::lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) && allowed(FileChange::REMOVE, name))
      ::unlink(name.c_str());
  }
}

bool sync_folder_of(const std::string& path) {
  // An fsync of the folder pushes its entries, and so the renames and links made in it, to the
  // disk.
  int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace varnix::platform
