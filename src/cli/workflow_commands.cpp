// The workflow commands. Each handler checks its arguments, only then builds
// the scanner through newScannerFunc, asks one question and prints the answer.
#include "cli/workflow_commands.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/flags.hpp"
#include "cli/progress.hpp"
#include "gitea/names.hpp"
#include "workflow/giteaapi.hpp"

namespace kivo::cli {

namespace {

// Puts the caller's workflow questions on the command line: five handlers are registered here by
// static constants, and the pull request list, runPulls, is exported for the pulls router instead.
// A handler gets a workflow::Scanner from newScannerFunc, runs one scan and turns the records into
// rows, whose values pair with the column names by position. When --repo is given, runPulls slips
// a recording client between the scanner and its own client before the scan and asks it afterwards
// which repositories were listed. Printing goes through printer(env), except in runMembers, which
// writes plain lines.
const RegisterCommand whoamiCommand("whoami", "目前帳號", runWhoami, "", "kivo whoami");
const RegisterCommand orgsCommand("orgs", "我所屬的組織", runOrgs, "", "kivo --output table orgs");
const RegisterCommand membersCommand("members", "Agents 團隊成員；--has-work 只列有未完成工作者",
                                     runMembers, "[--has-work]", "kivo members --has-work");
const RegisterCommand mineCommand("mine", "分派給我、待跟進的 issues", runMine, "",
                                  "kivo --output table mine");
const RegisterCommand nextCommand("next", "下一件該做的事", runNext, "", "kivo next");

// The scan's client, noting every repository of the organisations the scan lists: a --repo
// filter that names none of them names no repository the scan saw (a typo, or one outside the
// caller's organisations), which an empty list must not pass for. Names are kept in lower
// case, as Gitea compares them.
class walkedRepos final : public workflow::Client {
 public:
  // Shares ownership of the wrapped client. The calls below go to it without a null check, so it
  // must not be null.
  explicit walkedRepos(std::shared_ptr<workflow::Client> inner) : inner_(std::move(inner)) {}

  // Has a useful answer only once the scan has run, since seen_ is filled during it. Case does not
  // matter: "Acme/Tool" is looked up as "acme/tool".
  bool Saw(std::string_view owner, std::string_view repo) const {
    std::lock_guard lock(mu_);
    return seen_.contains(ToLower(owner) + "/" + ToLower(repo));
  }

  // The one override that records. The request runs before the lock is taken, so listings made
  // side by side do not wait for one another; a failed listing records nothing and its error goes
  // on unchanged. The key is built from the organisation asked for, not from an owner in the
  // answer.
  Result<std::vector<workflow::Repo>> ListOrgRepos(std::string_view org) override {
    Result<std::vector<workflow::Repo>> repos = inner_->ListOrgRepos(org);
    if (repos) {
      std::lock_guard lock(mu_);  // the organisations are listed side by side with --jobs
      for (const workflow::Repo& r : *repos) seen_.insert(ToLower(org) + "/" + ToLower(r.Name));
    }
    return repos;
  }
  // The remaining overrides forward and leave seen_ alone, so what Saw answers rests on
  // ListOrgRepos calls.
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
  // An empty optional from the inner client reaches the scanner as it is, so wrapping does not
  // alter how the scanner reads the answer.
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
  std::shared_ptr<workflow::Client> inner_;
  // Guards seen_; mutable so that the const Saw can lock it.
  mutable std::mutex mu_;
  // Lower-case "owner/repo" keys; a repository listed twice is kept once.
  std::set<std::string> seen_;
};

// Shared by runMine and runPulls. issueRows and the rows of runPulls fill these columns by
// position, so a change of order here must be made in both. Built on the first call and kept until
// the program ends.
const std::vector<gitea::Field>& listColumns() {
  static const std::vector<gitea::Field> fields = gitea::Fields({"repo", "number", "title", "url"});
  return fields;
}

}  // namespace

std::function<Result<workflow::Scanner>(Env&)> newScannerFunc = newWorkflowClient;

// Ownership moves down the chain: the API client goes into the APIClient, and that into the
// scanner, so the caller needs to keep nothing but the scanner.
Result<workflow::Scanner> newWorkflowClient(Env& env) {
  std::shared_ptr<gitea::Client> client = KIVO_TRY(newClient(env));
  workflow::Scanner scanner(std::make_shared<workflow::APIClient>(std::move(client)));
  scanner.Jobs = env.Globals.Jobs;
  // KIVO_WALK (anything but empty or 0): the views about the caller walk every repository as
  // a server without the issue search makes them, to compare the two.
  const char* walk = std::getenv("KIVO_WALK");
  // The null test has to come first, since the other two read the string. Unset, "" and "0" leave
  // the search on; "1", but also "false" or "00", turns it off.
  scanner.Search = walk == nullptr || *walk == '\0' || std::string_view(walk) == "0";
  return scanner;
}

// Keeps the order and any duplicates of the input; no issues give no rows.
std::vector<gitea::Values> issueRows(const std::vector<workflow::Issue>& issues) {
  std::vector<gitea::Values> rows;
  for (const workflow::Issue& i : issues) {
    rows.push_back({i.FullName(), i.Num(), i.Title, i.WebURL()});
  }
  return rows;
}

Status runWhoami(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "whoami"));
  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::string name = KIVO_TRY(scanner.Whoami());
  return printer(env).PrintOne(gitea::Fields({"username"}), {name});
}

