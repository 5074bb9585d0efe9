// What the daily commands share (the Ops factory and the argument rules), and
// the direct API call `api`.
#include "cli/dailyops_commands.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/file.hpp"
#include "base/git_remote.hpp"
#include "base/io.hpp"
#include "base/json_write.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/flags.hpp"
#include "gitea/auth.hpp"

namespace kivo::cli {

namespace {
const RegisterCommand apiCommand("api", "任意 API 呼叫（--method/--data；寫入動詞需 --yes）",
                                 runAPIDirect, "[--method <method>] [--data <JSON>] [--yes] <path>",
                                 "kivo api '/repos/acme/app/issues?state=closed&limit=5'");
}  // namespace

Result<std::unique_ptr<OpsClient>> newOpsClient(Env& env) {
  std::unique_ptr<gitea::Client> client = KIVO_TRY(newClient(env));
  gitea::Client& ref = *client;
  return std::unique_ptr<OpsClient>(new OpsClient{std::move(client), dailyops::Ops{ref}});
}

namespace {

// The repository the current directory's git origin names on the server, as `git remote get-url
// origin` gives the origin (worktrees, GIT_DIR and url.*.insteadOf as git reads them); else why
// not, as a line for people.
struct repoFromCheckout {
  std::optional<RepoRef> repo;
  std::string why;
};
repoFromCheckout originRepository(const Env& env) {
  const char* path = std::getenv("PATH");
  Result<std::string> git = process::LookPath("git", path ? path : "");
  if (!git) return {std::nullopt, "找不到 git，無法從目前目錄的 origin 得知倉庫"};
  StringWriter out, discarded;
  Result<int> status =
      process::RunForStatus({.program = *git,
                             .args = {"git", "remote", "get-url", "origin"},
                             .env = process::Environment({"KIVO_TOKEN"}, {"GIT_TERMINAL_PROMPT=0"}),
                             .dir = ".",
                             .stderrTo = &discarded,
                             .stdoutTo = &out});
  std::string_view origin = TrimSpace(out.str());
  if (!status || *status != 0 || origin.empty())
    return {std::nullopt, "目前目錄沒有 git 遠端 origin"};
  if (std::optional<gitremote::OwnerRepo> found =
          gitremote::RepositoryOn(origin, env.Globals.URL)) {
    return {RepoRef{std::move(found->owner), std::move(found->repo)}, ""};
  }
  return {std::nullopt, "目前目錄的 git 遠端 origin（" + gitremote::Parse(origin).shown +
                            "）不是 " + gitea::HostOf(env.Globals.URL) + " 上的倉庫"};
}

}  // namespace

Result<RepoRef> requireRepo(const Env& env, std::string_view flagValue, std::string_view words) {
  RepoRef ref = KIVO_TRY(splitRepoFlag(flagValue));
  if (!ref.owner.empty()) return ref;
  repoFromCheckout checkout = originRepository(env);
  if (checkout.repo) return std::move(*checkout.repo);
  return Fail(Error::Usage(std::string(words) + " 需要 --repo owner/repo").WithNote(checkout.why));
}

Result<int64_t> exactlyOneNumber(const std::vector<std::string>& positional,
                                 std::string_view words) {
  if (positional.size() != 1) return FailUsage(std::string(words) + " 需要恰好一個編號");
  return parseNumber(positional.front());
}

Result<std::string> listState(std::string_view flagValue, std::string_view words) {
  // Gitea reads every other word as "open" ("Closed" and "merged" among them) and says nothing,
  // so a typo would list the open items.
  std::string state = ToLowerASCII(flagValue);
  if (state == "open" || state == "closed" || state == "all") return state;
  return FailUsage(std::string(words) + " 的 --state 需為 open|closed|all（得到 " +
                   Quote(flagValue) + "）");
}

Status takeBodyFile(const FlagSet& set, std::string_view path, bool textAfter, std::string& body) {
  if (!set.IsSet("body-file")) return {};
  if (set.IsSet("body")) return FailUsage("--body 與 --body-file 不能併用");
  if (textAfter) return FailUsage("--body-file 不能與位置參數的內容併用");
  if (path.empty()) return FailUsage("--body-file 需要路徑（- 為標準輸入）");
  // As long as an answer may be (the client's bound): a body kivo sends is one it could read.
  constexpr size_t maxBodyBytes = size_t{64} << 20;
  Result<std::string> text;
  if (path == "-") {
    text = ReadAll(0, "/dev/stdin", maxBodyBytes);
  } else {
    // A FIFO (a shell's <(…)) and /dev/stdin are read as files are.
    std::string file(path);
    Result<std::optional<std::string>> read =
        ReadFileIfExists(file, SpecialFiles::Read, maxBodyBytes);
    if (!read) {
      text = Fail(std::move(read).error());
    } else if (std::optional<std::string>& found = *read; !found) {
      text = FailPlain("open " + file + ": " + std::strerror(ENOENT));
    } else {
      text = std::move(*found);
    }
  }
  if (!text) return Fail(Error::Wrap("讀取 --body-file 失敗：", std::move(text).error()));
  if (!ValidUTF8(*text)) return FailPlain("--body-file " + Quote(path) + " 不是 UTF-8 文字");
  body = std::move(*text);
  return {};
}

std::vector<std::string> splitCommaList(std::string_view text) {
  std::vector<std::string> out;
  if (TrimSpace(text).empty()) return out;
  for (const std::string& piece : Split(text, ",")) {
    std::string_view t = TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string textAfterNumber(const std::vector<std::string>& positional, std::string_view flag) {
  if (positional.size() < 2) return std::string(TrimSpace(flag));
  std::vector<std::string> rest(positional.begin() + 1, positional.end());
  return std::string(TrimSpace(Join(rest, " ")));
}

namespace {

// The answer of `api` on its way to standard output. It goes out as it arrives, so that an
// answer of any size takes no more memory than a small one; only its first stretch is held
// back, so that an answer that fails before its end (a cut connection, a time-out) prints
// nothing unless it was that long.
class APIOutput {
 public:
  explicit APIOutput(Writer& w) : w_(w) {}

  Status Add(std::string_view piece) {
    if (piece.empty()) return {};
    last_ = piece.back();
    if (!flowing_) {
      held_.append(piece);
      if (held_.size() < kHeld) return {};
      flowing_ = true;
      Status s = w_.Write(held_);
      std::string().swap(held_);
      return s;
    }
    return w_.Write(piece);
  }

  // A body that does not end in a line end gets one; an empty body prints nothing.
  Status Finish() {
    if (!flowing_) {
      if (held_.empty()) return {};
      if (last_ != '\n') held_ += '\n';
      return w_.Write(held_);
    }
    return last_ == '\n' ? Status{} : w_.Write("\n");
  }

 private:
  static constexpr size_t kHeld = size_t{1} << 20;
  Writer& w_;
  std::string held_;
  bool flowing_ = false;
  char last_ = 0;
};

}  // namespace

Status runAPIDirect(Env& env, const Args& args) {
  FlagSet set("kivo api", env);
  std::string* method = set.String("method", "GET", "HTTP 動詞（GET 預設；非 GET 需 --yes）");
  std::string* data = set.String("data", "", "請求 body（JSON 字串，可選；POST／PUT 未給時送 {}）");
  bool* yes = set.Bool("yes", false, "確認寫入");
  KIVO_CHECK(parseFlags(set, args));
  if (set.Args().size() != 1) return FailUsage("api 需要恰好一個 path（相對 api/v1，以 / 開頭）");

  const std::string& arg = set.Args().front();
  size_t q = arg.find('?');
  std::string path = arg.substr(0, q);
  std::string rawQuery = q == std::string::npos ? "" : arg.substr(q + 1);
  if (path.empty() || path.front() != '/')
    return FailUsage("api path 必須以 / 開頭（相對 api/v1）");

  std::string m = ToUpper(TrimSpace(*method));
  if (m.empty()) m = "GET";
  if (m != "GET" && m != "HEAD" && m != "OPTIONS") KIVO_CHECK(requireYes(*yes, "api " + m));

  bool hasBody = !TrimSpace(*data).empty();
  if (hasBody && !json::Valid(*data)) return FailUsage("--data 必須是合法 JSON");
  // Gitea binds a form on its POST and PUT routes and refuses a request without Content-Type
  // there ("Empty Content-Type"), even when every field is optional (a fork, a lock). Without
  // --data those carry an empty JSON object, which leaves every field unset, as no body would.
  // A PATCH without Content-Type is bound from the query, and DELETE routes read no body.
  std::string empty = "{}";
  const std::string* body = hasBody ? data : nullptr;
  if (!hasBody && (m == "POST" || m == "PUT")) body = &empty;

  auto oc = KIVO_TRY(newOpsClient(env));
  APIOutput out(env.Out);
  KIVO_CHECK(oc->ops.StreamAPIDirect(m, path, rawQuery, body,
                                     [&out](std::string_view piece) { return out.Add(piece); }));
  return out.Finish();
}

}  // namespace kivo::cli
