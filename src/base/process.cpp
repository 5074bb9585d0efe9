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
struct ChildFailure {
  int stage;  // 1: standard input, 2: chdir, 3: exec, 4: standard error, 5: standard output
  int err;
};

[[noreturn]] void childFail(int fd, int stage) {
  ChildFailure f{stage, errno};
  ssize_t ignored = write(fd, &f, sizeof f);
  (void)ignored;
  _exit(127);
}

Result<int> exitStatus(int status, const std::string& name) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return failPlain(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return failPlain(name + " ended abnormally");
}

Result<int> waitFor(pid_t pid, const std::string& name) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failPlain("wait: " + errnoText(errno));
  }
  return exitStatus(status, name);
}

// One pipe from the child, read into a Writer.
struct Relayed {
  int fd;
  Writer* to;
  bool open = true;
  bool writing = true;  // false after a failed write: the rest is read and dropped
};

// Passes what comes through each pipe to its Writer until the pipes close, or until the child
// has exited and what was written before is read (a program it left running may hold a pipe
// open, and write on). The child's wait status when it was reaped here.
std::optional<int> relay(Relayed* pipes, size_t count, pid_t pid) {
  constexpr int kReadsAfterExit = 16;
  std::optional<int> reaped;
  int readsLeft = kReadsAfterExit;
  char buf[4096];
  for (;;) {
    if (!reaped) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) reaped = status;
    }
    pollfd p[2];
    Relayed* polled[2];
    nfds_t n = 0;
    for (size_t i = 0; i < count && n < 2; ++i) {
      if (!pipes[i].open) continue;
      p[n] = {.fd = pipes[i].fd, .events = POLLIN, .revents = 0};
      polled[n++] = &pipes[i];
    }
    if (n == 0) break;
    int ready = poll(p, n, reaped ? 0 : 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && !reaped) continue;  // still running, nothing to read yet
    if (ready <= 0 || (reaped && readsLeft-- == 0)) break;
    for (nfds_t i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      Relayed& r = *polled[i];
      ssize_t got = read(r.fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        r.open = false;
      } else if (r.writing) {
        r.writing = r.to->write(std::string_view(buf, static_cast<size_t>(got))).has_value();
      }
    }
  }
  return reaped;
}

// Reads the child's report; false when exec succeeded (the pipe closed empty).
bool readFailure(int fd, ChildFailure& f) {
  ssize_t n;
  while ((n = read(fd, &f, sizeof f)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof f);
}

Error startFailure(const Command& cmd, const ChildFailure& f) {
  if (f.stage == 2) return Error("chdir " + cmd.dir + ": " + errnoText(f.err));
  if (f.stage == 3) return Error("fork/exec " + cmd.program + ": " + errnoText(f.err));
  if (f.stage == 4) return Error("standard error: " + errnoText(f.err));
  if (f.stage == 5) return Error("standard output: " + errnoText(f.err));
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

Result<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  for (const std::string& dir : split(searchPath, ":")) {
    if (!dir.starts_with('/')) continue;
    std::string candidate = dir + "/" + std::string(name);
    struct stat st{};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return failPlain("exec: " + quote(name) + ": executable file not found in $PATH");
}

std::vector<std::string> environment(std::initializer_list<std::string_view> drop,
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

Result<int> runForStatus(const Command& cmd) {
  std::vector<std::string> args = cmd.args;
  std::vector<std::string> env = cmd.env;
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  long openMax = sysconf(_SC_OPEN_MAX);
  int fdLimit = openMax > 0 && openMax < (1 << 20) ? static_cast<int>(openMax) : (1 << 20);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) return failPlain("open /dev/null: " + descriptorErrorText(errno));
  int report[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {devnull, report[0], report[1], errPipe[0], errPipe[1], outPipe[0], outPipe[1]})
      if (fd >= 0) close(fd);
  };
  // The pipe ends the child writes to are kept above 2, so that putting its standard output and
  // error in place cannot close one of them (with kivo's own streams closed, a pipe may get
  // their numbers).
  auto aboveStandard = [](int& fd) {
    if (fd < 0 || fd > 2) return true;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    close(fd);
    fd = moved;
    return true;
  };
  if (pipe2(report, O_CLOEXEC) != 0 || (cmd.stderrTo && pipe2(errPipe, O_CLOEXEC) != 0) ||
      (cmd.stdoutTo && pipe2(outPipe, O_CLOEXEC) != 0) || !aboveStandard(report[1]) ||
      !aboveStandard(errPipe[1]) || !aboveStandard(outPipe[1])) {
    int err = errno;
    closeAll();
    return failPlain("pipe: " + descriptorErrorText(err));
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    close(report[0]);
    if (devnull == 0 ? fcntl(0, F_SETFD, 0) < 0 : dup2(devnull, 0) < 0) childFail(report[1], 1);
    if (outPipe[1] >= 0 && (outPipe[1] == 1 ? fcntl(1, F_SETFD, 0) < 0 : dup2(outPipe[1], 1) < 0)) {
      childFail(report[1], 5);
    }
    if (errPipe[1] >= 0 && (errPipe[1] == 2 ? fcntl(2, F_SETFD, 0) < 0 : dup2(errPipe[1], 2) < 0)) {
      childFail(report[1], 4);
    }
    closeDescriptorsBut(report[1], fdLimit);
    if (chdir(cmd.dir.c_str()) != 0) childFail(report[1], 2);
    execve(cmd.program.c_str(), argv.data(), envp.data());
    childFail(report[1], 3);
  }
  int forkErr = errno;
  for (int* fd : {&devnull, &report[1], &errPipe[1], &outPipe[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (pid < 0) {
    closeAll();
    return failPlain("fork: " + errnoText(forkErr) +
                     (forkErr == EAGAIN ? " (" + processesLimit() + ")" : ""));
  }
  ChildFailure f{};
  bool failed = readFailure(report[0], f);
  close(report[0]);
  report[0] = -1;
  Relayed pipes[2];
  size_t count = 0;
  if (outPipe[0] >= 0) pipes[count++] = {.fd = outPipe[0], .to = cmd.stdoutTo};
  if (errPipe[0] >= 0) pipes[count++] = {.fd = errPipe[0], .to = cmd.stderrTo};
  std::optional<int> reaped;
  if (count > 0) reaped = relay(pipes, count, pid);
  closeAll();
  const std::string& name = args.empty() ? cmd.program : args.front();
  Result<int> waited = reaped ? exitStatus(*reaped, name) : waitFor(pid, name);
  if (failed) return fail(startFailure(cmd, f));
  return waited;
}

std::string openFilesLimit() { return "ulimit -n is " + softLimit(RLIMIT_NOFILE); }

std::string processesLimit() { return "ulimit -u is " + softLimit(RLIMIT_NPROC); }

std::string descriptorErrorText(int err) {
  if (err == EMFILE) return errnoText(err) + " (" + openFilesLimit() + ")";
  if (err == ENFILE) return errnoText(err) + " (the system's limit, fs.file-max)";
  return errnoText(err);
}

Status run(const Command& cmd) {
  int code = KIVO_TRY(runForStatus(cmd));
  if (code != 0) return failPlain("exit status " + std::to_string(code));
  return {};
}

}  // namespace kivo::process
