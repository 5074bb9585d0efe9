// fork/exec and waitpid. A failure between fork and exec (standard input or
// error, chdir, exec) is reported by the child through a close-on-exec pipe,
// so the parent can tell "could not start" from "ran and failed".
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/text.hpp"

// Weak, so that it is read through the C library's own variable rather than a copy in the
// executable: libcurl's libraries are bound in their own scope first (gitea/curl_library.cpp),
// and one of them that read `environ` would otherwise see the C library's never-set original.
extern char** environ __attribute__((weak));

namespace kivo::process {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

std::string softLimit(int resource) {
  rlimit l{};
  if (getrlimit(resource, &l) != 0) return "unknown";
  if (l.rlim_cur == RLIM_INFINITY) return "unlimited";
  return std::to_string(l.rlim_cur);
}

// In the child, before exec: every descriptor from 3 on is closed but `keep` (the report pipe,
// close-on-exec itself), so that the program gets none of kivo's (a connection, a file left
// open by a library, one inherited without close-on-exec) whatever flags it was opened with.
// close_range where the kernel has it (Linux 5.9), else each number below `limit` in turn.
// Async-signal-safe.
void closeDescriptorsBut(int keep, int limit) {
  bool closed = keep < 3 ? close_range(3, ~0U, 0) == 0
                         : (keep == 3 || close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0) &&
                               close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0;
  if (closed) return;
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) close(fd);
  }
}

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// What the child reports through the pipe when it cannot exec.
struct childFailure {
  int stage;  // 1: standard input, 2: chdir, 3: exec, 4: standard error
  int err;
};

[[noreturn]] void childFail(int fd, int stage) {
  childFailure f{stage, errno};
  ssize_t ignored = write(fd, &f, sizeof f);
  (void)ignored;
  _exit(127);
}

Result<int> exitStatus(int status, const std::string& name) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return FailPlain(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return FailPlain(name + " ended abnormally");
}

Result<int> waitFor(pid_t pid, const std::string& name) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return FailPlain("wait: " + errnoText(errno));
  }
  return exitStatus(status, name);
}

// Passes what comes through `fd` to `to` until the pipe closes, or until the child has exited
// and what was written before is read (a program it left running may hold the pipe open, and
// write on). The child's wait status when it was reaped here.
std::optional<int> relay(int fd, pid_t pid, Writer& to) {
  constexpr int kReadsAfterExit = 16;
  std::optional<int> reaped;
  int readsLeft = kReadsAfterExit;
  bool writing = true;
  char buf[4096];
  for (;;) {
    if (!reaped) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) reaped = status;
    }
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = poll(&p, 1, reaped ? 0 : 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && !reaped) continue;  // still running, nothing to read yet
    if (ready <= 0 || (reaped && readsLeft-- == 0)) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (writing) writing = to.Write(std::string_view(buf, static_cast<size_t>(n))).has_value();
  }
  return reaped;
}

// Reads the child's report; false when exec succeeded (the pipe closed empty).
bool readFailure(int fd, childFailure& f) {
  ssize_t n;
  while ((n = read(fd, &f, sizeof f)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof f);
}

Error startFailure(const Command& cmd, const childFailure& f) {
  if (f.stage == 2) return Error("chdir " + cmd.dir + ": " + errnoText(f.err));
  if (f.stage == 3) return Error("fork/exec " + cmd.program + ": " + errnoText(f.err));
  if (f.stage == 4) return Error("standard error: " + errnoText(f.err));
  return Error("standard input: " + errnoText(f.err));
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<std::string> LookPath(std::string_view name, std::string_view searchPath) {
  for (const std::string& dir : Split(searchPath, ":")) {
    if (!dir.starts_with('/')) continue;
    std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return FailPlain("exec: " + Quote(name) + ": executable file not found in $PATH");
}

std::vector<std::string> Environment(std::initializer_list<std::string_view> drop,
                                     const std::vector<std::string>& add) {
  auto dropped = [&](std::string_view name) {
    for (std::string_view d : drop) {
      if (d == name) return true;
    }
    for (const std::string& a : add) {
      if (nameOf(a) == name) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view v(*e);
    if (!dropped(nameOf(v))) env.emplace_back(v);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

Result<int> RunForStatus(const Command& cmd) {
  std::vector<std::string> args = cmd.args;
  std::vector<std::string> env = cmd.env;
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  long openMax = sysconf(_SC_OPEN_MAX);
  int fdLimit = openMax > 0 && openMax < (1 << 20) ? static_cast<int>(openMax) : (1 << 20);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) return FailPlain("open /dev/null: " + DescriptorErrorText(errno));
  int report[2];
  int errPipe[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    close(devnull);
    return FailPlain("pipe: " + DescriptorErrorText(err));
  }
  if (cmd.stderrTo && pipe2(errPipe, O_CLOEXEC) != 0) {
    int err = errno;
    close(devnull);
    close(report[0]);
    close(report[1]);
    return FailPlain("pipe: " + DescriptorErrorText(err));
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    close(report[0]);
    if (devnull == 0 ? fcntl(0, F_SETFD, 0) < 0 : dup2(devnull, 0) < 0) childFail(report[1], 1);
    if (errPipe[1] >= 0 && (errPipe[1] == 2 ? fcntl(2, F_SETFD, 0) < 0 : dup2(errPipe[1], 2) < 0)) {
      childFail(report[1], 4);
    }
    closeDescriptorsBut(report[1], fdLimit);
    if (chdir(cmd.dir.c_str()) != 0) childFail(report[1], 2);
    execve(cmd.program.c_str(), argv.data(), envp.data());
    childFail(report[1], 3);
  }
  int forkErr = errno;
  close(devnull);
  close(report[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  if (pid < 0) {
    close(report[0]);
    if (errPipe[0] >= 0) close(errPipe[0]);
    return FailPlain("fork: " + errnoText(forkErr) +
                     (forkErr == EAGAIN ? " (" + ProcessesLimit() + ")" : ""));
  }
  childFailure f{};
  bool failed = readFailure(report[0], f);
  close(report[0]);
  std::optional<int> reaped;
  if (errPipe[0] >= 0) {
    reaped = relay(errPipe[0], pid, *cmd.stderrTo);
    close(errPipe[0]);
  }
  const std::string& name = args.empty() ? cmd.program : args.front();
  Result<int> waited = reaped ? exitStatus(*reaped, name) : waitFor(pid, name);
  if (failed) return Fail(startFailure(cmd, f));
  return waited;
}

std::string OpenFilesLimit() { return "ulimit -n is " + softLimit(RLIMIT_NOFILE); }

std::string ProcessesLimit() { return "ulimit -u is " + softLimit(RLIMIT_NPROC); }

std::string DescriptorErrorText(int err) {
  if (err == EMFILE) return errnoText(err) + " (" + OpenFilesLimit() + ")";
  if (err == ENFILE) return errnoText(err) + " (the system's limit, fs.file-max)";
  return errnoText(err);
}

Status Run(const Command& cmd) {
  int code = KIVO_TRY(RunForStatus(cmd));
  if (code != 0) return FailPlain("exit status " + std::to_string(code));
  return {};
}

}  // namespace kivo::process
