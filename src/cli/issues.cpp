// `kivo issues`: list, view, create, close and comment on the issues of one repository.
#include <algorithm>

#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"

namespace kivo::cli {

namespace {

const std::vector<gitea::Field>& issueListFields() {
  static const std::vector<gitea::Field> f = {
      {"number", {}},    {"title", {}}, {"state", {}}, {"author", {}}, {"assignees", joinOrEmpty},
      {"updated_at", {}}};
  return f;
}

const std::vector<gitea::Field>& issueViewFields() {
  static const std::vector<gitea::Field> f = {{"number", {}},
                                              {"title", {}},
                                              {"state", {}},
                                              {"author", {}},
                                              {"assignees", joinOrEmpty},
                                              {"labels", joinOrEmpty},
                                              {"body", {}},
                                              {"url", {}},
                                              {"updated_at", {}}};
  return f;
}

// Gitea creates the issue of a caller who may not write issues without the assignees they
// named, and says nothing of it. The issue exists, so the command succeeds; those asked for that
// the created issue lacks (logins compare without regard to letter case) are named on standard
// error, quoted.
void noteDroppedAssignees(Env& env, const std::vector<std::string>& asked,
                          const dailyops::Issue& created) {
  std::vector<std::string> kept;
  for (const std::string& name : created.AssigneeNames()) kept.push_back(ToLower(name));
  std::vector<std::string> dropped, shown;
  for (const std::string& name : asked) {
    std::string key = ToLower(name);
    if (std::find(kept.begin(), kept.end(), key) != kept.end() ||
        std::find(dropped.begin(), dropped.end(), key) != dropped.end()) {
      continue;
    }
    dropped.push_back(key);
    shown.push_back(Quote(name));
  }
  if (shown.empty()) return;
  (void)env.Err.Write("kivo issues: 伺服器未指派 " + Join(shown, ", ") +
                      "（issue 已建立；無寫入權限者指定的 assignees 會被 Gitea 略過）\n");
}

Status runIssuesComment(Env& env, const Args& args) {
  return runComment(env, args, CommentOn::Issue);
}

Status runIssuesList(Env& env, const Args& args) {
  FlagSet set("kivo issues list", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* state = set.String("state", "open", "狀態：open|closed|all");
  std::string* labels = set.String("labels", "", "標籤過濾（逗號分隔，可選；多標籤為 AND）");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.Args().empty()) return FailUsage("issues list 不接受位置參數");
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "issues list"));
  std::string listed = KIVO_TRY(listState(*state, "issues list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  auto issues = KIVO_TRY(oc->ops.ListIssues(r.owner, r.repo, listed, splitCommaList(*labels)));
  std::vector<gitea::Values> rows;
  rows.reserve(issues.size());
  for (auto& i : issues) {
    rows.push_back(gitea::Row(i.Number, std::move(i.Title), std::move(i.State), i.Author(),
                              i.AssigneeNames(), std::move(i.UpdatedAt)));
  }
  return printer(env).PrintList(issueListFields(), rows);
}

Status runIssuesView(Env& env, const Args& args) {
  FlagSet set("kivo issues view", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  bool* comments = set.Bool("comments", false, "連留言一起輸出");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "issues view"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.Args(), "issues view"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Issue i = KIVO_TRY(oc->ops.GetIssue(r.owner, r.repo, number));
  KIVO_CHECK(printer(env).PrintOne(
      issueViewFields(), {i.Number, i.Title, i.State, i.Author(), i.AssigneeNames(), i.LabelNames(),
                          i.Body, i.HTMLURL, i.UpdatedAt}));
  if (*comments) return printComments(env, oc->ops, r.owner, r.repo, number);
  return {};
}

Status runIssuesCreate(Env& env, const Args& args) {
  FlagSet set("kivo issues create", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* title = set.String("title", "", "標題（必填）");
  std::string* body = set.String("body", "", "內文");
  std::string* bodyFile = set.String("body-file", "", bodyFileFlagHelp);
  std::string* assignees = set.String("assignees", "", "assignees（逗號分隔，可選）");
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "issues create"));
  if (TrimSpace(*title).empty()) return FailUsage("issues create 需要 --title");
  KIVO_CHECK(takeBodyFile(set, *bodyFile, false, *body));
  KIVO_CHECK(requireYes(*yes, "issues create"));

  auto oc = KIVO_TRY(newOpsClient(env));
  std::vector<std::string> wanted = splitCommaList(*assignees);
  dailyops::Issue i = KIVO_TRY(oc->ops.CreateIssue(r.owner, r.repo, *title, *body, wanted));
  KIVO_CHECK(printer(env).PrintOne(gitea::Fields({"number", "title", "url"}),
                                   {i.Number, i.Title, i.HTMLURL}));
  noteDroppedAssignees(env, wanted, i);
  return {};
}

Status runIssuesClose(Env& env, const Args& args) {
  FlagSet set("kivo issues close", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "issues close"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.Args(), "issues close"));
  KIVO_CHECK(requireYes(*yes, "issues close"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Issue i = KIVO_TRY(oc->ops.SetIssueState(r.owner, r.repo, number, "closed"));
  return printer(env).PrintOne(gitea::Fields({"number", "title", "state", "url"}),
                               {i.Number, i.Title, i.State, i.HTMLURL});
}

constexpr subcommand issuesSubcommands[] = {
    {.name = "list",
     .run = runIssuesList,
     .summary = "列出一個倉庫的 issues（不含 PR）",
     .synopsis = "--repo owner/repo [--state open|closed|all] [--labels <label>,…]",
     .example = "kivo issues list --repo acme/app --state all --labels bug"},
    {.name = "view",
     .run = runIssuesView,
     .summary = "檢視一個 issue（--comments 連留言）",
     .synopsis = "--repo owner/repo <number> [--comments]",
     .example = "kivo issues view --repo acme/app 12 --comments"},
    {.name = "create",
     .run = runIssuesCreate,
     .summary = "建立 issue",
     .synopsis = "--repo owner/repo --title <title> [--body <text> | --body-file <path>] "
                 "[--assignees <login>,…] --yes",
     .example =
         "kivo issues create --repo acme/app --title 啟動時當機 --body-file report.md --yes"},
    {.name = "close",
     .run = runIssuesClose,
     .summary = "關閉 issue",
     .synopsis = "--repo owner/repo <number> --yes",
     .example = "kivo issues close --repo acme/app 12 --yes"},
    {.name = "comment",
     .run = runIssuesComment,
     .summary = "對 issue 留言（內容寫在編號之後，或用 --body／--body-file）",
     .synopsis = "--repo owner/repo <number> [<text>…] [--body <text> | --body-file <path>] --yes",
     .example = "git log -1 --format=%B | kivo issues comment --repo acme/app 12 --body-file - "
                "--yes"},
};

}  // namespace

constexpr router issuesRouter{
    .name = "issues",
    .subcommands = issuesSubcommands,
    .separator = " | ",
    .missing = "issues 需要子命令：{words}",
    .unknown = "issues 未知子命令 {word}（可用：{words}）",
};
}  // namespace kivo::cli
