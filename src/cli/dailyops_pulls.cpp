// The `pulls` command: the router (no subcommand or a flag first = the
// workflow list of open pull requests) and the single-repository
// subcommands list, view, create, merge, approve and close. checkout lives
// in dailyops_checkout.cpp; comment is the shared comment handler.
#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/dailyops_commands.hpp"
#include "cli/flags.hpp"
#include "cli/workflow_commands.hpp"

namespace kivo::cli {

namespace {

// Routes `pulls` through a table of subcommands to handlers that turn command-line words into
// server calls and print the answer. The six handlers defined here share one path: define the
// flags, parse them, settle the repository, check the arguments, and only then create the client,
// so a usage mistake is reported before a client exists. The four that write also call requireYes
// as the last step before the client. The first failing check ends the handler, so their order
// decides which complaint the user sees.
Status runPullsComment(Env& env, const Args& args) {
  return runComment(env, args, CommentOn::Pull);
}

// The synopsis and example texts are written by hand, apart from the FlagSet definitions in the
// handlers, so a flag added or renamed there needs the same change here.
constexpr subcommand pullsSubcommands[] = {
    {.name = "list",
     .run = runPullsList,
     .summary = "列出一個倉庫的 PR",
     .synopsis = "--repo owner/repo [--state open|closed|all]",
     .example = "kivo --output table pulls list --repo acme/app --state closed"},
    {.name = "view",
     .run = runPullsView,
     .summary = "檢視一個 PR（--comments 連留言）",
     .synopsis = "--repo owner/repo <number> [--comments]",
     .example = "kivo pulls view --repo acme/app 8 --comments"},
    {.name = "create",
     .run = runPullsCreate,
     .summary = "建立 PR（未給 --base 時以倉庫的預設分支為目標）",
     .synopsis = "--repo owner/repo --head <branch> [--base <branch>] --title <title> "
                 "[--body <text> | --body-file <path>] --yes",
     .example = "kivo pulls create --repo acme/app --head dark-mode --title 深色模式 --yes"},
    {.name = "merge",
     .run = runPullsMerge,
     .summary = "合併 PR",
     .synopsis = "--repo owner/repo <number> [--style merge|rebase|rebase-merge|squash] --yes",
     .example = "kivo pulls merge --repo acme/app 8 --style squash --yes"},
    {.name = "approve",
     .run = runPullsApprove,
     .summary = "核准 PR（意見寫在編號之後，或用 --body／--body-file）",
     .synopsis = "--repo owner/repo <number> [<text>…] [--body <text> | --body-file <path>] --yes",
     .example = "kivo pulls approve --repo acme/app 8 看過了，可以合併 --yes"},
    {.name = "close",
     .run = runPullsClose,
     .summary = "關閉 PR（不合併）",
     .synopsis = "--repo owner/repo <number> --yes",
     .example = "kivo pulls close --repo acme/app 8 --yes"},
    {.name = "checkout",
     .run = runPullsCheckout,
     .summary = "把 PR 的 head 分支取到本地工作樹（以 git）",
     .synopsis = "--repo owner/repo <number> [--dir <directory>] [--force]",
     .example = "kivo pulls checkout --repo acme/app 8"},
    {.name = "comment",
     .run = runPullsComment,
     .summary = "對 PR 留言（內容寫在編號之後，或用 --body／--body-file）",
     .synopsis = "--repo owner/repo <number> [<text>…] [--body <text> | --body-file <path>] --yes",
     .example = "kivo pulls comment --repo acme/app 8 --body-file notes.md --yes"},
};

// Without a subcommand, or with a flag first, `pulls` is the workflow list.
constexpr router pullsRouter{
    .name = "pulls",
    .subcommands = pullsSubcommands,
    .usage = "PR 管理（{words}；無子命令＝工作流清單）",
    .separator = " | ",
    .missing = "",
    .unknown = "pulls 未知子命令 {word}（可用：{words}；或無子命令＝工作流清單）",
    .withoutSubcommand = runPulls,
    .synopsis = "[--mine | --reviewer] [--repo owner/repo]",
    .example = "kivo --output table pulls --reviewer",
};
const RegisterCommand pullsCommand(pullsRouter);

// The branch the repository's record names as its default (one read): a pull request created
// without --base targets it, whatever its name.
Result<std::string> defaultBranch(dailyops::Ops& ops, const RepoRef& r) {
  dailyops::Repo repo = KIVO_TRY(ops.GetRepo(r.owner, r.repo));
  // A record without a default branch ends the command and points to --base, so CreatePull is not
  // sent an empty target.
  if (repo.DefaultBranch.empty()) {
    return FailPlain("倉庫 " + Quote(r.owner + "/" + r.repo) + " 未提供預設分支，請以 --base 指定");
  }
  return repo.DefaultBranch;
}

// Exact, case-sensitive words: "Squash" and the empty string are refused, unlike listState, which
// lowers its word first. The merge synopsis, the --style help and the usage message repeat the
// four styles and have to change with this list.
bool validMergeStyle(std::string_view style) {
  return style == "merge" || style == "rebase" || style == "rebase-merge" || style == "squash";
}

}  // namespace

Status runPullsList(Env& env, const Args& args) {
  FlagSet set("kivo pulls list", env);
  // The pointers lead into storage owned by set. They hold the defaults until parseFlags writes
  // the given values, so they are read only after it and while set lives.
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* state = set.String("state", "open", "狀態：open|closed|all");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls list"));
  std::string listed = KIVO_TRY(listState(*state, "pulls list"));

  // ops works through the client kept beside it in the same object, so oc has to outlive every use
  // of ops.
  auto oc = KIVO_TRY(newOpsClient(env));
  auto pulls = KIVO_TRY(oc->ops.ListPulls(r.owner, r.repo, listed));
  std::vector<gitea::Values> rows;
  rows.reserve(pulls.size());
  for (auto& p : pulls) {
    // Values follow the order of the field names given to PrintList, so both lists change
    // together. Title, state and time are moved out of p, which works because pulls is not read
    // after the loop.
    rows.push_back(gitea::Row(p.Number, std::move(p.Title), std::move(p.State), p.Author(),
                              p.HeadRef(), p.BaseRef(), std::move(p.UpdatedAt)));
  }
  return printer(env).PrintList(
      gitea::Fields({"number", "title", "state", "author", "head", "base", "updated_at"}), rows);
}

// Prints the pull request before turning to the comments, so a failure in printComments comes
// after that output and becomes the command's status.
Status runPullsView(Env& env, const Args& args) {
  FlagSet set("kivo pulls view", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  bool* comments = set.Bool("comments", false, "連留言一起輸出");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls view"));
  // parseFlags has already gathered the words that are not flags, so the number may stand on
  // either side of them: `8 --comments` and `--comments 8` both leave just "8" here.
  int64_t number = KIVO_TRY(exactlyOneNumber(set.Args(), "pulls view"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Pull p = KIVO_TRY(oc->ops.GetPull(r.owner, r.repo, number));
  KIVO_CHECK(printer(env).PrintOne(gitea::Fields({"number", "title", "state", "author", "head",
                                                  "base", "body", "url", "updated_at"}),
                                   {p.Number, p.Title, p.State, p.Author(), p.HeadRef(),
                                    p.BaseRef(), p.Body, p.HTMLURL, p.UpdatedAt}));
  if (*comments) return printComments(env, oc->ops, r.owner, r.repo, number);
  return {};
}

// Head and title are required, the body may stay empty, and the target branch is looked up only
// when --base is absent or empty. That lookup comes after requireYes, so without --yes not even
// this read is made.
Status runPullsCreate(Env& env, const Args& args) {
  FlagSet set("kivo pulls create", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* head = set.String("head", "", "來源分支（必填）");
  std::string* base = set.String("base", "", "目標分支（預設為倉庫的預設分支）");
  std::string* title = set.String("title", "", "標題（必填）");
  std::string* body = set.String("body", "", "說明");
  std::string* bodyFile = set.String("body-file", "", bodyFileFlagHelp);
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls create"));
  if (head->empty() || title->empty()) return FailUsage("pulls create 需要 --head 與 --title");
  // The false says there is no positional text to clash with the file, as create takes its text
  // from flags alone. *body keeps the --body value unless --body-file was given.
  KIVO_CHECK(takeBodyFile(set, *bodyFile, false, *body));
  KIVO_CHECK(requireYes(*yes, "pulls create"));

  auto oc = KIVO_TRY(newOpsClient(env));
  std::string target = *base;
  if (target.empty()) target = KIVO_TRY(defaultBranch(oc->ops, r));
  dailyops::Pull p = KIVO_TRY(oc->ops.CreatePull(r.owner, r.repo, *title, *body, *head, target));
  return printer(env).PrintOne(gitea::Fields({"number", "title", "url"}),
                               {p.Number, p.Title, p.HTMLURL});
}

Status runPullsMerge(Env& env, const Args& args) {
  FlagSet set("kivo pulls merge", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* style = set.String("style", "merge", "合併方式：merge|rebase|rebase-merge|squash");
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls merge"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.Args(), "pulls merge"));
  if (!validMergeStyle(*style)) {
    return FailUsage("pulls merge 的 --style 需為 merge|rebase|rebase-merge|squash");
  }
  KIVO_CHECK(requireYes(*yes, "pulls merge"));

  auto oc = KIVO_TRY(newOpsClient(env));
  KIVO_CHECK(oc->ops.MergePull(r.owner, r.repo, number, *style));
  // Nothing but success is taken from MergePull, so the output is built from the number asked for
  // and a fixed state, not from a server record.
  return printer(env).PrintOne(gitea::Fields({"number", "state"}), {number, std::string("merged")});
}

// Takes the first word as the number and the rest as the review text: `8 looks good --yes`
// approves 8 with "looks good". It therefore tests for at least one word itself, since
// exactlyOneNumber refuses a second.
Status runPullsApprove(Env& env, const Args& args) {
  FlagSet set("kivo pulls approve", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* body = set.String("body", "", "審核意見（可改用位置參數）");
  std::string* bodyFile = set.String("body-file", "", bodyFileFlagHelp);
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls approve"));
  if (set.Args().empty()) {
    return FailUsage("pulls approve 需要恰好一個編號（可選加意見位置參數）");
  }
  int64_t number = KIVO_TRY(parseNumber(set.Args().front()));
  // Has to come before textAfterNumber, which reads *body, where the file's text is put. The third
  // argument is true once a word follows the number, and --body-file is then refused.
  KIVO_CHECK(takeBodyFile(set, *bodyFile, set.Args().size() > 1, *body));
  std::string text = textAfterNumber(set.Args(), *body);
  KIVO_CHECK(requireYes(*yes, "pulls approve"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Review rv = KIVO_TRY(oc->ops.ApprovePull(r.owner, r.repo, number, text));
  return printer(env).PrintOne(gitea::Fields({"number", "state", "author", "body"}),
                               {rv.Number, rv.State, rv.Author(), rv.Body});
}

// Prints the record ClosePull returns, so the state in the output is the one in that answer and
// not an assumed "closed".
Status runPullsClose(Env& env, const Args& args) {
  FlagSet set("kivo pulls close", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls close"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.Args(), "pulls close"));
  KIVO_CHECK(requireYes(*yes, "pulls close"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Pull p = KIVO_TRY(oc->ops.ClosePull(r.owner, r.repo, number));
  return printer(env).PrintOne(gitea::Fields({"number", "title", "state", "url"}),
                               {p.Number, p.Title, p.State, p.HTMLURL});
}

}  // namespace kivo::cli
