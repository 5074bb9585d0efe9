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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/process.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "cli/common.hpp"
#include "cli/dailyops_commands.hpp"
#include "cli/flags.hpp"

namespace kivo::cli {

namespace {

// The environment of every git child: ours, with the transport allow-list in force.
std::vector<std::string> gitEnvironment() {
  return process::Environment(
      {}, {"GIT_ALLOW_PROTOCOL=https:http:ssh:git:file", "GIT_PROTOCOL_FROM_USER=0"});
}

// Runs git, found on the search path, with `args` in `dir`: standard input
// from the null device, standard output and error shared with kivo. Fails
// when git cannot start or ends with a status other than 0.
Status runGit(const std::vector<std::string>& args, const std::string& dir) {
  const char* path = std::getenv("PATH");
  std::string git = KIVO_TRY(process::LookPath("git", path ? path : ""));
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return process::Run({.program = git, .args = argv, .env = gitEnvironment(), .dir = dir});
}

std::string errnoText(int err) { return std::strerror(err); }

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
