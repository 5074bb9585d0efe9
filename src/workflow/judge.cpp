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
  if (ma && mb) return ma->Before(*mb) ? -1 : mb->Before(*ma) ? 1 : 0;
  return a.compare(b);
}

// Distinct non-empty names, sorted by bytes.
std::vector<std::string> distinctSorted(std::vector<std::string> names) {
  std::erase(names, std::string());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::vector<Comment> sortComments(const std::vector<Comment>& comments) {
  std::vector<Comment> sorted = comments;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Comment& a, const Comment& b) { return a.CreatedAt < b.CreatedAt; });
  return sorted;
}

std::optional<Comment> LastComment(const std::vector<Comment>& comments) {
  if (comments.empty()) return std::nullopt;
  return sortComments(comments).back();
}

std::string lastCommentAuthor(const std::vector<Comment>& comments) {
  std::optional<Comment> last = LastComment(comments);
  return last ? last->Author() : "";
}

bool containsString(const std::vector<std::string>& list, std::string_view target) {
  return std::find(list.begin(), list.end(), target) != list.end();
}

std::vector<std::string> ReviewerNames(const PullRequest& pr) {
  std::vector<std::string> names;
  for (const std::optional<User>& u : pr.RequestedReviewers) {
    if (u) names.push_back(u->Name());
  }
  return distinctSorted(std::move(names));
}

bool HasUnnamedTeamRequest(const PullRequest& pr) {
  return std::any_of(pr.RequestedReviewers.begin(), pr.RequestedReviewers.end(),
                     [](const std::optional<User>& u) { return !u.has_value(); });
}

bool TeamsOnlyInReviews(const PullRequest& pr) {
  return pr.RequestedReviewersTeams.Unlisted || HasUnnamedTeamRequest(pr);
}

bool AsksATeam(const PullRequest& pr) {
  return !pr.RequestedReviewersTeams.empty() || HasUnnamedTeamRequest(pr);
}

std::vector<int64_t> TeamsAsked(const PullRequest& pr, const std::vector<Review>* reviews) {
  std::vector<int64_t> ids;
  auto add = [&](int64_t id) {
    if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const Team& t : pr.RequestedReviewersTeams) add(t.ID);
  // Gitea deletes a team's request once a member approves or requests changes, so every
  // request of a team among the reviews is still open.
  if (reviews) {
    for (const Review& r : *reviews) {
      if (r.State == "REQUEST_REVIEW" && r.Team && !r.User) add(r.Team->ID);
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
std::string ReviewSubmitted(const Review& review) {
  if (review.UpdatedAt.empty()) return review.SubmittedAt;
  return compareStamps(review.UpdatedAt, review.SubmittedAt) > 0 ? review.UpdatedAt
                                                                 : review.SubmittedAt;
}

std::vector<std::string> AssigneeNames(const Issue& issue) {
  std::vector<std::string> names;
  if (issue.Assignee) names.push_back(issue.Assignee->Name());
  for (const std::optional<User>& u : issue.Assignees) names.push_back(gitea::NameOf(u));
  return distinctSorted(std::move(names));
}

bool AssigneeOverlaps(const Issue& issue, const std::vector<std::string>& members) {
  if (members.empty()) return false;
  std::vector<std::string> assignees = AssigneeNames(issue);
  return std::any_of(members.begin(), members.end(), [&](const std::string& m) {
    return !m.empty() && containsString(assignees, m);
  });
}

bool LastCommentNotByAssignee(const Issue& issue, const std::vector<Comment>& comments) {
  std::string last = lastCommentAuthor(comments);
  if (last.empty()) return true;
  return !containsString(AssigneeNames(issue), last);
}

bool NeedsAuthorFollowup(const PullRequest& pr, const std::vector<Comment>& comments) {
  std::string author = pr.Author();
  if (author.empty()) return false;
  std::string last = lastCommentAuthor(comments);
  if (last.empty()) return false;
  return last != author;
}

bool NeedsReviewerFollowup(const PullRequest& pr, const std::vector<Comment>& comments,
                           std::string_view username, bool throughTeam) {
  if (username.empty()) return false;
  if (username == pr.Author()) return false;
  if (!throughTeam && !containsString(ReviewerNames(pr), username)) return false;
  return lastCommentAuthor(comments) != username;
}

bool ReviewedSinceLastComment(const std::vector<Review>& reviews,
                              const std::vector<Comment>& comments, std::string_view username,
                              const std::vector<int64_t>& teams) {
  auto theirs = [&](const Review& r) {
    return !r.Dismissed && r.User && !username.empty() && r.User->Name() == username;
  };
  auto askedOfTheirTeam = [&](const Review& r) {
    return r.State == "REQUEST_REVIEW" && !r.User && r.Team &&
           std::find(teams.begin(), teams.end(), r.Team->ID) != teams.end();
  };
  // Ordered by submission; of equal stamps the one listed later is the later (Gitea lists
  // reviews in the order they were made).
  auto later = [&](size_t i, size_t j) {
    int c = compareStamps(ReviewSubmitted(reviews[i]), ReviewSubmitted(reviews[j]));
    return c > 0 || (c == 0 && i > j);
  };
  std::optional<size_t> latest;
  for (size_t i = 0; i < reviews.size(); ++i) {
    const Review& r = reviews[i];
    if (!theirs(r)) continue;
    if (r.State != "APPROVED" && r.State != "REQUEST_CHANGES" && r.State != "COMMENT") continue;
    if (!latest || later(i, *latest)) latest = i;
  }
  if (!latest) return false;
  if (std::optional<Comment> last = LastComment(comments);
      last && compareStamps(ReviewSubmitted(reviews[*latest]), last->CreatedAt) <= 0) {
    return false;
  }
  for (size_t i = 0; i < reviews.size(); ++i) {
    bool request = (theirs(reviews[i]) && reviews[i].State == "REQUEST_REVIEW") ||
                   askedOfTheirTeam(reviews[i]);
    if (request && later(i, *latest)) return false;
  }
  return true;
}

}  // namespace kivo::workflow
