// Decoding of the Gitea records and their accessors, as the workflow reads them.
#include <gtest/gtest.h>

#include "workflow/judge.hpp"
#include "workflow/types.hpp"

namespace kivo::workflow {
namespace {

TEST(WorkflowDecode, IssueKeepsEveryKeyAsReceivedAndItsExactText) {
  // The blanks inside the outer braces and the key extra, which no check below reads, show that
  // raw is a copy of the input and not the members written out again.
  const std::string text =
      R"({ "Number": 0, "index": 12, "title": "T", "state": "open", "body": "b",)"
      R"( "closed_at": null, "html_url": "", "url": "http://h/api/v1/repos/o/r/issues/12",)"
      R"( "updated_at": "", "updated": "2024-01-02", "created_at": "c", "created": "d",)"
      R"( "user": {"login": "bob"}, "assignee": null, "assignees": [{"username": "amy"}],)"
      R"( "pull_request": {}, "repository": {"full_name": "o/r"}, "extra": [1, {"x": 2}] })";
  gitea::KeepRaw<Issue> issue;
  ASSERT_TRUE(json::decode(text, issue));
  EXPECT_EQ(issue.number, 0);
  EXPECT_EQ(issue.index, 12);
  EXPECT_EQ(issue.title, "T");
  EXPECT_EQ(issue.updated, "2024-01-02");
  EXPECT_EQ(issue.createdAt, "c");
  EXPECT_EQ(issue.created, "d");
  ASSERT_TRUE(issue.user);
  EXPECT_EQ(issue.user->login, "bob");
  EXPECT_FALSE(issue.assignee);
  ASSERT_EQ(issue.assignees.size(), 1u);
  EXPECT_EQ(issue.assignees[0]->userName, "amy");
  EXPECT_TRUE(issue.pullRequest);
  ASSERT_TRUE(issue.repository);
  EXPECT_EQ(issue.repository->fullName, "o/r");
  EXPECT_EQ(issue.raw, text);
  // Only those who ask for the text get it.
  Issue plain;
  // raw is a member of Issue itself, so it exists here too, but only decoding through KeepRaw
  // fills it.
  ASSERT_TRUE(json::decode(text, plain));
  EXPECT_EQ(plain.title, "T");
  EXPECT_EQ(plain.raw, "");
}

TEST(WorkflowDecode, ListElementsEachKeepTheirOwnText) {
  std::vector<gitea::KeepRaw<PullRequest>> pulls;
  // The blanks round the comma belong to neither element: the first raw ends at its closing brace
  // and the second starts at its opening one.
  ASSERT_TRUE(json::decode(R"([{"number":1,"base":{"repo":{"full_name":"a/b"}}} , {"number":2,)"
                           R"("head":null,"requested_reviewers":[{"login":"x"},{"login":""}]}])",
                           pulls));
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].raw, R"({"number":1,"base":{"repo":{"full_name":"a/b"}}})");
  EXPECT_EQ(pulls[1].raw,
            R"({"number":2,"head":null,"requested_reviewers":[{"login":"x"},{"login":""}]})");
  EXPECT_EQ(pulls[0].base->repo->fullName, "a/b");
  EXPECT_FALSE(pulls[1].head);
  EXPECT_EQ(pulls[1].requestedReviewers.size(), 2u);
}

TEST(WorkflowDecode, PullRequestMarkerIsPresentOnlyForAnObject) {
  // An absent key and a null one come out alike, and the object's content does not matter: merged
  // is false, yet the marker is present.
  for (auto [text, present] :
       {std::pair{R"({"pull_request":{"merged":false}})", true},
        std::pair{R"({"pull_request":null})", false}, std::pair{R"({})", false}}) {
    Issue issue;
    ASSERT_TRUE(json::decode(text, issue)) << text;
    EXPECT_EQ(issue.pullRequest.has_value(), present) << text;
  }
}

TEST(WorkflowDecode, WrongTypeFailsTheWholeAnswerAndLeavesRawUnset) {
  // Each text has one value of the wrong kind, at the top or nested as in user.login. The first
  // one has a good title before the bad number, so a partly read record must also be reported as
  // failed.
  for (const char* text : {R"({"title":"t","number":"7"})", R"({"pull_request":"yes"})",
                           R"({"assignees":{"login":"a"}})", R"({"user":{"login":3}})"}) {
    gitea::KeepRaw<Issue> issue;
    EXPECT_FALSE(json::decode(text, issue)) << text;
    EXPECT_EQ(issue.raw, "") << text;
  }
  std::vector<Repo> repos;
  EXPECT_FALSE(json::decode(R"([{"name":"a","has_pull_requests":"no"}])", repos));
}