Status runOrgs(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "orgs"));
  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::vector<std::string> orgs = KIVO_TRY(scanner.Orgs());
  std::vector<gitea::Values> rows;
  // The names are moved out, so orgs holds nothing useful after this loop.
  for (std::string& org : orgs) rows.push_back({std::move(org)});
  return printer(env).PrintList(gitea::Fields({"username"}), rows);
}

Status runMembers(Env& env, const Args& args) {
  FlagSet set("kivo members", env);
  // The value is read through the pointer after parseFlags has run; before that it is just the
  // default.
  bool* hasWork = set.Bool("has-work", false, "只列出有未完成工作的成員");
  KIVO_CHECK(parseFlags(set, args));
  // What parsing leaves over is a positional argument, so this check has to follow parseFlags.
  if (!set.Args().empty()) return FailUsage("members 不接受位置參數");
  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::vector<std::string> names =
      KIVO_TRY(withProgress(env, [&] { return scanner.Members(*hasWork); }));
  // Plain lines whatever --output says; a failed write does not fail the command. A name is
  // shown visibly, so that a line break in it cannot make a member up.
  for (const std::string& name : names) (void)env.Out.Write(VisibleText(name) + "\n");
  return {};
}

Status runMine(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "mine"));
  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::vector<workflow::Issue> issues = KIVO_TRY(withProgress(env, [&] { return scanner.Mine(); }));
  return printer(env).PrintList(listColumns(), issueRows(issues));
}

Status runNext(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "next"));
  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::optional<workflow::Work> work = KIVO_TRY(withProgress(env, [&] { return scanner.Next(); }));
  gitea::Printer p = printer(env);
  // Nothing to do is a normal answer, printed as null with success; the code below dereferences
  // work and relies on this return.
  if (!work) return p.PrintNull();
  // Work without a role is printed without the role column rather than with a blank one. Fields
  // and values pair by position, so both lists must change together.
  if (work->Role.empty()) {
    return p.PrintOne(gitea::Fields({"type", "repo", "number", "title", "url"}),
                      {work->Type, work->Repo, work->Number, work->Title, work->URL});
  }
  return p.PrintOne(gitea::Fields({"type", "role", "repo", "number", "title", "url"}),
                    {work->Type, work->Role, work->Repo, work->Number, work->Title, work->URL});
}

Status runPulls(Env& env, const Args& args) {
  FlagSet set("kivo pulls", env);
  bool* mine = set.Bool("mine", false, "限定作者是目前帳號");
  bool* reviewer = set.Bool("reviewer", false, "限定自己是 requested reviewer");
  std::string* repo = set.String("repo", "", "限定單一倉庫（owner/repo）");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.Args().empty()) return FailUsage("pulls 不接受位置參數");
  if (*mine && *reviewer) return FailUsage("--mine 與 --reviewer 不能併用");
  // An empty owner in the result stands for "no filter" in the rest of this function.
  RepoRef only = KIVO_TRY(splitRepoFlag(*repo));

  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::shared_ptr<walkedRepos> walked;
  if (!only.owner.empty()) {
    // The recorder must take the scanner's client before it replaces it, and both must happen
    // before Pulls runs. The local pointer is kept so that Saw can be asked after the scan.
    walked = std::make_shared<walkedRepos>(scanner.Client);
    scanner.Client = walked;
  }
  std::vector<workflow::PullItem> items =
      KIVO_TRY(withProgress(env, [&] { return scanner.Pulls(*mine, *reviewer); }));
  // Has to wait for the scan, which fills the record, and comes before any output. If the scan
  // listed acme/tool, "--repo acme/tol" fails here, while "--repo acme/tool" without matching pull
  // requests prints an empty list.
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
    // Same order as listColumns: repo, number, title, url.
    rows.push_back(
        {item.Owner + "/" + item.Repo, item.Pull.Number, item.Pull.Title, item.Pull.WebURL()});
  }
  return printer(env).PrintList(listColumns(), rows);
}

}  // namespace kivo::cli
