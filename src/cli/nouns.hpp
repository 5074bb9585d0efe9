// The routers and handlers of the command table (commands.cpp), one noun to a file under
// src/cli/, and the little the nouns share. Everything else of a noun stays in its file.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/cli.hpp"

namespace kivo::dailyops {
struct Ops;
}

namespace kivo::cli {

// Routers.
extern const Router kIssuesRouter;      // issues.cpp
extern const Router kLabelsRouter;      // labels.cpp
extern const Router kLoginRouter;       // login.cpp
extern const Router kMilestonesRouter;  // milestones.cpp
extern const Router kPullsRouter;       // pulls.cpp
extern const Router kReleasesRouter;    // releases.cpp
extern const Router kReposRouter;       // repos.cpp

// Plain commands (version: runVersion, cli.hpp).
Status runAPIDirect(Env& env, const Args& args);      // api.cpp
Status runCommentDirect(Env& env, const Args& args);  // comment.cpp
// views.cpp
Status runWhoami(Env& env, const Args& args);
Status runOrgs(Env& env, const Args& args);
Status runMembers(Env& env, const Args& args);
Status runMine(Env& env, const Args& args);
Status runNext(Env& env, const Args& args);
Status runStalled(Env& env, const Args& args);
Status runXrefs(Env& env, const Args& args);

// What nouns share.

// pulls checkout, a row of the pulls router (pulls_checkout.cpp).
Status runPullsCheckout(Env& env, const Args& args);

// comment.cpp: the comment handler of `comment`, `issues comment` and `pulls comment`, and
// the comments of `issues view --comments` and `pulls view --comments`.
enum class CommentOn { Issue, Pull };
Status runComment(Env& env, const Args& args, CommentOn on);
// Lists the comments of issue or pull request `number` as one more result.
Status printComments(Env& env, dailyops::Ops& ops, std::string_view owner, std::string_view repo,
                     int64_t number);

}  // namespace kivo::cli
