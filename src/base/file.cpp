// Files over POSIX calls: a reader under which a directory fails instead of
// reading empty, and the pieces of a durable, locked replacement.
#include "base/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/signals.hpp"

namespace kivo {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

// "<what>: <reason>" as the error of a step.
std::unexpected<FileError> stepFail(FileStep step, const std::string& what, int err) {
  return std::unexpected<FileError>(FileError{step, Error::plain(what + ": " + errnoText(err))});
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::string> readLink(const std::string& p) {
  for (size_t size = 256;; size *= 2) {
    std::string target(size, '\0');
    ssize_t n = ::readlink(p.c_str(), target.data(), size);
    if (n < 0) {
      int err = errno;
      return failPlain("readlink " + p + ": " + errnoText(err));
    }
    if (static_cast<size_t>(n) < size) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
  }
}

FileResult<void> writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      return stepFail(FileStep::Write, "write " + name, err);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

FileResult<void> syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return stepFail(FileStep::SyncDir, "open " + dir, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; the rename is then as
  // durable as they make it.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) {
    return stepFail(FileStep::SyncDir, "fsync " + dir, err);
  }
  return {};
}

constexpr std::string_view kTempInfix = ".tmp-";

// The temporary file of the write under way, for the signal handler: it holds every token, so
// an interrupted, terminated or hung-up save removes it before the signal takes its course.
signals::Handlers tempHandlers;
char tempPath[PATH_MAX + 1];
volatile sig_atomic_t tempPathSet = 0;

void onSignalDuringSave(int sig) {
  int err = errno;
  if (tempPathSet) ::unlink(tempPath);
  tempHandlers.takeCourse(sig);
  errno = err;
}

// Blocks the interrupting signals for one scope.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals::kInterrupting) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// The temporary file of one write; removed unless the rename took it, and by the signals that
// end a save.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    SignalsBlocked blocked;
    if (!path_.empty()) ::unlink(path_.c_str());
    forget();
  }
  FileResult<void> create(const std::string& path) {
    std::string pattern = path + std::string(kTempInfix) + std::to_string(::getpid()) + "-XXXXXX";
    // No signal between the file's creation and the handler knowing its name.
    SignalsBlocked blocked;
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return stepFail(FileStep::CreateTemp, "open " + pattern, errno);
    path_ = pattern;
    if (pattern.size() < sizeof tempPath &&
        tempHandlers.install(signals::kInterrupting, onSignalDuringSave)) {
      std::memcpy(tempPath, pattern.c_str(), pattern.size() + 1);
      tempPathSet = 1;
    }
    return {};
  }
  FileResult<void> close() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return stepFail(FileStep::Close, "close " + path_, errno);
    return {};
  }
  void renamed() {
    SignalsBlocked blocked;
    path_.clear();
    forget();
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  // The handler no longer removes the file; called with the signals blocked.
  void forget() {
    if (!tempPathSet) return;
    tempPathSet = 0;
    tempHandlers.restore();
  }

  int fd_ = -1;
  std::string path_;
};

// Whether name is one of TempFile's for the file named base:
// base ".tmp-" digits "-" and the six letters or digits mkostemp chose.
bool isTempName(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  if (!name.starts_with(kTempInfix)) return false;
  name.remove_prefix(kTempInfix.size());
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0 || digits >= name.size() || name[digits] != '-') return false;
  name.remove_prefix(digits + 1);
  if (name.size() != 6) return false;
  for (char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

Result<std::string> readAll(int fd, const std::string& name, size_t limit) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return failPlain("read " + name + ": " + std::strerror(err));
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > limit) {
      return failPlain("read " + name + ": larger than " + std::to_string(limit >> 20) + " MiB");
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Result<std::optional<std::string>> readFileIfExists(const std::string& path, SpecialFiles special,
                                                    size_t limit) {
  const bool refuse = special == SpecialFiles::Refuse;
  // Refused, a FIFO is opened without blocking, since opening it for reading would wait for a
  // writer. A regular file reads the same either way.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (refuse ? O_NONBLOCK : 0));
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<std::string>();
    // A socket cannot be opened at all (ENXIO); it is refused as the other nodes are.
    if (refuse && isSpecialFile(path)) return failPlain("read " + path + ": not a regular file");
    return failPlain("open " + path + ": " + std::strerror(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    return failPlain("stat " + path + ": " + std::strerror(err));
  }
  // A directory is left to read(), which names it as such.
  if (refuse && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return failPlain("read " + path + ": not a regular file");
  }
  return std::optional<std::string>(KIVO_TRY(readAll(fd, path, limit)));
}

bool isSpecialFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileResult<std::string> resolveSymlinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    auto target = readLink(p);
    if (!target) return std::unexpected<FileError>(FileError{FileStep::Resolve, target.error()});
    p = target->starts_with('/') ? *target : dirOf(p) + "/" + *target;
  }
  return std::unexpected<FileError>(FileError{
      FileStep::Resolve, Error::plain("resolve " + path + ": too many levels of symbolic links")});
}

