// The `milestones` command: its router and the cross-repository overview of
// open milestones it runs without arguments.
#pragma once

#include <functional>
#include <memory>

#include "cli/cli.hpp"
#include "gitea/output.hpp"
#include "workflow/giteaapi.hpp"
#include "workflow/milestones.hpp"
#include "workflow/moments.hpp"

namespace kivo::cli {

using MilestoneSourceFactory =
    std::function<Result<std::unique_ptr<workflow::MilestoneSource>>(Env& env)>;

// Resolves the token, creates the API client and wraps it as a MilestoneSource.
Result<std::unique_ptr<workflow::MilestoneSource>> newMilestoneSource(Env& env);
// The factory the overview calls; tests replace it.
extern MilestoneSourceFactory newMilestoneSourceFunc;
// The current moment for due hours; the system clock unless replaced.
extern std::function<workflow::Moment()> milestonesNowFunc;

// `milestones` routes to list and create; without a subcommand it is the overview.
Status runMilestonesOverview(Env& env);
// repo, id, title, url, open_issues, closed_issues, due_on, due_hours,
// overdue, unassigned (a count), updated_at.
gitea::Values milestoneEntryRow(const workflow::MilestoneEntry& e);

}  // namespace kivo::cli
