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
  std::string Type;  // "issue" or "pull"
  int64_t Number = 0;
  std::string Title;
  std::string URL;
  std::string Author;  // pull requests only; the key is left out when empty

  std::string MarshalJSON() const;
};

// One open milestone.
struct MilestoneEntry {
  std::string Repo;  // owner/repo
  std::optional<int64_t> ID;
  std::string Title;
  std::string URL;  // empty without a server URL or an id
  int64_t OpenIssues = 0;
  int64_t ClosedIssues = 0;
  std::optional<std::string> DueOn;  // as the server sent it
  std::optional<double> DueHours;    // hours past due; negative before it
  bool Overdue = false;
  std::vector<UnassignedEntry> Unassigned;
  std::optional<std::string> UpdatedAt;  // printed by FormatMoment

  std::string MarshalJSON() const;
};

// The overview across all organisations; any failing request ends it, but a milestone's items
// that answer 403 or 404 (not a token that lacks a scope): the milestone stays without items.
// jobs: how many of the source's operations may run at once (RunInOrder).
Result<std::vector<MilestoneEntry>> MilestoneOverview(Source& src, const std::string& webBase,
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
