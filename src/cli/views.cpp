// The views across the caller's organisations: whoami, orgs, members, mine and next ask the
// work scanner one question each; stalled patrols idle issues and pull requests; xrefs lists
// the references written in one issue. Each handler checks its arguments before it asks the
// factory for its source.
#include <charconv>
#include <optional>

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"
#include "cli/progress.hpp"
#include "workflow/stalled.hpp"
#include "workflow/xrefs.hpp"

namespace kivo::cli {

namespace {

const std::vector<gitea::Field>& listColumns() {
  static const std::vector<gitea::Field> fields = gitea::Fields({"repo", "number", "title", "url"});
  return fields;
}

// One row (repo, number, title, url) per issue.
std::vector<gitea::Values> issueRows(const std::vector<workflow::Issue>& issues) {
  std::vector<gitea::Values> rows;
  for (const workflow::Issue& i : issues) {
    rows.push_back({i.FullName(), i.Num(), i.Title, i.WebURL()});
  }
  return rows;
}

// A base-10 int64 with an optional sign ("+" included); nothing else.
std::optional<int64_t> parseInt64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// type, repo, number, title, last_comment_by, last_activity_at, stalled_hours, reason.
gitea::Values stalledRow(const workflow::Item& item) {
  return {item.Type,
          item.Repo,
          item.Number,
          item.Title,
          item.LastCommentBy,
          workflow::FormatMoment(item.LastActivityAt),
          workflow::formatFixed1(item.StalledHours),
          item.Reason};
}

}  // namespace

Status runWhoami(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "whoami"));
  workflow::Scanner scanner = KIVO_TRY(env.Factory.NewScanner(env));
  std::string name = KIVO_TRY(scanner.Whoami());
  return printer(env).PrintOne(gitea::Fields({"username"}), {name});
}

Status runOrgs(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "orgs"));
  workflow::Scanner scanner = KIVO_TRY(env.Factory.NewScanner(env));
  std::vector<std::string> orgs = KIVO_TRY(scanner.Orgs());
  std::vector<gitea::Values> rows;
  for (std::string& org : orgs) rows.push_back({std::move(org)});
  return printer(env).PrintList(gitea::Fields({"username"}), rows);
}

Status runMembers(Env& env, const Args& args) {
  FlagSet set("kivo members", env);
  bool* hasWork = set.Bool("has-work", false, "只列出有未完成工作的成員");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.Args().empty()) return FailUsage("members 不接受位置參數");
  workflow::Scanner scanner = KIVO_TRY(env.Factory.NewScanner(env));
  std::vector<std::string> names =
      KIVO_TRY(withProgress(env, [&] { return scanner.Members(*hasWork); }));
  // Plain lines whatever --output says; a failed write does not fail the command. A name is
  // shown visibly, so that a line break in it cannot make a member up.
  for (const std::string& name : names) (void)env.Out.Write(VisibleText(name) + "\n");
  return {};
}

Status runMine(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "mine"));
  workflow::Scanner scanner = KIVO_TRY(env.Factory.NewScanner(env));
  std::vector<workflow::Issue> issues = KIVO_TRY(withProgress(env, [&] { return scanner.Mine(); }));
  return printer(env).PrintList(listColumns(), issueRows(issues));
}

Status runNext(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "next"));
  workflow::Scanner scanner = KIVO_TRY(env.Factory.NewScanner(env));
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

Status runStalled(Env& env, const Args& args) {
  FlagSet set("kivo stalled", env);
  double* hours = set.Float64("hours", 4, "停滯門檻（小時，正數）");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.Args().empty()) return FailUsage("stalled 不接受位置參數");
  if (!(*hours > 0)) return FailUsage("--hours 需為正數（小時），例如 --hours 4");

  std::unique_ptr<workflow::Source> source = KIVO_TRY(env.Factory.NewSource(env));
  workflow::Moment now = env.Factory.Now();
  std::vector<workflow::Item> items = KIVO_TRY(withProgress(
      env, [&] { return workflow::RunStalled(*source, *hours, now, env.Globals.Jobs); }));
  // The patrol passes by the requests that failed; one that failed for want of something of
  // this machine's (a descriptor, a thread, memory) says nothing of the server, and what was
  // found without it is incomplete.
  if (std::optional<Error> local = gitea::LocalFailure()) return Fail(*local);

  if (env.Globals.Output == gitea::FormatTable) {
    std::vector<gitea::Values> rows;
    for (const workflow::Item& item : items) rows.push_back(stalledRow(item));
    return printer(env).PrintList(
        gitea::Fields({"type", "repo", "number", "title", "last_comment_by", "last_activity_at",
                       "stalled_hours", "reason"}),
        rows);
  }
  if (items.empty()) return env.Out.Write("[]\n");
  std::string text;
  json::writeJSON(text, items);
  return printJSON(env.Out, text);
}

Status runXrefs(Env& env, const Args& args) {
  FlagSet set("kivo xrefs", env);
  KIVO_CHECK(parseFlags(set, args));
  if (set.Args().size() != 2) return FailUsage("xrefs 需要 <owner>/<repo> <number> 兩個參數");
  // An empty first argument names no repository: it is malformed here, not "not given".
  if (set.Args()[0].empty()) return FailUsage(errNoRepoFlag);
  RepoRef ref = KIVO_TRY(splitRepoFlag(set.Args()[0]));
  std::optional<int64_t> number = parseInt64(set.Args()[1]);
  if (!number || *number < 1) return FailUsage("編號需為正整數，得到 " + Quote(set.Args()[1]));

  std::unique_ptr<workflow::Source> source = KIVO_TRY(env.Factory.NewSource(env));
  std::vector<workflow::XrefHit> hits = KIVO_TRY(withProgress(env, [&] {
    return workflow::ResolveIssueXrefs(*source, ref.owner, ref.repo, *number, env.Globals.Jobs);
  }));

  std::vector<gitea::Values> rows;
  for (const workflow::XrefHit& h : hits) rows.push_back({h.Owner, h.Repo, h.Number, h.Source});
  return printer(env).PrintList(gitea::Fields({"owner", "repo", "number", "source"}), rows);
}

}  // namespace kivo::cli
