// Files on a real file system: what counts as absent when reading, the
// directories a write creates under any umask, the owner a replacement keeps,
// which leftovers of a killed write are cleared, and the lock file's refusals.
#include "base/file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace kivo {
namespace {

// A fresh directory for one test, deleted with its contents when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-file-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // A test may leave a directory its owner cannot enter.
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      // Runs before the iterator steps into the directory, so one without permissions can be
      // entered by then. Links are left out because chmod follows them and would change the mode
      // of a directory outside this tree.
      if (e.is_directory() && !e.is_symlink()) ::chmod(e.path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_);
  }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets the umask for one scope.
class Umask {
 public:
  // ::umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
  // whole process, so the tests keep these scopes small and do their checks and clean-up after
  // them.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// A file that cannot be opened reads as empty text, so a comparison with non-empty text also
// proves that the file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary) << data;
}

struct stat statOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sorted, because a directory lists its entries in no fixed order and the tests compare whole
// lists.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReadFileIfExists, OnlyAMissingFileIsAbsent) {
  TempDir d;
  writeFile(d / "f", "bytes\n");
  auto file = readFileIfExists(d / "f");
  ASSERT_TRUE(file.has_value() && file->has_value());
  EXPECT_EQ(**file, "bytes\n");

  auto missing = readFileIfExists(d / "none");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto dir = readFileIfExists(d.path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "read " + d.path() + ": Is a directory");
}

// What is not a regular file is refused at once, never read: a FIFO would block the reader (with
// or without a writer), a device such as /dev/zero never ends. A file beyond the cap is refused
// after the cap's bytes.
TEST(ReadFileIfExists, OnlyRegularFilesUpToTheCapAreRead) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = d / "sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::vector<std::string> special = {d / "fifo", sockPath, "/dev/zero"};
  // Only root may make a device node; the test's own stands for /dev/null.
  if (::mknod((d / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    special.push_back(d / "null");
  }
  for (const std::string& path : special) {
    auto got = readFileIfExists(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().message(), "read " + path + ": not a regular file");
  }
  ::close(sock);

  for (size_t size : {kMaxReadFileBytes, kMaxReadFileBytes + 1}) {
    SCOPED_TRACE(size);
    writeFile(d / "big", "");
    ASSERT_EQ(::truncate((d / "big").c_str(), static_cast<off_t>(size)), 0);
    auto got = readFileIfExists(d / "big");
    if (size == kMaxReadFileBytes) {
      ASSERT_TRUE(got.has_value() && got->has_value());
      EXPECT_EQ((*got)->size(), size);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "read " + (d / "big") + ": larger than 16 MiB");
    }
  }
}

TEST(ReadFileIfExists, AFileWithoutReadPermissionFails) {
  TempDir d;
  writeFile(d / "f", "secret\n");
  ASSERT_EQ(::chmod((d / "f").c_str(), 0), 0);
  const std::string want = "open " + (d / "f") + ": Permission denied";
  if (::geteuid() != 0) {
    auto got = readFileIfExists(d / "f");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), want);
    return;
  }
  // Root reads a file whatever its mode: a child that has become nobody reads it, and its exit
  // status says whether it saw the refusal (2: it could not drop root).
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(2);
    }
    auto got = readFileIfExists(d / "f");
    ::_exit(!got.has_value() && got.error().message() == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MakeDirs, CreatedDirectoriesGetTheModeWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    TempDir d;
    ASSERT_EQ(::mkdir((d / "old").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((d / "old").c_str(), 0755), 0);
    {
      Umask m(mask);
      auto made = makeDirs(d / "old/a/b", 0700);
      ASSERT_TRUE(made.has_value()) << made.error().error.message();
    }
    EXPECT_EQ(statOf(d / "old").st_mode & 07777, 0755u);  // existing: left alone
    EXPECT_EQ(statOf(d / "old/a").st_mode & 07777, 0700u);
    EXPECT_EQ(statOf(d / "old/a/b").st_mode & 07777, 0700u);
  }
}

TEST(MakeDirs, AFileInTheWayFails) {
  TempDir d;
  writeFile(d / "f", "");
  auto made = makeDirs(d / "f/sub", 0700);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().step, FileStep::MakeDir);
  EXPECT_EQ(made.error().error.message(), "mkdir " + (d / "f") + ": Not a directory");
}

TEST(WriteFileDurably, ReplacesWithTheModeAndLeavesOnlyTheFile) {
  TempDir d;
  writeFile(d / "c.yml", "old\n");
  ASSERT_EQ(::chmod((d / "c.yml").c_str(), 0644), 0);
  {
    Umask m(0777);
    ASSERT_TRUE(writeFileDurably(d / "c.yml", "new\n", 0600).has_value());
  }
  EXPECT_EQ(readFile(d / "c.yml"), "new\n");
  EXPECT_EQ(statOf(d / "c.yml").st_mode & 07777, 0600u);
  EXPECT_EQ(namesIn(d.path()), std::vector<std::string>{"c.yml"});
}

