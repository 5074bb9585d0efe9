// `kivo labels`: list and create the labels of one repository.
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"

namespace kivo::cli {

namespace {

// Both handlers parse their flags, settle the repository, run one label operation through the
// client and print the outcome in the same three columns. labelRow supplies the values for a
// listed label and a created one alike, and its order must match the field list written out in
// each handler. kLabelsRouter reaches the handlers through kLabelsSubcommands.
gitea::Values labelRow(const dailyops::Label& l) { return {l.name, l.color, l.description}; }

Status runLabelsList(Env& env, const Args& args) {
  FlagSet set("kivo labels list", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "labels list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  auto labels = KIVO_TRY(oc->ops.listLabels(r.owner, r.repo));
  std::vector<gitea::Values> rows;
  // A repository without labels leaves rows empty, and printList is still called.
  for (const auto& l : labels) rows.push_back(labelRow(l));
  return printer(env).printList(gitea::fields({"name", "color", "description"}), rows);
}

Status runLabelsCreate(Env& env, const Args& args) {
  FlagSet set("kivo labels create", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* name = set.string("name", "", "標籤名（必填）");
  std::string* color = set.string("color", "#ffffff", "顏色（#RRGGBB，預設 #ffffff）");
  std::string* description = set.string("description", "", "說明");
  bool* yes = set.boolean("yes", false, kYesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "labels create"));
  // Only an empty name is refused here; any other text goes to createLabel as typed.
  if (name->empty()) return failUsage("labels create 需要 --name");
  // Stands before the client is made, so an unconfirmed create sends nothing.
  KIVO_CHECK(requireYes(*yes, "labels create"));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Label l = KIVO_TRY(oc->ops.createLabel(r.owner, r.repo, *name, *color, *description));
  // Shows the label the operation returned, not the flags that were passed in.
  return printer(env).printOne(gitea::fields({"name", "color", "description"}), labelRow(l));
}

// The synopsis repeats the flags by hand; keep it in step with the handlers.
constexpr Subcommand kLabelsSubcommands[] = {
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
}  // namespace

constexpr Router kLabelsRouter{
    .name = "labels",
    .subcommands = kLabelsSubcommands,
    .separator = " | ",
    .missing = "labels 需要子命令：{words}",
    .unknown = "labels 未知子命令 {word}（可用：{words}）",
};
}  // namespace kivo::cli
