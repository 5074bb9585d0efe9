// The judgement rules over the workflow records.
#include "workflow/judge.hpp"

#include <algorithm>

#include "workflow/moments.hpp"

namespace kivo::workflow {

namespace {

// a against b (negative, 0, positive) as instants when both stamps read as moments (a review's
// stamp and a comment's may be written in different zones), else as text.
int compareStamps(std::string_view a, std::string_view b) {
  std::optional<Moment> ma = parseMoment(a);
  std::optional<Moment> mb = parseMoment(b);
  if (ma && mb) return ma->before(*mb) ? -1 : mb->before(*ma) ? 1 : 0;
  return a.compare(b);
}

// Distinct non-empty names, sorted by bytes.
std::vector<std::string> distinctSorted(std::vector<std::string> names) {
  std::erase(names, std::string());
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, so the sort must come first: bob, amy, bob becomes
  // amy, bob.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::vector<Comment> sortComments(const std::vector<Comment>& comments) {
  std::vector<Comment> sorted = comments;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Comment& a, const Comment& b) { return a.createdAt < b.createdAt; });
  return sorted;
}

std::optional<Comment> lastComment(const std::vector<Comment>& comments) {
  if (comments.empty()) return std::nullopt;
  return sortComments(comments).back();
}

std::string lastCommentAuthor(const std::vector<Comment>& comments) {
  std::optional<Comment> last = lastComment(comments);
  return last ? last->author() : "";
}

bool containsString(const std::vector<std::string>& list, std::string_view target) {
  return std::find(list.begin(), list.end(), target) != list.end();
}

std::vector<std::string> reviewerNames(const PullRequest& pr) {
  std::vector<std::string> names;
  for (const std::optional<User>& u : pr.requestedReviewers) {
    if (u) names.push_back(u->name());
  }
  return distinctSorted(std::move(names));
}

bool hasUnnamedTeamRequest(const PullRequest& pr) {
  return std::any_of(pr.requestedReviewers.begin(), pr.requestedReviewers.end(),
                     [](const std::optional<User>& u) { return !u.has_value(); });
}

bool teamsOnlyInReviews(const PullRequest& pr) {
  return pr.requestedReviewersTeams.unlisted || hasUnnamedTeamRequest(pr);
}

bool asksATeam(const PullRequest& pr) {
  return !pr.requestedReviewersTeams.empty() || hasUnnamedTeamRequest(pr);
}

std::vector<int64_t> askedTeamIDs(const PullRequest& pr, const std::vector<Review>* reviews) {
  std::vector<int64_t> ids;
  auto add = [&](int64_t id) {
    if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const Team& t : pr.requestedReviewersTeams) add(t.id);
  // Gitea deletes a team's request once a member approves or requests changes, so every
  // request of a team among the reviews is still open.
  if (reviews) {
    for (const Review& r : *reviews) {
      if (r.state == "REQUEST_REVIEW" && r.team && !r.user) add(r.team->id);
    }
  }
  return ids;
}

// Gitea sends a review's creation as submitted_at (services/convert/pull_review.go: Submitted is
// the row's CreatedUnix). A review begun as a draft (pending) is submitted by updating that row
// (models/issues/review.go SubmitReview), so submitted_at stays when the draft was begun while
// updated_at moves to the submission, and the timeline's "review" event is made then. The later
// of the two stamps is therefore the submission, with no request beyond the reviews listing
// (the timeline would cost one per pull request). Gitea's other changes to a review row leave
// updated_at alone (stale and official flags are set by plain SQL), except dismissal, and a
// dismissed review counts for nothing here; an undismissed one counts from its undismissal.
std::string reviewSubmitted(const Review& review) {
  if (review.updatedAt.empty()) return review.submittedAt;
  return compareStamps(review.updatedAt, review.submittedAt) > 0 ? review.updatedAt
                                                                 : review.submittedAt;
}

std::vector<std::string> assigneeNames(const Issue& issue) {
  std::vector<std::string> names;
  if (issue.assignee) names.push_back(issue.assignee->name());
  for (const std::optional<User>& u : issue.assignees) names.push_back(gitea::nameOf(u));
  return distinctSorted(std::move(names));
}

bool assigneeOverlaps(const Issue& issue, const std::vector<std::string>& members) {
  if (members.empty()) return false;
  std::vector<std::string> assignees = assigneeNames(issue);
  return std::any_of(members.begin(), members.end(), [&](const std::string& m) {
    return !m.empty() && containsString(assignees, m);
  });
}

bool lastCommentNotByAssignee(const Issue& issue, const std::vector<Comment>& comments) {
  std::string last = lastCommentAuthor(comments);
  if (last.empty()) return true;
  return !containsString(assigneeNames(issue), last);
}

bool needsAuthorFollowup(const PullRequest& pr, const std::vector<Comment>& comments) {
  std::string author = pr.author();
  if (author.empty()) return false;
  std::string last = lastCommentAuthor(comments);
  if (last.empty()) return false;
  return last != author;
}

bool needsReviewerFollowup(const PullRequest& pr, const std::vector<Comment>& comments,
                           std::string_view username, bool throughTeam) {
  if (username.empty()) return false;
  if (username == pr.author()) return false;
  if (!throughTeam && !containsString(reviewerNames(pr), username)) return false;
  return lastCommentAuthor(comments) != username;
}

bool reviewedSinceLastComment(const std::vector<Review>& reviews,
                              const std::vector<Comment>& comments, std::string_view username,
                              const std::vector<int64_t>& teams) {
  auto theirs = [&](const Review& r) {
    return !r.dismissed && r.user && !username.empty() && r.user->name() == username;
  };
  auto askedOfTheirTeam = [&](const Review& r) {
    return r.state == "REQUEST_REVIEW" && !r.user && r.team &&
           std::find(teams.begin(), teams.end(), r.team->id) != teams.end();
  };
  // Ordered by submission; of equal stamps the one listed later is the later (Gitea lists
  // reviews in the order they were made).
  auto later = [&](size_t i, size_t j) {
    int c = compareStamps(reviewSubmitted(reviews[i]), reviewSubmitted(reviews[j]));
    return c > 0 || (c == 0 && i > j);
  };
  std::optional<size_t> latest;
  for (size_t i = 0; i < reviews.size(); ++i) {
    const Review& r = reviews[i];
    if (!theirs(r)) continue;
    if (r.state != "APPROVED" && r.state != "REQUEST_CHANGES" && r.state != "COMMENT") continue;
    if (!latest || later(i, *latest)) latest = i;
  }
  if (!latest) return false;
  if (std::optional<Comment> last = lastComment(comments);
      last && compareStamps(reviewSubmitted(reviews[*latest]), last->createdAt) <= 0) {
    return false;
  }
  for (size_t i = 0; i < reviews.size(); ++i) {
    bool request = (theirs(reviews[i]) && reviews[i].state == "REQUEST_REVIEW") ||
                   askedOfTheirTeam(reviews[i]);
    if (request && later(i, *latest)) return false;
  }
  return true;
}

}  // namespace kivo::workflow
