// The judgement rules: who an issue or pull request waits on.
#include "workflow/judge.hpp"

#include <gtest/gtest.h>

namespace kivo::workflow {
namespace {

using Names = std::vector<std::string>;

Comment by(std::string name, std::string at) {
  return Comment{.CreatedAt = std::move(at), .User = User{.UserName = std::move(name)}};
}

PullRequest pull(std::string author, Names reviewers) {
  PullRequest p{.User = User{.Login = std::move(author)}};
  for (auto& r : reviewers) p.RequestedReviewers.push_back(User{.UserName = r});
  return p;
}

Issue assigned(std::optional<std::string> assignee, Names assignees) {
  Issue i;
  if (assignee) i.Assignee = User{.UserName = *assignee};
  for (auto& a : assignees) i.Assignees.push_back(User{.Login = a});
  return i;
}

TEST(Judge, CommentsSortByStampTextStablyWithoutChangingTheArgument) {
  std::vector<Comment> listed = {by("bob", "2024-01-02"), by("amy", ""), by("alice", "2024-01-01"),
                                 by("carl", "2024-01-02")};
  std::vector<Comment> sorted = sortComments(listed);
  Names order;
  for (const Comment& c : sorted) order.push_back(c.Author());
  EXPECT_EQ(order, (Names{"amy", "alice", "bob", "carl"}));
  EXPECT_EQ(listed[0].Author(), "bob");
}

TEST(Judge, LastCommentAuthor) {
  struct Case {
    std::vector<Comment> comments;
    std::string want;
  };
  for (const Case& c : {
           Case{{by("bob", "2024-01-02"), by("alice", "2024-01-01")}, "bob"},
           Case{{by("bob", "2024-01-01"), by("alice", "2024-01-01")}, "alice"},
           Case{{}, ""},
           // The last comment has no named user: no fallback to an earlier one.
           Case{{by("bob", "1"), Comment{.CreatedAt = "2"}}, ""},
           Case{{by("bob", "1"), by("", "2")}, ""},
       }) {
    EXPECT_EQ(lastCommentAuthor(c.comments), c.want);
  }
  EXPECT_FALSE(LastComment({}));
  EXPECT_EQ(LastComment({by("x", "2"), by("y", "1")})->Author(), "x");
}

TEST(Judge, NameListsAreDistinctSortedAndWithoutEmptyNames) {
  EXPECT_EQ(ReviewerNames(pull("a", {"carol", "", "bob", "carol"})), (Names{"bob", "carol"}));
  EXPECT_EQ(AssigneeNames(assigned("zed", {"amy", "zed"})), (Names{"amy", "zed"}));
  EXPECT_EQ(AssigneeNames(assigned(std::nullopt, {"", "Bob", "alice"})), (Names{"Bob", "alice"}));
  EXPECT_TRUE(containsString({"Alice"}, "Alice"));
  EXPECT_FALSE(containsString({"Alice"}, "alice"));
}

TEST(Judge, AssigneeOverlaps) {
  Issue amy = assigned("amy", {});
  EXPECT_TRUE(AssigneeOverlaps(amy, {"", "amy"}));
  EXPECT_FALSE(AssigneeOverlaps(amy, {}));
  EXPECT_FALSE(AssigneeOverlaps(amy, {"Amy", ""}));
  EXPECT_FALSE(AssigneeOverlaps(Issue{}, {""}));
}

TEST(Judge, AnAssignedIssueWaitsUntilAnyAssigneeHasTheLastWord) {
  Issue both = assigned(std::nullopt, {"amy", "bob"});
  EXPECT_FALSE(LastCommentNotByAssignee(both, {by("carol", "1"), by("bob", "2")}));
  EXPECT_TRUE(LastCommentNotByAssignee(both, {by("bob", "1"), by("carol", "2")}));
  EXPECT_TRUE(LastCommentNotByAssignee(both, {}));
  EXPECT_TRUE(LastCommentNotByAssignee(both, {by("bob", "1"), Comment{.CreatedAt = "2"}}));
  EXPECT_TRUE(LastCommentNotByAssignee(both, {by("Bob", "1")}));
}

TEST(Judge, PullRequestFollowups) {
  PullRequest quiet = pull("alice", {"bob", "alice"});
  EXPECT_FALSE(NeedsAuthorFollowup(quiet, {}));
  EXPECT_TRUE(NeedsReviewerFollowup(quiet, {}, "bob"));
  EXPECT_FALSE(NeedsReviewerFollowup(quiet, {}, "alice"));  // the author is never a reviewer
  EXPECT_FALSE(NeedsReviewerFollowup(quiet, {}, "carol"));  // not requested
  EXPECT_FALSE(NeedsReviewerFollowup(quiet, {}, ""));

  std::vector<Comment> bobLast = {by("alice", "1"), by("bob", "2")};
  EXPECT_TRUE(NeedsAuthorFollowup(quiet, bobLast));
  EXPECT_FALSE(NeedsReviewerFollowup(quiet, bobLast, "bob"));

  std::vector<Comment> aliceLast = {by("bob", "1"), by("alice", "2")};
  EXPECT_FALSE(NeedsAuthorFollowup(quiet, aliceLast));
  EXPECT_TRUE(NeedsReviewerFollowup(quiet, aliceLast, "bob"));

  EXPECT_FALSE(NeedsAuthorFollowup(pull("", {}), bobLast));  // no author, nobody to wait on
  EXPECT_FALSE(NeedsAuthorFollowup(quiet, {by("bob", "1"), Comment{.CreatedAt = "2"}}));
  EXPECT_TRUE(NeedsAuthorFollowup(pull("Alice", {}), aliceLast));  // case matters
}

Review review(std::string name, std::string state, std::string at, bool dismissed = false) {
  return Review{.User = User{.Login = std::move(name)},
                .State = std::move(state),
                .Dismissed = dismissed,
                .SubmittedAt = std::move(at)};
}

// Whether bob has reviewed since the last comment, which alice wrote at 10:00 (+00:00).
TEST(Judge, AReviewAfterTheLastCommentSettlesWhatTheReviewerOwes) {
  const std::string before = "2024-05-01T09:00:00Z", after = "2024-05-01T11:00:00Z",
                    later = "2024-05-01T12:00:00Z";
  struct Case {
    std::string name;
    std::vector<Review> reviews;
    bool reviewed;
  } cases[] = {
      {"no review", {}, false},
      {"approved after it", {review("bob", "APPROVED", after)}, true},
      {"changes requested after it", {review("bob", "REQUEST_CHANGES", after)}, true},
      {"a review comment after it", {review("bob", "COMMENT", after)}, true},
      {"approved before it", {review("bob", "APPROVED", before)}, false},
      {"approved in the same second", {review("bob", "APPROVED", "2024-05-01T10:00:00Z")}, false},
      {"after it, written in another zone",
       {review("bob", "APPROVED", "2024-05-01T18:30:00+08:00")},
       true},
      {"before it, in another zone that sorts later as text",
       {review("bob", "APPROVED", "2024-05-01T17:00:00+08:00")},
       false},
      {"someone else's approval", {review("carol", "APPROVED", after)}, false},
      {"dismissed", {review("bob", "APPROVED", after, true)}, false},
      {"the latest dismissed, an earlier one before the comment",
       {review("bob", "COMMENT", before), review("bob", "APPROVED", after, true)},
       false},
      {"pending or a bare request",
       {review("bob", "PENDING", after), review("bob", "REQUEST_REVIEW", after)},
       false},
      {"asked again after the approval",
       {review("bob", "APPROVED", after), review("bob", "REQUEST_REVIEW", later)},
       false},
      {"asked again in the same second, listed after it",
       {review("bob", "APPROVED", after), review("bob", "REQUEST_REVIEW", after)},
       false},
      {"the request before the approval",
       {review("bob", "REQUEST_REVIEW", before), review("bob", "APPROVED", after)},
       true},
      {"someone else asked again",
       {review("bob", "APPROVED", after), review("carol", "REQUEST_REVIEW", later)},
       true},
  };
  std::vector<Comment> comments = {by("alice", "2024-05-01T10:00:00Z"),
                                   by("bob", "2024-05-01T08:00:00Z")};
  for (const auto& c : cases) {
    EXPECT_EQ(ReviewedSinceLastComment(c.reviews, comments, "bob"), c.reviewed) << c.name;
  }
  // Without any comment every review of theirs counts; a review names nobody for no name.
  EXPECT_TRUE(ReviewedSinceLastComment({review("bob", "APPROVED", before)}, {}, "bob"));
  EXPECT_FALSE(ReviewedSinceLastComment({review("", "APPROVED", after)}, {}, ""));
}

// A review counts from its submission: Gitea sends a review begun as a draft with the draft's
// beginning as submitted_at and its submission as updated_at.
Review drafted(std::string state, std::string begun, std::string submitted) {
  Review r = review("bob", std::move(state), std::move(begun));
  r.UpdatedAt = std::move(submitted);
  return r;
}

TEST(Judge, AReviewCountsFromItsSubmission) {
  const std::string before = "2024-05-01T09:00:00Z", after = "2024-05-01T11:00:00Z",
                    later = "2024-05-01T12:00:00Z";
  std::vector<Comment> comments = {by("alice", "2024-05-01T10:00:00Z")};
  struct Case {
    std::string name;
    std::vector<Review> reviews;
    bool reviewed;
  } cases[] = {
      {"begun before the comment, submitted after it", {drafted("APPROVED", before, after)}, true},
      {"begun and submitted before it", {drafted("APPROVED", before, before)}, false},
      {"submitted after it, written in another zone",
       {drafted("COMMENT", before, "2024-05-01T18:30:00+08:00")},
       true},
      {"an update stamp earlier than the creation counts for nothing",
       {drafted("APPROVED", after, before)},
       true},
      {"asked again while the draft was open, submitted after that",
       {drafted("APPROVED", before, later), review("bob", "REQUEST_REVIEW", after)},
       true},
      {"a draft submitted before the latest request",
       {drafted("APPROVED", before, after), review("bob", "REQUEST_REVIEW", later)},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReviewedSinceLastComment(c.reviews, comments, "bob"), c.reviewed) << c.name;
  }
  EXPECT_EQ(ReviewSubmitted(drafted("APPROVED", before, after)), after);
  EXPECT_EQ(ReviewSubmitted(review("bob", "APPROVED", before)), before);
}

// Asked through a team: a request of one of bob's teams made after his review asks him again.
TEST(Judge, ATeamsRequestAsksItsMembers) {
  std::vector<Comment> comments = {by("alice", "2024-05-01T10:00:00Z")};
  Review teamAsked{
      .Team = Team{.ID = 4}, .State = "REQUEST_REVIEW", .SubmittedAt = "2024-05-01T12:00:00Z"};
  std::vector<Review> reviews = {review("bob", "APPROVED", "2024-05-01T11:00:00Z"), teamAsked};
  EXPECT_FALSE(ReviewedSinceLastComment(reviews, comments, "bob", {4}));
  EXPECT_TRUE(ReviewedSinceLastComment(reviews, comments, "bob", {5}));
  EXPECT_TRUE(ReviewedSinceLastComment(reviews, comments, "bob"));

  PullRequest p = pull("alice", {"carol"});
  EXPECT_FALSE(NeedsReviewerFollowup(p, {}, "bob"));
  EXPECT_TRUE(NeedsReviewerFollowup(p, {}, "bob", true));
  EXPECT_FALSE(NeedsReviewerFollowup(p, {}, "alice", true));  // the author
  EXPECT_FALSE(NeedsReviewerFollowup(p, {by("bob", "1")}, "bob", true));

  // Which teams are asked: those named, and for a null entry those the reviews name.
  EXPECT_FALSE(AsksATeam(p));
  p.RequestedReviewers.push_back(std::nullopt);
  EXPECT_TRUE(HasUnnamedTeamRequest(p));
  EXPECT_TRUE(AsksATeam(p));
  EXPECT_EQ(ReviewerNames(p), Names{"carol"});
  EXPECT_EQ(TeamsAsked(p), std::vector<int64_t>{});
  std::vector<Review> listed = {teamAsked, review("carol", "REQUEST_REVIEW", "1"),
                                Review{.Team = Team{.ID = 9}, .State = "APPROVED"}, teamAsked};
  EXPECT_EQ(TeamsAsked(p, &listed), std::vector<int64_t>{4});
  p.RequestedReviewersTeams.Teams = {Team{.ID = 7}, Team{.ID = 0}, Team{.ID = 4}};
  EXPECT_EQ(TeamsAsked(p, &listed), (std::vector<int64_t>{7, 4}));
}

}  // namespace
}  // namespace kivo::workflow
