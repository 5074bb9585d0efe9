// `kivo milestones`: without arguments the overview of every open milestone across the current
// user's organisations; list and create work on one repository.
#include "workflow/milestones.hpp"

#include <chrono>

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"
#include "cli/progress.hpp"

namespace kivo::cli {

namespace {

// Runs the milestone commands, each ending in one printed result. The two single-repository
// handlers parse their flags, settle the arguments and only then make an API client, so a usage
// mistake ends the command before it asks the server for milestones. With no subcommand the
// arguments are searched for --repo: if it is there the list handler takes over, otherwise a
// workflow source is scanned across organisations and the entries are printed as table rows or as
// JSON. The router and the handler for a missing subcommand refer to each other, which fixes the
// order of the declarations.
Status runMilestonesList(Env& env, const Args& args) {
  FlagSet set("kivo milestones list", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* state = set.string("state", "open", "狀態：open|closed|all");
  // The pointers from set.string get their final values here, so nothing may read them before this
  // step.
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "milestones list"));
  std::string listed = KIVO_TRY(listState(*state, "milestones list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  auto milestones = KIVO_TRY(oc->ops.listMilestones(r.owner, r.repo, listed));
  std::vector<gitea::Values> rows;
  // Cells follow the order of the field names below. A milestone without a due date gets an empty
  // cell, which keeps every row at four.
  for (const auto& m : milestones)
    rows.push_back({m.title, m.state, m.description, m.dueOn.value_or("")});
  return printer(env).printList(gitea::fields({"title", "state", "description", "due_on"}), rows);
}

Status runMilestonesCreate(Env& env, const Args& args) {
  FlagSet set("kivo milestones create", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* title = set.string("title", "", "標題（必填）");
  std::string* description = set.string("description", "", "說明");
  std::string* due = set.string("due", "", "截止日（RFC3339，可選）");
  bool* yes = set.boolean("yes", false, kYesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "milestones create"));
  // The default is also empty, so leaving out --title and passing --title "" are refused alike.
  if (title->empty()) return failUsage("milestones create 需要 --title");
  KIVO_CHECK(requireYes(*yes, "milestones create"));

  auto oc = KIVO_TRY(newOpsClient(env));
  // --description and --due go on as given; when left out they are passed as empty strings.
  dailyops::Milestone m =
      KIVO_TRY(oc->ops.createMilestone(r.owner, r.repo, *title, *description, *due));
  // The output comes from the returned record, not from the flags. A record without an id prints
  // 0.
  return printer(env).printOne(gitea::fields({"id", "title", "state", "due_on"}),
                               {m.id.value_or(0), m.title, m.state, m.dueOn.value_or("")});
}

// repo, id, title, url, open_issues, closed_issues, due_on, due_hours, overdue, unassigned (a
// count), updated_at.
gitea::Values milestoneEntryRow(const workflow::MilestoneEntry& e) {
  // The id and the due hours are turned into text so that a missing value shows as blank; a 0
  // would read as a real id or as due right now. The issue counts stay numbers.
  return {e.repo,
          e.id ? std::to_string(*e.id) : std::string(),
          e.title,
          e.url,
          e.openIssues,
          e.closedIssues,
          e.dueOn.value_or(""),
          e.dueHours ? workflow::formatFixed1(*e.dueHours) : std::string(),
          e.overdue,
          static_cast<int64_t>(e.unassigned.size()),
          e.updatedAt.value_or("")};
}

// The overview of every open milestone across the current user's organisations.
Status runMilestonesOverview(Env& env) {
  std::unique_ptr<workflow::Source> source = KIVO_TRY(env.factory.newSource(env));
  // Taken once, before the scan, so every entry is measured against the same instant however long
  // the scan runs.
  workflow::Moment now = env.factory.now();
  std::vector<workflow::MilestoneEntry> entries = KIVO_TRY(withProgress(env, [&] {
    return workflow::milestoneOverview(*source, env.globals.url, now, env.globals.jobs);
  }));

  // Only the table flattens entries into rows; any other output format gets the entries themselves
  // as JSON.
  if (env.globals.output == gitea::kFormatTable) {
    std::vector<gitea::Values> rows;
    for (const workflow::MilestoneEntry& e : entries) rows.push_back(milestoneEntryRow(e));
    return printer(env).printList(
        gitea::fields({"repo", "id", "title", "url", "open_issues", "closed_issues", "due_on",
                       "due_hours", "overdue", "unassigned", "updated_at"}),
        rows);
  }
  // With no entries the JSON is a literal empty array, and the serialiser is not called.
  if (entries.empty()) return env.out.write("[]\n");
  std::string text;
  json::writeJSON(text, entries);
  return printJSON(env.out, text);
}

// The first row is list, which `milestones --repo` runs.
constexpr Subcommand kMilestonesSubcommands[] = {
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

Status runMilestonesWithoutSubcommand(Env& env, const Args& args);

}  // namespace

// The extern declaration in nouns.hpp gives this constant external linkage, so it has to stay
// outside the unnamed namespaces around it.
constexpr Router kMilestonesRouter{
    .name = "milestones",
    .subcommands = kMilestonesSubcommands,
    .separator = " | ",
    .missing = "",
    .unknown = "milestones 未知子命令 {word}（可用：{words}；或不帶參數輸出跨倉庫總覽）",
    .withoutSubcommand = runMilestonesWithoutSubcommand,
};

namespace {

// No argument: the overview. Flags alone are parsed by an empty set and lead to the overview,
// except that `milestones --repo o/r` lists one repository's milestones.
Status runMilestonesWithoutSubcommand(Env& env, const Args& args) {
  // This search must come before the parse below, whose set declares no flags. It matches "--repo"
  // as a word of its own and "--repo=acme/app", but not "--repository".
  for (const std::string& a : args) {
    if (a == "--repo" || hasPrefix(a, "--repo=")) {
      // The arguments are passed on whole, so `milestones --state all --repo acme/app` still gives
      // list its --state.
      return runSubcommand(kMilestonesRouter, kMilestonesSubcommands[0], env, args);
    }
  }
  FlagSet set("kivo milestones", env);
  KIVO_CHECK(parseFlags(set, args));
  if (!set.args().empty()) {
    return failUsage("milestones 不接受位置參數（子命令：" +
                     subcommandWords(kMilestonesRouter, " | ") + "）");
  }
  return runMilestonesOverview(env);
}

}  // namespace

}  // namespace kivo::cli
