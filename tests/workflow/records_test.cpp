// Decoding of the Gitea records and their accessors, as the workflow reads them.
#include <gtest/gtest.h>

#include "workflow/judge.hpp"
#include "workflow/types.hpp"

namespace kivo::workflow {
namespace {

TEST(WorkflowDecode, IssueKeepsEveryKeyAsReceivedAndItsExactText) {
  const std::string text =
      R"({ "Number": 0, "index": 12, "title": "T", "state": "open", "body": "b",)"
      R"( "closed_at": null, "html_url": "", "url": "http://h/api/v1/repos/o/r/issues/12",)"
      R"( "updated_at": "", "updated": "2024-01-02", "created_at": "c", "created": "d",)"
      R"( "user": {"login": "bob"}, "assignee": null, "assignees": [{"username": "amy"}],)"
      R"( "pull_request": {}, "repository": {"full_name": "o/r"}, "extra": [1, {"x": 2}] })";
  gitea::KeepRaw<Issue> issue;
  ASSERT_TRUE(json::Decode(text, issue));
  EXPECT_EQ(issue.Number, 0);
  EXPECT_EQ(issue.Index, 12);
  EXPECT_EQ(issue.Title, "T");
  EXPECT_EQ(issue.Updated, "2024-01-02");
  EXPECT_EQ(issue.CreatedAt, "c");
  EXPECT_EQ(issue.Created, "d");
  ASSERT_TRUE(issue.User);
  EXPECT_EQ(issue.User->Login, "bob");
  EXPECT_FALSE(issue.Assignee);
  ASSERT_EQ(issue.Assignees.size(), 1u);
  EXPECT_EQ(issue.Assignees[0]->UserName, "amy");
  EXPECT_TRUE(issue.PullRequest);
  ASSERT_TRUE(issue.Repository);
  EXPECT_EQ(issue.Repository->FullName, "o/r");
  EXPECT_EQ(issue.Raw, text);
  // Only those who ask for the text get it.
  Issue plain;
  ASSERT_TRUE(json::Decode(text, plain));
  EXPECT_EQ(plain.Title, "T");
  EXPECT_EQ(plain.Raw, "");
}

TEST(WorkflowDecode, ListElementsEachKeepTheirOwnText) {
  std::vector<gitea::KeepRaw<PullRequest>> pulls;
  ASSERT_TRUE(json::Decode(R"([{"number":1,"base":{"repo":{"full_name":"a/b"}}} , {"number":2,)"
                           R"("head":null,"requested_reviewers":[{"login":"x"},{"login":""}]}])",
                           pulls));
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].Raw, R"({"number":1,"base":{"repo":{"full_name":"a/b"}}})");
  EXPECT_EQ(pulls[1].Raw,
            R"({"number":2,"head":null,"requested_reviewers":[{"login":"x"},{"login":""}]})");
  EXPECT_EQ(pulls[0].Base->Repo->FullName, "a/b");
  EXPECT_FALSE(pulls[1].Head);
  EXPECT_EQ(pulls[1].RequestedReviewers.size(), 2u);
}

TEST(WorkflowDecode, PullRequestMarkerIsPresentOnlyForAnObject) {
  for (auto [text, present] :
       {std::pair{R"({"pull_request":{"merged":false}})", true},
        std::pair{R"({"pull_request":null})", false}, std::pair{R"({})", false}}) {
    Issue issue;
    ASSERT_TRUE(json::Decode(text, issue)) << text;
    EXPECT_EQ(issue.PullRequest.has_value(), present) << text;
  }
}

TEST(WorkflowDecode, WrongTypeFailsTheWholeAnswerAndLeavesRawUnset) {
  for (const char* text : {R"({"title":"t","number":"7"})", R"({"pull_request":"yes"})",
                           R"({"assignees":{"login":"a"}})", R"({"user":{"login":3}})"}) {
    gitea::KeepRaw<Issue> issue;
    EXPECT_FALSE(json::Decode(text, issue)) << text;
    EXPECT_EQ(issue.Raw, "") << text;
  }
  std::vector<Repo> repos;
  EXPECT_FALSE(json::Decode(R"([{"name":"a","has_pull_requests":"no"}])", repos));
}

