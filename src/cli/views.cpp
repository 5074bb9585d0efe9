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
  static const std::vector<gitea::Field> fields = gitea::fields({"repo", "number", "title", "url"});
  return fields;
}

// One row (repo, number, title, url) per issue.
std::vector<gitea::Values> issueRows(const std::vector<workflow::Issue>& issues) {
  std::vector<gitea::Values> rows;
  for (const workflow::Issue& i : issues) {
    rows.push_back({i.fullName(), i.num(), i.title, i.webUrl()});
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
  return {item.type,
          item.repo,
          item.number,
          item.title,
          item.lastCommentBy,
          workflow::formatMoment(item.lastActivityAt),
          workflow::formatFixed1(item.stalledHours),
          item.reason};
}

}  // namespace

Status runWhoami(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "whoami"));
  workflow::Scanner scanner = KIVO_TRY(env.factory.newScanner(env));
  std::string name = KIVO_TRY(scanner.whoami());
  return printer(env).printOne(gitea::fields({"username"}), {name});
}

Status runOrgs(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "orgs"));
  workflow::Scanner scanner = KIVO_TRY(env.factory.newScanner(env));
  std::vector<std::string> orgs = KIVO_TRY(scanner.orgs());
  std::vector<gitea::Values> rows;
  for (std::string& org : orgs) rows.push_back({std::move(org)});
  return printer(env).printList(gitea::fields({"username"}), rows);
}

Status runMembers(Env& env, const Args& args) {
  FlagSet set("kivo members", env);
  bool* hasWork = set.boolean("has-work", false, "只列出有未完成工作的成員");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.args().empty()) return failUsage("members 不接受位置參數");
  workflow::Scanner scanner = KIVO_TRY(env.factory.newScanner(env));
  std::vector<std::string> names =
      KIVO_TRY(withProgress(env, [&] { return scanner.members(*hasWork); }));
  // Plain lines whatever --output says; a failed write does not fail the command. A name is
  // shown visibly, so that a line break in it cannot make a member up.
  for (const std::string& name : names) (void)env.out.write(visibleText(name) + "\n");
  return {};
}

Status runMine(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "mine"));
  workflow::Scanner scanner = KIVO_TRY(env.factory.newScanner(env));
  std::vector<workflow::Issue> issues = KIVO_TRY(withProgress(env, [&] { return scanner.mine(); }));
  return printer(env).printList(listColumns(), issueRows(issues));
}

Status runNext(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "next"));
  workflow::Scanner scanner = KIVO_TRY(env.factory.newScanner(env));
  std::optional<workflow::Work> work = KIVO_TRY(withProgress(env, [&] { return scanner.next(); }));
  gitea::Printer p = printer(env);
  if (!work) return p.printNull();
  if (work->role.empty()) {
    return p.printOne(gitea::fields({"type", "repo", "number", "title", "url"}),
                      {work->type, work->repo, work->number, work->title, work->url});
  }
  return p.printOne(gitea::fields({"type", "role", "repo", "number", "title", "url"}),
                    {work->type, work->role, work->repo, work->number, work->title, work->url});
}

Status runStalled(Env& env, const Args& args) {
  FlagSet set("kivo stalled", env);
  double* hours = set.float64("hours", 4, "停滯門檻（小時，正數）");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.args().empty()) return failUsage("stalled 不接受位置參數");
  if (!(*hours > 0)) return failUsage("--hours 需為正數（小時），例如 --hours 4");

  std::unique_ptr<workflow::Source> source = KIVO_TRY(env.factory.newSource(env));
  workflow::Moment now = env.factory.now();
  std::vector<workflow::Item> items = KIVO_TRY(withProgress(
      env, [&] { return workflow::runStalled(*source, *hours, now, env.globals.jobs); }));
  // The patrol passes by the requests that failed; one that failed for want of something of
  // this machine's (a descriptor, a thread, memory) says nothing of the server, and what was
  // found without it is incomplete.
  if (std::optional<Error> local = gitea::localFailure()) return fail(*local);

  if (env.globals.output == gitea::kFormatTable) {
    std::vector<gitea::Values> rows;
    for (const workflow::Item& item : items) rows.push_back(stalledRow(item));
    return printer(env).printList(
        gitea::fields({"type", "repo", "number", "title", "last_comment_by", "last_activity_at",
                       "stalled_hours", "reason"}),
        rows);
  }
  if (items.empty()) return env.out.write("[]\n");
  std::string text;
  json::writeJSON(text, items);
  return printJSON(env.out, text);
}

Status runXrefs(Env& env, const Args& args) {
  FlagSet set("kivo xrefs", env);
  KIVO_CHECK(parseFlags(set, args));
  if (set.args().size() != 2) return failUsage("xrefs 需要 <owner>/<repo> <number> 兩個參數");
  // An empty first argument names no repository: it is malformed here, not "not given".
  if (set.args()[0].empty()) return failUsage(kErrNoRepoFlag);
  RepoRef ref = KIVO_TRY(splitRepoFlag(set.args()[0]));
  std::optional<int64_t> number = parseInt64(set.args()[1]);
  if (!number || *number < 1) return failUsage("編號需為正整數，得到 " + quote(set.args()[1]));

  std::unique_ptr<workflow::Source> source = KIVO_TRY(env.factory.newSource(env));
  std::vector<workflow::XrefHit> hits = KIVO_TRY(withProgress(env, [&] {
    return workflow::resolveIssueXrefs(*source, ref.owner, ref.repo, *number, env.globals.jobs);
  }));

  std::vector<gitea::Values> rows;
  for (const workflow::XrefHit& h : hits) rows.push_back({h.owner, h.repo, h.number, h.source});
  return printer(env).printList(gitea::fields({"owner", "repo", "number", "source"}), rows);
}

}  // namespace kivo::cli