TEST(WriteFileDurably, RootKeepsTheOldOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir d;
  writeFile(d / "c.yml", "old\n");
  const uid_t uid = 4242;
  const gid_t gid = 4343;
  ASSERT_EQ(::chown((d / "c.yml").c_str(), uid, gid), 0);
  ASSERT_TRUE(writeFileDurably(d / "c.yml", "new\n", 0600).has_value());
  EXPECT_EQ(readFile(d / "c.yml"), "new\n");
  struct stat st = statOf(d / "c.yml");
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);

  // A new file is root's own.
  ASSERT_TRUE(writeFileDurably(d / "fresh.yml", "x\n", 0600).has_value());
  EXPECT_EQ(statOf(d / "fresh.yml").st_uid, 0u);
}

// A writer killed mid-write: a child whose file size limit is below the text
// dies of SIGXFSZ while writing its temporary file, as a killed process would.
// Returns the writer's process number.
pid_t killedWrite(const std::string& path) {
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return pid;
  }
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    (void)writeFileDurably(path, std::string(4096, 'x'), 0600);
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not killed";
  return pid;
}

TEST(RemoveStaleTempFiles, ClearsWhatAKilledWriteLeftAndNothingElse) {
  TempDir d;
  writeFile(d / "c.yml", "old\n");
  const pid_t writer = killedWrite(d / "c.yml");
  EXPECT_EQ(readFile(d / "c.yml"), "old\n");
  std::vector<std::string> left;
  for (const std::string& n : namesIn(d.path())) {
    if (n != "c.yml") left.push_back(n);
  }
  ASSERT_EQ(left.size(), 1u) << "the killed write left no temporary file";
  const std::string prefix = "c.yml.tmp-" + std::to_string(writer) + "-";
  EXPECT_TRUE(left[0].starts_with(prefix) && left[0].size() == prefix.size() + 6) << left[0];

  // Lookalikes that are not a write's temporary file of c.yml.
  const std::vector<std::string> keep = {
      "c.yml",
      "c.yml.lock",
      "c.yml.tmp-12-abcde",       // five letters
      "c.yml.tmp-12-abcdefg",     // seven
      "c.yml.tmp--abcdef",        // no process number
      "c.yml.tmp-1x-abcdef",      // not a number
      "c.yml.tmp-12-abc.ef",      // not a letter or digit
      "c.yml.tmp-12-abcdef~",     // an editor's backup
      "other.yml.tmp-12-abcdef",  // another file's
      "xc.yml.tmp-12-abcdef",
      "notes.txt",
  };
  for (const std::string& n : keep) {
    if (n != "c.yml") writeFile(d / n, "mine\n");
  }
  // Of the pattern, but not regular files.
  ASSERT_EQ(::mkdir((d / "c.yml.tmp-7-dirdir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("notes.txt", (d / "c.yml.tmp-7-linkln").c_str()), 0);
  writeFile(d / "c.yml.tmp-99999-Zz09aB", "stale\n");

  removeStaleTempFiles(d / "c.yml");
  std::vector<std::string> want = keep;
  want.insert(want.end(), {"c.yml.tmp-7-dirdir", "c.yml.tmp-7-linkln"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(namesIn(d.path()), want);
  EXPECT_EQ(readFile(d / "notes.txt"), "mine\n");
  EXPECT_EQ(readFile(d / "c.yml"), "old\n");
}

TEST(FileLock, IsExclusiveUntilReleasedAndCreatesTheFileWithItsMode) {
  TempDir d;
  const std::string path = d / "c.yml.lock";
  auto tryLock = [&] {
    int fd = ::open(path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return got;
  };
  {
    Umask m(0777);
    auto lock = FileLock::acquire(path, 0600);
    ASSERT_TRUE(lock.has_value()) << lock.error().error.message();
    EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);
    EXPECT_FALSE(tryLock());
  }
  EXPECT_TRUE(tryLock());
  // An existing lock file is reused, never deleted.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  EXPECT_TRUE(FileLock::acquire(path, 0600).has_value());
  EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
}

TEST(FileLock, ALockPathThatIsASymbolicLinkIsRefused) {
  TempDir d;
  writeFile(d / "victim", "keep\n");
  ASSERT_EQ(::chmod((d / "victim").c_str(), 0644), 0);
  const struct {
    const char* name;
    std::string target;
  } cases[] = {
      {"to an existing file", d / "victim"},
      {"to a file it would create", d / "created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = d / "c.yml.lock";
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
    auto lock = FileLock::acquire(link, 0600);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().step, FileStep::OpenLock);
    EXPECT_EQ(lock.error().error.message(),
              "open " + link + ": a symbolic link, refusing to follow it");
  }
  EXPECT_FALSE(std::filesystem::exists(d / "created"));
  EXPECT_EQ(readFile(d / "victim"), "keep\n");
  EXPECT_EQ(statOf(d / "victim").st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace kivo
