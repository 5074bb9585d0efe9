// The judgement rules: who an issue or pull request waits on.
#include "workflow/judge.hpp"

#include <gtest/gtest.h>

namespace kivo::workflow {
namespace {

using Names = std::vector<std::string>;

Comment by(std::string name, std::string at) {
  return Comment{.createdAt = std::move(at), .user = User{.userName = std::move(name)}};
}

PullRequest pull(std::string author, Names reviewers) {
  PullRequest p{.user = User{.login = std::move(author)}};
  for (auto& r : reviewers) p.requestedReviewers.push_back(User{.userName = r});
  return p;
}

Issue assigned(std::optional<std::string> assignee, Names assignees) {
  Issue i;
  if (assignee) i.assignee = User{.userName = *assignee};
  for (auto& a : assignees) i.assignees.push_back(User{.login = a});
  return i;
}

TEST(Judge, CommentsSortByStampTextStablyWithoutChangingTheArgument) {
  std::vector<Comment> listed = {by("bob", "2024-01-02"), by("amy", ""), by("alice", "2024-01-01"),
                                 by("carl", "2024-01-02")};
  std::vector<Comment> sorted = sortComments(listed);
  Names order;
  for (const Comment& c : sorted) order.push_back(c.author());
  EXPECT_EQ(order, (Names{"amy", "alice", "bob", "carl"}));
  EXPECT_EQ(listed[0].author(), "bob");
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
           Case{{by("bob", "1"), Comment{.createdAt = "2"}}, ""},
           Case{{by("bob", "1"), by("", "2")}, ""},
       }) {
    EXPECT_EQ(lastCommentAuthor(c.comments), c.want);
  }
  EXPECT_FALSE(lastComment({}));
  EXPECT_EQ(lastComment({by("x", "2"), by("y", "1")})->author(), "x");
}

TEST(Judge, NameListsAreDistinctSortedAndWithoutEmptyNames) {
  EXPECT_EQ(reviewerNames(pull("a", {"carol", "", "bob", "carol"})), (Names{"bob", "carol"}));
  EXPECT_EQ(assigneeNames(assigned("zed", {"amy", "zed"})), (Names{"amy", "zed"}));
  EXPECT_EQ(assigneeNames(assigned(std::nullopt, {"", "Bob", "alice"})), (Names{"Bob", "alice"}));
  EXPECT_TRUE(containsString({"Alice"}, "Alice"));
  EXPECT_FALSE(containsString({"Alice"}, "alice"));
}

TEST(Judge, AssigneeOverlaps) {
  Issue amy = assigned("amy", {});
  EXPECT_TRUE(assigneeOverlaps(amy, {"", "amy"}));
  EXPECT_FALSE(assigneeOverlaps(amy, {}));
  EXPECT_FALSE(assigneeOverlaps(amy, {"Amy", ""}));
  EXPECT_FALSE(assigneeOverlaps(Issue{}, {""}));
}

TEST(Judge, AnAssignedIssueWaitsUntilAnyAssigneeHasTheLastWord) {
  Issue both = assigned(std::nullopt, {"amy", "bob"});
  EXPECT_FALSE(lastCommentNotByAssignee(both, {by("carol", "1"), by("bob", "2")}));
  EXPECT_TRUE(lastCommentNotByAssignee(both, {by("bob", "1"), by("carol", "2")}));
  EXPECT_TRUE(lastCommentNotByAssignee(both, {}));
  EXPECT_TRUE(lastCommentNotByAssignee(both, {by("bob", "1"), Comment{.createdAt = "2"}}));
  EXPECT_TRUE(lastCommentNotByAssignee(both, {by("Bob", "1")}));
}

