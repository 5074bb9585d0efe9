// TEMPORARY, on this branch only: a stand-in `pulls` row so that the workflow
// pull list can be run end to end before the pull-request commands arrive.
// Delete this file when the real pulls router is merged.
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "cli/workflow_commands.hpp"

namespace kivo::cli {
namespace {

Status runPullsTemporaryRouter(Env& env, const Args& args) {
  if (args.empty() || (!args[0].empty() && args[0][0] == '-')) return runPulls(env, args);
  return FailUsage("pulls 未知子命令 " + Quote(args[0]) +
                   "（可用：list | view | create | merge | approve | close | checkout | "
                   "comment；或無子命令＝工作流清單）");
}

const RegisterCommand pullsCommand(
    "pulls",
    "PR 管理（list/view/create/merge/approve/close/checkout/comment；無子命令＝工作流清單）",
    runPullsTemporaryRouter);

}  // namespace
}  // namespace kivo::cli
