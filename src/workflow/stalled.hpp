// The stalled-work patrol: open issues and pull requests across the current
// user's organisations that have seen no real activity for a number of hours,
// with the reason each one waits, most idle first. An issue stays alive while
// the issues it references (created after it) are active.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "workflow/giteaapi.hpp"
#include "workflow/moments.hpp"
#include "workflow/types.hpp"
#include "workflow/xrefs.hpp"

namespace kivo::workflow {

// One referenced issue that counts as a child of a stalled issue.
struct Child {
  std::string repo;  // owner/repo
  int64_t number = 0;
  std::string title;
  std::string state;
  std::optional<std::string> lastActivityAt;  // already printed by formatMoment
};
// {"repo","number","title","state","last_activity_at"} in that order.
void writeJSON(std::string& b, const Child& c);

// One stalled issue or pull request.
struct Item {
  std::string type;  // "issue" or "pull"
  std::string repo;
  int64_t number = 0;
  std::string title;
  std::string url;
  std::vector<std::string> assignees;  // issues only
  std::string author;                  // pull requests only
  std::vector<std::string> reviewers;  // pull requests only
  std::string lastCommentBy;
  Moment lastActivityAt;
  double stalledHours = 0;  // already rounded to one decimal
  std::string reason;
  std::vector<Child> childActivity;  // issues only

  // The fixed-order JSON object: a pull request carries author and
  // reviewers, an issue assignees; child_activity only when non-empty.
  std::string marshalJson() const;
};

// The patrol for the current user; a threshold not above 0 means 4 hours.
// Fails only when the current user or the organisation list cannot be read, or
// when the token lacks a scope (tokenLacksScope).
// jobs: how many of the source's operations may run at once (runInOrder).
Result<std::vector<Item>> runStalled(Source& src, double hours, const Moment& now, int jobs = 1);

// Every open issue and pull request of every repository of the user's
// organisations idle for at least threshold hours, sorted stably by
// stalledHours, largest first. Only a failing organisation list and a token
// that lacks a scope (the first refusal in the one-at-a-time order) end the
// scan; every other failing request leaves out what it would have shown.
Result<std::vector<Item>> scanStalled(Source& src, const std::string& username, double threshold,
                                      const Moment& now, int jobs = 1);

// One open issue with its comments in server order: its Item when stalled.
std::optional<Item> considerIssue(Source& src, const std::string& org, const std::string& repo,
                                  const Issue& issue, const std::vector<Comment>& comments,
                                  const std::string& username, double threshold, const Moment& now,
                                  const OrgSet& myOrgs, const RepoLookup& orgRepos, int jobs = 1);

// The members of the teams a pull request asks for a review, as far as they can be read;
// nullopt when it asks no team, as far as its record and its reviews tell.
using TeamReviewers = std::function<std::optional<std::vector<std::string>>(const PullRequest&)>;

// One open pull request with its comments: its Item when stalled. Its reviewers are the users
// asked and, when it asks a team or may (teamsOnlyInReviews), the members teamReviewers gives
// (asked only then, and only for a stalled pull request), its author left out.
std::optional<Item> considerPull(Source& src, const std::string& org, const std::string& repo,
                                 const PullRequest& pr, const std::vector<Comment>& comments,
                                 const std::string& username, double threshold, const Moment& now,
                                 const TeamReviewers& teamReviewers = {});

struct ChildActivityResult {
  std::vector<Moment> moments;  // each child's latest moment, in child order
  std::vector<Child> children;
};
// The issues referenced from parent's body and comments that were created
// after it (the parent itself excluded), with their latest activity.
ChildActivityResult childActivity(Source& src, const std::string& org, const std::string& repo,
                                  const Issue& parent, const std::vector<Comment>& comments,
                                  const OrgSet& myOrgs, const RepoLookup& orgRepos, int jobs = 1);

// The last real activity given the update stamp and the moments known from
// creation and comments: when the update stamp is newer than all of them,
// the timeline decides, ignoring events that only record a mention. Never
// later than updatedAt; nothing when updatedAt is absent.
std::optional<Moment> directLastActivity(Source& src, const std::string& org,
                                         const std::string& repo, int64_t number,
                                         const std::optional<Moment>& updatedAt,
                                         const std::vector<Moment>& known);

// True when some child's State is exactly "open".
bool anyOpen(const std::vector<Child>& children);

}  // namespace kivo::workflow
