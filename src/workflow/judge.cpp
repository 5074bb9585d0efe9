// The judgement rules over the workflow records.
#include "workflow/judge.hpp"

#include <algorithm>

#include "workflow/moments.hpp"

namespace kivo::workflow {

namespace {

// a against b (negative, 0, positive) as instants when both stamps read as moments (a review's
// stamp and a comment's may be written in different zones), else as text.
int compareStamps(std::string_view a, std::string_view b) {
  // 12:00+02:00 is 10:00 UTC and so comes before 10:30Z, though as text "12" sorts after "10". If
  // either stamp cannot be read, both are compared as text.
  std::optional<Moment> ma = parseMoment(a);
  std::optional<Moment> mb = parseMoment(b);
  // Neither being before the other means the same instant, hence 0.
  if (ma && mb) return ma->Before(*mb) ? -1 : mb->Before(*ma) ? 1 : 0;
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
  // Stable, so comments with equal stamps keep their given order and LastComment picks the one
  // listed last.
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
  // Empty both when there are no comments and when the last one has no author name; the callers
  // below treat the two alike.
  return last ? last->Author() : "";
}

bool containsString(const std::vector<std::string>& list, std::string_view target) {
  return std::find(list.begin(), list.end(), target) != list.end();
}

std::vector<std::string> ReviewerNames(const PullRequest& pr) {
  std::vector<std::string> names;
  for (const User& u : pr.RequestedReviewers) names.push_back(u.Name());
  return distinctSorted(std::move(names));
}

std::vector<std::string> AssigneeNames(const Issue& issue) {
  std::vector<std::string> names;
  // The single assignee may appear in the list as well; distinctSorted merges the two.
  if (issue.Assignee) names.push_back(issue.Assignee->Name());
  for (const User& u : issue.Assignees) names.push_back(u.Name());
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
  // Without a known last commenter the answer is true: no assignee has spoken. NeedsAuthorFollowup
  // answers false in the same case.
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
                           std::string_view username) {
  if (username.empty()) return false;
  if (username == pr.Author()) return false;
  if (!containsString(ReviewerNames(pr), username)) return false;
  // With no comments the author is empty and differs from username, so a requested reviewer is due
  // from the start.
  return lastCommentAuthor(comments) != username;
}

bool ReviewedSinceLastComment(const std::vector<Review>& reviews,
                              const std::vector<Comment>& comments, std::string_view username) {
  auto theirs = [&](const Review& r) {
    // An empty username matches no review, which makes the whole function return false.
    return !r.Dismissed && r.User && !username.empty() && r.User->Name() == username;
  };
  // Ordered by submission; of equal stamps the one listed later is the later (Gitea lists
  // reviews in the order they were made).
  auto later = [&](size_t i, size_t j) {
    int c = compareStamps(reviews[i].SubmittedAt, reviews[j].SubmittedAt);
    return c > 0 || (c == 0 && i > j);
  };
  std::optional<size_t> latest;
  for (size_t i = 0; i < reviews.size(); ++i) {
    const Review& r = reviews[i];
    if (!theirs(r)) continue;
    // Only submitted verdicts and comments count as a review; requests are looked at separately
    // below.
    if (r.State != "APPROVED" && r.State != "REQUEST_CHANGES" && r.State != "COMMENT") continue;
    if (!latest || later(i, *latest)) latest = i;
  }
  if (!latest) return false;
  if (std::optional<Comment> last = LastComment(comments);
      last && compareStamps(reviews[*latest].SubmittedAt, last->CreatedAt) <= 0) {
    return false;
  }
  for (size_t i = 0; i < reviews.size(); ++i) {
    // A newer request to the same user reopens the matter. If an approval at index 0 and a request
    // at index 1 share a stamp, the request counts as later and the result is false.
    if (theirs(reviews[i]) && reviews[i].State == "REQUEST_REVIEW" && later(i, *latest)) {
      return false;
    }
  }
  return true;
}

}  // namespace kivo::workflow
