// `kivo releases`: the releases of one repository.
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"

namespace kivo::cli {

namespace {

// Resolves the repository from --repo before the API client is created, so a bad flag ends the
// command early, then turns each release into one row for the shared printer. kReleasesRouter
// reaches this handler through its one-entry subcommand table.
Status runReleasesList(Env& env, const Args& args) {
  FlagSet set("kivo releases list", env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, "releases list"));

  auto oc = KIVO_TRY(newOpsClient(env));
  auto releases = KIVO_TRY(oc->ops.listReleases(r.owner, r.repo));
  std::vector<gitea::Values> rows;
  for (const auto& rel : releases) {
    // Values match the field names below by position alone: rel.publishedAt is fifth here and
    // prints as published_at, so change both lists together.
    rows.push_back({rel.tagName, rel.name, rel.draft, rel.prerelease, rel.publishedAt});
  }
  return printer(env).printList(
      gitea::fields({"tag_name", "name", "draft", "prerelease", "published_at"}), rows);
}

constexpr Subcommand kReleasesSubcommands[] = {
    {.name = "list",
     .run = runReleasesList,
     .summary = "列出一個倉庫的發佈",
     .synopsis = "--repo owner/repo",
     .example = "kivo --output table releases list --repo acme/app"},
};
}  // namespace

constexpr Router kReleasesRouter{
    .name = "releases",
    .subcommands = kReleasesSubcommands,
    .separator = " | ",
    .missing = "releases 目前支援子命令：{words}",
    .unknown = "releases 目前支援子命令：{words}",
};
}  // namespace kivo::cli
