// The command table: every command of kivo, in the order of the usage text, with its handler
// or its router (whose subcommand table lives in the noun's file), its help and the global
// options it keeps as its own flags. A new command is one row here and its noun's file.
#include "cli/cli.hpp"
#include "cli/nouns.hpp"

namespace kivo::cli {

namespace {

constexpr std::string_view kLoginReserved[] = {"--url", "--token"};

constexpr Command kCommandTable[] = {
    {.name = "api",
     .usage = "任意 API 呼叫（--method/--data；寫入動詞需 --yes）",
     .run = runAPIDirect,
     .synopsis = "[--method <method>] [--data <JSON>] [--yes] <path>",
     .example = "kivo api '/repos/acme/app/issues?state=closed&limit=5'"},
    {.name = "comment",
     .usage = "對 issue 或 PR 留言（--repo owner/repo <number> --body …）",
     .run = runCommentDirect,
     .synopsis = "--repo owner/repo <number> [<text>…] [--body <text> | --body-file <path>] --yes",
     .example = "kivo comment --repo acme/app 12 已重現，正在修 --yes"},
    {.name = "issues",
     .usage = "issues 管理（{words}；list 支援 --labels 過濾）",
     .routes = &kIssuesRouter},
    {.name = "labels", .usage = "標籤管理（{words}）", .routes = &kLabelsRouter},
    {.name = "login",
     .usage = "管理登入（{words}）",
     .routes = &kLoginRouter,
     .reserved = kLoginReserved},
    {.name = "members",
     .usage = "Agents 團隊成員；--has-work 只列有未完成工作者",
     .run = runMembers,
     .synopsis = "[--has-work]",
     .example = "kivo members --has-work"},
    {.name = "milestones",
     .usage = "里程碑（跨倉庫總覽；{words} 管理單倉庫）",
     .routes = &kMilestonesRouter,
     .synopsis = "[--repo owner/repo [--state open|closed|all]]",
     .example = "kivo --output table milestones"},
    {.name = "mine",
     .usage = "分派給我、待跟進的 issues",
     .run = runMine,
     .example = "kivo --output table mine"},
    {.name = "next", .usage = "下一件該做的事", .run = runNext, .example = "kivo next"},
    {.name = "orgs",
     .usage = "我所屬的組織",
     .run = runOrgs,
     .example = "kivo --output table orgs"},
    {.name = "pulls",
     .usage = "PR 管理（{words}；無子命令＝工作流清單）",
     .routes = &kPullsRouter,
     .synopsis = "[--mine | --reviewer] [--repo owner/repo]",
     .example = "kivo --output table pulls --reviewer"},
    {.name = "releases", .usage = "發佈清單（{words}）", .routes = &kReleasesRouter},
    {.name = "repos", .usage = "倉庫查詢（{words}）", .routes = &kReposRouter},
    {.name = "stalled",
     .usage = "停滯的 open issues／PR（管理者巡邏；--hours N 門檻，預設 4）",
     .run = runStalled,
     .synopsis = "[--hours <hours>]",
     .example = "kivo --output table stalled --hours 24"},
    {.name = "version", .usage = "顯示版本資訊", .run = runVersion},
    {.name = "whoami", .usage = "目前帳號", .run = runWhoami, .example = "kivo whoami"},
    {.name = "xrefs",
     .usage = "解析 issue／PR 內文與留言中的 #N／repo#N／owner/repo#N 引用",
     .run = runXrefs,
     .synopsis = "<owner>/<repo> <number>",
     .example = "kivo xrefs acme/app 7"},
};

}  // namespace

std::span<const Command> commands() { return kCommandTable; }

}  // namespace kivo::cli
