// `pulls checkout`: puts the head branch of a pull request into a local
// working tree by running git: fetch + checkout -B in an existing clone when
// the head is a branch of the repository itself, a fresh clone into a new
// directory when it lives in a fork.
//
// Everything git receives from the server (branch, clone address) is
// untrusted: it is passed only as an option's value or after "--", a branch
// name git itself would not accept is refused before git runs, and the
// transports git may use are limited to https, http, ssh, git and file
// through its protocol allow-list, so a clone address such as "ext::sh -c …"
// cannot make git run a command.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "base/url.hpp"
#include "cli/common.hpp"
#include "cli/dailyops_commands.hpp"
#include "cli/flags.hpp"

extern char** environ;

namespace kivo::cli {

namespace {

// The environment of every git child: ours, with the transport allow-list in force.
std::vector<std::string> gitEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("GIT_ALLOW_PROTOCOL=") || v.starts_with("GIT_PROTOCOL_FROM_USER=")) continue;
    env.emplace_back(v);
  }
  env.emplace_back("GIT_ALLOW_PROTOCOL=https:http:ssh:git:file");
  env.emplace_back("GIT_PROTOCOL_FROM_USER=0");
  return env;
}

// "git" on the search path. Relative entries of PATH are skipped: git runs
// inside a working tree whose files came from the server.
Result<std::string> lookPathGit() {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : Split(path ? path : "", ":")) {
    if (!dir.starts_with('/')) continue;
    std::string candidate = dir + "/git";
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return FailPlain("exec: \"git\": executable file not found in $PATH");
}

std::string errnoText(int err) { return std::strerror(err); }

// What the child reports through the close-on-exec pipe when it cannot exec.
struct childFailure {
  int stage;  // 1: standard input, 2: chdir, 3: exec
  int err;
};

[[noreturn]] void childFail(int fd, int stage) {
  childFailure f{stage, errno};
  ssize_t ignored = write(fd, &f, sizeof f);
  (void)ignored;
  _exit(127);
}

Status waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return FailPlain("wait: " + errnoText(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return FailPlain("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return FailPlain(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return FailPlain("git ended abnormally");
}

// Runs git with `args` in `dir`: standard input from the null device,
// standard output and error shared with kivo. Fails when git cannot start
// or ends with a status other than 0.
Status runGit(const std::vector<std::string>& args, const std::string& dir) {
  std::string git = KIVO_TRY(lookPathGit());
  std::vector<std::string> env = gitEnvironment();
  std::vector<char*> argv{const_cast<char*>("git")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) return FailPlain("open /dev/null: " + errnoText(errno));
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(devnull);
    return FailPlain("pipe: " + errnoText(errno));
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    close(report[0]);
    if (devnull == 0 ? fcntl(0, F_SETFD, 0) < 0 : dup2(devnull, 0) < 0) childFail(report[1], 1);
    if (chdir(dir.c_str()) != 0) childFail(report[1], 2);
    execve(git.c_str(), argv.data(), envp.data());
    childFail(report[1], 3);
  }
  int forkErr = errno;
  close(devnull);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return FailPlain("fork: " + errnoText(forkErr));
  }
  childFailure f{};
  ssize_t n;
  while ((n = read(report[0], &f, sizeof f)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  Status waited = waitFor(pid);
  if (n == static_cast<ssize_t>(sizeof f)) {
    if (f.stage == 2) return FailPlain("chdir " + dir + ": " + errnoText(f.err));
    if (f.stage == 3) return FailPlain("fork/exec " + git + ": " + errnoText(f.err));
    return FailPlain("standard input: " + errnoText(f.err));
  }
  return waited;
}

// A branch name git accepts (git check-ref-format --branch): anything else
// could reach git as an option or a refspec that writes other local refs.
bool acceptableBranch(std::string_view b) {
  if (b.empty() || b.starts_with('-') || b.starts_with('/') || b.ends_with('/') ||
      b.ends_with('.') || b == "@") {
    return false;
  }
  for (std::string_view bad : {"..", "//", "@{", "/.", ".lock/"}) {
    if (b.find(bad) != std::string_view::npos) return false;
  }
  if (b.starts_with('.') || b.ends_with(".lock")) return false;
  for (unsigned char c : b) {
    if (c < 0x20 || c == 0x7f || std::strchr(" ~^:?*[\\", c) != nullptr) return false;
  }
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> absolutePath(const std::string& dir) {
  if (dir.starts_with('/')) return url::CleanPath(dir);
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return FailUsage("pulls checkout：無效的 --dir：getwd: " + errnoText(errno));
  std::string joined = std::string(cwd) + "/" + dir;
  std::free(cwd);
  return url::CleanPath(joined);
}

Status checkoutSameRepo(Env& env, int64_t number, const std::string& branch,
                        const std::string& workdir) {
  if (auto s = runGit({"fetch", "--quiet", "origin", "--", branch}, workdir); !s) {
    return Fail(
        Error::Wrap("git fetch origin " + branch + " 失敗（在 " + workdir + "）：", s.error()));
  }
  if (auto s = runGit({"checkout", "-q", "-B", branch, "FETCH_HEAD"}, workdir); !s) {
    return Fail(Error::Wrap("git checkout -B " + branch + " 失敗：", s.error()));
  }
  return printer(env).PrintOne(gitea::Fields({"number", "branch", "workdir"}),
                               {number, branch, workdir});
}

Status checkoutFork(Env& env, int64_t number, const dailyops::HeadInfo& head,
                    const std::string& dir) {
  if (dir.empty()) {
    return FailUsage("pulls checkout：跨倉庫 head（" + head.Repo + "）需要 --dir <目錄>");
  }
  if (isDirectory(dir)) {
    return FailUsage("pulls checkout：--dir 已存在（跨倉庫 head 需要新目錄）：" + dir);
  }
  if (head.CloneURL.empty()) {
    return FailPlain("PR #" + std::to_string(number) + " 的 head 倉庫 " + head.Repo +
                     " 未提供 clone 網址");
  }
  std::string abs = KIVO_TRY(absolutePath(dir));
  if (auto s = runGit({"clone", "--quiet", "--branch", head.Ref, "--", head.CloneURL, abs}, ".");
      !s) {
    return Fail(Error::Wrap("git clone " + head.CloneURL + " 失敗：", s.error()));
  }
  return printer(env).PrintOne(gitea::Fields({"number", "branch", "repo", "workdir"}),
                               {number, head.Ref, head.Repo, dir});
}

}  // namespace

Status runPullsCheckout(Env& env, const Args& args) {
  FlagSet set("kivo pulls checkout", env.Err);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* dir =
      set.String("dir", "", "工作樹目錄（預設當前目錄；跨倉庫 head 時必填且不得已存在）");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(*repo, "pulls checkout"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.Args(), "pulls checkout"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::HeadInfo head = KIVO_TRY(oc->ops.PullHeadInfo(r.owner, r.repo, number));
  if (head.Ref.empty()) return FailPlain("PR #" + std::to_string(number) + " 缺少 head 分支資訊");
  if (!acceptableBranch(head.Ref)) {
    return FailPlain("PR #" + std::to_string(number) + " 的 head 分支名稱不合法：" +
                     Quote(head.Ref));
  }
  if (head.Repo.empty()) return checkoutSameRepo(env, number, head.Ref, dir->empty() ? "." : *dir);
  return checkoutFork(env, number, head, *dir);
}

}  // namespace kivo::cli
