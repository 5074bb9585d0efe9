// The daily single-repository commands (issues, comment, pulls with its
// subcommands, labels, milestones list/create, releases, repos, api) and the
// routines they share. The handlers live in dailyops_*.cpp by command group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "dailyops/ops.hpp"
#include "gitea/client.hpp"

namespace kivo::cli {

// The operations layer together with the client it works through.
struct OpsClient {
  std::unique_ptr<gitea::Client> client;
  dailyops::Ops ops;
};

// Builds the API client from the global options and wraps it as Ops.
Result<std::unique_ptr<OpsClient>> newOpsClient(Env& env);

// issues and comment.
Status runIssuesList(Env& env, const Args& args);
Status runIssuesView(Env& env, const Args& args);
Status runIssuesCreate(Env& env, const Args& args);
Status runIssuesClose(Env& env, const Args& args);
enum class CommentOn { Issue, Pull };
Status runComment(Env& env, const Args& args, CommentOn on);
Status runCommentDirect(Env& env, const Args& args);
// Lists the comments of issue or pull request `number` as one more result.
Status printComments(Env& env, dailyops::Ops& ops, std::string_view owner, std::string_view repo,
                     int64_t number);

// pulls with a subcommand (without one: the workflow list runPulls).
Status runPullsList(Env& env, const Args& args);
Status runPullsView(Env& env, const Args& args);
Status runPullsCreate(Env& env, const Args& args);
Status runPullsMerge(Env& env, const Args& args);
Status runPullsApprove(Env& env, const Args& args);
Status runPullsClose(Env& env, const Args& args);
Status runPullsCheckout(Env& env, const Args& args);

// labels, milestones list/create, releases, repos, api.
Status runLabelsList(Env& env, const Args& args);
Status runLabelsCreate(Env& env, const Args& args);
Status runMilestonesList(Env& env, const Args& args);
Status runMilestonesCreate(Env& env, const Args& args);
Status runReleasesList(Env& env, const Args& args);
Status runReposList(Env& env, const Args& args);
Status runAPIDirect(Env& env, const Args& args);

// What these handlers share.

inline constexpr const char* repoFlagHelp =
    "倉庫（owner/repo；未給時取自所在 git 工作樹的 origin）";
inline constexpr const char* yesFlagHelp = "確認寫入";
inline constexpr const char* bodyFileFlagHelp =
    "自檔案讀取 --body 的內容（路徑；- 為標準輸入；UTF-8 文字，至多 64 MiB）";

// --body-file of a set that also has --body: the text of the file it names ("-": standard
// input) replaces `body`, checked as UTF-8 and at most as long as an answer may be (64 MiB).
// Nothing happens without --body-file. Usage errors: with --body ("--body 與 --body-file
// 不能併用"), with text after the number when `textAfter` says there is some ("--body-file
// 不能與位置參數的 內容併用"), with an empty path. A file that cannot be read, or that is not
// UTF-8, fails plainly.
Status takeBodyFile(const FlagSet& set, std::string_view path, bool textAfter, std::string& body);

// --repo through splitRepoFlag; without a value, the repository the current directory's git
// origin names on the server (gitremote::RepositoryOn with the --url in use); without that, the
// usage error "<words> 需要 --repo owner/repo" with a note saying why the origin named none.
Result<RepoRef> requireRepo(const Env& env, std::string_view flagValue, std::string_view words);
// The one positional number, or "<words> 需要恰好一個編號" / the parseNumber error.
Result<int64_t> exactlyOneNumber(const std::vector<std::string>& positional,
                                 std::string_view words);
// The --state of a listing: open, closed or all in any letter case, given back in lower case;
// anything else is the usage error "<words> 的 --state 需為 open|closed|all（得到 %q）".
Result<std::string> listState(std::string_view flagValue, std::string_view words);
// A comma-separated list: pieces trimmed, empty ones dropped; a blank text gives none.
std::vector<std::string> splitCommaList(std::string_view text);
// Free text given after the number: the positional arguments after the
// first joined with single spaces when there are any, else the flag's value;
// trimmed either way.
std::string textAfterNumber(const std::vector<std::string>& positional, std::string_view flag);

}  // namespace kivo::cli
