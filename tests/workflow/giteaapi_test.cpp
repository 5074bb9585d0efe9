// The workflow adapter against a canned HTTP server: the exact requests each
// operation sends (paths, escaping, query, paging) and what it makes of the
// answers.
#include "workflow/giteaapi.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

namespace kivo::workflow {
namespace {

// Answers requests by their raw target (path and query) from a table and logs
// "METHOD target" for each; an unknown target gets 404.
class CannedServer {
 public:
  CannedServer() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      log_.push_back(req.method + " " + req.target);
      auto it = answers_.find(req.target);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content(R"({"message":"not found"})", "application/json");
      } else {
        res.status = it->second.first;
        res.set_content(it->second.second, "application/json");
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~CannedServer() {
    server_.stop();
    thread_.join();
  }
  void answer(const std::string& target, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    answers_["/api/v1" + target] = {status, std::move(body)};
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  // Guards answers_ and log_, which the test and the server's threads both use.
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<std::string> log_;
  int port_ = 0;
  std::thread thread_;
};

class Adapter : public ::testing::Test {
 protected:
  Adapter() : api_(std::shared_ptr<gitea::Client>(newClient(server_.url()))) {}
  static std::unique_ptr<gitea::Client> newClient(const std::string& url) {
    auto c = gitea::Client::create(url, "tok", std::chrono::seconds(5));
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  CannedServer server_;
  APIClient api_;
};

// n user objects "u1".."un" as one JSON list.
std::string users(int from, int to) {
  // Both ends are included: users(51, 100) gives the fifty users u51 to u100.
  std::string s = "[";
  for (int i = from; i <= to; ++i) {
    if (i > from) s += ",";
    s += R"({"login":"u)" + std::to_string(i) + R"("})";
  }
  return s + "]";
}

TEST_F(Adapter, CurrentUserNamesTheUserOrFailsPlainly) {
  server_.answer("/user", R"({"login":"bob","username":""})");
  EXPECT_EQ(api_.currentUser().value_or("?"), "bob");

  server_.answer("/user", R"({"id":3,"full_name":"Bob"})");
  auto none = api_.currentUser();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "gitea: GET /user: response has no username");
  EXPECT_FALSE(none.error().isApi());

  server_.answer("/user", "{}", 500);
  auto failed = api_.currentUser();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().isApi());
}

TEST_F(Adapter, NameListsDropEmptyNamesAndKeepTheServerOrder) {
  server_.answer(
      "/user/orgs?limit=50",
      R"([{"username":"beta"},{"username":"","name":"Team X"},{"name":""},{"username":"beta"}])");
  EXPECT_EQ(api_.listOrgs().value(), (std::vector<std::string>{"beta", "Team X", "beta"}));

  server_.answer("/teams/7/members?limit=50",
                 R"([{"username":"zed"},{"login":""},{"login":"amy"}])");
  EXPECT_EQ(api_.listTeamMembers(7).value(), (std::vector<std::string>{"zed", "amy"}));
}

TEST_F(Adapter, ListsReadEveryPage) {
  server_.answer("/teams/1/members?limit=50", users(1, 50));
  server_.answer("/teams/1/members?limit=50&page=2", users(51, 100));
  server_.answer("/teams/1/members?limit=50&page=3", "[]");
  auto names = api_.listTeamMembers(1);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 100u);
  EXPECT_EQ(names->back(), "u100");
  EXPECT_EQ(server_.log(), (std::vector<std::string>{
                               "GET /api/v1/teams/1/members?limit=50",
                               "GET /api/v1/teams/1/members?limit=50&page=2",
                               "GET /api/v1/teams/1/members?limit=50&page=3",
                           }));
}

TEST_F(Adapter, EveryOperationSendsItsPathAndQueryWithNamesEscapedOnce) {
  const std::string o = "my org", r = "a/b%";
  const std::string rp = "/repos/my%20org/a%2Fb%25";
  server_.answer("/orgs/my%20org/teams?limit=50", R"([{"id":4,"name":"Agents"}])");
  server_.answer("/user/teams?limit=50",
                 R"([{"id":4,"name":"Agents","organization":{"name":"my org"}}])");
  server_.answer("/orgs/my%20org/repos?limit=50",
                 R"([{"name":"x","has_pull_requests":false,"has_issues":true,)"
                 R"("external_tracker":{"external_tracker_url":"https://t"}}])");
  server_.answer(rp + "/issues?limit=50&state=open&type=issues", R"([{"number":1}])");
  server_.answer(rp + "/pulls?limit=50&state=open", R"([{"number":2}])");
  server_.answer(rp + "/pulls/2/reviews?limit=50",
                 R"([{"id":9,"user":{"login":"amy"},"team":null,"state":"APPROVED",)"
                 R"("dismissed":true,"submitted_at":"2024-01-01T10:00:00+08:00"}])");
  server_.answer(rp + "/issues/3/comments?limit=50", R"([{"body":"hi"}])");
  server_.answer(rp + "/issues/3", R"({"number":3,"title":"t"})");
  server_.answer(rp + "/issues/3/timeline?limit=50", R"([{"type":"comment"}])");
  // The timeline's short page is no end: its total counts only that page.
  server_.answer(rp + "/issues/3/timeline?limit=50&page=2", "null");
  server_.answer(rp + "/milestones?limit=50&state=open", R"([{"title":"v 1"}])");
  server_.answer(rp + "/issues?limit=50&milestones=v+1%26x&state=open",
                 R"([{"number":5,"milestone":{"id":7,"title":"v 1&x"}}])");

  EXPECT_EQ(api_.listTeams(o).value().at(0).id, 4);
  EXPECT_EQ(api_.listMyTeams().value().at(0).organization.value().account(), "my org");
  Repo repo = api_.listOrgRepos(o).value().at(0);
  EXPECT_EQ(repo.hasPullRequests, std::optional<bool>(false));
  EXPECT_FALSE(repo.issuesHere());  // the external tracker keeps them
  EXPECT_EQ(api_.listIssues(o, r).value().at(0).number, 1);
  EXPECT_EQ(api_.listPulls(o, r).value().at(0).number, 2);
  Review review = api_.listPullReviews(o, r, 2).value().at(0);
  EXPECT_EQ(review.user.value().name(), "amy");
  EXPECT_EQ(review.state, "APPROVED");
  EXPECT_TRUE(review.dismissed);
  EXPECT_EQ(review.submittedAt, "2024-01-01T10:00:00+08:00");
  EXPECT_EQ(api_.listComments(o, r, 3).value().at(0).body, "hi");
  EXPECT_EQ(api_.getIssue(o, r, 3).value().title, "t");
  EXPECT_EQ(api_.listTimeline(o, r, 3).value().at(0).type, "comment");
  EXPECT_EQ(api_.listMilestones(o, r).value().at(0).title, "v 1");
  Issue inMilestone = api_.listMilestoneItems(o, r, Milestone{.title = "v 1&x"}).value().at(0);
  EXPECT_EQ(inMilestone.number, 5);
  EXPECT_EQ(inMilestone.milestone.value().id, std::optional<int64_t>(7));
  const std::string g = "GET /api/v1";
  EXPECT_EQ(server_.log(), (std::vector<std::string>{
                               g + "/orgs/my%20org/teams?limit=50",
                               g + "/user/teams?limit=50",
                               g + "/orgs/my%20org/repos?limit=50",
                               g + rp + "/issues?limit=50&state=open&type=issues",
                               g + rp + "/pulls?limit=50&state=open",
                               g + rp + "/pulls/2/reviews?limit=50",
                               g + rp + "/issues/3/comments?limit=50",
                               g + rp + "/issues/3",
                               g + rp + "/issues/3/timeline?limit=50",
                               g + rp + "/issues/3/timeline?limit=50&page=2",
                               g + rp + "/milestones?limit=50&state=open",
                               g + rp + "/issues?limit=50&milestones=v+1%26x&state=open",
                           }));
}

TEST_F(Adapter, IssueListingsDifferInWhetherPullRequestsStay) {
  const std::string mixed =
      R"([{"number":1},{"number":2,"pull_request":{"merged":false}},{"number":3,"pull_request":null}])";
  server_.answer("/repos/o/r/issues?limit=50&state=open&type=issues", mixed);
  server_.answer("/repos/o/r/issues?limit=50&milestones=m&state=open", mixed);
  auto issues = api_.listIssues("o", "r");
  ASSERT_TRUE(issues);
  ASSERT_EQ(issues->size(), 2u);
  EXPECT_EQ((*issues)[0].number, 1);
  EXPECT_EQ((*issues)[1].number, 3);
  EXPECT_EQ((*issues)[1].raw, R"({"number":3,"pull_request":null})");
  EXPECT_EQ(api_.listMilestoneItems("o", "r", Milestone{.title = "m"}).value().size(), 3u);
}

// The milestone's items in one request, named by the milestone's id with a sign (the server
// reads a title first, and "+7" is an id to it, not the title "7"), or by its title when it has
// no id: the pull requests come along; an answer that does not bind fails as an API error, and
// so does a missing milestone listing.
TEST_F(Adapter, MilestoneItemsAskOnceAndFailAsAPIErrors) {
  const Milestone byID{.id = 7, .title = "next"};
  const std::string target = "/repos/o/r/issues?limit=50&milestones=%2B7&state=open";
  server_.answer(target, R"([{"number":4,"pull_request":{}},{"number":5}])");
  auto items = api_.listMilestoneItems("o", "r", byID);
  EXPECT_EQ(server_.log(), (std::vector<std::string>{"GET /api/v1" + target}));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_TRUE((*items)[0].pullRequest.has_value());
  EXPECT_EQ((*items)[1].raw, R"({"number":5})");

  server_.answer(target, R"([{"number":"4"}])");
  auto failed = api_.listMilestoneItems("o", "r", byID);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().isApi());
  EXPECT_TRUE(
      failed.error().message().starts_with("gitea: GET /api/v1/repos/o/r/issues: decode "
                                           "response: "))
      << failed.error().message();

  auto missing = api_.listMilestoneItems("o", "r", Milestone{.title = "gone"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().statusCode(), 404);
  EXPECT_EQ(server_.log().back(),
            "GET /api/v1/repos/o/r/issues?limit=50&milestones=gone&state=open");
}

// A 403 whose message says the token lacks a scope is an error of its own, which the views do
// not pass by as a repository's unit switched off or closed to the caller; its first line names
// the scopes the token lacks. Any other 403 or 404 is such a unit.
TEST_F(Adapter, AMissingScopeIsNoUnitClosedToTheCaller) {
  struct Case {
    std::string body;
    bool lacksScope;
    std::string message;
  };
  const std::string op = "gitea: GET /api/v1/repos/o/r/pulls: HTTP 403";
  const Case cases[] = {
      {R"({"message":"token does not have at least one of required scope(s), required=[read:repository], token scope=write:issue,read:user","url":"u"})",
       true, op + " (token lacks scope read:repository)"},
      {R"({"message":"token does not have at least one of required scope(s): [read:repository]"})",
       true, op + " (token lacks scope read:repository)"},
      {R"({"message":"user should have specific read permission or be a repo admin or a site admin"})",
       false, op},
      {"Forbidden", false, op},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.answer("/repos/o/r/pulls?limit=50&state=open", c.body, 403);
    auto pulls = api_.listPulls("o", "r");
    ASSERT_FALSE(pulls);
    EXPECT_EQ(pulls.error().message(), c.message);
    EXPECT_EQ(tokenLacksScope(pulls.error()), c.lacksScope);
    EXPECT_EQ(deniedOrMissing(pulls.error()), !c.lacksScope);
    EXPECT_EQ(pulls.error().statusCode(), 403);
  }
}

TEST_F(Adapter, ErrorsComeBackUnchanged) {
  server_.answer("/repos/o/r/pulls?limit=50&state=open", R"([{"number":"1"}])");
  auto undecodable = api_.listPulls("o", "r");
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(undecodable.error().isApi());
  EXPECT_TRUE(undecodable.error().message().starts_with("gitea: GET /api/v1/repos/o/r/pulls: "))
      << undecodable.error().message();

  auto missing = api_.getIssue("o", "r", 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().statusCode(), 404);
}

// The patrol counts a child it cannot read as none; the adapter tells every such case apart
// from an issue read, as an error.
TEST_F(Adapter, AnIssueThatCannotBeReadIsAnError) {
  server_.answer("/repos/o/r/issues/1", R"({"number":1,"title":"here"})");
  server_.answer("/repos/o/r/issues/2", R"({"message":"nope"})", 403);
  server_.answer("/repos/o/r/issues/3", R"({"number":"three"})");
  Source& source = api_;
  auto found = source.getIssue("o", "r", 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "here");
  for (int64_t n : {2, 3, 4}) EXPECT_FALSE(source.getIssue("o", "r", n)) << n;

  // A server that cannot be reached.
  auto closed = gitea::Client::create("http://127.0.0.1:1", "", std::chrono::seconds(5));
  ASSERT_TRUE(closed);
  APIClient unreachable(std::shared_ptr<gitea::Client>(std::move(*closed)));
  EXPECT_FALSE(unreachable.getIssue("o", "r", 1));
}

}  // namespace
}  // namespace kivo::workflow
