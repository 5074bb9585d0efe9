// Reading whole files, and replacing them durably under an advisory lock.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kivo {

// The most bytes ReadFileIfExists reads of a file.
inline constexpr size_t kMaxReadFileBytes = 16 << 20;

// What ReadFileIfExists makes of a FIFO, a device or a socket.
enum class SpecialFiles {
  Refuse,  // "read <path>: not a regular file", at once: reading one could block or never end
  Read,    // read like a file (a FIFO that a shell's <(…) made, say), waiting for its writer
};

// The file's bytes; nullopt when it does not exist. Other failures (a
// directory, no permission, a read error) are errors naming the path, and so
// is a file longer than `limit` ("read <path>: larger than 16 MiB").
Result<std::optional<std::string>> readFileIfExists(const std::string& path,
                                                    SpecialFiles special = SpecialFiles::Refuse,
                                                    size_t limit = kMaxReadFileBytes);

// Everything an open descriptor gives until its end (standard input, say), at most `limit`
// bytes: more is the error "read <name>: larger than N MiB"; a read error names `name` too.
Result<std::string> readAll(int fd, const std::string& name, size_t limit);

// Whether path, after its links, names a FIFO, a device or a socket.
bool isSpecialFile(const std::string& path);

// The directory part of a path: "." when it has no slash, "/" for a file in the root.
std::string dirOf(const std::string& path);

// The step of a file operation that failed, so that callers can say what
// they were doing in their own words.
enum class FileStep {
  Resolve,     // following the chain of symbolic links
  MakeDir,     // creating the directory and its parents
  CreateTemp,  // creating the temporary file
  Write,       // writing it
  Chown,       // giving it the old file's owner and group
  Chmod,       // setting its mode
  Sync,        // flushing it to the device
  Close,       // closing it
  Rename,      // moving it over the file
  SyncDir,     // flushing the directory that holds the rename
  OpenLock,    // opening (or creating) the lock file
  Lock,        // taking the lock
};

struct FileError {
  FileStep step;
  Error error;  // "<call> <path>: <reason>"
};
template <class T>
using FileResult = std::expected<T, FileError>;

// The file a path names: the path itself or, for a symbolic link, the end of
// its chain of links (which need not exist yet). Fails after 40 links.
FileResult<std::string> resolveSymlinks(const std::string& path);

// mkdir -p. Each directory it creates gets exactly `mode`, whatever the
// umask; existing ones are left as they are.
FileResult<void> makeDirs(const std::string& dir, mode_t mode);

// Replaces the file at path (the end of a link chain: resolveSymlinks first)
// with data, atomically and durably: a temporary file beside it, written,
// given the old file's owner and group when run as root, set to mode, flushed
// to the device, renamed over path, then the directory flushed. Whatever
// happens, path is the old file or the complete new one, and a failure
// leaves no temporary file behind. The temporary file is named
// "<name>.tmp-<pid>-<six letters or digits>" beside path.
FileResult<void> writeFileDurably(const std::string& path, std::string_view data, mode_t mode);

// Removes the temporary files of WriteFileDurably that a process killed
// mid-write left beside path. Sound only while the caller holds the lock
// under which every writer of path writes (see the definition).
void removeStaleTempFiles(const std::string& path);

// An exclusive advisory lock (flock) on a lock file, held until the object is
// destroyed. The lock file is created with mode when missing and never
// deleted; a lock path that is a symbolic link is refused, so a link placed
// there cannot make the caller create or open a file elsewhere.
class FileLock {
 public:
  // Blocks until the lock is held.
  static FileResult<FileLock> acquire(const std::string& lockPath, mode_t mode);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kivo
