// `kivo milestones`: the router of the milestone commands and the overview
// of every open milestone across the current user's organisations.
#include "cli/milestones_commands.hpp"

#include <chrono>

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/dailyops_commands.hpp"
#include "cli/flags.hpp"
#include "cli/progress.hpp"

namespace kivo::cli {

namespace {

// Registers the milestones command and carries out its cross-repository overview. Arguments
// without a subcommand go to list when --repo is among them, and otherwise to the overview, which
// gets a source and the current moment from two replaceable function objects, scans under the
// status line and prints a table or JSON. The handler is declared ahead of its body because the
// router stores its address while the body uses the router.
Status runMilestonesWithoutSubcommand(Env& env, const Args& args);

// The first row is list, which `milestones --repo` runs.
constexpr subcommand milestonesSubcommands[] = {
    {.name = "list",
     .run = runMilestonesList,
     .summary = "列出一個倉庫的里程碑",
     .synopsis = "--repo owner/repo [--state open|closed|all]",
     .example = "kivo milestones list --repo acme/app --state all"},
    {.name = "create",
     .run = runMilestonesCreate,
     .summary = "建立里程碑",
     .synopsis = "--repo owner/repo --title <title> [--description <text>] [--due <RFC3339>] --yes",
     .example = "kivo milestones create --repo acme/app --title v2.0 --due 2030-01-01T00:00:00Z "
                "--yes"},
};
constexpr router milestonesRouter{
    .name = "milestones",
    .subcommands = milestonesSubcommands,
    .usage = "里程碑（跨倉庫總覽；{words} 管理單倉庫）",
    .separator = " | ",
    .missing = "",
    .unknown = "milestones 未知子命令 {word}（可用：{words}；或不帶參數輸出跨倉庫總覽）",
    .withoutSubcommand = runMilestonesWithoutSubcommand,
    .synopsis = "[--repo owner/repo [--state open|closed|all]]",
    .example = "kivo --output table milestones",
};
// Constructed during static initialisation; the router is constexpr, so it is already complete by
// then.
const RegisterCommand milestonesCommand(milestonesRouter);

// No argument: the overview. Flags alone are parsed by an empty set and lead to the overview,
// except that `milestones --repo o/r` lists one repository's milestones.
Status runMilestonesWithoutSubcommand(Env& env, const Args& args) {
  // Looks for --repo before the empty set parses anything. `--repo acme/app` and `--repo=acme/app`
  // both match, wherever they stand among the arguments.
  for (const std::string& a : args) {
    if (a == "--repo" || HasPrefix(a, "--repo=")) {
      return runSubcommand(milestonesRouter, milestonesSubcommands[0], env, args);
    }
  }
  FlagSet set("kivo milestones", env);
  KIVO_CHECK(parseFlags(set, args));
  if (!set.Args().empty()) {
    return FailUsage("milestones 不接受位置參數（子命令：" +
                     subcommandWords(milestonesRouter, " | ") + "）");
  }
  return runMilestonesOverview(env);
}

}  // namespace

Result<std::unique_ptr<workflow::MilestoneSource>> newMilestoneSource(Env& env) {
  std::unique_ptr<gitea::Client> client = KIVO_TRY(newClient(env));
  // The client arrives with a single owner and is converted to shared ownership for APIClient, so
  // no other owner is left here.
  return std::make_unique<workflow::APIClient>(std::shared_ptr<gitea::Client>(std::move(client)));
}

MilestoneSourceFactory newMilestoneSourceFunc = newMilestoneSource;

// Called once for each overview, before the scan, so all due hours in one output share a reference
// time.
std::function<workflow::Moment()> milestonesNowFunc = [] {
  return workflow::momentFromClock(std::chrono::system_clock::now());
};

Status runMilestonesOverview(Env& env) {
  std::unique_ptr<workflow::MilestoneSource> source = KIVO_TRY(newMilestoneSourceFunc(env));
  workflow::Moment now = milestonesNowFunc();
  // The status line lives only inside withProgress, so it is cleared before the printing below
  // starts.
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
  // Reached only for formats other than the table; an empty table still goes through PrintList
  // with its field names.
  if (entries.empty()) return env.Out.Write("[]\n");
  std::string text;
  json::writeJSON(text, entries);
  return printJSON(env.Out, text);
}

// The cells must keep the order of the field names in runMilestonesOverview. A missing ID, due
// date, due hours or update time becomes an empty string, while Unassigned is reduced to its
// length: three unassigned items give 3.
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