TEST(WorkflowDecode, OptionalMembersDistinguishAbsentFromFalseAndZero) {
  std::vector<Repo> repos;
  ASSERT_TRUE(json::decode(
      R"([{"name":"a","empty":true},{"name":"b","has_pull_requests":false},)"
      R"({"name":"c","has_pull_requests":true},{"name":"d","has_pull_requests":null}])",
      repos));
  ASSERT_EQ(repos.size(), 4u);
  EXPECT_TRUE(repos[0].empty);
  // On an optional this tests presence, not the value, so an explicit false has to be compared
  // with an optional holding false, as on the next line.
  EXPECT_FALSE(repos[0].hasPullRequests);
  EXPECT_EQ(repos[1].hasPullRequests, std::optional<bool>(false));
  EXPECT_EQ(repos[2].hasPullRequests, std::optional<bool>(true));
  EXPECT_FALSE(repos[3].hasPullRequests);

  // Issues are kept here unless switched off or taken to an external tracker.
  std::vector<Repo> trackers;
  // a says nothing and counts as here; b is switched off; c has a null tracker, which counts as
  // none; d has issues switched on, but the tracker object outweighs that.
  ASSERT_TRUE(json::decode(
      R"([{"name":"a"},{"name":"b","has_issues":false,"external_tracker":null},)"
      R"({"name":"c","has_issues":true,"external_tracker":null},)"
      R"({"name":"d","has_issues":true,"external_tracker":{"external_tracker_url":"u"}}])",
      trackers));
  ASSERT_EQ(trackers.size(), 4u);
  std::vector<bool> here;
  for (const Repo& r : trackers) here.push_back(r.issuesHere());
  EXPECT_EQ(here, (std::vector<bool>{true, false, true, false}));

  // Gitea 1.22 lists a team's review request as null among the requested reviewers; from 1.23
  // the teams come with their organisation apart from them.
  PullRequest pr;
  // The null entry gives no name, so reviewerNames returns amy alone, yet it still shows that some
  // team was asked. Without a teams key the team can be learnt only from the reviews.
  ASSERT_TRUE(json::decode(R"({"number":1,"requested_reviewers":[null,{"login":"amy"}]})", pr));
  EXPECT_EQ(reviewerNames(pr), std::vector<std::string>{"amy"});
  EXPECT_TRUE(hasUnnamedTeamRequest(pr));
  EXPECT_TRUE(teamsOnlyInReviews(pr));
  // pr still holds the earlier answer, so the empty list has to replace the null entry, or
  // hasUnnamedTeamRequest would stay true.
  ASSERT_TRUE(json::decode(R"({"number":1,"requested_reviewers":[],"requested_reviewers_teams":)"
                           R"([{"id":4,"name":"Agents","organization":{"name":"acme"}}]})",
                           pr));
  EXPECT_FALSE(hasUnnamedTeamRequest(pr));
  EXPECT_FALSE(teamsOnlyInReviews(pr));
  EXPECT_EQ(askedTeamIDs(pr), std::vector<int64_t>{4});
  EXPECT_EQ(pr.requestedReviewersTeams.teams.at(0).organization->account(), "acme");
  // From 1.23 the pull-request list sends the teams as null: they are then only in the reviews.
  ASSERT_TRUE(json::decode(R"({"requested_reviewers":null,"requested_reviewers_teams":null})", pr));
  // The null also clears team 4 from the answer before. A false asksATeam therefore does not prove
  // that no team was asked; teamsOnlyInReviews has to be consulted as well.
  EXPECT_FALSE(asksATeam(pr));
  EXPECT_TRUE(teamsOnlyInReviews(pr));
  std::vector<Review> reviews;
  ASSERT_TRUE(json::decode(
      R"([{"user":null,"team":{"id":4,"name":"Agents","organization":null},)"
      R"("state":"REQUEST_REVIEW","submitted_at":"s","updated_at":"s"},)"
      R"({"user":{"login":"amy"},"team":null,"state":"APPROVED","submitted_at":"a","updated_at":"b"}])",
      reviews));
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_FALSE(reviews[0].user);
  EXPECT_EQ(reviews[0].team->id, 4);
  EXPECT_FALSE(reviews[1].team);
  EXPECT_EQ(reviews[1].submittedAt + reviews[1].updatedAt, "ab");

  std::vector<Milestone> ms;
  ASSERT_TRUE(
      json::decode(R"([{"id":0,"title":"v1","due_on":null,"open_issues":3,"closed_issues":1},)"
                   R"({"title":"v2","due_on":"2024-05-01T00:00:00Z"}])",
                   ms));
  ASSERT_EQ(ms.size(), 2u);
  // Zero is a value that was sent and must not be taken for a missing id, which is what the second
  // milestone has.
  EXPECT_EQ(ms[0].id, std::optional<int64_t>(0));
  EXPECT_FALSE(ms[0].dueOn);
  EXPECT_EQ(ms[0].openIssues, 3);
  EXPECT_FALSE(ms[1].id);
  EXPECT_EQ(ms[1].dueOn, std::optional<std::string>("2024-05-01T00:00:00Z"));
}

