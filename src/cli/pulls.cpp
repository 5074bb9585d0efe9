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
  dailyops::Repo repo = KIVO_TRY(ops.GetRepo(r.owner, r.repo));
  if (repo.DefaultBranch.empty()) {
    return FailPlain("倉庫 " + Quote(r.owner + "/" + r.repo) + " 未提供預設分支，請以 --base 指定");
  }
  return repo.DefaultBranch;
}

bool validMergeStyle(std::string_view style) {
  return style == "merge" || style == "rebase" || style == "rebase-merge" || style == "squash";
}

Status runPullsList(Env& env, const Args& args) {
  FlagSet set("kivo pulls list", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* state = set.String("state", "open", "狀態：open|closed|all");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls list"));
  std::string listed = KIVO_TRY(listState(*state, "pulls list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  auto pulls = KIVO_TRY(oc->ops.ListPulls(r.owner, r.repo, listed));
  std::vector<gitea::Values> rows;
  rows.reserve(pulls.size());
  for (auto& p : pulls) {
    rows.push_back(gitea::Row(p.Number, std::move(p.Title), std::move(p.State), p.Author(),
                              p.HeadRef(), p.BaseRef(), std::move(p.UpdatedAt)));
  }
  return printer(env).PrintList(
      gitea::Fields({"number", "title", "state", "author", "head", "base", "updated_at"}), rows);
}

Status runPullsView(Env& env, const Args& args) {
  FlagSet set("kivo pulls view", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  bool* comments = set.Bool("comments", false, "連留言一起輸出");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls view"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.Args(), "pulls view"));

  auto oc = KIVO_TRY(newOpsClient(env));
  gitea::PullRequest p = KIVO_TRY(oc->ops.GetPull(r.owner, r.repo, number));
  KIVO_CHECK(printer(env).PrintOne(gitea::Fields({"number", "title", "state", "author", "head",
                                                  "base", "body", "url", "updated_at"}),
                                   {p.Number, p.Title, p.State, p.Author(), p.HeadRef(),
                                    p.BaseRef(), p.Body, p.HTMLURL, p.UpdatedAt}));
  if (*comments) return printComments(env, oc->ops, r.owner, r.repo, number);
  return {};
}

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
  KIVO_CHECK(takeBodyFile(set, *bodyFile, false, *body));
  KIVO_CHECK(requireYes(*yes, "pulls create"));

  auto oc = KIVO_TRY(newOpsClient(env));
  std::string target = *base;
  if (target.empty()) target = KIVO_TRY(defaultBranch(oc->ops, r));
  gitea::PullRequest p =
      KIVO_TRY(oc->ops.CreatePull(r.owner, r.repo, *title, *body, *head, target));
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
  return printer(env).PrintOne(gitea::Fields({"number", "state"}), {number, std::string("merged")});
}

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
  KIVO_CHECK(takeBodyFile(set, *bodyFile, set.Args().size() > 1, *body));
  std::string text = textAfterNumber(set.Args(), *body);
  KIVO_CHECK(requireYes(*yes, "pulls approve"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Review rv = KIVO_TRY(oc->ops.ApprovePull(r.owner, r.repo, number, text));
  return printer(env).PrintOne(gitea::Fields({"number", "state", "author", "body"}),
                               {rv.Number, rv.State, rv.Author(), rv.Body});
}

Status runPullsClose(Env& env, const Args& args) {
  FlagSet set("kivo pulls close", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "pulls close"));
  int64_t number = KIVO_TRY(exactlyOneNumber(set.Args(), "pulls close"));
  KIVO_CHECK(requireYes(*yes, "pulls close"));

  auto oc = KIVO_TRY(newOpsClient(env));
  gitea::PullRequest p = KIVO_TRY(oc->ops.ClosePull(r.owner, r.repo, number));
  return printer(env).PrintOne(gitea::Fields({"number", "title", "state", "url"}),
                               {p.Number, p.Title, p.State, p.HTMLURL});
}

Status runPullsComment(Env& env, const Args& args) {
  return runComment(env, args, CommentOn::Pull);
}

// The scan's client, noting every repository of the organisations the scan lists: a --repo
// filter that names none of them names no repository the scan saw (a typo, or one outside the
// caller's organisations), which an empty list must not pass for. Names are kept in lower
// case, as Gitea compares them.
class walkedRepos final : public workflow::Source {
 public:
  explicit walkedRepos(std::shared_ptr<workflow::Source> inner) : inner_(std::move(inner)) {}

  bool Saw(std::string_view owner, std::string_view repo) const {
    std::lock_guard lock(mu_);
    return seen_.contains(ToLower(owner) + "/" + ToLower(repo));
  }

  Result<std::vector<workflow::Repo>> ListOrgRepos(std::string_view org) override {
    Result<std::vector<workflow::Repo>> repos = inner_->ListOrgRepos(org);
    if (repos) {
      std::lock_guard lock(mu_);  // the organisations are listed side by side with --jobs
      for (const workflow::Repo& r : *repos) seen_.insert(ToLower(org) + "/" + ToLower(r.Name));
    }
    return repos;
  }
  Result<std::string> CurrentUser() override { return inner_->CurrentUser(); }
  Result<std::vector<workflow::Comment>> ListComments(std::string_view owner, std::string_view repo,
                                                      int64_t number) override {
    return inner_->ListComments(owner, repo, number);
  }
  Result<std::vector<workflow::Issue>> ListIssues(std::string_view owner,
                                                  std::string_view repo) override {
    return inner_->ListIssues(owner, repo);
  }
  Result<std::vector<std::string>> ListOrgs() override { return inner_->ListOrgs(); }
  Result<std::vector<workflow::PullRequest>> ListPulls(std::string_view owner,
                                                       std::string_view repo) override {
    return inner_->ListPulls(owner, repo);
  }
  Result<std::vector<workflow::Review>> ListPullReviews(std::string_view owner,
                                                        std::string_view repo,
                                                        int64_t number) override {
    return inner_->ListPullReviews(owner, repo, number);
  }
  Result<std::vector<std::string>> ListTeamMembers(int64_t teamID) override {
    return inner_->ListTeamMembers(teamID);
  }
  Result<std::vector<workflow::Team>> ListTeams(std::string_view org) override {
    return inner_->ListTeams(org);
  }
  Result<std::vector<workflow::Team>> ListMyTeams() override { return inner_->ListMyTeams(); }
  Result<workflow::Issue> GetIssue(std::string_view o, std::string_view r, int64_t n) override {
    return inner_->GetIssue(o, r, n);
  }
  Result<std::vector<workflow::TimelineEvent>> ListTimeline(std::string_view o, std::string_view r,
                                                            int64_t n) override {
    return inner_->ListTimeline(o, r, n);
  }
  Result<std::vector<workflow::Milestone>> ListMilestones(std::string_view o,
                                                          std::string_view r) override {
    return inner_->ListMilestones(o, r);
  }
  Result<std::vector<workflow::Issue>> ListMilestoneItems(std::string_view o, std::string_view r,
                                                          const workflow::Milestone& m) override {
    return inner_->ListMilestoneItems(o, r, m);
  }
  Result<std::optional<std::vector<workflow::Issue>>> SearchMyOpenItems(
      std::string_view org, bool pulls, workflow::MyRelation relation) override {
    return inner_->SearchMyOpenItems(org, pulls, relation);
  }
  Status ProbeIssues(std::string_view owner, std::string_view repo) override {
    return inner_->ProbeIssues(owner, repo);
  }
  Status ProbePulls(std::string_view owner, std::string_view repo) override {
    return inner_->ProbePulls(owner, repo);
  }
  Result<workflow::PullRequest> GetPull(std::string_view owner, std::string_view repo,
                                        int64_t number) override {
    return inner_->GetPull(owner, repo, number);
  }

 private:
  std::shared_ptr<workflow::Source> inner_;
  mutable std::mutex mu_;
  std::set<std::string> seen_;
};

// The workflow list of pull requests, which the router runs without a subcommand.
Status runPulls(Env& env, const Args& args) {
  FlagSet set("kivo pulls", env);
  bool* mine = set.Bool("mine", false, "限定作者是目前帳號");
  bool* reviewer = set.Bool("reviewer", false, "限定自己是 requested reviewer");
  std::string* repo = set.String("repo", "", "限定單一倉庫（owner/repo）");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.Args().empty()) return FailUsage("pulls 不接受位置參數");
  if (*mine && *reviewer) return FailUsage("--mine 與 --reviewer 不能併用");
  RepoRef only = KIVO_TRY(splitRepoFlag(*repo));

  workflow::Scanner scanner = KIVO_TRY(env.Factory.NewScanner(env));
  std::shared_ptr<walkedRepos> walked;
  if (!only.owner.empty()) {
    walked = std::make_shared<walkedRepos>(scanner.Client);
    scanner.Client = walked;
  }
  std::vector<workflow::PullItem> items =
      KIVO_TRY(withProgress(env, [&] { return scanner.Pulls(*mine, *reviewer); }));
  if (walked && !walked->Saw(only.owner, only.repo)) {
    return FailPlain("--repo " + Quote(*repo) +
                     " 不在掃描的倉庫之中（沒有這個倉庫，或它不屬於你所屬的組織）");
  }
  std::vector<gitea::Values> rows;
  for (const workflow::PullItem& item : items) {
    // The scan walks everything; --repo only narrows what is shown, by names as Gitea compares
    // them. The rows keep the server's spelling.
    if (!only.owner.empty() &&
        (!gitea::SameName(item.Owner, only.owner) || !gitea::SameName(item.Repo, only.repo))) {
      continue;
    }
    rows.push_back(
        {item.Owner + "/" + item.Repo, item.Pull.Number, item.Pull.Title, item.Pull.WebURL()});
  }
  return printer(env).PrintList(gitea::Fields({"repo", "number", "title", "url"}), rows);
}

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

}  // namespace

// Without a subcommand, or with a flag first, `pulls` is the workflow list.
constexpr router pullsRouter{
    .name = "pulls",
    .subcommands = pullsSubcommands,
    .separator = " | ",
    .missing = "",
    .unknown = "pulls 未知子命令 {word}（可用：{words}；或無子命令＝工作流清單）",
    .withoutSubcommand = runPulls,
};
}  // namespace kivo::cli