FileResult<void> makeDirs(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return stepFail(FileStep::MakeDir, "mkdir " + dir, ENOTDIR);
  }
  std::string parent = dirOf(dir);
  if (parent != dir && parent.size() < dir.size()) {
    if (auto made = makeDirs(parent, mode); !made) return made;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST) return {};  // made by someone else meanwhile: theirs to set
    return stepFail(FileStep::MakeDir, "mkdir " + dir, err);
  }
  // mkdir's mode passes through the umask: a umask of 077 is harmless, but
  // one that takes the owner's bits (0277, 0777) would leave a directory its
  // owner cannot enter, and the file below it could not be written.
  if (::chmod(dir.c_str(), mode) != 0) return stepFail(FileStep::MakeDir, "chmod " + dir, errno);
  return {};
}

FileResult<void> writeFileDurably(const std::string& path, std::string_view data, mode_t mode) {
  TempFile tmp;
  if (auto s = tmp.create(path); !s) return s;
  if (auto s = writeAll(tmp.fd(), data, tmp.path()); !s) return s;
  // A file written by root would otherwise become root's, and its owner could
  // no longer read it; other users cannot give a file away, so for them the
  // new file is simply theirs, as the old one was.
  if (::geteuid() == 0) {
    struct stat old;
    if (::stat(path.c_str(), &old) == 0 && ::fchown(tmp.fd(), old.st_uid, old.st_gid) != 0) {
      return stepFail(FileStep::Chown, "chown " + tmp.path(), errno);
    }
  }
  if (::fchmod(tmp.fd(), mode) != 0) return stepFail(FileStep::Chmod, "chmod " + tmp.path(), errno);
  // Flushed before the rename, so that after a crash the name points either
  // to the old file or to the complete new one, never to an empty one.
  if (::fsync(tmp.fd()) != 0) return stepFail(FileStep::Sync, "fsync " + tmp.path(), errno);
  if (auto s = tmp.close(); !s) return s;
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) {
    return stepFail(FileStep::Rename, "rename " + tmp.path() + " " + path, errno);
  }
  tmp.renamed();
  // The rename itself lives in the directory.
  return syncDir(dirOf(path));
}

// Why removing them is safe: every writer of the file creates its temporary
// file only while it holds the file's lock, and renames or removes it before
// letting go. The caller holds the lock now, so a file of that name belongs
// to no living writer: its writer was killed between creating and renaming
// it. Were some writer to save without the lock after all, losing its
// temporary file would only make its rename fail; the file itself is never
// touched. Only regular files beside the file whose names follow TempFile's
// pattern exactly, with the file's own name in front, are removed, so no
// other file of the user's can match. Failures are ignored: a leftover that
// cannot go costs space, not correctness.
void removeStaleTempFiles(const std::string& path) {
  const std::string base = baseOf(path);
  DIR* dir = ::opendir(dirOf(path).c_str());
  if (dir == nullptr) return;
  const int dfd = ::dirfd(dir);
  if (dfd < 0) {
    ::closedir(dir);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (!isTempName(e->d_name, base)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(dir);
}

FileResult<FileLock> FileLock::acquire(const std::string& lockPath, mode_t mode) {
  int fd = -1;
  for (;;) {
    // Created here: given its mode explicitly, as the umask may have taken
    // the owner's bits and a later open would then be refused.
    fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (::fchmod(fd, mode) != 0) {
        int err = errno;
        ::close(fd);
        return stepFail(FileStep::OpenLock, "chmod " + lockPath, err);
      }
      break;
    }
    int err = errno;
    if (err == EEXIST) {
      fd = ::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) break;
      err = errno;
      if (err == ENOENT) continue;  // removed between the two opens
    }
    if (struct stat st;
        err == ELOOP && ::lstat(lockPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected<FileError>(
          FileError{FileStep::OpenLock,
                    Error::plain("open " + lockPath + ": a symbolic link, refusing to follow it")});
    }
    return stepFail(FileStep::OpenLock, "open " + lockPath, err);
  }
  FileLock lock(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    return stepFail(FileStep::Lock, "flock " + lockPath, err);
  }
  return lock;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kivo
