// `kivo repos`: the repositories the caller can reach, or those of one organisation.
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"

namespace kivo::cli {

namespace {

// Lists repositories from one of two client calls, picked by --org, and prints both results with
// the same five columns. kReposRouter reaches this handler through its subcommand table.
Status runReposList(Env& env, const Args& args) {
  FlagSet set("kivo repos list", env);
  std::string* org = set.string("org", "", "組織（未指定則列自己可存取的倉庫）");
  KIVO_CHECK(parseFlags(set, args));

  auto oc = KIVO_TRY(newOpsClient(env));
  // The empty default doubles as "not given", so an empty --org also lists the caller's own
  // repositories; `--org acme` asks for acme's.
  auto repos = KIVO_TRY(org->empty() ? oc->ops.listMyRepos() : oc->ops.listOrgRepos(*org));
  std::vector<gitea::Values> rows;
  for (const auto& rp : repos) {
    // Order must follow the field names below: rp.htmlurl, fifth, prints as url.
    rows.push_back({rp.fullName, rp.isPrivate, rp.empty, rp.updatedAt, rp.htmlurl});
  }
  return printer(env).printList(
      gitea::fields({"full_name", "private", "empty", "updated_at", "url"}), rows);
}

constexpr Subcommand kReposSubcommands[] = {
    {.name = "list",
     .run = runReposList,
     .summary = "列出倉庫：自己可存取的，或一個組織的",
     .synopsis = "[--org <organisation>]",
     .example = "kivo --output table repos list --org acme"},
};
}  // namespace

constexpr Router kReposRouter{
    .name = "repos",
    .subcommands = kReposSubcommands,
    .separator = " | ",
    .missing = "repos 目前支援子命令：{words}",
    .unknown = "repos 目前支援子命令：{words}",
};
}  // namespace kivo::cli
