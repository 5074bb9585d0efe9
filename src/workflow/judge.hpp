// The judgement rules: pure functions that decide from an issue or pull
// request and its comments whom the thing is waiting on. Names and time
// stamps are compared as exact bytes; nothing is lower-cased or trimmed.
// Name lists come back sorted by bytes, without duplicates or empty names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/types.hpp"

namespace kivo::workflow {

// A copy sorted stably by createdAt as raw text (an empty stamp first;
// equal stamps keep the listing's order).
std::vector<Comment> sortComments(const std::vector<Comment>& comments);
// The last comment in that order; none for an empty list.
std::optional<Comment> lastComment(const std::vector<Comment>& comments);
// The author of lastComment; empty when there is none or it has no named user.
std::string lastCommentAuthor(const std::vector<Comment>& comments);
bool containsString(const std::vector<std::string>& list, std::string_view target);

// The names of the users asked to review (requestedReviewers; a team's null entry names none).
std::vector<std::string> reviewerNames(const PullRequest& pr);
// Whether a review is asked of a team, named or not (requestedReviewersTeams, or a null entry of
// requestedReviewers).
bool asksATeam(const PullRequest& pr);
// Whether RequestedReviewers holds a null entry: a team's request the record does not name (Gitea
// 1.21 and 1.22 send it so).
bool hasUnnamedTeamRequest(const PullRequest& pr);
// Whether the record may ask a team it does not name, so that its reviews tell the teams: a null
// entry of requestedReviewers (1.21, 1.22), or a list record that leaves teams out (1.23 on).
bool teamsOnlyInReviews(const PullRequest& pr);
// The ids of the teams asked to review pr, distinct, in the order found: those of
// requestedReviewersTeams, and, when reviews are given, those of the open requests of teams among
// them (REQUEST_REVIEW records with a team and no user), which name the teams of null entries.
std::vector<int64_t> askedTeamIDs(const PullRequest& pr,
                                  const std::vector<Review>* reviews = nullptr);
// When a review was submitted, which is what it counts from: the later of submittedAt and
// updatedAt (compared as instants when both read as time stamps, else as text).
std::string reviewSubmitted(const Review& review);
// The names of Assignee and Assignees together.
std::vector<std::string> assigneeNames(const Issue& issue);
// True when a non-empty member is one of the assignees.
bool assigneeOverlaps(const Issue& issue, const std::vector<std::string>& members);
// True when nobody (with a name) commented yet or the last word is not an
// assignee's: any assignee's comment settles it.
bool lastCommentNotByAssignee(const Issue& issue, const std::vector<Comment>& comments);
// True when someone other than the author had the last word.
bool needsAuthorFollowup(const PullRequest& pr, const std::vector<Comment>& comments);
// True when username is a requested reviewer (not the author) who did not
// have the last word; a pull request without comments waits on every reviewer.
// throughTeam: username is asked as a member of a team asked to review.
bool needsReviewerFollowup(const PullRequest& pr, const std::vector<Comment>& comments,
                           std::string_view username, bool throughTeam = false);
// True when username has reviewed since the conversation's last word: their latest
// non-dismissed review that approves, requests changes or comments was submitted
// (reviewSubmitted) after the last comment (or there is none), and no request for their review
// came after it, nor one of the teams they are asked through (teams). Gitea keeps a reviewer
// among the requested ones after they reviewed; this tells who no longer owes one.
bool reviewedSinceLastComment(const std::vector<Review>& reviews,
                              const std::vector<Comment>& comments, std::string_view username,
                              const std::vector<int64_t>& teams = {});

}  // namespace kivo::workflow
