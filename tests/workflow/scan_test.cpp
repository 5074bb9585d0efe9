// The work scanner over a recording in-memory workflow source: which
// organisations, repositories, issues and pull requests it walks and what it
// makes of them.
#include "workflow/scan.hpp"

#include <gtest/gtest.h>

#include "workflow/fake_source.hpp"
#include "workflow/progress.hpp"

namespace kivo::workflow {
namespace {

using testing::Names;

User user(std::string name) { return User{.userName = std::move(name)}; }
Comment by(std::string name, std::string at) {
  return Comment{.createdAt = std::move(at), .user = user(std::move(name))};
}
Issue issue(int64_t n, Names assignees, std::string updated = "") {
  Issue i{.number = n, .title = "i" + std::to_string(n), .updatedAt = std::move(updated)};
  i.htmlurl = "http://h/acme/app/issues/" + std::to_string(n);
  for (auto& a : assignees) i.assignees.push_back(user(a));
  return i;
}
PullRequest pull(int64_t n, std::string author, Names reviewers = {}, std::string updated = "") {
  PullRequest p{.number = n, .title = "p" + std::to_string(n), .updatedAt = std::move(updated)};
  p.htmlurl = "http://h/pulls/" + std::to_string(n);
  p.user = user(std::move(author));
  for (auto& r : reviewers) p.requestedReviewers.push_back(user(r));
  return p;
}

class ScannerTest : public ::testing::Test {
 protected:
  ScannerTest() : fake_(std::make_shared<testing::FakeSource>()), scanner_(fake_) {
    fake_->orgs = {"acme"};
    fake_->repos["acme"] = {Repo{.name = "app"}};
  }
  std::shared_ptr<testing::FakeSource> fake_;
  Scanner scanner_;
};

Names numbers(const std::vector<Issue>& issues) {
  Names out;
  for (const Issue& i : issues) out.push_back(std::to_string(i.num()));
  return out;
}
Names numbers(const std::vector<PullItem>& items) {
  Names out;
  for (const PullItem& i : items)
    out.push_back(i.owner + "/" + i.repo + "#" + std::to_string(i.pull.number));
  return out;
}

TEST_F(ScannerTest, OrganisationsAreDistinctSortedAndNamed) {
  fake_->orgs = {"beta", "alpha", "beta", ""};
  EXPECT_EQ(scanner_.orgs().value(), (Names{"alpha", "beta"}));
}

// The team named exactly "Agents", else the first whose name is that in another case (Gitea
// keeps no two that differ in case alone, so the second rule only matters when no exact one is
// there).
TEST_F(ScannerTest, MembersComeFromTheTeamNamedAgentsExactlyElseInAnyCase) {
  fake_->orgs = {"b", "a", "c", "d"};
  fake_->teams["a"] = {Team{1, "agents"}, Team{2, "Agents"}, Team{3, "Agents"}};
  fake_->teams["b"] = {Team{4, "Agents"}};
  fake_->teams["d"] = {Team{5, "agents-old"}, Team{6, "AGENTS"}, Team{7, "agentS"}};
  fake_->members[1] = {"nobody"};
  fake_->members[2] = {"zed", "bob", ""};
  fake_->members[3] = {"nobody"};
  fake_->members[4] = {"bob", "amy"};
  fake_->members[5] = {"nobody"};
  fake_->members[6] = {"cid"};
  fake_->members[7] = {"nobody"};
  EXPECT_EQ(scanner_.members(false).value(), (Names{"amy", "bob", "cid", "zed"}));
  EXPECT_EQ(fake_->log,
            (Names{"ListOrgs", "ListTeams a", "ListTeamMembers 2", "ListTeams b",
                   "ListTeamMembers 4", "ListTeams c", "ListTeams d", "ListTeamMembers 6"}));
}

TEST_F(ScannerTest, MembersWithWorkWithoutAnyAgentsTeamLooksAtNoIssueOrPull) {
  fake_->teams["acme"] = {Team{1, "Owners"}};
  EXPECT_EQ(scanner_.members(true).value(), Names{});
  EXPECT_EQ(fake_->log, (Names{"ListOrgs", "ListTeams acme"}));
}

TEST_F(ScannerTest, MembersWithWorkKeepsThoseAnIssueOrPullWaitsOn) {
  fake_->teams["acme"] = {Team{7, "Agents"}};
  fake_->members[7] = {"amy", "bob", "cat", "dan", "eve", "fay"};
  // amy and bob share an issue nobody has answered; cat answered hers.
  fake_->issues["acme/app"] = {issue(1, {"amy", "bob"}), issue(2, {"cat"}), issue(3, {"outsider"})};
  fake_->comments["acme/app#2"] = {by("cat", "1")};
  // dan's pull waits on him; eve is a reviewer owed a look; fay already spoke.
  fake_->pulls["acme/app"] = {pull(10, "dan", {"eve", "fay"})};
  fake_->comments["acme/app#10"] = {by("fay", "1")};
  EXPECT_EQ(scanner_.members(true).value(), (Names{"amy", "bob", "dan", "eve"}));
  EXPECT_EQ(fake_->count("ListComments acme/app#3"), 0);  // not a member's issue
}

TEST_F(ScannerTest, RepositoriesAreWalkedAsTheirFlagsAllow) {
  fake_->repos["acme"] = {
      Repo{.name = "empty", .empty = true}, Repo{.name = "nopulls", .hasPullRequests = false},
      Repo{.name = "pulls", .hasPullRequests = true}, Repo{.name = "plain"}, Repo{.name = ""}};
  ASSERT_TRUE(scanner_.mine());
  ASSERT_TRUE(scanner_.pulls(false, false));
  EXPECT_EQ(fake_->log,
            (Names{"CurrentUser", "ListOrgs", "ListOrgRepos acme", "ListIssues acme/nopulls",
                   "ListIssues acme/pulls", "ListIssues acme/plain", "ListOrgs",
                   "ListOrgRepos acme", "ListPulls acme/pulls", "ListPulls acme/plain"}));
}

// One job walks each organisation to its end before the next: no repository's issues wait for
// another organisation's repositories.
TEST_F(ScannerTest, MineWalksEachOrganisationToItsEnd) {
  fake_->orgs = {"beta", "acme"};
  fake_->repos["beta"] = {Repo{.name = "tool"}};
  fake_->issues["acme/app"] = {issue(1, {"me"})};
  fake_->issues["beta/tool"] = {issue(2, {"me"}), issue(3, {"other"})};
  EXPECT_EQ(numbers(scanner_.mine().value()), (Names{"1", "2"}));
  EXPECT_EQ(fake_->log,
            (Names{"CurrentUser", "ListOrgs", "ListOrgRepos acme", "ListIssues acme/app",
                   "ListComments acme/app#1", "ListOrgRepos beta", "ListIssues beta/tool",
                   "ListComments beta/tool#2"}));
}

TEST_F(ScannerTest, MineKeepsMyIssuesUntilAnAssigneeHasTheLastWord) {
  fake_->issues["acme/app"] = {issue(1, {"me"}), issue(2, {"me", "co"}), issue(3, {"me"}),
                               issue(4, {"me"}), issue(5, {"someone"}),  issue(0, {"me"})};
  fake_->comments["acme/app#1"] = {by("me", "1")};
  fake_->comments["acme/app#2"] = {by("reporter", "1"), by("co", "2")};
  fake_->comments["acme/app#3"] = {by("me", "1"), by("reporter", "2")};
  fake_->issues["acme/app"][5].index = 9;  // numbered by index only
  fake_->comments["acme/app#9"] = {by("me", "1")};
  EXPECT_EQ(numbers(scanner_.mine().value()), (Names{"3", "4"}));
  EXPECT_EQ(fake_->count("ListComments acme/app#5"), 0);
}

TEST_F(ScannerTest, AnIssueOrPullNumberedBelowOneIsJudgedWithoutComments) {
  fake_->issues["acme/app"] = {issue(0, {"me"})};
  fake_->pulls["acme/app"] = {pull(0, "me", {"x"}), pull(-1, "x", {"me"})};
  EXPECT_EQ(scanner_.mine().value().size(), 1u);
  EXPECT_EQ(numbers(scanner_.pulls(false, true).value()), (Names{"acme/app#-1"}));
  EXPECT_EQ(fake_->count("ListComments"), 0);
}

TEST_F(ScannerTest, PullsWaitingOnAuthorsOrOnMeAsReviewer) {
  fake_->orgs = {"zeta", "acme"};
  fake_->repos["zeta"] = {Repo{.name = "z"}};
  fake_->pulls["acme/app"] = {pull(1, "me", {"rev"}), pull(2, "me"), pull(3, "other", {"me"}),
                              pull(4, "other", {"me"})};
  fake_->pulls["zeta/z"] = {pull(5, "other")};
  fake_->comments["acme/app#2"] = {by("rev", "1")};
  fake_->comments["acme/app#3"] = {by("me", "1"), by("other", "2")};
  fake_->comments["acme/app#4"] = {by("other", "1"), by("me", "2")};
  fake_->comments["zeta/z#5"] = {by("me", "1")};

  EXPECT_EQ(numbers(scanner_.pulls(false, false).value()),
            (Names{"acme/app#2", "acme/app#4", "zeta/z#5"}));
  EXPECT_EQ(fake_->count("CurrentUser"), 0);
  EXPECT_EQ(fake_->count("ListComments"), 5);  // every pull, whatever the flags

  EXPECT_EQ(numbers(scanner_.pulls(true, false).value()), (Names{"acme/app#2"}));
  EXPECT_EQ(numbers(scanner_.pulls(false, true).value()), (Names{"acme/app#3"}));
  EXPECT_EQ(fake_->count("ListMyTeams"), 0);  // no pull request asks a team

  fake_->log.clear();
  auto both = scanner_.pulls(true, true);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "--mine 與 --reviewer 不能併用");
  EXPECT_TRUE(fake_->log.empty());
}

// For the status line: a repository is done once its last pull request is judged (one without
// any at once), and every pull request judged counts as it is.
TEST_F(ScannerTest, ARepositoryIsDoneWhenItsPullRequestsAreJudged) {
  fake_->repos["acme"] = {Repo{.name = "app"}, Repo{.name = "lib"}, Repo{.name = "quiet"}};
  fake_->pulls["acme/app"] = {pull(1, "a"), pull(2, "b")};
  fake_->pulls["acme/lib"] = {pull(3, "c")};
  const ProgressCounts& counts = progress();
  const int64_t doneBefore = counts.reposDone, judgedBefore = counts.itemsJudged;
  Names seen;
  fake_->onCall = [&](const std::string& call) {
    if (!call.starts_with("ListComments")) return;
    seen.push_back(call + ": " + std::to_string(counts.reposDone - doneBefore) + " done, " +
                   std::to_string(counts.itemsJudged - judgedBefore) + " judged");
  };
  ASSERT_TRUE(scanner_.pulls(false, false));
  EXPECT_EQ(seen, (Names{"ListComments acme/app#1: 1 done, 0 judged",
                         "ListComments acme/app#2: 1 done, 1 judged",
                         "ListComments acme/lib#3: 2 done, 2 judged"}));
  EXPECT_EQ(counts.reposDone - doneBefore, 3);
  EXPECT_EQ(counts.itemsJudged - judgedBefore, 3);
}

TEST_F(ScannerTest, NextPrefersMyPullsThenReviewsThenIssuesOldestFirst) {
  fake_->issues["acme/app"] = {issue(7, {"me"}, "2024-02-01"), issue(8, {"me"}, "2024-01-01")};
  fake_->pulls["acme/app"] = {pull(1, "me", {}, "2024-03-01"), pull(2, "me", {}, "2024-01-15"),
                              pull(3, "x", {"me"}, "2023-01-01")};
  fake_->comments["acme/app#1"] = {by("x", "1")};
  fake_->comments["acme/app#2"] = {by("x", "1")};

  Work w = scanner_.next().value().value();
  EXPECT_EQ(w.type, "pull");
  EXPECT_EQ(w.role, "author");
  EXPECT_EQ(w.repo, "acme/app");
  EXPECT_EQ(w.number, 2);
  EXPECT_EQ(w.url, "http://h/pulls/2");

  fake_->comments["acme/app#1"].clear();
  fake_->comments["acme/app#2"].clear();
  w = scanner_.next().value().value();
  EXPECT_EQ(w.role, "reviewer");
  EXPECT_EQ(w.number, 3);

  fake_->pulls.clear();
  w = scanner_.next().value().value();
  EXPECT_EQ(w.type, "issue");
  EXPECT_EQ(w.role, "");
  EXPECT_EQ(w.number, 8);
  EXPECT_EQ(w.title, "i8");
  EXPECT_EQ(w.repo, "acme/app");  // from the issue's own address
}

TEST_F(ScannerTest, NextWithNothingToDoIsAbsentAfterAskingForTheUserFourTimes) {
  auto next = scanner_.next();
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
  EXPECT_EQ(fake_->count("CurrentUser"), 4);
  EXPECT_EQ(fake_->count("ListOrgs"), 3);
}

TEST_F(ScannerTest, TheFirstFailingCallEndsTheScanWithItsError) {
  fake_->orgs = {"acme", "beta"};
  fake_->issues["acme/app"] = {issue(1, {"me"})};
  for (std::string failing : {"CurrentUser", "ListOrgs", "ListOrgRepos acme", "ListIssues acme/app",
                              "ListComments acme/app#1", "ListOrgRepos beta"}) {
    fake_->failStatus = {{failing, 500}};
    fake_->log.clear();
    auto mine = scanner_.mine();
    ASSERT_FALSE(mine) << failing;
    EXPECT_EQ(mine.error().statusCode(), 500);
    EXPECT_EQ(fake_->log.back(), failing);
  }
}

// A repository whose issues are switched off or kept by an external tracker is not asked for
// them (Gitea would answer 404); its pull requests still are.
TEST_F(ScannerTest, IssuesKeptElsewhereAreNotAskedFor) {
  fake_->repos["acme"] = {
      Repo{.name = "off", .hasIssues = false},
      Repo{.name = "tracker", .hasIssues = true, .externalTracker = gitea::Marker{}},
      Repo{.name = "on", .hasIssues = true}};
  ASSERT_TRUE(scanner_.mine());
  ASSERT_TRUE(scanner_.pulls(false, false));
  EXPECT_EQ(fake_->log, (Names{"CurrentUser", "ListOrgs", "ListOrgRepos acme", "ListIssues acme/on",
                               "ListOrgs", "ListOrgRepos acme", "ListPulls acme/off",
                               "ListPulls acme/tracker", "ListPulls acme/on"}));
}

// Inside the walk a 403 or 404 to one repository's issue or pull-request listing leaves that
// repository's items out; any other failure still ends the scan.
TEST_F(ScannerTest, ARepositoryClosedToUsIsSkippedOtherFailuresEndTheScan) {
  fake_->repos["acme"] = {Repo{.name = "closed"}, Repo{.name = "app"}};
  fake_->teams["acme"] = {Team{7, "Agents"}};
  fake_->members[7] = {"amy", "bob"};
  fake_->issues["acme/closed"] = {issue(1, {"amy"})};
  fake_->issues["acme/app"] = {issue(2, {"amy"})};
  fake_->pulls["acme/closed"] = {pull(3, "bob", {}, "")};
  fake_->pulls["acme/app"] = {pull(4, "bob")};
  fake_->comments["acme/closed#3"] = {by("x", "1")};
  fake_->comments["acme/app#4"] = {by("x", "1")};
  struct Case {
    std::string failing;
    int status;
    std::optional<Names> busy;  // none: the scan fails with the status
  } cases[] = {
      {"ListIssues acme/closed", 404, Names{"amy", "bob"}},
      {"ListIssues acme/closed", 403, Names{"amy", "bob"}},
      {"ListPulls acme/closed", 404, Names{"amy", "bob"}},
      {"ListPulls acme/closed", 403, Names{"amy", "bob"}},
      {"ListIssues acme/closed", 500, std::nullopt},
      {"ListPulls acme/closed", 401, std::nullopt},
      {"ListOrgRepos acme", 404, std::nullopt},
      {"ListComments acme/app#2", 404, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing + " " + std::to_string(c.status));
    fake_->failStatus = {{c.failing, c.status}};
    fake_->log.clear();
    auto members = scanner_.members(true);
    if (!c.busy) {
      ASSERT_FALSE(members);
      EXPECT_EQ(members.error().statusCode(), c.status);
      continue;
    }
    ASSERT_TRUE(members) << members.error().message();
    EXPECT_EQ(*members, *c.busy);
    // The other repository is still judged, and nothing of the closed one is asked after.
    std::string closed = c.failing.starts_with("ListIssues") ? "ListComments acme/closed#1"
                                                             : "ListComments acme/closed#3";
    EXPECT_EQ(fake_->count(closed), 0);
    EXPECT_EQ(fake_->count("ListComments acme/app#2"), 1);
    EXPECT_EQ(fake_->count("ListComments acme/app#4"), 1);
  }
}

Review review(std::string name, std::string state, std::string at) {
  return Review{
      .user = user(std::move(name)), .state = std::move(state), .submittedAt = std::move(at)};
}

// Gitea keeps a reviewer among the requested ones after they reviewed: their reviews, asked
// only where the comments alone would say they owe one, tell whether they still do.
TEST_F(ScannerTest, AReviewerWhoReviewedSinceTheLastWordOwesNothing) {
  fake_->pulls["acme/app"] = {
      pull(1, "x", {"me"}, "2024-01-01"),  // approved after the last comment
      pull(2, "x", {"me"}, "2024-01-02"),  // approved, then asked again
      pull(3, "x", {"me"}, "2024-01-03"),  // approved, then commented on
      pull(4, "x", {"other"}),             // not mine to review
      pull(5, "x", {"me"}),                // I had the last word
  };
  fake_->comments["acme/app#1"] = {by("x", "2024-01-01T08:00:00Z")};
  fake_->reviews["acme/app#1"] = {review("me", "APPROVED", "2024-01-01T09:00:00Z")};
  fake_->reviews["acme/app#2"] = {review("me", "APPROVED", "2024-01-01T09:00:00Z"),
                                  review("me", "REQUEST_REVIEW", "2024-01-01T10:00:00Z")};
  fake_->comments["acme/app#3"] = {by("x", "2024-01-01T10:00:00Z")};
  fake_->reviews["acme/app#3"] = {review("me", "APPROVED", "2024-01-01T09:00:00Z")};
  fake_->comments["acme/app#5"] = {by("me", "2024-01-01T10:00:00Z")};

  EXPECT_EQ(numbers(scanner_.pulls(false, true).value()), (Names{"acme/app#2", "acme/app#3"}));
  EXPECT_EQ(fake_->count("ListPullReviews"), 3);
  EXPECT_EQ(fake_->count("ListPullReviews acme/app#4") + fake_->count("ListPullReviews acme/app#5"),
            0);
  // The author walk never asks for reviews.
  fake_->log.clear();
  ASSERT_TRUE(scanner_.pulls(true, false));
  EXPECT_EQ(fake_->count("ListPullReviews"), 0);

  Work w = scanner_.next().value().value();
  EXPECT_EQ(w.role, "reviewer");
  EXPECT_EQ(w.number, 2);

  // For members, one listing of reviews per pull request, however many members it waits on.
  fake_->teams["acme"] = {Team{7, "Agents"}};
  fake_->members[7] = {"amy", "bob", "me"};
  fake_->pulls["acme/app"] = {pull(6, "x", {"amy", "bob", "me"})};
  fake_->reviews["acme/app#6"] = {review("amy", "APPROVED", "2024-01-01T09:00:00Z")};
  fake_->log.clear();
  EXPECT_EQ(scanner_.members(true).value(), (Names{"bob", "me"}));
  EXPECT_EQ(fake_->log.back(), "ListPullReviews acme/app#6");
  EXPECT_EQ(fake_->count("ListPullReviews"), 1);
  fake_->failStatus = {{"ListPullReviews acme/app#6", 500}};
  EXPECT_FALSE(scanner_.members(true));
}

// A review asked of a team waits on each member until one of them settles it (Gitea then takes
// the team's request away). #1 names Agents (7), #2 holds a null entry its reviews name as Docs
// (8); #3 asks nobody of mine.
TEST_F(ScannerTest, ATeamsRequestWaitsOnItsMembers) {
  fake_->pulls["acme/app"] = {pull(1, "x"), pull(2, "x"), pull(3, "x", {"other"})};
  fake_->pulls["acme/app"][0].requestedReviewersTeams.teams = {Team{7, "Agents"}};
  fake_->pulls["acme/app"][1].requestedReviewers.push_back(std::nullopt);
  fake_->reviews["acme/app#2"] = {Review{.team = Team{8, "Docs"}, .state = "REQUEST_REVIEW"}};
  fake_->myTeams = {Team{7, "Agents"}};
  EXPECT_EQ(numbers(scanner_.pulls(false, true).value()), (Names{"acme/app#1"}));
  EXPECT_EQ(fake_->count("ListMyTeams"), 1);
  EXPECT_EQ(fake_->count("ListPullReviews acme/app#2"), 1);  // to name its team
  EXPECT_EQ(fake_->count("ListPullReviews acme/app#3"), 0);

  fake_->myTeams.push_back(Team{8, "Docs"});
  fake_->log.clear();
  EXPECT_EQ(numbers(scanner_.pulls(false, true).value()), (Names{"acme/app#1", "acme/app#2"}));
  EXPECT_EQ(fake_->count("ListPullReviews acme/app#2"), 1);  // named and judged by one listing
  // My review after the last word settles what I owe through the team.
  fake_->reviews["acme/app#1"] = {review("me", "COMMENT", "2024-01-01T09:00:00Z")};
  EXPECT_EQ(numbers(scanner_.pulls(false, true).value()), (Names{"acme/app#2"}));

  // For members: the agents team's members are known already; another team asked is read once,
  // and one closed to us (403) has no member known.
  fake_->reviews.erase("acme/app#1");
  fake_->teams["acme"] = {Team{7, "Agents"}};
  fake_->members[7] = {"amy", "me"};
  fake_->members[8] = {"amy", "bob"};
  fake_->log.clear();
  EXPECT_EQ(scanner_.members(true).value(), (Names{"amy", "me"}));
  EXPECT_EQ(fake_->count("ListTeamMembers 7"), 1);
  EXPECT_EQ(fake_->count("ListTeamMembers 8"), 1);
  fake_->members[7] = {"bob", "me"};
  fake_->failStatus = {{"ListTeamMembers 8", 403}};
  EXPECT_EQ(scanner_.members(true).value(), (Names{"bob", "me"}));
  fake_->failStatus = {{"ListTeamMembers 8", 500}};
  EXPECT_FALSE(scanner_.members(true));
}

TEST(ScanOrder, TimeOrderIsStableTextualAndPutsUndatedLast) {
  std::vector<Issue> issues = {issue(1, {}, ""), issue(2, {}, "2024-02"), issue(3, {}, "2024-01"),
                               issue(4, {}, "2024-02")};
  EXPECT_EQ(numbers(sortIssuesByUpdated(issues)), (Names{"3", "2", "4", "1"}));
  std::vector<PullItem> items = {PullItem{"o", "r", pull(1, "a", {}, "")},
                                 PullItem{"o", "r", pull(2, "a", {}, "2024")}};
  items[0].pull.created = "2023";  // a fallback stamp still counts
  EXPECT_EQ(numbers(sortPullItemsByUpdated(items)), (Names{"o/r#1", "o/r#2"}));
}

TEST(ScanOrder, WorkRecordsNameTheRepositoryAsFound) {
  PullItem item{"acme", "app", pull(4, "a")};
  item.pull.repository = gitea::RepoRef{.fullName = "elsewhere/x"};
  Work w = workFromPull(item, "reviewer");
  EXPECT_EQ(w.repo, "acme/app");
  EXPECT_EQ(w.role, "reviewer");
  Issue i = issue(0, {});
  i.index = 9;
  i.repository = gitea::RepoRef{.fullName = "o/r"};
  EXPECT_EQ(workFromIssue(i).number, 9);
  EXPECT_EQ(workFromIssue(i).repo, "o/r");
}

}  // namespace
}  // namespace kivo::workflow
