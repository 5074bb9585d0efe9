// `kivo issues`: list, view, create, close and comment on the issues of one repository.
#include <algorithm>

#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"

namespace kivo::cli {

namespace {

// The list, view, create and close handlers take one path: define flags on a FlagSet, let
// parseFlags fill them through the returned pointers, check the repository and the other
// arguments, and only then make a client with newOpsClient and run the operation. A usage mistake
// therefore ends the command before the operation starts. What comes back is printed as values
// that pair by position with a list of fields, so a column and its value must be changed together.
// The comment handler leaves all of this to runComment, and kIssuesRouter reaches the handlers
// through kIssuesSubcommands.
const std::vector<gitea::Field>& issueListFields() {
  static const std::vector<gitea::Field> f = {
      {"number", {}},    {"title", {}}, {"state", {}}, {"author", {}}, {"assignees", joinOrEmpty},
      {"updated_at", {}}};
  return f;
}

// The order here must match the value list in runIssuesView, which pairs with it by position. The
// two columns that hold lists of names carry joinOrEmpty. The vector is built on the first call
// and lives until the program ends, so the returned reference stays valid.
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
  // Lower-cased once here, so that asking for "Bob" matches an issue that came back with "bob".
  std::vector<std::string> kept;
  for (const std::string& name : created.assigneeNames()) kept.push_back(toLower(name));
  std::vector<std::string> dropped, shown;
  for (const std::string& name : asked) {
    std::string key = toLower(name);
    // The second search keeps a repeated name from being reported twice: if "Ann,ann" was asked
    // for and neither was assigned, only "Ann", the first spelling, is shown.
    if (std::find(kept.begin(), kept.end(), key) != kept.end() ||
        std::find(dropped.begin(), dropped.end(), key) != dropped.end()) {
      continue;
    }
    dropped.push_back(key);
    shown.push_back(quote(name));
  }
  // Covers both no assignees asked for and all of them assigned; neither prints anything.
  if (shown.empty()) return;
  (void)env.err.write("kivo issues: 伺服器未指派 " + join(shown, ", ") +
                      "（issue 已建立；無寫入權限者指定的 assignees 會被 Gitea 略過）\n");
}

// Gives runComment the signature the subcommand table needs and fixes the kind of target; parsing
// and checks happen there.
Status runIssuesComment(Env& env, const Args& args) {
  return runComment(env, args, CommentOn::Issue);
}

Status runIssuesList(Env& env, const Args& args) {
  FlagSet set("kivo issues list", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* state = set.string("state", "open", "狀態：open|closed|all");
  std::string* labels = set.string("labels", "", "標籤過濾（逗號分隔，可選；多標籤為 AND）");
  KIVO_CHECK(parseFlags(set, args));
  // parseFlags accepts positional arguments anywhere, so without this test a stray word, as in
  // "issues list bug", would be ignored and the list would look filtered.
  if (!set.args().empty()) return failUsage("issues list 不接受位置參數");
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "issues list"));
  // From here on the state is lower case: "ALL" becomes "all", while "done" ends the command
  // before a client is made.
  std::string listed = KIVO_TRY(listState(*state, "issues list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  // "bug, ,ui" gives the two labels "bug" and "ui"; without --labels the list is empty.
  auto issues = KIVO_TRY(oc->ops.listIssues(r.owner, r.repo, listed, splitCommaList(*labels)));
  std::vector<gitea::Values> rows;
  rows.reserve(issues.size());
  // The reference is not const because the strings are moved out; issues must not be read after
  // this loop. The values follow the order of issueListFields.
  for (auto& i : issues) {
    rows.push_back(gitea::row(i.number, std::move(i.title), std::move(i.state), i.author(),
                              i.assigneeNames(), std::move(i.updatedAt)));
  }
  return printer(env).printList(issueListFields(), rows);
}

Status runIssuesView(Env& env, const Args& args) {
  FlagSet set("kivo issues view", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  bool* comments = set.boolean("comments", false, "連留言一起輸出");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "issues view"));
  // "issues view 12" passes; no number, two numbers, or "0" are usage errors.
  int64_t number = KIVO_TRY(exactlyOneNumber(set.args(), "issues view"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Issue i = KIVO_TRY(oc->ops.getIssue(r.owner, r.repo, number));
  KIVO_CHECK(printer(env).printOne(
      issueViewFields(), {i.number, i.title, i.state, i.author(), i.assigneeNames(), i.labelNames(),
                          i.body, i.htmlurl, i.updatedAt}));
  // The issue is already printed at this point, so a failure while fetching comments ends the
  // command with an error but leaves the issue on the output.
  if (*comments) return printComments(env, oc->ops, r.owner, r.repo, number);
  return {};
}

Status runIssuesCreate(Env& env, const Args& args) {
  FlagSet set("kivo issues create", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* title = set.string("title", "", "標題（必填）");
  std::string* body = set.string("body", "", "內文");
  std::string* bodyFile = set.string("body-file", "", kBodyFileFlagHelp);
  std::string* assignees = set.string("assignees", "", "assignees（逗號分隔，可選）");
  bool* yes = set.boolean("yes", false, kYesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "issues create"));
  // Trimming serves the test only: a title of blanks is refused, but " Crash " is sent with its
  // spaces.
  if (trimSpace(*title).empty()) return failUsage("issues create 需要 --title");
  // Replaces *body in place when --body-file was given. The false says that no text after a number
  // can compete with the file, as create takes no number. It runs before requireYes, so an
  // unreadable file is reported even when --yes is absent too.
  KIVO_CHECK(takeBodyFile(set, *bodyFile, false, *body));
  KIVO_CHECK(requireYes(*yes, "issues create"));

  auto oc = KIVO_TRY(newOpsClient(env));
  // Kept in a local because it is used twice: for the request, and afterwards to find the names
  // missing from the created issue.
  std::vector<std::string> wanted = splitCommaList(*assignees);
  dailyops::Issue i = KIVO_TRY(oc->ops.createIssue(r.owner, r.repo, *title, *body, wanted));
  KIVO_CHECK(printer(env).printOne(gitea::fields({"number", "title", "url"}),
                                   {i.number, i.title, i.htmlurl}));
  // Compares against the issue the server returned. It comes after the result is printed, so a
  // failed print skips the note.
  noteDroppedAssignees(env, wanted, i);
  return {};
}

Status runIssuesClose(Env& env, const Args& args) {
  FlagSet set("kivo issues close", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  bool* yes = set.boolean("yes", false, kYesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "issues close"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.args(), "issues close"));
  // Last check before the client is made: without --yes nothing is sent.
  KIVO_CHECK(requireYes(*yes, "issues close"));

  auto oc = KIVO_TRY(newOpsClient(env));
  // The printed state is taken from the returned issue, not assumed to be "closed".
  dailyops::Issue i = KIVO_TRY(oc->ops.setIssueState(r.owner, r.repo, number, "closed"));
  return printer(env).printOne(gitea::fields({"number", "title", "state", "url"}),
                               {i.number, i.title, i.state, i.htmlurl});
}

// The handlers do not read these texts, so a flag added to a handler must be added to its synopsis
// by hand.
constexpr Subcommand kIssuesSubcommands[] = {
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

// The messages use the placeholders {words} and {word} instead of spelling out subcommands, so a
// new table entry needs no change here.
constexpr Router kIssuesRouter{
    .name = "issues",
    .subcommands = kIssuesSubcommands,
    .separator = " | ",
    .missing = "issues 需要子命令：{words}",
    .unknown = "issues 未知子命令 {word}（可用：{words}）",
};
}  // namespace kivo::cli
