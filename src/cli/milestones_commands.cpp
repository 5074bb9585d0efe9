// `kivo milestones`: the router of the milestone commands and the overview
// of every open milestone across the current user's organisations.
#include "cli/milestones_commands.hpp"

#include <chrono>

#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/dailyops_commands.hpp"
#include "cli/flags.hpp"
#include "cli/progress.hpp"

namespace kivo::cli {

namespace {
const RegisterCommand milestonesCommand("milestones",
                                        "里程碑（跨倉庫總覽；list/create 管理單倉庫）",
                                        runMilestones);
}  // namespace

Result<std::unique_ptr<workflow::MilestoneSource>> newMilestoneSource(Env& env) {
  std::unique_ptr<gitea::Client> client = KIVO_TRY(newClient(env));
  return std::make_unique<workflow::APIClient>(std::shared_ptr<gitea::Client>(std::move(client)));
}

MilestoneSourceFactory newMilestoneSourceFunc = newMilestoneSource;

std::function<workflow::Moment()> milestonesNowFunc = [] {
  return workflow::momentFromClock(std::chrono::system_clock::now());
};

Status runMilestones(Env& env, const Args& args) {
  if (args.empty()) return runMilestonesOverview(env);
  const std::string& first = args.front();

  Args rest(args.begin() + 1, args.end());
  if (first == "list") return runMilestonesList(env, rest);
  if (first == "create") return runMilestonesCreate(env, rest);

  if (!HasPrefix(first, "-")) {
    return FailUsage("milestones 未知子命令 " + Quote(first) +
                     "（可用：list | create；或不帶參數輸出跨倉庫總覽）");
  }

  // `milestones --repo o/r` lists one repository's milestones.
  for (const std::string& a : args) {
    if (a == "--repo" || HasPrefix(a, "--repo=")) return runMilestonesList(env, args);
  }

  FlagSet set("kivo milestones", env.Err);
  KIVO_CHECK(parseFlags(set, args));
  if (!set.Args().empty()) return FailUsage("milestones 不接受位置參數（子命令：list | create）");
  return runMilestonesOverview(env);
}

Status runMilestonesOverview(Env& env) {
  std::unique_ptr<workflow::MilestoneSource> source = KIVO_TRY(newMilestoneSourceFunc(env));
  workflow::Moment now = milestonesNowFunc();
  std::vector<workflow::MilestoneEntry> entries = KIVO_TRY(withProgress(env, [&] {
    return workflow::MilestoneOverview(*source, env.Globals.URL, now, env.Globals.Jobs);
  }));

  if (env.Globals.Output == gitea::FormatTable) {
    std::vector<gitea::Values> rows;
    for (const workflow::MilestoneEntry& e : entries) rows.push_back(milestoneEntryRow(e));
    return printer(env).PrintList(
        gitea::Fields({"repo", "id", "title", "url", "open_issues", "closed_issues", "due_on",
                       "due_hours", "overdue", "unassigned", "updated_at"}),
        rows);
  }
  if (entries.empty()) return env.Out.Write("[]\n");
  std::string text;
  workflow::writeJSON(text, entries);
  return printJSON(env.Out, text);
}

gitea::Values milestoneEntryRow(const workflow::MilestoneEntry& e) {
  return {e.Repo,
          e.ID ? std::to_string(*e.ID) : std::string(),
          e.Title,
          e.URL,
          e.OpenIssues,
          e.ClosedIssues,
          e.DueOn.value_or(""),
          e.DueHours ? workflow::formatFixed1(*e.DueHours) : std::string(),
          e.Overdue,
          static_cast<int64_t>(e.Unassigned.size()),
          e.UpdatedAt.value_or("")};
}

}  // namespace kivo::cli
