// The file-system calls the engine needs, on POSIX.
// The log: is a path a folder, make a folder, append one buffer to a file.
// The position database: read a regular file without ever blocking on a FIFO
// or a device, write a new file under a unique name and push it to the disk,
// and move files into place by rename, so a crash leaves either the old or
// the new file whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

 private:
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool error_ = false;
  bool end_of_file_ = false;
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

  // Creates path + ".tmp" + a unique suffix (permissions as a new file
  // would get them).
  bool create_beside(const std::string& path);
  // Buffered; false from the first failure on.
  bool write(const void* data, std::size_t size);
  // Flushes, forces the data to the disk and closes; false when any write
  // failed or the data may not have reached the disk.
  bool finish();
  // Renames the finished file to target, then syncs the folder.
  bool commit(const std::string& target);
  const std::string& name() const { return name_; }

 private:
  bool flush();
  int fd_ = -1;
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
// Forces the folder's entries (the names of files just renamed) to the disk.
bool sync_folder_of(const std::string& path);

}  // namespace varnix::platform
