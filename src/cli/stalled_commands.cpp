// `kivo stalled [--hours N]`: the patrol of idle issues and pull requests;
// `kivo xrefs <owner>/<repo> <number>`: the references written in one issue.
#include "cli/stalled_commands.hpp"

#include <charconv>
#include <chrono>

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/flags.hpp"
#include "cli/progress.hpp"
#include "gitea/engine.hpp"
#include "workflow/xrefs.hpp"

namespace kivo::cli {

namespace {
const RegisterCommand stalledCommand("stalled",
                                     "停滯的 open issues／PR（管理者巡邏；--hours N 門檻，預設 4）",
                                     runStalled, "[--hours <hours>]",
                                     "kivo --output table stalled --hours 24");
const RegisterCommand xrefsCommand("xrefs",
                                   "解析 issue／PR 內文與留言中的 #N／repo#N／owner/repo#N 引用",
                                   runXrefs, "<owner>/<repo> <number>", "kivo xrefs acme/app 7");

// A base-10 int64 with an optional sign ("+" included); nothing else.
std::optional<int64_t> parseInt64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

Result<std::unique_ptr<workflow::StalledSource>> newStalledSource(Env& env) {
  std::unique_ptr<gitea::Client> client = KIVO_TRY(newClient(env));
  return std::make_unique<workflow::APIClient>(std::shared_ptr<gitea::Client>(std::move(client)));
}

StalledSourceFactory newStalledSourceFunc = newStalledSource;

std::function<workflow::Moment()> nowFunc = [] {
  return workflow::momentFromClock(std::chrono::system_clock::now());
};

Status runStalled(Env& env, const Args& args) {
  FlagSet set("kivo stalled", env);
  double* hours = set.Float64("hours", 4, "停滯門檻（小時，正數）");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.Args().empty()) return FailUsage("stalled 不接受位置參數");
  if (!(*hours > 0)) return FailUsage("--hours 需為正數（小時），例如 --hours 4");

  std::unique_ptr<workflow::StalledSource> source = KIVO_TRY(newStalledSourceFunc(env));
  workflow::Moment now = nowFunc();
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

Status runXrefs(Env& env, const Args& args) {
  FlagSet set("kivo xrefs", env);
  KIVO_CHECK(parseFlags(set, args));
  if (set.Args().size() != 2) return FailUsage("xrefs 需要 <owner>/<repo> <number> 兩個參數");
  // An empty first argument names no repository: it is malformed here, not "not given".
  if (set.Args()[0].empty()) return FailUsage(errNoRepoFlag);
  RepoRef ref = KIVO_TRY(splitRepoFlag(set.Args()[0]));
  std::optional<int64_t> number = parseInt64(set.Args()[1]);
  if (!number || *number < 1) return FailUsage("編號需為正整數，得到 " + Quote(set.Args()[1]));

  std::unique_ptr<workflow::StalledSource> source = KIVO_TRY(newStalledSourceFunc(env));
  std::vector<workflow::XrefHit> hits = KIVO_TRY(withProgress(env, [&] {
    return workflow::ResolveIssueXrefs(*source, ref.owner, ref.repo, *number, env.Globals.Jobs);
  }));

  std::vector<gitea::Values> rows;
  for (const workflow::XrefHit& h : hits) rows.push_back({h.Owner, h.Repo, h.Number, h.Source});
  return printer(env).PrintList(gitea::Fields({"owner", "repo", "number", "source"}), rows);
}

}  // namespace kivo::cli