TEST(Judge, PullRequestFollowups) {
  PullRequest quiet = pull("alice", {"bob", "alice"});
  EXPECT_FALSE(needsAuthorFollowup(quiet, {}));
  EXPECT_TRUE(needsReviewerFollowup(quiet, {}, "bob"));
  EXPECT_FALSE(needsReviewerFollowup(quiet, {}, "alice"));  // the author is never a reviewer
  EXPECT_FALSE(needsReviewerFollowup(quiet, {}, "carol"));  // not requested
  EXPECT_FALSE(needsReviewerFollowup(quiet, {}, ""));

  std::vector<Comment> bobLast = {by("alice", "1"), by("bob", "2")};
  EXPECT_TRUE(needsAuthorFollowup(quiet, bobLast));
  EXPECT_FALSE(needsReviewerFollowup(quiet, bobLast, "bob"));

  std::vector<Comment> aliceLast = {by("bob", "1"), by("alice", "2")};
  EXPECT_FALSE(needsAuthorFollowup(quiet, aliceLast));
  EXPECT_TRUE(needsReviewerFollowup(quiet, aliceLast, "bob"));

  EXPECT_FALSE(needsAuthorFollowup(pull("", {}), bobLast));  // no author, nobody to wait on
  EXPECT_FALSE(needsAuthorFollowup(quiet, {by("bob", "1"), Comment{.createdAt = "2"}}));
  EXPECT_TRUE(needsAuthorFollowup(pull("Alice", {}), aliceLast));  // case matters
}

Review review(std::string name, std::string state, std::string at, bool dismissed = false) {
  return Review{.user = User{.login = std::move(name)},
                .state = std::move(state),
                .dismissed = dismissed,
                .submittedAt = std::move(at)};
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
    EXPECT_EQ(reviewedSinceLastComment(c.reviews, comments, "bob"), c.reviewed) << c.name;
  }
  // Without any comment every review of theirs counts; a review names nobody for no name.
  EXPECT_TRUE(reviewedSinceLastComment({review("bob", "APPROVED", before)}, {}, "bob"));
  EXPECT_FALSE(reviewedSinceLastComment({review("", "APPROVED", after)}, {}, ""));
}

// A review counts from its submission: Gitea sends a review begun as a draft with the draft's
// beginning as submitted_at and its submission as updated_at.
Review drafted(std::string state, std::string begun, std::string submitted) {
  Review r = review("bob", std::move(state), std::move(begun));
  r.updatedAt = std::move(submitted);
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
    EXPECT_EQ(reviewedSinceLastComment(c.reviews, comments, "bob"), c.reviewed) << c.name;
  }
  EXPECT_EQ(reviewSubmitted(drafted("APPROVED", before, after)), after);
  EXPECT_EQ(reviewSubmitted(review("bob", "APPROVED", before)), before);
}

// Asked through a team: a request of one of bob's teams made after his review asks him again.
TEST(Judge, ATeamsRequestAsksItsMembers) {
  std::vector<Comment> comments = {by("alice", "2024-05-01T10:00:00Z")};
  Review teamAsked{
      .team = Team{.id = 4}, .state = "REQUEST_REVIEW", .submittedAt = "2024-05-01T12:00:00Z"};
  std::vector<Review> reviews = {review("bob", "APPROVED", "2024-05-01T11:00:00Z"), teamAsked};
  EXPECT_FALSE(reviewedSinceLastComment(reviews, comments, "bob", {4}));
  EXPECT_TRUE(reviewedSinceLastComment(reviews, comments, "bob", {5}));
  EXPECT_TRUE(reviewedSinceLastComment(reviews, comments, "bob"));

  PullRequest p = pull("alice", {"carol"});
  EXPECT_FALSE(needsReviewerFollowup(p, {}, "bob"));
  EXPECT_TRUE(needsReviewerFollowup(p, {}, "bob", true));
  EXPECT_FALSE(needsReviewerFollowup(p, {}, "alice", true));  // the author
  EXPECT_FALSE(needsReviewerFollowup(p, {by("bob", "1")}, "bob", true));

  // Which teams are asked: those named, and for a null entry those the reviews name.
  EXPECT_FALSE(asksATeam(p));
  p.requestedReviewers.push_back(std::nullopt);
  EXPECT_TRUE(hasUnnamedTeamRequest(p));
  EXPECT_TRUE(asksATeam(p));
  EXPECT_EQ(reviewerNames(p), Names{"carol"});
  EXPECT_EQ(askedTeamIDs(p), std::vector<int64_t>{});
  std::vector<Review> listed = {teamAsked, review("carol", "REQUEST_REVIEW", "1"),
                                Review{.team = Team{.id = 9}, .state = "APPROVED"}, teamAsked};
  EXPECT_EQ(askedTeamIDs(p, &listed), std::vector<int64_t>{4});
  p.requestedReviewersTeams.teams = {Team{.id = 7}, Team{.id = 0}, Team{.id = 4}};
  EXPECT_EQ(askedTeamIDs(p, &listed), (std::vector<int64_t>{7, 4}));
}

}  // namespace
}  // namespace kivo::workflow
