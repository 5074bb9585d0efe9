// `kivo pulls checkout`: puts the head branch of a pull request into a local
// working tree by running git: fetch + checkout -B in an existing clone when
// the head is a branch of the repository itself, a fresh clone into a new
// directory when it lives in a fork. The existing clone must be one of that
// repository (its origin points there), else another repository's branch of
// the same name would be checked out. A head Gitea names refs/pull/{n}/head
// (its branch or its fork is gone) is fetched by that ref from the clone's
// origin into the branch pr-{n}. A local branch holding commits the head
// lacks is moved only with --force: they would survive only in the reflog.
//
// Everything git receives from the server (branch, clone address) is
// untrusted: it is passed only as an option's value or after "--", a branch
// name git itself would not accept is refused before git runs, and the
// transports git may use are limited to https, http, ssh, git and file
// through its protocol allow-list, so a clone address such as "ext::sh -c …"
// cannot make git run a command. git never sees kivo's token, and may not
// ask for a password on the terminal for a host the server chose.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/process.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"
#include "gitea/auth.hpp"
#include "gitea/names.hpp"

namespace kivo::cli {

namespace {

// Whether git may ask on the terminal for a password: not for a host the
// server chose, which could collect one typed for another site.
enum class Prompts { Allowed, Off };

// The environment of every git child: ours without the token, with the
// transport allow-list in force.
std::vector<std::string> gitEnvironment(Prompts prompts) {
  std::vector<std::string> add{"GIT_ALLOW_PROTOCOL=https:http:ssh:git:file",
                               "GIT_PROTOCOL_FROM_USER=0"};
  if (prompts == Prompts::Off) add.emplace_back("GIT_TERMINAL_PROMPT=0");
  return process::environment({"KIVO_TOKEN"}, add);
}

// Runs git, found on the search path, with `args` in `dir`: standard input
// from the null device, standard output shared with kivo unless `out` takes
// it. git's messages go to `err` as VisibleText shows them: they quote what
// the server sent (branch names, addresses, its own "remote:" lines), and git
// passes C1 controls and bidirectional overrides through. The exit status;
// fails when git cannot start.
Result<int> gitStatus(Writer& err, const std::vector<std::string>& args, const std::string& dir,
                      Prompts prompts = Prompts::Allowed, Writer* out = nullptr) {
  const char* path = std::getenv("PATH");
  std::string git = KIVO_TRY(process::lookPath("git", path ? path : ""));
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  VisibleLines shown(err);
  Result<int> status = process::runForStatus({.program = git,
                                              .args = argv,
                                              .env = gitEnvironment(prompts),
                                              .dir = dir,
                                              .stderrTo = &shown,
                                              .stdoutTo = out});
  // A message that cannot be written is lost as git's own would be; the outcome stands.
  (void)shown.finish();
  return status;
}

// gitStatus where a status other than 0 fails too.
Status runGit(Writer& err, const std::vector<std::string>& args, const std::string& dir,
              Prompts prompts = Prompts::Allowed) {
  int code = KIVO_TRY(gitStatus(err, args, dir, prompts));
  if (code != 0) return failPlain("exit status " + std::to_string(code));
  return {};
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
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> absolutePath(const std::string& dir) {
  if (dir.starts_with('/')) return url::cleanPath(dir);
  // glibc's getcwd allocates a buffer of the size needed when given none.
  char* cwd = getcwd(nullptr, 0);  // NOLINT(clang-analyzer-unix.StdCLibraryFunctions)
  if (cwd == nullptr) return failUsage("pulls checkout：無效的 --dir：getwd: " + errnoText(errno));
  std::string joined = std::string(cwd) + "/" + dir;
  std::free(cwd);
  return url::cleanPath(joined);
}

// Whether the local branch may be moved to the fetched commit without losing
// work: it does not exist yet, or the fetched commit contains it.
Result<bool> branchFollowsFetched(Writer& err, const std::string& branch,
                                  const std::string& workdir) {
  const std::string ref = "refs/heads/" + branch;
  int exists = KIVO_TRY(gitStatus(err, {"show-ref", "--verify", "--quiet", ref}, workdir));
  if (exists == 1) return true;
  if (exists != 0) {
    return failPlain("git show-ref " + ref + " 失敗（在 " + workdir + "）：exit status " +
                     std::to_string(exists));
  }
  int ancestor =
      KIVO_TRY(gitStatus(err, {"merge-base", "--is-ancestor", ref, "FETCH_HEAD"}, workdir));
  if (ancestor > 1) {
    return failPlain("git merge-base --is-ancestor " + ref + " FETCH_HEAD 失敗：exit status " +
                     std::to_string(ancestor));
  }
  return ancestor == 0;
}

// Where the remote origin of the working tree in dir points, as git fetches from it (`git remote
// get-url` applies url.*.insteadOf): the last line git prints, the address on a line of its own.
Result<std::string> originURL(Writer& err, const std::string& dir) {
  StringWriter out;
  const std::string step = "git remote get-url origin 失敗（在 " + dir + "）：";
  Result<int> code = gitStatus(err, {"remote", "get-url", "origin"}, dir, Prompts::Allowed, &out);
  if (!code) return fail(Error::wrap(step, code.error()));
  if (*code != 0) return failPlain(step + "exit status " + std::to_string(*code));
  std::string_view text = out.str();
  while (text.ends_with('\n') || text.ends_with('\r')) text.remove_suffix(1);
  size_t end = text.rfind('\n');
  return std::string(end == std::string_view::npos ? text : text.substr(end + 1));
}

std::string withoutTrailingSlashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// Refuses a working tree whose origin is not the pull request's repository: one of the addresses
// the server gives for it, or the server's own address (--url) followed by its full name or by
// the name asked for (a clone made before a rename still fetches through the server's
// redirect). Hosts and paths are compared by gitea::SamePlace.
Status originIsTheRepository(const Env& env, const dailyops::HeadInfo& head, const RepoRef& r,
                             const std::string& workdir, const std::string& origin) {
  const std::string name = head.baseRepo.empty() ? r.owner + "/" + r.repo : head.baseRepo;
  const std::string server = withoutTrailingSlashes(env.globals.url);
  std::vector<std::string> addresses = head.baseAddresses;
  addresses.push_back(server + "/" + name);
  addresses.push_back(server + "/" + r.owner + "/" + r.repo);
  for (const std::string& a : addresses) {
    if (gitea::samePlace(origin, a)) return {};
  }
  return failPlain("pulls checkout：" + workdir + " 的 origin（" + url::redacted(origin) +
                   "）不是 " + name + "（" + url::redacted(addresses.front()) + "），未變更");
}

Status checkoutSameRepo(Env& env, int64_t number, const dailyops::HeadInfo& head, const RepoRef& r,
                        const std::string& workdir, bool force) {
  std::string origin = KIVO_TRY(originURL(env.err, workdir));
  KIVO_CHECK(originIsTheRepository(env, head, r, workdir, origin));
  // A pull request's own ref names no branch: its head goes to one named after the pull request,
  // of one path component, so that no branch "pull" or "pr" stands in its way.
  const std::string branch = head.pullRef ? "pr-" + std::to_string(number) : head.ref;
  if (auto s = runGit(env.err, {"fetch", "--quiet", "origin", "--", head.ref}, workdir); !s) {
    return fail(
        Error::wrap("git fetch origin " + head.ref + " 失敗（在 " + workdir + "）：", s.error()));
  }
  if (!force && !KIVO_TRY(branchFollowsFetched(env.err, branch, workdir))) {
    return failPlain("pulls checkout：本地分支 " + branch + " 含有 PR #" + std::to_string(number) +
                     " 的 head 沒有的提交，未變更（--force 會把它重設到 head）");
  }
  if (auto s = runGit(env.err, {"checkout", "-q", "-B", branch, "FETCH_HEAD"}, workdir); !s) {
    return fail(Error::wrap("git checkout -B " + branch + " 失敗：", s.error()));
  }
  return printer(env).printOne(gitea::fields({"number", "branch", "workdir"}),
                               {number, branch, workdir});
}

// A clone address on another host than the server's was chosen by the server.
Prompts promptsFor(const Env& env, const std::string& cloneURL) {
  std::string host = gitea::hostOf(cloneURL);
  return !host.empty() && host == gitea::hostOf(env.globals.url) ? Prompts::Allowed : Prompts::Off;
}

Status checkoutFork(Env& env, int64_t number, const dailyops::HeadInfo& head,
                    const std::string& dir) {
  if (dir.empty()) {
    return failUsage("pulls checkout：跨倉庫 head（" + head.repo + "）需要 --dir <目錄>");
  }
  if (isDirectory(dir)) {
    return failUsage("pulls checkout：--dir 已存在（跨倉庫 head 需要新目錄）：" + dir);
  }
  if (head.cloneUrl.empty()) {
    return failPlain("PR #" + std::to_string(number) + " 的 head 倉庫 " + head.repo +
                     " 未提供 clone 網址");
  }
  std::string abs = KIVO_TRY(absolutePath(dir));
  if (auto s = runGit(env.err, {"clone", "--quiet", "--branch", head.ref, "--", head.cloneUrl, abs},
                      ".", promptsFor(env, head.cloneUrl));
      !s) {
    return fail(Error::wrap("git clone " + url::redacted(head.cloneUrl) + " 失敗：", s.error()));
  }
  return printer(env).printOne(gitea::fields({"number", "branch", "repo", "workdir"}),
                               {number, head.ref, head.repo, dir});
}

}  // namespace

Status runPullsCheckout(Env& env, const Args& args) {
  FlagSet set("kivo pulls checkout", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* dir =
      set.string("dir", "", "工作樹目錄（預設當前目錄；跨倉庫 head 時必填且不得已存在）");
  bool* force = set.boolean("force", false, "本地分支含有 head 沒有的提交時仍重設它");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls checkout"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.args(), "pulls checkout"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::HeadInfo head = KIVO_TRY(oc->ops.pullHeadInfo(r.owner, r.repo, number));
  if (head.ref.empty()) return failPlain("PR #" + std::to_string(number) + " 缺少 head 分支資訊");
  if (!acceptableBranch(head.ref)) {
    return failPlain("PR #" + std::to_string(number) + " 的 head 分支名稱不合法：" +
                     quote(head.ref));
  }
  if (head.repo.empty()) {
    return checkoutSameRepo(env, number, head, r, dir->empty() ? "." : *dir, *force);
  }
  return checkoutFork(env, number, head, *dir);
}

}  // namespace kivo::cli
