// The file-system calls the engine needs, on POSIX.
// The log: is a path a folder, make a folder, append one buffer to a file.
// The position database: read a regular file without ever blocking on a FIFO
// or a device, write a new file under a unique name and push it to the disk,
// and move it into place by one rename, so a crash leaves either the old or
// the new file whole at the path. Copies (a backup) are made as hard links,
// so the file never leaves its path; a copy of the bytes stands in where the
// file system has no links. Several engines may share one file: a save holds
// a lock on it and tells by its stamp whether another one wrote it. What a
// killed save left beside the file is removed by a later holder of the lock.
//
// Failures come back as the system's error number (0: success), which
// error_text names. The lock that engines sharing a file take turns by is in
// file_lock.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct stat;

namespace varnix::platform {

bool is_directory(const char* path);
// Makes one folder level; failures are left to the caller to notice later.
bool make_directory(const char* path);
// Opens for appending (creating it with owner read/write), writes, closes.
bool append_to_file(const char* path, const char* data, std::size_t size);

enum class PathKind {
  MISSING,  // nothing there (and the folders on the way exist or are missing)
  REGULAR,  // a regular file, or a link to one
  OTHER,    // a folder, FIFO, device, socket, ...
  UNKNOWN,  // could not be examined
};
PathKind path_kind(const char* path);

enum class OpenResult { OPENED, MISSING, UNREADABLE };

// One version of a file: writers that replace the file change its inode,
// writers in place its size or modification time. The permission bits and
// the owner come along but are no part of the version.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::uint32_t permissions = 0;  // the mode's low nine bits
  std::uint32_t owner = 0;
  bool same_version(const FileStamp& other) const;
};

// The stamp of the file at path (exists false when nothing is there), or
// the error that kept it from being examined.
int stamp_file(const std::string& path, FileStamp& stamp);
// The stamp of what stat or fstat found.
FileStamp stamp_of(const struct stat& status);

// Whether a save may replace the file: the system grants write access AND
// the mode has a write bit. The second part makes a read-only file (0444)
// stay read-only for root too, for whom the system's check always passes.
bool may_replace_file(const std::string& path, const FileStamp& stamp);

// Not a system error number: a path that names something other than a
// regular file or a folder (a FIFO, a device, ...).
inline constexpr int ERROR_NOT_REGULAR_FILE = -1;
// Not a system error number either: another process kept the file's lock for
// the whole wait.
inline constexpr int ERROR_LOCKED = -2;

// The system's text for an error number (and this layer's own above).
std::string error_text(int error);

// The file-system changes this layer makes (tests stop or fail a save
// between any two of its steps through the hook below).
enum class FileChange { CREATE, LINK, RENAME, REMOVE };
// Called before each change; returning false makes the change fail as the
// system would refuse it (EPERM), so links that fail, a full disk and a kill
// at any step can be played through. Null (the default): no hook.
using FileChangeHook = bool (*)(FileChange change, const std::string& name);
void set_file_change_hook(FileChangeHook hook);

// Sequential, buffered reading of one regular file.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens only a regular file; anything else (a folder, a FIFO, a device) is
  // UNREADABLE, and opening never waits for a writer.
  OpenResult open(const char* path);
  // Fills exactly size bytes; false at the end of the file or on a read
  // error, which error() then tells apart.
  bool read_exact(void* data, std::size_t size);
  bool error() const { return error_; }
  // The opened file's stamp.
  const FileStamp& stamp() const { return stamp_; }

 private:
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool error_ = false;
  bool end_of_file_ = false;
  FileStamp stamp_;
};

// Writes a new file next to a target path under a name no other file has,
// so a half-written file is never mistaken for the target.
class TemporaryFileWriter {
 public:
  TemporaryFileWriter() = default;
  // Removes the file unless commit() moved it into place.
  ~TemporaryFileWriter();
  TemporaryFileWriter(const TemporaryFileWriter&) = delete;
  TemporaryFileWriter& operator=(const TemporaryFileWriter&) = delete;

  // Creates path + ".tmp" + a unique suffix. Its permissions are those a
  // new file gets, or the given bits (those of the file it is to replace).
  bool create_beside(const std::string& path, int permissions = -1);
  // Buffered; false from the first failure on.
  bool write(const void* data, std::size_t size);
  // Flushes, forces the data to the disk and closes; false when any write
  // failed or the data may not have reached the disk.
  bool finish();
  // Renames the finished file to target, then syncs the folder.
  bool commit(const std::string& target);
  // Puts the finished file at target only when nothing is there (a hard
  // link, then the temporary name goes); EEXIST when a file has appeared,
  // also when this one was taken away meanwhile (a save holding the lock on
  // the file that appeared removes it with other leftovers). Where links
  // fail it is renamed there.
  bool commit_new(const std::string& target);
  const std::string& name() const { return name_; }
  // The first failure's error number, 0 while there is none.
  int error() const { return error_; }
  // commit_new failed because a file had appeared at its target.
  bool target_taken() const { return target_taken_; }
  // The finished file's stamp (as it will be found at its target).
  const FileStamp& stamp() const { return stamp_; }

 private:
  bool flush();
  bool fail(int error);
  // This file is gone from its name and a file is at target.
  bool displaced(const std::string& target) const;
  int fd_ = -1;
  int error_ = 0;
  bool target_taken_ = false;
  FileStamp stamp_;
  std::string name_;
  std::vector<char> buffer_;
  bool failed_ = false;
  bool finished_ = false;
  bool committed_ = false;
};

// The name that a path's last component leads to through symbolic links
// (each link's target taken against the link's own folder when relative).
// A path that is no link, or cannot be examined, comes back as it is; so
// does a chain of links that does not end.
std::string resolve_links(const std::string& path);

// rename(2): replaces the destination atomically when it is a file.
bool rename_file(const std::string& from, const std::string& to);

// Makes `to` a copy of the file `from` without taking `from` away: a hard
// link under a temporary name renamed over `to`, or, where links fail, the
// bytes written to a temporary file, pushed to the disk and renamed there.
int copy_replacing(const std::string& from, const std::string& to);
// The same under a name that did not exist: base, else base + ".1", ".2",
// ...; the name taken goes to `taken`.
int copy_to_new_name(const std::string& from, const std::string& base, std::string& taken);
// Forces the folder's entries (the names of files just renamed) to the disk.
bool sync_folder_of(const std::string& path);

// Removes the temporary files that saves killed part way left beside a
// target path: regular files named exactly path + ".tmp<digits>-<digits>"
// (the names create_beside and the copies give), nothing else. Only for the
// holder of the lock on the file at path: every such file is made under
// that lock, but for the first file of a path, which has no lock to take;
// a save writing one that is removed meanwhile finds a file at its target
// and goes round again (see commit_new).
void remove_temporaries_beside(const std::string& path);

}  // namespace varnix::platform