TEST(WorkflowDecode, OptionalMembersDistinguishAbsentFromFalseAndZero) {
  std::vector<Repo> repos;
  ASSERT_TRUE(json::Decode(
      R"([{"name":"a","empty":true},{"name":"b","has_pull_requests":false},)"
      R"({"name":"c","has_pull_requests":true},{"name":"d","has_pull_requests":null}])",
      repos));
  ASSERT_EQ(repos.size(), 4u);
  EXPECT_TRUE(repos[0].Empty);
  EXPECT_FALSE(repos[0].HasPullRequests);
  EXPECT_EQ(repos[1].HasPullRequests, std::optional<bool>(false));
  EXPECT_EQ(repos[2].HasPullRequests, std::optional<bool>(true));
  EXPECT_FALSE(repos[3].HasPullRequests);

  // Issues are kept here unless switched off or taken to an external tracker.
  std::vector<Repo> trackers;
  ASSERT_TRUE(json::Decode(
      R"([{"name":"a"},{"name":"b","has_issues":false,"external_tracker":null},)"
      R"({"name":"c","has_issues":true,"external_tracker":null},)"
      R"({"name":"d","has_issues":true,"external_tracker":{"external_tracker_url":"u"}}])",
      trackers));
  ASSERT_EQ(trackers.size(), 4u);
  std::vector<bool> here;
  for (const Repo& r : trackers) here.push_back(r.IssuesHere());
  EXPECT_EQ(here, (std::vector<bool>{true, false, true, false}));

  // Gitea 1.22 lists a team's review request as null among the requested reviewers; from 1.23
  // the teams come with their organisation apart from them.
  PullRequest pr;
  ASSERT_TRUE(json::Decode(R"({"number":1,"requested_reviewers":[null,{"login":"amy"}]})", pr));
  EXPECT_EQ(ReviewerNames(pr), std::vector<std::string>{"amy"});
  EXPECT_TRUE(HasUnnamedTeamRequest(pr));
  EXPECT_TRUE(TeamsOnlyInReviews(pr));
  ASSERT_TRUE(json::Decode(R"({"number":1,"requested_reviewers":[],"requested_reviewers_teams":)"
                           R"([{"id":4,"name":"Agents","organization":{"name":"acme"}}]})",
                           pr));
  EXPECT_FALSE(HasUnnamedTeamRequest(pr));
  EXPECT_FALSE(TeamsOnlyInReviews(pr));
  EXPECT_EQ(TeamsAsked(pr), std::vector<int64_t>{4});
  EXPECT_EQ(pr.RequestedReviewersTeams.Teams.at(0).Organization->Account(), "acme");
  // From 1.23 the pull-request list sends the teams as null: they are then only in the reviews.
  ASSERT_TRUE(json::Decode(R"({"requested_reviewers":null,"requested_reviewers_teams":null})", pr));
  EXPECT_FALSE(AsksATeam(pr));
  EXPECT_TRUE(TeamsOnlyInReviews(pr));
  std::vector<Review> reviews;
  ASSERT_TRUE(json::Decode(
      R"([{"user":null,"team":{"id":4,"name":"Agents","organization":null},)"
      R"("state":"REQUEST_REVIEW","submitted_at":"s","updated_at":"s"},)"
      R"({"user":{"login":"amy"},"team":null,"state":"APPROVED","submitted_at":"a","updated_at":"b"}])",
      reviews));
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_FALSE(reviews[0].User);
  EXPECT_EQ(reviews[0].Team->ID, 4);
  EXPECT_FALSE(reviews[1].Team);
  EXPECT_EQ(reviews[1].SubmittedAt + reviews[1].UpdatedAt, "ab");

  std::vector<Milestone> ms;
  ASSERT_TRUE(
      json::Decode(R"([{"id":0,"title":"v1","due_on":null,"open_issues":3,"closed_issues":1},)"
                   R"({"title":"v2","due_on":"2024-05-01T00:00:00Z"}])",
                   ms));
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].ID, std::optional<int64_t>(0));
  EXPECT_FALSE(ms[0].DueOn);
  EXPECT_EQ(ms[0].OpenIssues, 3);
  EXPECT_FALSE(ms[1].ID);
  EXPECT_EQ(ms[1].DueOn, std::optional<std::string>("2024-05-01T00:00:00Z"));
}

