// The workflow commands. Each handler checks its arguments, only then builds
// the scanner through newScannerFunc, asks one question and prints the answer.
#include "cli/workflow_commands.hpp"

#include <memory>

#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/flags.hpp"
#include "cli/progress.hpp"
#include "gitea/names.hpp"
#include "workflow/giteaapi.hpp"

namespace kivo::cli {

namespace {

const RegisterCommand whoamiCommand("whoami", "目前帳號", runWhoami);
const RegisterCommand orgsCommand("orgs", "我所屬的組織", runOrgs);
const RegisterCommand membersCommand("members", "Agents 團隊成員；--has-work 只列有未完成工作者",
                                     runMembers);
const RegisterCommand mineCommand("mine", "分派給我、待跟進的 issues", runMine);
const RegisterCommand nextCommand("next", "下一件該做的事", runNext);

const std::vector<gitea::Field>& listColumns() {
  static const std::vector<gitea::Field> fields = gitea::Fields({"repo", "number", "title", "url"});
  return fields;
}

}  // namespace

std::function<Result<workflow::Scanner>(Env&)> newScannerFunc = newWorkflowClient;

Result<workflow::Scanner> newWorkflowClient(Env& env) {
  std::shared_ptr<gitea::Client> client = KIVO_TRY(newClient(env));
  workflow::Scanner scanner(std::make_shared<workflow::APIClient>(std::move(client)));
  scanner.Jobs = env.Globals.Jobs;
  return scanner;
}

std::vector<gitea::Values> issueRows(const std::vector<workflow::Issue>& issues) {
  std::vector<gitea::Values> rows;
  for (const workflow::Issue& i : issues) {
    rows.push_back({i.FullName(), i.Num(), i.Title, i.WebURL()});
  }
  return rows;
}

Status runWhoami(Env& env, const Args& args) {
  if (!args.empty()) return FailUsage("whoami 不接受參數");
  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::string name = KIVO_TRY(scanner.Whoami());
  return printer(env).PrintOne(gitea::Fields({"username"}), {name});
}

Status runOrgs(Env& env, const Args& args) {
  if (!args.empty()) return FailUsage("orgs 不接受參數");
  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::vector<std::string> orgs = KIVO_TRY(scanner.Orgs());
  std::vector<gitea::Values> rows;
  for (std::string& org : orgs) rows.push_back({std::move(org)});
  return printer(env).PrintList(gitea::Fields({"username"}), rows);
}

Status runMembers(Env& env, const Args& args) {
  FlagSet set("kivo members", env.Err);
  bool* hasWork = set.Bool("has-work", false, "只列出有未完成工作的成員");
  KIVO_CHECK(parseFlags(set, args));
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
  if (!args.empty()) return FailUsage("mine 不接受參數");
  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::vector<workflow::Issue> issues = KIVO_TRY(withProgress(env, [&] { return scanner.Mine(); }));
  return printer(env).PrintList(listColumns(), issueRows(issues));
}

Status runNext(Env& env, const Args& args) {
  if (!args.empty()) return FailUsage("next 不接受參數");
  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::optional<workflow::Work> work = KIVO_TRY(withProgress(env, [&] { return scanner.Next(); }));
  gitea::Printer p = printer(env);
  if (!work) return p.PrintNull();
  if (work->Role.empty()) {
    return p.PrintOne(gitea::Fields({"type", "repo", "number", "title", "url"}),
                      {work->Type, work->Repo, work->Number, work->Title, work->URL});
  }
  return p.PrintOne(gitea::Fields({"type", "role", "repo", "number", "title", "url"}),
                    {work->Type, work->Role, work->Repo, work->Number, work->Title, work->URL});
}

Status runPulls(Env& env, const Args& args) {
  FlagSet set("kivo pulls", env.Err);
  bool* mine = set.Bool("mine", false, "限定作者是目前帳號");
  bool* reviewer = set.Bool("reviewer", false, "限定自己是 requested reviewer");
  std::string* repo = set.String("repo", "", "限定單一倉庫（owner/repo）");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.Args().empty()) return FailUsage("pulls 不接受位置參數");
  if (*mine && *reviewer) return FailUsage("--mine 與 --reviewer 不能併用");
  RepoRef only = KIVO_TRY(splitRepoFlag(*repo));

  workflow::Scanner scanner = KIVO_TRY(newScannerFunc(env));
  std::vector<workflow::PullItem> items =
      KIVO_TRY(withProgress(env, [&] { return scanner.Pulls(*mine, *reviewer); }));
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
  return printer(env).PrintList(listColumns(), rows);
}

}  // namespace kivo::cli
