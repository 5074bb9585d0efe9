// The milestone overview: every open milestone of every repository of the
// current user's organisations, with its counts, how far past due it is,
// its open items without assignee and its latest update, ordered by due
// date (undated last). The records write their own fixed-order JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "workflow/giteaapi.hpp"
#include "workflow/moments.hpp"
#include "workflow/types.hpp"

namespace kivo::workflow {

// One open issue or pull request of a milestone that nobody is assigned to.
struct UnassignedEntry {
  std::string type;  // "issue" or "pull"
  int64_t number = 0;
  std::string title;
  std::string url;
  std::string author;  // pull requests only; the key is left out when empty

  std::string marshalJson() const;
};

// One open milestone.
struct MilestoneEntry {
  std::string repo;  // owner/repo
  std::optional<int64_t> id;
  std::string title;
  std::string url;  // empty without a server URL or an id
  int64_t openIssues = 0;
  int64_t closedIssues = 0;
  std::optional<std::string> dueOn;  // as the server sent it
  std::optional<double> dueHours;    // hours past due; negative before it
  bool overdue = false;
  std::vector<UnassignedEntry> unassigned;
  std::optional<std::string> updatedAt;  // printed by formatMoment

  std::string marshalJson() const;
};

// The overview across all organisations; any failing request ends it, but a milestone's items
// that answer 403 or 404 (not a token that lacks a scope): the milestone stays without items.
// jobs: how many of the source's operations may run at once (runInOrder).
Result<std::vector<MilestoneEntry>> milestoneOverview(Source& src, const std::string& webBase,
                                                      const Moment& now, int jobs = 1);

// The entry of milestone m of org/repo; asks for the milestone's open items (none when they
// answer 403 or 404 other than for a missing token scope).
Result<MilestoneEntry> milestoneEntry(Source& src, const std::string& org, const std::string& repo,
                                      const Milestone& m, const std::string& webBase,
                                      const Moment& now);

// webBase without trailing "/", then "/org/repo/milestone/<id>"; empty when
// webBase is empty or the id is absent. Names are inserted unescaped.
std::string milestoneURL(const std::string& webBase, const std::string& org,
                         const std::string& repo, const std::optional<int64_t>& id);

}  // namespace kivo::workflow