TEST(WorkflowAccessors, NamesFallBackFromUserNameToLogin) {
  EXPECT_EQ((User{"alice", "bob"}).Name(), "alice");
  EXPECT_EQ((User{"", "bob"}).Name(), "bob");
  EXPECT_EQ((Org{"", "Team X"}).Account(), "Team X");
  EXPECT_EQ((Org{"acme", "Acme Inc"}).Account(), "acme");
  EXPECT_EQ(Comment{}.Author(), "");
  EXPECT_EQ((Comment{.User = User{"", "bob"}}).Author(), "bob");
  EXPECT_EQ(PullRequest{}.Author(), "");
}

TEST(WorkflowAccessors, NumberPrefersNumberOverIndex) {
  EXPECT_EQ((Issue{.Number = 0, .Index = 12}).Num(), 12);
  EXPECT_EQ((Issue{.Number = 7, .Index = 12}).Num(), 7);
}

TEST(WorkflowAccessors, UpdatedKeyTakesTheFirstStampPresent) {
  struct Case {
    std::string updatedAt, updated, createdAt, created, want;
  };
  for (const Case& c : {Case{"u1", "u2", "c1", "c2", "u1"}, Case{"", "u2", "c1", "c2", "u2"},
                        Case{"", "", "c1", "c2", "c1"}, Case{"", "", "", "c2", "c2"},
                        Case{"", "", "", "", "9999"}}) {
    Issue i{.UpdatedAt = c.updatedAt,
            .Updated = c.updated,
            .CreatedAt = c.createdAt,
            .Created = c.created};
    PullRequest p{.UpdatedAt = c.updatedAt,
                  .Updated = c.updated,
                  .CreatedAt = c.createdAt,
                  .Created = c.created};
    EXPECT_EQ(i.updatedKey(), c.want);
    EXPECT_EQ(p.updatedKey(), c.want);
  }
}

TEST(WorkflowAccessors, RepositoryNameFromAddress) {
  struct Case {
    std::string address, want;
  };
  for (const Case& c : {
           Case{"https://git.example.com/o/r/issues/5", "o/r"},
           Case{"https://git.example.com/api/v1/repos/o/r/issues/5", "o/r"},
           Case{"https://git.example.com/o/r/pulls/7", "o/r"},
           Case{"https://git.example.com/o/r/milestone/3", ""},
           Case{"https://git.example.com/o/r/issues/", ""},
           Case{"/a/b/issues/1/x/y/pulls/2", "a/b"},  // the leftmost match
           Case{"", ""},
       }) {
    EXPECT_EQ(gitea::repoFullNameFromURL(c.address), c.want) << c.address;
  }
}

TEST(WorkflowAccessors, IssueFullNameTriesOnlyTheChosenWebAddress) {
  EXPECT_EQ((Issue{.HTMLURL = "h/o/r/issues/5"}).FullName(), "o/r");
  EXPECT_EQ((Issue{.HTMLURL = "h/x/milestone/1", .URL = "h/api/v1/repos/o/r/issues/5"}).FullName(),
            "");
  EXPECT_EQ((Issue{.URL = "h/api/v1/repos/o/r/issues/5"}).FullName(), "o/r");
  EXPECT_EQ((Issue{.HTMLURL = "h/o/r/issues/5", .Repository = gitea::RepoRef{.FullName = "x/y"}})
                .FullName(),
            "x/y");
  EXPECT_EQ(
      (Issue{.HTMLURL = "h/o/r/issues/5", .Repository = gitea::RepoRef{.FullName = ""}}).FullName(),
      "o/r");
  EXPECT_EQ((Issue{.HTMLURL = "h", .URL = "u"}).WebURL(), "h");
  EXPECT_EQ((Issue{.URL = "u"}).WebURL(), "u");
}

TEST(WorkflowAccessors, PullFullNameWalksRepositoryBaseHeadThenAddress) {
  PullRequest p{.HTMLURL = "h/w/z/pulls/1"};
  EXPECT_EQ(p.FullName(), "w/z");
  p.Head = PRRef{.Repo = gitea::RepoRef{.FullName = "x/y"}};
  EXPECT_EQ(p.FullName(), "x/y");
  p.Base = PRRef{};  // a base without repo is skipped
  p.Repository = gitea::RepoRef{.FullName = ""};
  EXPECT_EQ(p.FullName(), "x/y");
  p.Base = PRRef{.Repo = gitea::RepoRef{.FullName = "b/c"}};
  EXPECT_EQ(p.FullName(), "b/c");
  p.Repository = gitea::RepoRef{.FullName = "r/s"};
  EXPECT_EQ(p.FullName(), "r/s");
}

}  // namespace
}  // namespace kivo::workflow
