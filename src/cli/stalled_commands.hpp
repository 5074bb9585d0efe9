// The `stalled` patrol and the `xrefs` reference listing, with the source
// factory and the clock they share.
#pragma once

#include <functional>
#include <memory>

#include "cli/cli.hpp"
#include "gitea/output.hpp"
#include "workflow/giteaapi.hpp"
#include "workflow/moments.hpp"
#include "workflow/stalled.hpp"

namespace kivo::cli {

using StalledSourceFactory =
    std::function<Result<std::unique_ptr<workflow::StalledSource>>(Env& env)>;

// Resolves the token, creates the API client and wraps it as a StalledSource.
Result<std::unique_ptr<workflow::StalledSource>> newStalledSource(Env& env);
// The factory the commands call; tests replace it.
extern StalledSourceFactory newStalledSourceFunc;
// The current moment for the patrol; the system clock unless replaced.
extern std::function<workflow::Moment()> nowFunc;

Status runStalled(Env& env, const Args& args);
Status runXrefs(Env& env, const Args& args);
// type, repo, number, title, last_comment_by, last_activity_at, stalled_hours, reason.
gitea::Values stalledRow(const workflow::Item& item);

}  // namespace kivo::cli
