// The smaller single-repository commands: `labels` (list, create),
// `milestones list` and `milestones create` (the `milestones` router and
// its overview live with the milestone overview), `releases list` and
// `repos list`.
#include "cli/common.hpp"
#include "cli/dailyops_commands.hpp"
#include "cli/flags.hpp"

namespace kivo::cli {

namespace {

// Registers the labels, releases and repos command groups and implements their handlers, plus two
// for milestones that are routed elsewhere. A handler declares its flags, parses them, checks the
// values, builds the client, makes one Ops call and hands the answer to the printer as rows. The
// flag pointers hold the user's values only after parseFlags, so nothing reads them earlier.
// Listings need a repository, except that of repos, which takes an optional organisation.
constexpr subcommand labelsSubcommands[] = {
    {.name = "list",
     .run = runLabelsList,
     .summary = "列出一個倉庫的標籤",
     .synopsis = "--repo owner/repo",
     .example = "kivo --output table labels list --repo acme/app"},
    {.name = "create",
     .run = runLabelsCreate,
     .summary = "建立標籤",
     .synopsis = "--repo owner/repo --name <name> [--color <#RRGGBB>] [--description <text>] --yes",
     .example = "kivo labels create --repo acme/app --name ui --color '#00aabb' --yes"},
};
constexpr router labelsRouter{
    .name = "labels",
    .subcommands = labelsSubcommands,
    .usage = "標籤管理（{words}）",
    .separator = " | ",
    .missing = "labels 需要子命令：{words}",
    .unknown = "labels 未知子命令 {word}（可用：{words}）",
};
// Registration happens as a side effect of constructing this object during static initialisation.
// The router and its table are constexpr, so they are ready by then whatever the order of the
// source files.
const RegisterCommand labelsCommand(labelsRouter);

constexpr subcommand releasesSubcommands[] = {
    {.name = "list",
     .run = runReleasesList,
     .summary = "列出一個倉庫的發佈",
     .synopsis = "--repo owner/repo",
     .example = "kivo --output table releases list --repo acme/app"},
};
// The missing and unknown texts are the same here, so both mistakes are answered with the list of
// what is supported.
constexpr router releasesRouter{
    .name = "releases",
    .subcommands = releasesSubcommands,
    .usage = "發佈清單（{words}）",
    .separator = " | ",
    .missing = "releases 目前支援子命令：{words}",
    .unknown = "releases 目前支援子命令：{words}",
};
const RegisterCommand releasesCommand(releasesRouter);

constexpr subcommand reposSubcommands[] = {
    {.name = "list",
     .run = runReposList,
     .summary = "列出倉庫：自己可存取的，或一個組織的",
     .synopsis = "[--org <organisation>]",
     .example = "kivo --output table repos list --org acme"},
};
constexpr router reposRouter{
    .name = "repos",
    .subcommands = reposSubcommands,
    .usage = "倉庫查詢（{words}）",
    .separator = " | ",
    .missing = "repos 目前支援子命令：{words}",
    .unknown = "repos 目前支援子命令：{words}",
};
const RegisterCommand reposCommand(reposRouter);

// Shared by list and create, so both must name their fields in this order: name, color,
// description.
gitea::Values labelRow(const dailyops::Label& l) { return {l.Name, l.Color, l.Description}; }

}  // namespace

Status runLabelsList(Env& env, const Args& args) {
  FlagSet set("kivo labels list", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  // Without --repo this may run git to read the origin of the current directory, so it can succeed
  // with the flag left out.
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "labels list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  auto labels = KIVO_TRY(oc->ops.ListLabels(r.owner, r.repo));
  std::vector<gitea::Values> rows;
  for (const auto& l : labels) rows.push_back(labelRow(l));
  // A repository without labels still reaches the printer, with no rows, rather than being treated
  // as an error.
  return printer(env).PrintList(gitea::Fields({"name", "color", "description"}), rows);
}

Status runLabelsCreate(Env& env, const Args& args) {
  FlagSet set("kivo labels create", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* name = set.String("name", "", "標籤名（必填）");
  std::string* color = set.String("color", "#ffffff", "顏色（#RRGGBB，預設 #ffffff）");
  std::string* description = set.String("description", "", "說明");
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "labels create"));
  // Checked ahead of --yes, so a missing name is reported first even when the confirmation is
  // missing as well.
  if (name->empty()) return FailUsage("labels create 需要 --name");
  // Stands before the client is built: without --yes the command ends here and no label is
  // created.
  KIVO_CHECK(requireYes(*yes, "labels create"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Label l = KIVO_TRY(oc->ops.CreateLabel(r.owner, r.repo, *name, *color, *description));
  return printer(env).PrintOne(gitea::Fields({"name", "color", "description"}), labelRow(l));
}

Status runMilestonesList(Env& env, const Args& args) {
  FlagSet set("kivo milestones list", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* state = set.String("state", "open", "狀態：open|closed|all");
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "milestones list"));
  // Pass on this result, not *state: "Closed" comes back as "closed", while "merged" ends the
  // command with a usage error before any request.
  std::string listed = KIVO_TRY(listState(*state, "milestones list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  auto milestones = KIVO_TRY(oc->ops.ListMilestones(r.owner, r.repo, listed));
  std::vector<gitea::Values> rows;
  // A milestone without a due date gets an empty text, which keeps the row at four values to match
  // the four fields.
  for (const auto& m : milestones)
    rows.push_back({m.Title, m.State, m.Description, m.DueOn.value_or("")});
  return printer(env).PrintList(gitea::Fields({"title", "state", "description", "due_on"}), rows);
}

Status runMilestonesCreate(Env& env, const Args& args) {
  FlagSet set("kivo milestones create", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* title = set.String("title", "", "標題（必填）");
  std::string* description = set.String("description", "", "說明");
  std::string* due = set.String("due", "", "截止日（RFC3339，可選）");
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "milestones create"));
  if (title->empty()) return FailUsage("milestones create 需要 --title");
  // Comes after the repository and title checks and before the client, so an unconfirmed call
  // creates nothing.
  KIVO_CHECK(requireYes(*yes, "milestones create"));

  auto oc = KIVO_TRY(newOpsClient(env));
  // Without --due an empty text is passed on; the date is handed over as typed, with no check of
  // its format here.
  dailyops::Milestone m =
      KIVO_TRY(oc->ops.CreateMilestone(r.owner, r.repo, *title, *description, *due));
  // Unlike the listing, this shows the id of the new milestone, or 0 when the answer carries none.
  return printer(env).PrintOne(gitea::Fields({"id", "title", "state", "due_on"}),
                               {m.ID.value_or(0), m.Title, m.State, m.DueOn.value_or("")});
}

Status runReleasesList(Env& env, const Args& args) {
  FlagSet set("kivo releases list", env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "releases list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  auto releases = KIVO_TRY(oc->ops.ListReleases(r.owner, r.repo));
  std::vector<gitea::Values> rows;
  for (const auto& rel : releases) {
    // Values pair with the field names below by position only. Swapping Draft and Prerelease would
    // put them under each other's heading, so edit both lists together.
    rows.push_back({rel.TagName, rel.Name, rel.Draft, rel.Prerelease, rel.PublishedAt});
  }
  return printer(env).PrintList(
      gitea::Fields({"tag_name", "name", "draft", "prerelease", "published_at"}), rows);
}

// Calls no requireRepo, so it works the same inside and outside a git working tree.
Status runReposList(Env& env, const Args& args) {
  FlagSet set("kivo repos list", env);
  std::string* org = set.String("org", "", "組織（未指定則列自己可存取的倉庫）");
  KIVO_CHECK(parseFlags(set, args));

  auto oc = KIVO_TRY(newOpsClient(env));
  // Just one of the two requests is made, and KIVO_TRY around the whole choice handles a failure
  // of either. An explicit empty --org counts as not given and lists the user's own repositories.
  auto repos = KIVO_TRY(org->empty() ? oc->ops.ListMyRepos() : oc->ops.ListOrgRepos(*org));
  std::vector<gitea::Values> rows;
  for (const auto& rp : repos) {
    // HTMLURL is printed under the shorter heading "url"; the order again has to follow the field
    // list below.
    rows.push_back({rp.FullName, rp.Private, rp.Empty, rp.UpdatedAt, rp.HTMLURL});
  }
  return printer(env).PrintList(
      gitea::Fields({"full_name", "private", "empty", "updated_at", "url"}), rows);
}

}  // namespace kivo::cli