TEST(WorkflowAccessors, NamesFallBackFromUserNameToLogin) {
  // An empty string counts as missing: the first member wins whenever it holds text, and the
  // second is used only when it does not.
  EXPECT_EQ((User{"alice", "bob"}).name(), "alice");
  EXPECT_EQ((User{"", "bob"}).name(), "bob");
  EXPECT_EQ((Org{"", "Team X"}).account(), "Team X");
  EXPECT_EQ((Org{"acme", "Acme Inc"}).account(), "acme");
  EXPECT_EQ(Comment{}.author(), "");
  EXPECT_EQ((Comment{.user = User{"", "bob"}}).author(), "bob");
  EXPECT_EQ(PullRequest{}.author(), "");
}

TEST(WorkflowAccessors, NumberPrefersNumberOverIndex) {
  // Zero counts as no number, so index 12 answers; a number of 7 wins over the same index.
  EXPECT_EQ((Issue{.number = 0, .index = 12}).num(), 12);
  EXPECT_EQ((Issue{.number = 7, .index = 12}).num(), 7);
}

TEST(WorkflowAccessors, UpdatedKeyTakesTheFirstStampPresent) {
  struct Case {
    std::string updatedAt, updated, createdAt, created, want;
  };
  // Each row drops one more stamp from the front, so the order is updatedAt, updated, createdAt,
  // created. With none left the key is 9999, which as text sorts after stamps such as 2024-05-01,
  // so undated records come last.
  for (const Case& c : {Case{"u1", "u2", "c1", "c2", "u1"}, Case{"", "u2", "c1", "c2", "u2"},
                        Case{"", "", "c1", "c2", "c1"}, Case{"", "", "", "c2", "c2"},
                        Case{"", "", "", "", "9999"}}) {
    Issue i{.updatedAt = c.updatedAt,
            .updated = c.updated,
            .createdAt = c.createdAt,
            .created = c.created};
    PullRequest p{.updatedAt = c.updatedAt,
                  .updated = c.updated,
                  .createdAt = c.createdAt,
                  .created = c.created};
    EXPECT_EQ(i.updatedKey(), c.want);
    EXPECT_EQ(p.updatedKey(), c.want);
  }
}

TEST(WorkflowAccessors, RepositoryNameFromAddress) {
  struct Case {
    std::string address, want;
  };
  // The owner and repository are the two parts right before issues or pulls, so the api/v1/repos
  // prefix is not taken for them. A number must follow: issues/ alone gives an empty name, and so
  // does a milestone address.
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
  EXPECT_EQ((Issue{.htmlurl = "h/o/r/issues/5"}).fullName(), "o/r");
  // A web address, once set, is the only one tried: this one matches nothing, and url is not
  // consulted although it would give o/r.
  EXPECT_EQ((Issue{.htmlurl = "h/x/milestone/1", .url = "h/api/v1/repos/o/r/issues/5"}).fullName(),
            "");
  EXPECT_EQ((Issue{.url = "h/api/v1/repos/o/r/issues/5"}).fullName(), "o/r");
  EXPECT_EQ((Issue{.htmlurl = "h/o/r/issues/5", .repository = gitea::RepoRef{.fullName = "x/y"}})
                .fullName(),
            "x/y");
  EXPECT_EQ(
      (Issue{.htmlurl = "h/o/r/issues/5", .repository = gitea::RepoRef{.fullName = ""}}).fullName(),
      "o/r");
  EXPECT_EQ((Issue{.htmlurl = "h", .url = "u"}).webUrl(), "h");
  EXPECT_EQ((Issue{.url = "u"}).webUrl(), "u");
}

TEST(WorkflowAccessors, PullFullNameWalksRepositoryBaseHeadThenAddress) {
  // The sources are added from weakest to strongest (address, head, base, repository), so a
  // changed answer shows that the new one outranks those already set.
  PullRequest p{.htmlurl = "h/w/z/pulls/1"};
  EXPECT_EQ(p.fullName(), "w/z");
  p.head = PRRef{.repo = gitea::RepoRef{.fullName = "x/y"}};
  EXPECT_EQ(p.fullName(), "x/y");
  p.base = PRRef{};  // a base without repo is skipped
  p.repository = gitea::RepoRef{.fullName = ""};
  EXPECT_EQ(p.fullName(), "x/y");
  p.base = PRRef{.repo = gitea::RepoRef{.fullName = "b/c"}};
  EXPECT_EQ(p.fullName(), "b/c");
  p.repository = gitea::RepoRef{.fullName = "r/s"};
  EXPECT_EQ(p.fullName(), "r/s");
}

}  // namespace
}  // namespace kivo::workflow
