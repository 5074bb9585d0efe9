// `kivo pulls`: without a subcommand (or with a flag first) the workflow list of open pull
// requests across the caller's organisations; its subcommands list, view, create, merge,
// approve, close, checkout (pulls_checkout.cpp) and comment work on one repository.
#include <memory>
#include <mutex>
#include <set>

#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"
#include "cli/progress.hpp"
#include "gitea/names.hpp"

namespace kivo::cli {

namespace {

// The branch the repository's record names as its default (one read): a pull request created
// without --base targets it, whatever its name.
Result<std::string> defaultBranch(dailyops::Ops& ops, const RepoRef& r) {
  dailyops::Repo repo = KIVO_TRY(ops.getRepo(r.owner, r.repo));
  // An empty name would leave the new pull request without a target, so the caller is told to pass
  // --base.
  if (repo.defaultBranch.empty()) {
    return failPlain("倉庫 " + quote(r.owner + "/" + r.repo) + " 未提供預設分支，請以 --base 指定");
  }
  return repo.defaultBranch;
}

// The comparison is exact, so "Squash" is refused. The same four words are spelled out in the
// --style help, the usage error and the synopsis of merge; a new style has to be added in all of
// them.
bool validMergeStyle(std::string_view style) {
  return style == "merge" || style == "rebase" || style == "rebase-merge" || style == "squash";
}

Status runPullsList(Env& env, const Args& args) {
  FlagSet set("kivo pulls list", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* state = set.string("state", "open", "狀態：open|closed|all");
  KIVO_CHECK(parseFlags(set, args));
  // Repository and state are settled before the client is made, so a failure in either ends the
  // command without listing anything.
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls list"));
  std::string listed = KIVO_TRY(listState(*state, "pulls list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  auto pulls = KIVO_TRY(oc->ops.listPulls(r.owner, r.repo, listed));
  std::vector<gitea::Values> rows;
  rows.reserve(pulls.size());
  // The loop variable is a non-const reference because the title, state and update time are moved
  // into the row. The elements of pulls are left hollow, so nothing after the loop may read them.
  for (auto& p : pulls) {
    rows.push_back(gitea::row(p.number, std::move(p.title), std::move(p.state), p.author(),
                              p.headRef(), p.baseRef(), std::move(p.updatedAt)));
  }
  return printer(env).printList(
      gitea::fields({"number", "title", "state", "author", "head", "base", "updated_at"}), rows);
}

// Prints the pull request and then, with --comments, its comments as a second result.
Status runPullsView(Env& env, const Args& args) {
  FlagSet set("kivo pulls view", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  bool* comments = set.boolean("comments", false, "連留言一起輸出");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls view"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.args(), "pulls view"));

  auto oc = KIVO_TRY(newOpsClient(env));
  gitea::PullRequest p = KIVO_TRY(oc->ops.getPull(r.owner, r.repo, number));
  // The record is printed before the comments are asked for. If reading the comments fails, the
  // pull request is already on the output and the command still returns the failure.
  KIVO_CHECK(printer(env).printOne(gitea::fields({"number", "title", "state", "author", "head",
                                                  "base", "body", "url", "updated_at"}),
                                   {p.number, p.title, p.state, p.author(), p.headRef(),
                                    p.baseRef(), p.body, p.htmlurl, p.updatedAt}));
  if (*comments) return printComments(env, oc->ops, r.owner, r.repo, number);
  return {};
}

// Checks the required flags, settles the body and asks for --yes, all before a client exists. Only
// then is the target branch worked out, since that may take a request.
Status runPullsCreate(Env& env, const Args& args) {
  FlagSet set("kivo pulls create", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* head = set.string("head", "", "來源分支（必填）");
  std::string* base = set.string("base", "", "目標分支（預設為倉庫的預設分支）");
  std::string* title = set.string("title", "", "標題（必填）");
  std::string* body = set.string("body", "", "說明");
  std::string* bodyFile = set.string("body-file", "", kBodyFileFlagHelp);
  bool* yes = set.boolean("yes", false, kYesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls create"));
  if (head->empty() || title->empty()) return failUsage("pulls create 需要 --head 與 --title");
  // *body is handed over to be filled from --body-file; createPull below reads only *body, so this
  // has to come first. The false says that create has no positional text that could compete with
  // the file.
  KIVO_CHECK(takeBodyFile(set, *bodyFile, false, *body));
  KIVO_CHECK(requireYes(*yes, "pulls create"));

  auto oc = KIVO_TRY(newOpsClient(env));
  std::string target = *base;
  // The repository is read only when --base was left out or empty. With `--head dark-mode` alone
  // and a default branch named main, the pull request targets main; with `--base dev` this extra
  // read does not happen.
  if (target.empty()) target = KIVO_TRY(defaultBranch(oc->ops, r));
  gitea::PullRequest p =
      KIVO_TRY(oc->ops.createPull(r.owner, r.repo, *title, *body, *head, target));
  return printer(env).printOne(gitea::fields({"number", "title", "url"}),
                               {p.number, p.title, p.htmlurl});
}

// Merges one pull request. The number, the style and --yes are checked in that order, so a wrong
// style is reported even when --yes is missing too.
Status runPullsMerge(Env& env, const Args& args) {
  FlagSet set("kivo pulls merge", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* style = set.string("style", "merge", "合併方式：merge|rebase|rebase-merge|squash");
  bool* yes = set.boolean("yes", false, kYesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls merge"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.args(), "pulls merge"));
  if (!validMergeStyle(*style)) {
    return failUsage("pulls merge 的 --style 需為 merge|rebase|rebase-merge|squash");
  }
  KIVO_CHECK(requireYes(*yes, "pulls merge"));

  auto oc = KIVO_TRY(newOpsClient(env));
  KIVO_CHECK(oc->ops.mergePull(r.owner, r.repo, number, *style));
  // mergePull gives back a status and no record, so the row is built from the number asked for and
  // a fixed word. It is reached only when the merge call succeeded.
  return printer(env).printOne(gitea::fields({"number", "state"}), {number, std::string("merged")});
}

// Unlike the other commands on one number, approve accepts further positional words as the review
// text, so it takes the number from the first argument itself instead of calling exactlyOneNumber.
Status runPullsApprove(Env& env, const Args& args) {
  FlagSet set("kivo pulls approve", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* body = set.string("body", "", "審核意見（可改用位置參數）");
  std::string* bodyFile = set.string("body-file", "", kBodyFileFlagHelp);
  bool* yes = set.boolean("yes", false, kYesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls approve"));
  // Must come before front() below, which is undefined on an empty list.
  if (set.args().empty()) {
    return failUsage("pulls approve 需要恰好一個編號（可選加意見位置參數）");
  }
  int64_t number = KIVO_TRY(parseNumber(set.args().front()));
  // The third argument tells whether text follows the number: `8 looks good` leaves three
  // arguments and gives true, `8` alone gives false. That lets the body file be weighed against
  // positional text as well as --body.
  KIVO_CHECK(takeBodyFile(set, *bodyFile, set.args().size() > 1, *body));
  // Runs after takeBodyFile because it reads *body, which may have just been filled from the file.
  std::string text = textAfterNumber(set.args(), *body);
  KIVO_CHECK(requireYes(*yes, "pulls approve"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Review rv = KIVO_TRY(oc->ops.approvePull(r.owner, r.repo, number, text));
  return printer(env).printOne(gitea::fields({"number", "state", "author", "body"}),
                               {rv.number, rv.state, rv.author(), rv.body});
}

// Closes without merging. The printed state is the one in the record that closePull returns, not a
// fixed word as in merge.
Status runPullsClose(Env& env, const Args& args) {
  FlagSet set("kivo pulls close", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  bool* yes = set.boolean("yes", false, kYesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls close"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.args(), "pulls close"));
  KIVO_CHECK(requireYes(*yes, "pulls close"));

  auto oc = KIVO_TRY(newOpsClient(env));
  gitea::PullRequest p = KIVO_TRY(oc->ops.closePull(r.owner, r.repo, number));
  return printer(env).printOne(gitea::fields({"number", "title", "state", "url"}),
                               {p.number, p.title, p.state, p.htmlurl});
}

// The arguments go on unparsed; runComment handles the flags for issues and pull requests alike,
// and the enum value tells it which of the two this is.
Status runPullsComment(Env& env, const Args& args) {
  return runComment(env, args, CommentOn::Pull);
}

// The scan's client, noting every repository of the organisations the scan lists: a --repo
// filter that names none of them names no repository the scan saw (a typo, or one outside the
// caller's organisations), which an empty list must not pass for. Names are kept in lower
// case, as Gitea compares them.
class WalkedRepos final : public workflow::Source {
 public:
  // Shares ownership of the wrapped source, which therefore lives at least as long as this object
  // even after the scanner's own pointer is replaced.
  explicit WalkedRepos(std::shared_ptr<workflow::Source> inner) : inner_(std::move(inner)) {}

  // Lowers both names the same way as the recording side, so a filter of Acme/App finds the key
  // "acme/app". The answer is complete only once the scan has finished, because the set fills
  // while organisations are being listed.
  bool saw(std::string_view owner, std::string_view repo) const {
    std::lock_guard lock(mu_);
    return seen_.contains(toLower(owner) + "/" + toLower(repo));
  }

  Result<std::vector<workflow::Repo>> listOrgRepos(std::string_view org) override {
    // The request is made without holding the lock, so listings running side by side do not wait
    // for each other; only the insertion is serialised.
    Result<std::vector<workflow::Repo>> repos = inner_->listOrgRepos(org);
    // A failed listing records nothing, and its error goes back to the scanner unchanged.
    if (repos) {
      std::lock_guard lock(mu_);  // the organisations are listed side by side with --jobs
      // The key uses the organisation that was asked for as the owner. Inserting a name twice
      // changes nothing, so repeated listings do no harm.
      for (const workflow::Repo& r : *repos) seen_.insert(toLower(org) + "/" + toLower(r.name));
    }
    return repos;
  }
  // From here on every override passes its arguments and result straight through. The scan must
  // behave exactly as it would with the inner source; only listOrgRepos leaves a trace.
  Result<std::string> currentUser() override { return inner_->currentUser(); }
  Result<std::vector<workflow::Comment>> listComments(std::string_view owner, std::string_view repo,
                                                      int64_t number) override {
    return inner_->listComments(owner, repo, number);
  }
  Result<std::vector<workflow::Issue>> listIssues(std::string_view owner,
                                                  std::string_view repo) override {
    return inner_->listIssues(owner, repo);
  }
  Result<std::vector<std::string>> listOrgs() override { return inner_->listOrgs(); }
  Result<std::vector<workflow::PullRequest>> listPulls(std::string_view owner,
                                                       std::string_view repo) override {
    return inner_->listPulls(owner, repo);
  }
  Result<std::vector<workflow::Review>> listPullReviews(std::string_view owner,
                                                        std::string_view repo,
                                                        int64_t number) override {
    return inner_->listPullReviews(owner, repo, number);
  }
  Result<std::vector<std::string>> listTeamMembers(int64_t teamID) override {
    return inner_->listTeamMembers(teamID);
  }
  Result<std::vector<workflow::Team>> listTeams(std::string_view org) override {
    return inner_->listTeams(org);
  }
  Result<std::vector<workflow::Team>> listMyTeams() override { return inner_->listMyTeams(); }
  Result<workflow::Issue> getIssue(std::string_view o, std::string_view r, int64_t n) override {
    return inner_->getIssue(o, r, n);
  }
  Result<std::vector<workflow::TimelineEvent>> listTimeline(std::string_view o, std::string_view r,
                                                            int64_t n) override {
    return inner_->listTimeline(o, r, n);
  }
  Result<std::vector<workflow::Milestone>> listMilestones(std::string_view o,
                                                          std::string_view r) override {
    return inner_->listMilestones(o, r);
  }
  Result<std::vector<workflow::Issue>> listMilestoneItems(std::string_view o, std::string_view r,
                                                          const workflow::Milestone& m) override {
    return inner_->listMilestoneItems(o, r, m);
  }
  // The optional inside the result is passed on untouched, so the scanner can still tell an absent
  // answer from an empty list of items.
  Result<std::optional<std::vector<workflow::Issue>>> searchMyOpenItems(
      std::string_view org, bool pulls, workflow::MyRelation relation) override {
    return inner_->searchMyOpenItems(org, pulls, relation);
  }
  Status probeIssues(std::string_view owner, std::string_view repo) override {
    return inner_->probeIssues(owner, repo);
  }
  Status probePulls(std::string_view owner, std::string_view repo) override {
    return inner_->probePulls(owner, repo);
  }
  Result<workflow::PullRequest> getPull(std::string_view owner, std::string_view repo,
                                        int64_t number) override {
    return inner_->getPull(owner, repo, number);
  }

 private:
  std::shared_ptr<workflow::Source> inner_;
  // Mutable so that the const saw() can lock it. It guards seen_ and nothing else.
  mutable std::mutex mu_;
  // Lower-case "owner/repo" keys, only ever added to during the life of the object.
  std::set<std::string> seen_;
};

// The workflow list of pull requests, which the router runs without a subcommand.
Status runPulls(Env& env, const Args& args) {
  FlagSet set("kivo pulls", env);
  bool* mine = set.boolean("mine", false, "限定作者是目前帳號");
  bool* reviewer = set.boolean("reviewer", false, "限定自己是 requested reviewer");
  std::string* repo = set.string("repo", "", "限定單一倉庫（owner/repo）");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.args().empty()) return failUsage("pulls 不接受位置參數");
  // Each flag narrows the list by a different role, and the pair is refused before any scan
  // starts.
  if (*mine && *reviewer) return failUsage("--mine 與 --reviewer 不能併用");
  // An empty owner in the result stands for "no filter" in the rest of this function.
  RepoRef only = KIVO_TRY(splitRepoFlag(*repo));

  workflow::Scanner scanner = KIVO_TRY(env.factory.newScanner(env));
  std::shared_ptr<WalkedRepos> walked;
  // The wrapper is put in only when there is a filter to check; without one the scanner keeps its
  // own client and walked stays null.
  if (!only.owner.empty()) {
    walked = std::make_shared<WalkedRepos>(scanner.client);
    // The scanner and walked now hold the same object: the scanner records into it, and the local
    // pointer keeps it reachable for the question after the scan.
    scanner.client = walked;
  }
  // The status line is gone once this returns, so neither the error below nor the list is written
  // over it.
  std::vector<workflow::PullItem> items =
      KIVO_TRY(withProgress(env, [&] { return scanner.pulls(*mine, *reviewer); }));
  // Asked after the scan, when the set has been filled. If acme lists only app, `--repo acme/ap`
  // finds no key "acme/ap" and fails, while `--repo acme/app` passes even when app has no open
  // pull requests and then prints an empty list.
  if (walked && !walked->saw(only.owner, only.repo)) {
    return failPlain("--repo " + quote(*repo) +
                     " 不在掃描的倉庫之中（沒有這個倉庫，或它不屬於你所屬的組織）");
  }
  std::vector<gitea::Values> rows;
  // Keeps the order in which the scanner returned the items. Without a filter every item becomes a
  // row.
  for (const workflow::PullItem& item : items) {
    // The scan walks everything; --repo only narrows what is shown, by names as Gitea compares
    // them. The rows keep the server's spelling.
    if (!only.owner.empty() &&
        (!gitea::sameName(item.owner, only.owner) || !gitea::sameName(item.repo, only.repo))) {
      continue;
    }
    rows.push_back(
        {item.owner + "/" + item.repo, item.pull.number, item.pull.title, item.pull.webUrl()});
  }
  return printer(env).printList(gitea::fields({"repo", "number", "title", "url"}), rows);
}

// Pairs each subcommand word with its handler and help texts; a handler that has no row here
// cannot be reached by name through the router below. The synopsis has to follow the flags its
// handler declares, since it is written out by hand. Six of the rows ask for --yes or leave it out
// according to whether their handler calls for it, and checkout shows --force instead.
constexpr Subcommand kPullsSubcommands[] = {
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

}  // namespace

// Without a subcommand, or with a flag first, `pulls` is the workflow list.
constexpr Router kPullsRouter{
    .name = "pulls",
    .subcommands = kPullsSubcommands,
    .separator = " | ",
    .missing = "",
    .unknown = "pulls 未知子命令 {word}（可用：{words}；或無子命令＝工作流清單）",
    .withoutSubcommand = runPulls,
};
}  // namespace kivo::cli
