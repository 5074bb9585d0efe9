// Where the stand-in answers as a real Gitea does rather than as a client might assume: the page
// size maximum, repositories hidden after paging, the timeline's total, review records behind
// requested_reviewers, switched-off issues, permissions, archived repositories, draft releases,
// lenient milestone filters, strict colours, states and due dates, paths, methods, tokens and
// token scopes.
#include <algorithm>
#include <string>
#include <vector>

#include "fakegitea/model.hpp"
#include "fixture.hpp"

namespace kivo::fakegitea::testing {
namespace {

using Strings = std::vector<std::string>;

// corp: alice owns it; bob is in "devs" (write, every repository but "secret"); dave in
// "readers" (read, every repository); carol belongs nowhere.
nlohmann::json corpScenario() {
  return nlohmann::json::parse(R"({
    "users": [{"login": "alice", "token": "t-alice"}, {"login": "bob", "token": "t-bob"},
              {"login": "carol", "token": "t-carol"}, {"login": "dave", "token": "t-dave"}],
    "orgs": [{"name": "corp", "owners": ["alice"],
              "teams": [{"id": 31, "name": "devs", "permission": "write", "members": ["bob"],
                         "repos": ["open", "shut", "noissues", "tracker", "old"]},
                        {"id": 32, "name": "readers", "permission": "read",
                         "members": ["dave"]}]}],
    "repos": [
      {"owner": "corp", "name": "secret", "private": true,
       "issues": [{"number": 1, "title": "hush"}]},
      {"owner": "corp", "name": "open",
       "labels": [{"name": "Hot", "color": "#FF00AA"}],
       "releases": [{"tag_name": "v1"}, {"tag_name": "v2", "draft": true}, {"tag_name": "v3"}],
       "milestones": [{"id": 12, "title": "v9,beta"}, {"id": 40, "title": "12"}],
       "issues": [
         {"number": 1, "title": "one", "user": "carol", "milestone": "v9,beta",
          "comments": [{"user": "bob", "body": "c1", "created_at": "now-3h"}],
          "timeline": [{"type": "code", "user": "bob", "created_at": "now-2h"},
                       {"type": "comment_ref", "user": "alice", "created_at": "now-1h",
                        "ref_issue": {"number": 1, "repository": {"full_name": "corp/secret"}}}]},
         {"number": 2, "title": "two", "user": "alice", "milestone": 40},
         {"number": 3, "title": "three", "user": "alice"}],
       "pulls": [
         {"number": 10, "user": "alice", "requested_reviewers": ["bob"]},
         {"number": 11, "user": "alice", "requested_reviewers": ["bob"],
          "reviews": [{"user": "bob", "state": "APPROVED"}]},
         {"number": 12, "user": "alice", "requested_reviewers": ["bob"],
          "reviews": [{"user": "bob", "state": "COMMENT", "body": "hm"}]},
         {"number": 13, "user": "alice",
          "reviews": [{"user": "bob", "state": "APPROVED", "dismissed": true}]},
         {"number": 14, "user": "alice", "requested_reviewers": ["dave", "bob"],
          "reviews": [{"user": "bob", "state": "APPROVED"},
                      {"user": "dave", "state": "REQUEST_CHANGES", "body": "no"}]},
         {"number": 15, "user": "alice", "reviews": [{"user": "carol", "state": "PENDING"}]}]},
      {"owner": "corp", "name": "shut", "private": true},
      {"owner": "corp", "name": "noissues", "has_issues": false,
       "issues": [{"number": 1, "title": "from before"}], "pulls": [{"number": 2}]},
      {"owner": "corp", "name": "tracker", "external_tracker": "https://bugs.invalid/{index}",
       "issues": [{"number": 1}]},
      {"owner": "corp", "name": "old", "archived": true, "issues": [{"number": 1}],
       "pulls": [{"number": 2, "user": "alice"}]}
    ]
  })");
}

class GiteaRules : public FakeGiteaTest {
 protected:
  nlohmann::json scenario() override { return corpScenario(); }

  Strings names(const std::string& target, const std::string& token) {
    Strings out;
    for (auto& r : body(get(target, token))) out.push_back(r.value("name", ""));
    return out;
  }
  std::vector<long long> numbers(const std::string& target, const std::string& token) {
    std::vector<long long> out;
    for (auto& e : body(get(target, token))) out.push_back(e.value("number", -1LL));
    return out;
  }
};

TEST_F(GiteaRules, RepositoriesTheCallerMayNotSeeLeaveShortPagesButCount) {
  struct Case {
    std::string token, target;
    Strings names;
    std::string total;
  };
  const Case cases[] = {
      // Every signed-in caller pages over all six, private ones included: bob cannot see
      // "secret", carol (in no team) neither private one.
      {"t-bob", "/api/v1/orgs/corp/repos?limit=2", {"open"}, "6"},
      {"t-bob", "/api/v1/orgs/corp/repos?limit=2&page=2", {"shut", "noissues"}, "6"},
      {"t-bob", "/api/v1/orgs/corp/repos?limit=2&page=3", {"tracker", "old"}, "6"},
      {"t-carol", "/api/v1/orgs/corp/repos?limit=2", {"open"}, "6"},
      {"t-carol", "/api/v1/orgs/corp/repos?limit=2&page=2", {"noissues"}, "6"},
      {"t-carol", "/api/v1/orgs/corp/repos?limit=1", {}, "6"},
      {"t-dave", "/api/v1/orgs/corp/repos?limit=2", {"secret", "open"}, "6"},
      // The caller's own list leaves the hidden ones out before paging: full pages, and a
      // total of what is listed.
      {"t-bob", "/api/v1/user/repos?limit=2", {"open", "shut"}, "5"},
      {"t-bob", "/api/v1/user/repos?limit=2&page=3", {"old"}, "5"},
      {"t-carol", "/api/v1/user/repos", {}, "0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.token + " " + c.target);
    auto r = get(c.target, c.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(names(c.target, c.token), c.names);
    EXPECT_EQ(r->get_header_value("X-Total-Count"), c.total);
  }
  // What may not be read does not exist for the caller.
  EXPECT_EQ(get("/api/v1/repos/corp/secret", "t-bob")->status, 404);
  EXPECT_EQ(get("/api/v1/repos/corp/secret/issues", "t-carol")->status, 404);
  EXPECT_EQ(get("/api/v1/repos/corp/secret/issues/1", "t-dave")->status, 200);
}

TEST_F(GiteaRules, RepositoryRecordsShowTheTrackerAndTheCallersPermissions) {
  auto open = body(get("/api/v1/repos/corp/open", "t-bob"));
  EXPECT_EQ(open["has_issues"], true);
  EXPECT_TRUE(open["internal_tracker"].is_object());
  EXPECT_FALSE(open.contains("external_tracker"));
  EXPECT_EQ(open["permissions"],
            (nlohmann::json{{"admin", false}, {"push", true}, {"pull", true}}));
  EXPECT_EQ(body(get("/api/v1/repos/corp/open", "t-carol"))["permissions"],
            (nlohmann::json{{"admin", false}, {"push", false}, {"pull", true}}));
  EXPECT_EQ(body(get("/api/v1/repos/corp/open", "t-alice"))["permissions"]["admin"], true);

  auto off = body(get("/api/v1/repos/corp/noissues"));
  EXPECT_EQ(off["has_issues"], false);
  EXPECT_FALSE(off.contains("internal_tracker"));
  EXPECT_FALSE(off.contains("external_tracker"));
  auto tracker = body(get("/api/v1/repos/corp/tracker"));
  EXPECT_EQ(tracker["has_issues"], true);
  EXPECT_EQ(tracker["external_tracker"]["external_tracker_url"], "https://bugs.invalid/{index}");
  EXPECT_FALSE(tracker.contains("internal_tracker"));
  EXPECT_EQ(body(get("/api/v1/repos/corp/old"))["archived"], true);
}

TEST_F(GiteaRules, IssuesSwitchedOffOrElsewhereAnswerNotFound) {
  struct Case {
    std::string target;
    int status;
    std::vector<long long> numbers;
  };
  const Case cases[] = {
      {"/api/v1/repos/corp/noissues/issues?type=issues", 404, {}},
      {"/api/v1/repos/corp/noissues/issues", 200, {2}},  // only what is on: pull requests
      {"/api/v1/repos/corp/noissues/issues?type=pulls", 200, {2}},
      {"/api/v1/repos/corp/noissues/pulls", 200, {2}},
      {"/api/v1/repos/corp/noissues/issues/1", 404, {}},
      {"/api/v1/repos/corp/noissues/issues/1/comments", 404, {}},
      {"/api/v1/repos/corp/tracker/issues?type=issues", 404, {}},
      {"/api/v1/repos/corp/tracker/issues?state=all", 200, {}},
      {"/api/v1/repos/corp/open/issues?type=issues", 200, {3, 2, 1}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(numbers(c.target, "t-alice"), c.numbers);
    }
  }
  EXPECT_EQ(get("/api/v1/repos/corp/noissues/issues/2")->status, 200);
  EXPECT_EQ(send("POST", "/api/v1/repos/corp/noissues/issues", {{"title", "t"}})->status, 403);
}

TEST_F(GiteaRules, WritesFollowPermissionsAndArchiving) {
  struct Case {
    std::string token, method, target;
    nlohmann::json body;
    int status;
  };
  const Case cases[] = {
      {"t-carol", "POST", "/api/v1/repos/corp/secret/issues", {{"title", "t"}}, 404},
      {"t-carol", "POST", "/api/v1/repos/corp/open/labels", {{"name", "x"}, {"color", "fff"}}, 403},
      {"t-dave", "POST", "/api/v1/repos/corp/open/milestones", {{"title", "m"}}, 403},
      {"t-dave", "PATCH", "/api/v1/repos/corp/open/issues/2", {{"title", "mine now"}}, 403},
      {"t-carol", "PATCH", "/api/v1/repos/corp/open/issues/1", {{"title", "my own"}}, 201},
      {"t-dave", "POST", "/api/v1/repos/corp/open/issues/2/comments", {{"body", "hi"}}, 201},
      // An archived repository refuses the four writes Gitea's routes guard with
      // mustNotBeArchived, before the body is read or the item looked up ...
      {"t-bob", "POST", "/api/v1/repos/corp/old/issues", {{"title", "t"}}, 423},
      {"t-bob", "POST", "/api/v1/repos/corp/old/issues", nlohmann::json::object(), 423},
      {"t-alice", "POST", "/api/v1/repos/corp/old/issues/1/comments", {{"body", "x"}}, 423},
      {"t-alice", "POST", "/api/v1/repos/corp/old/issues/99/comments", {{"body", "x"}}, 423},
      {"t-bob",
       "POST",
       "/api/v1/repos/corp/old/pulls",
       {{"title", "p"}, {"head", "f"}, {"base", "main"}},
       423},
      {"t-alice", "POST", "/api/v1/repos/corp/old/pulls/2/merge", nlohmann::json::object(), 423},
      {"t-alice", "POST", "/api/v1/repos/corp/old/pulls/2/merge", {{"Do", "merge"}}, 423},
      // ... and takes the others.
      {"t-alice", "PATCH", "/api/v1/repos/corp/old/issues/1", {{"state", "closed"}}, 201},
      {"t-alice", "PATCH", "/api/v1/repos/corp/old/pulls/2", {{"title", "kept"}}, 201},
      {"t-bob",
       "POST",
       "/api/v1/repos/corp/old/pulls/2/reviews",
       {{"event", "COMMENT"}, {"body", "fine"}},
       200},
      {"t-bob", "POST", "/api/v1/repos/corp/old/labels", {{"name", "l"}, {"color", "fff"}}, 201},
      {"t-bob", "POST", "/api/v1/repos/corp/old/milestones", {{"title", "m"}}, 201},
      {"t-dave", "POST", "/api/v1/repos/corp/open/pulls/10/merge", {{"Do", "merge"}}, 405},
      {"t-bob", "POST", "/api/v1/repos/corp/open/pulls/10/merge", {{"Do", "merge"}}, 200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.token + " " + c.method + " " + c.target);
    auto r = send(c.method, c.target, c.body, c.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
  }
  EXPECT_EQ(body(get("/api/v1/repos/corp/open/issues/1"))["title"], "my own");
  EXPECT_EQ(body(get("/api/v1/repos/corp/old/issues/1"))["state"], "closed");
  EXPECT_EQ(body(get("/api/v1/repos/corp/old/pulls/2"))["merged"], false);

  // A reader's new issue keeps its title and loses what only writers may set.
  auto reader = body(send("POST", "/api/v1/repos/corp/open/issues",
                          {{"title", "r"}, {"assignees", {"bob"}}, {"milestone", 40}}, "t-dave"));
  EXPECT_TRUE(reader["assignees"].is_null());
  EXPECT_TRUE(reader["milestone"].is_null());
  auto writer = body(send("POST", "/api/v1/repos/corp/open/issues",
                          {{"title", "w"}, {"assignees", {"bob"}}, {"milestone", 40}}, "t-bob"));
  EXPECT_EQ(writer["assignees"][0]["login"], "bob");
  EXPECT_EQ(writer["milestone"]["id"], 40);
}

TEST_F(GiteaRules, TeamMembersAreShownToTheTeamAndTheOwners) {
  const std::pair<std::string, int> cases[] = {
      {"t-bob", 200}, {"t-alice", 200}, {"t-dave", 403}, {"t-carol", 404}};
  for (auto& [token, status] : cases) {
    auto r = get("/api/v1/teams/31/members", token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << token;
    if (status == 403) {
      EXPECT_EQ(body(r)["message"], "Must be a team member");
    }
  }
}

TEST_F(GiteaRules, RequestedReviewersKeepTheLatestCountedReviewOfEach) {
  struct Case {
    int pull;
    Strings reviewers;
  };
  const Case cases[] = {
      {10, {"bob"}},          // requested
      {11, {"bob"}},          // approved after the request: still listed
      {12, {"bob"}},          // a comment does not count: the request is the latest
      {13, {}},               // a dismissed approval counts for nothing
      {14, {"bob", "dave"}},  // by their latest review, not by the order requested
      {15, {}},               // a pending review is no request
  };
  for (auto& c : cases) {
    Strings logins;
    auto pr = body(get("/api/v1/repos/corp/open/pulls/" + std::to_string(c.pull)));
    for (auto& u : pr["requested_reviewers"]) logins.push_back(u["login"]);
    EXPECT_EQ(logins, c.reviewers) << c.pull;
  }
  // The reviews listing pages over requests and reviews alike.
  auto page = get("/api/v1/repos/corp/open/pulls/14/reviews?limit=2&page=2");
  ASSERT_EQ(page->status, 200);
  Strings states;
  for (auto& rv : body(page))
    states.push_back(rv["user"]["login"].get<std::string>() + " " + rv["state"].get<std::string>());
  EXPECT_EQ(states, (Strings{"bob APPROVED", "dave REQUEST_CHANGES"}));
  EXPECT_EQ(page->get_header_value("X-Total-Count"), "4");
  auto approval = body(page)[0];
  EXPECT_EQ(approval["dismissed"], false);
  EXPECT_EQ(approval["official"], true);
  EXPECT_EQ(approval["commit_id"].get<std::string>().size(), 40u);
  EXPECT_TRUE(approval["submitted_at"].is_string());
  // Another user's pending review stays hidden from the rest.
  EXPECT_EQ(body(get("/api/v1/repos/corp/open/pulls/15/reviews", "t-bob")).size(), 0u);
  EXPECT_EQ(body(get("/api/v1/repos/corp/open/pulls/15/reviews", "t-carol")).size(), 1u);
  EXPECT_EQ(body(get("/api/v1/repos/corp/open/pulls/13/reviews"))[0]["dismissed"], true);

  // An approval by a requested reviewer adds a record and keeps them listed; a re-request
  // after it keeps them listed too, through a newer record.
  ASSERT_EQ(
      send("POST", "/api/v1/repos/corp/open/pulls/10/reviews", {{"event", "APPROVED"}}, "t-bob")
          ->status,
      200);
  auto reviews = body(get("/api/v1/repos/corp/open/pulls/10/reviews"));
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_EQ(reviews[1]["state"], "APPROVED");
  EXPECT_EQ(body(get("/api/v1/repos/corp/open/pulls/10"))["requested_reviewers"][0]["login"],
            "bob");
}

TEST_F(GiteaRules, TimelineDropsWhatTheCallerMayNotSeeAndCountsThePage) {
  struct Case {
    std::string token;
    Strings types;
  };
  const Case cases[] = {
      {"t-bob", {"comment"}},                  // no code comments; the secret reference hidden
      {"t-dave", {"comment", "comment_ref"}},  // dave reads corp/secret
  };
  for (auto& c : cases) {
    auto r = get("/api/v1/repos/corp/open/issues/1/timeline?limit=50", c.token);
    ASSERT_TRUE(r);
    Strings types;
    for (auto& e : body(r)) types.push_back(e["type"]);
    EXPECT_EQ(types, c.types) << c.token;
    EXPECT_EQ(r->get_header_value("X-Total-Count"), std::to_string(c.types.size()));
    EXPECT_FALSE(r->has_header("Link"));
  }
  // A page that loses everything is null, with a total of 0.
  auto lost = get("/api/v1/repos/corp/open/issues/1/timeline?limit=1&page=2", "t-bob");
  EXPECT_EQ(lost->body, "null");
  EXPECT_EQ(lost->get_header_value("X-Total-Count"), "0");
}

TEST_F(GiteaRules, MilestoneFiltersSplitAtCommasAndPreferNames) {
  struct Case {
    std::string milestones;
    std::vector<long long> numbers;
  };
  const Case cases[] = {
      {"v9,beta", {3, 2, 1}},  // "v9" and "beta" name nothing: no filter at all
      {"12", {2}},             // the title "12" wins over the id 12
      {"40", {2}},
      {"12,nosuch", {2}},
      {"%2B12", {1}},  // "+12" is no title, so it is read as the id 12 (Go's ParseInt)
      {"012", {1}},
      {"%2B040", {2}},
      {"-12", {3, 2, 1}},  // no milestone: no filter
  };
  for (auto& c : cases) {
    EXPECT_EQ(
        numbers("/api/v1/repos/corp/open/issues?type=issues&milestones=" + c.milestones, "t-alice"),
        c.numbers)
        << c.milestones;
  }
}

// Titles need not be unique: a title means the lowest id of that title, closed or not, while an
// id means its own milestone; the milestone list takes no notice of the issues and pulls units,
// the issue list of a repository with both off is not there.
TEST(GiteaMilestones, ATitleMeansOneOfItsMilestonesAndAnIdItsOwn) {
  Server server(nlohmann::json::parse(R"({
    "users": [{"login": "alice", "token": "t-alice"}],
    "repos": [
      {"owner": "alice", "name": "app",
       "milestones": [{"id": 9, "title": "next", "state": "open"},
                      {"id": 4, "title": "next", "state": "closed"}],
       "issues": [{"number": 1, "milestone": 9}, {"number": 2, "milestone": 4}]},
      {"owner": "alice", "name": "bare", "has_issues": false, "has_pull_requests": false,
       "milestones": [{"id": 5, "title": "plan"}]}]
  })"));
  ASSERT_EQ(server.scenarioError(), "");
  ASSERT_GT(server.start(), 0);
  httplib::Client client("127.0.0.1", server.port());
  client.set_url_encode(false);
  auto numbers = [&](const std::string& target) {
    std::vector<long long> out;
    auto r = client.Get(target, auth());
    for (auto& e : nlohmann::json::parse(r ? r->body : "[]"))
      out.push_back(e.value("number", -1LL));
    return out;
  };
  using N = std::vector<long long>;
  EXPECT_EQ(numbers("/api/v1/repos/alice/app/issues?state=all&milestones=next"), N{2});
  EXPECT_EQ(numbers("/api/v1/repos/alice/app/issues?state=all&milestones=%2B9"), N{1});
  EXPECT_EQ(numbers("/api/v1/repos/alice/app/issues?state=all&milestones=4"), N{2});

  EXPECT_EQ(client.Get("/api/v1/repos/alice/bare/milestones", auth())->status, 200);
  EXPECT_EQ(
      nlohmann::json::parse(client.Get("/api/v1/repos/alice/bare/milestones", auth())->body).size(),
      1u);
  for (const char* query : {"", "?type=issues", "?type=pulls", "?milestones=plan"}) {
    EXPECT_EQ(client.Get(std::string("/api/v1/repos/alice/bare/issues") + query, auth())->status,
              404)
        << query;
  }
}

// A token made with a list of scopes reaches only the routes those scopes open, as Gitea's route
// groups require them: read for reads, write for writes (write covers read); "all" and a token
// without a list (the scenario's default) reach everything. The check comes before the
// repository is looked up.
TEST(GiteaTokenScopes, RoutesNeedTheirGroupsScopes) {
  Server server(nlohmann::json::parse(R"({
    "users": [{"login": "alice", "token": "t-alice"},
              {"login": "ro", "token": "t-ro",
               "scopes": ["read:user", "read:repository", "read:organization", "read:user"]},
              {"login": "wi", "token": "t-wi", "scopes": ["read:user", "write:issue", "read:issue"]},
              {"login": "none", "token": "t-none", "scopes": []},
              {"login": "every", "token": "t-every", "scopes": ["all"]},
              {"login": "writes", "token": "t-writes",
               "scopes": ["write:activitypub", "write:admin", "write:misc", "write:notification",
                          "write:organization", "write:package", "write:issue",
                          "write:repository", "write:user"]}],
    "orgs": [{"name": "corp", "owners": ["alice"],
              "teams": [{"id": 7, "name": "all", "permission": "write",
                         "members": ["ro", "wi", "none", "every", "writes"]}]}],
    "repos": [{"owner": "corp", "name": "app",
               "issues": [{"number": 1}], "pulls": [{"number": 2}]}]
  })"));
  ASSERT_EQ(server.scenarioError(), "");
  ASSERT_GT(server.start(), 0);
  httplib::Client client("127.0.0.1", server.port());
  struct Case {
    std::string token, method, target;
    int status;
    std::string message;  // the 403's, else empty
  };
  const std::string ro = "token scope=read:organization,read:repository,read:user";
  const std::string wi = "token scope=write:issue,read:user";
  auto lacks = [](const std::string& required, const std::string& has) {
    return "token does not have at least one of required scope(s), required=[" + required + "], " +
           has;
  };
  const std::string app = "/api/v1/repos/corp/app";
  const Case cases[] = {
      {"t-ro", "GET", app + "/issues", 403, lacks("read:issue", ro)},
      {"t-ro", "GET", app + "/issues/1", 403, lacks("read:issue", ro)},
      {"t-ro", "GET", app + "/issues/2/comments", 403, lacks("read:issue", ro)},
      {"t-ro", "GET", app + "/issues/1/timeline", 403, lacks("read:issue", ro)},
      {"t-ro", "GET", app + "/milestones", 403, lacks("read:issue", ro)},
      {"t-ro", "GET", app + "/labels", 403, lacks("read:issue", ro)},
      {"t-ro", "GET", "/api/v1/repos/corp/nosuch/issues", 403, lacks("read:issue", ro)},
      {"t-ro", "GET", app, 200, ""},
      {"t-ro", "GET", app + "/pulls", 200, ""},
      {"t-ro", "GET", app + "/pulls/2/reviews", 200, ""},
      {"t-ro", "GET", app + "/releases", 200, ""},
      {"t-ro", "GET", "/api/v1/user/orgs", 200, ""},
      {"t-ro", "GET", "/api/v1/user/repos", 200, ""},
      {"t-ro", "GET", "/api/v1/orgs/corp/repos", 200, ""},
      {"t-ro", "GET", "/api/v1/teams/7/members", 200, ""},
      {"t-ro", "POST", app + "/pulls/2/merge", 403, lacks("write:repository", ro)},
      {"t-ro", "POST", app + "/issues/2/comments", 403, lacks("write:issue", ro)},
      {"t-wi", "GET", app + "/issues", 200, ""},
      {"t-wi", "POST", app + "/issues/2/comments", 201, ""},
      {"t-wi", "GET", app + "/pulls", 403, lacks("read:repository", wi)},
      {"t-wi", "GET", app, 403, lacks("read:repository", wi)},
      {"t-wi", "GET", "/api/v1/user", 200, ""},
      {"t-wi", "GET", "/api/v1/user/orgs", 403, lacks("read:user read:organization", wi)},
      {"t-wi", "GET", "/api/v1/user/repos", 403, lacks("read:repository", wi)},
      {"t-wi", "GET", "/api/v1/orgs/corp/teams", 403, lacks("read:organization", wi)},
      {"t-none", "GET", "/api/v1/user/repos", 403, lacks("read:user", "token scope=")},
      {"t-none", "GET", "/api/v1/version", 200, ""},
      {"t-every", "GET", app + "/issues", 200, ""},
      {"t-writes", "POST", app + "/pulls/2/merge", 200, ""},
      {"t-alice", "GET", app + "/issues", 200, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.token + " " + c.method + " " + c.target);
    httplib::Headers auth{{"Authorization", "token " + c.token}};
    auto r = c.method == "GET" ? client.Get(c.target, auth)
             : c.target.ends_with("/merge")
                 ? client.Post(c.target, auth, R"({"Do":"merge"})", "application/json")
                 : client.Post(c.target, auth, R"({"body":"b"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(nlohmann::json::parse(r->body)["message"], c.message);
    }
  }
}

// Scopes are kept in Gitea's normal form: its category order, write for read and write, every
// write as "all"; what is not one of its names refuses the scenario.
TEST(GiteaTokenScopes, ScopeListsTakeGiteasNormalForm) {
  using L = std::vector<std::string>;
  EXPECT_EQ(normalizeScopes(L{"read:user", "write:repository", "read:issue", "write:issue"}),
            "write:issue,write:repository,read:user");
  EXPECT_EQ(normalizeScopes(L{"read:user", "all"}), "all");
  EXPECT_EQ(normalizeScopes(L{"write:activitypub", "write:admin", "write:misc",
                              "write:notification", "write:organization", "write:package",
                              "write:issue", "write:repository", "write:user"}),
            "all");
  EXPECT_EQ(normalizeScopes(L{}), "");
  EXPECT_TRUE(scopesGrant("write:issue,read:user", "read:issue"));
  EXPECT_FALSE(scopesGrant("read:issue,read:user", "write:issue"));
  EXPECT_FALSE(scopesGrant("read:user", "read:repository"));
  for (const char* scope : {"public-only", "read:issues", "issue", "admin:org"}) {
    Server s(nlohmann::json{
        {"users", {{{"login", "u"}, {"token", "t"}, {"scopes", {"read:user", scope}}}}}});
    EXPECT_NE(s.scenarioError().find("users[0].scopes"), std::string::npos) << scope;
  }
}

TEST_F(GiteaRules, LabelColoursAreLowerCaseWithoutHash) {
  EXPECT_EQ(body(get("/api/v1/repos/corp/open/labels"))[0]["color"], "ff00aa");
  struct Case {
    std::string color;
    int status;
    std::string stored;
  };
  const Case cases[] = {
      {"#AbC", 201, "aabbcc"},
      {"00FF00", 201, "00ff00"},
      {" \t#ABCDEF\n", 201, "abcdef"},
      {"fff", 201, "ffffff"},
      {"#ee070", 422, ""},
      {"#ggg", 422, ""},
      {"##abc", 422, ""},
      {"# abc", 422, ""},
      {"abcd", 422, ""},
      {"  ", 422, ""},
      {"", 422, ""},
      {"#abcdef0", 422, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("\"" + c.color + "\"");
    auto made = send("POST", "/api/v1/repos/corp/open/labels", {{"name", "n"}, {"color", c.color}});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, c.status) << made->body;
    if (c.status == 201) {
      EXPECT_EQ(body(made)["color"], c.stored);
      EXPECT_EQ(body(get("/api/v1/repos/corp/open/labels?limit=50")).back()["color"], c.stored);
    }
  }
}

// Go reads a time.Time from JSON as strict RFC 3339; anything else fails the binding.
TEST_F(GiteaRules, MilestoneDueDatesAreStrictRFC3339) {
  struct Case {
    std::string due;
    std::string stored;  // empty: 422
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.123+02:00", "2024-05-01T08:00:00Z"},
      {"2024-02-29T23:59:59-05:30", "2024-03-01T05:29:59Z"},
      {"2024-05-01", ""},
      {"2024-05-01t10:00:00Z", ""},
      {"2024-05-01T10:00:00z", ""},
      {"2024-05-01 10:00:00Z", ""},
      {"2024-05-01T10:00:60Z", ""},
      {"2024-05-01T24:00:00Z", ""},
      {"2024-02-30T10:00:00Z", ""},
      {"2024-05-01T1:00:00Z", ""},
      {"2024-05-01T10:00:00,5Z", ""},
      {"2024-05-01T10:00:00.Z", ""},
      {"2024-05-01T10:00:00+0200", ""},
      {"2024-05-01T10:00:00+24:00", ""},
      {"2024-05-01T10:00:00", ""},
      {"", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("\"" + c.due + "\"");
    auto r =
        send("POST", "/api/v1/repos/corp/open/milestones", {{"title", "m"}, {"due_on", c.due}});
    ASSERT_TRUE(r);
    if (c.stored.empty()) {
      EXPECT_EQ(r->status, 422) << r->body;
      EXPECT_NE(body(r)["message"].get<std::string>().find("parsing time"), std::string::npos);
    } else {
      EXPECT_EQ(r->status, 201) << r->body;
      EXPECT_EQ(body(r)["due_on"], c.stored);
    }
  }
  auto none =
      send("POST", "/api/v1/repos/corp/open/milestones", {{"title", "m"}, {"due_on", nullptr}});
  EXPECT_EQ(none->status, 201);
  EXPECT_TRUE(body(none)["due_on"].is_null());
}

// Gitea saves the other members of the edit, then answers a state other than open or closed
// with 412.
TEST_F(GiteaRules, AnUnknownStateIsRefusedAfterTheOtherChanges) {
  struct Case {
    std::string target;
    nlohmann::json body;
  };
  const Case cases[] = {
      {"/api/v1/repos/corp/open/issues/3", {{"title", "three again"}, {"state", "reopened"}}},
      {"/api/v1/repos/corp/open/issues/3", {{"state", ""}}},
      {"/api/v1/repos/corp/open/issues/3", {{"state", "Closed"}}},
      {"/api/v1/repos/corp/open/pulls/10", {{"state", "merged"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = send("PATCH", c.target, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 412);
    EXPECT_EQ(body(r)["message"], "unknown state: " + c.body["state"].get<std::string>());
  }
  auto three = body(get("/api/v1/repos/corp/open/issues/3"));
  EXPECT_EQ(three["title"], "three again");
  EXPECT_EQ(three["state"], "open");
  EXPECT_EQ(body(get("/api/v1/repos/corp/open/pulls/10"))["state"], "open");
}

TEST_F(GiteaRules, DraftReleasesAreListedToWritersOnly) {
  struct Case {
    std::string token;
    Strings tags;
  };
  const Case cases[] = {
      {"t-bob", {"v1", "v2", "v3"}},  // a writer
      {"t-alice", {"v1", "v2", "v3"}},
      {"t-dave", {"v1", "v3"}},  // a reader
      {"t-carol", {"v1", "v3"}},
  };
  for (auto& c : cases) {
    auto r = get("/api/v1/repos/corp/open/releases", c.token);
    ASSERT_TRUE(r);
    Strings tags;
    for (auto& rel : body(r)) tags.push_back(rel["tag_name"]);
    EXPECT_EQ(tags, c.tags) << c.token;
    EXPECT_EQ(r->get_header_value("X-Total-Count"), std::to_string(c.tags.size())) << c.token;
  }
  // Paging counts what the caller sees.
  auto second = body(get("/api/v1/repos/corp/open/releases?limit=1&page=2", "t-dave"));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["tag_name"], "v3");
}

// Gitea's router strips trailing slashes and makes repeated ones one before it routes; the log
// keeps the path as sent.
TEST_F(GiteaRules, RepeatedAndTrailingSlashesAreStripped) {
  struct Case {
    std::string target;
    std::string fullName;  // empty: 404
  };
  const Case cases[] = {
      {"/api/v1/repos/corp/open/", "corp/open"},
      {"/api/v1//repos//corp///open", "corp/open"},
      {"/api//v1/repos/corp/open//", "corp/open"},
      {"/api/v1/repos/corp%2Fopen/", ""},  // an encoded slash stays in its segment
      {"/api/v1/", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.fullName.empty() ? 404 : 200);
    if (!c.fullName.empty()) {
      EXPECT_EQ(body(r)["full_name"], c.fullName);
    }
  }
  EXPECT_EQ(server_->requests()[1].path, "/api/v1//repos//corp///open");
  auto list = get("/api/v1/repos/corp//open/issues/?type=issues&limit=1");
  ASSERT_EQ(list->status, 200);
  EXPECT_EQ(body(list)[0]["number"], 3);
  EXPECT_NE(list->get_header_value("Link").find(
                "/api/v1/repos/corp/open/issues?limit=1&page=2&type=issues>; rel=\"next\""),
            std::string::npos)
      << list->get_header_value("Link");
  EXPECT_EQ(get("/api/v1/version/", "")->status, 200);
}

// The API registers GET only: HEAD is refused like OPTIONS or any other method the path does
// not have, by the router (no body), with an Allow header for each method the path has.
TEST_F(GiteaRules, HeadAndOptionsAreMethodsNotAllowed) {
  struct Case {
    std::string method, target, token;
    int status;
    Strings allow;
  };
  const Case cases[] = {
      {"HEAD", "/api/v1/version", "", 405, {"GET"}},
      {"HEAD", "/api/v1/version", "t-alice", 405, {"GET"}},
      {"HEAD", "/api/v1/repos/corp/open/issues", "t-alice", 405, {"GET", "POST"}},
      {"HEAD", "/api/v1/repos/corp/open/issues/1/", "t-alice", 405, {"GET", "PATCH"}},
      {"HEAD", "/api/v1/no/such/route", "t-alice", 404, {}},
      {"HEAD", "/api/v1/version", "nope", 401, {}},  // the token is refused first
      {"OPTIONS", "/api/v1/user", "", 405, {"GET"}},
      {"OPTIONS", "/api/v1/repos/corp/open/labels", "t-alice", 405, {"GET", "POST"}},
      {"PUT", "/api/v1/repos/corp/open/labels", "t-alice", 405, {"GET", "POST"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.token);
    httplib::Headers headers;
    if (!c.token.empty()) headers = auth(c.token);
    auto r = c.method == "HEAD"      ? client_->Head(c.target, headers)
             : c.method == "OPTIONS" ? client_->Options(c.target, headers)
                                     : client_->Put(c.target, headers, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    Strings allow;
    for (size_t i = 0; i < r->get_header_value_count("Allow"); ++i)
      allow.push_back(r->get_header_value("Allow", i));
    std::sort(allow.begin(), allow.end());
    EXPECT_EQ(allow, c.allow);
    if (c.status == 405) {
      EXPECT_EQ(r->body, "");
      EXPECT_FALSE(r->has_header("Content-Type"));
    }
  }
  EXPECT_EQ(get("/api/v1/repos/corp/open/issues")->status, 200);
}

// A token may come in the query as `token` or `access_token`; it wins over the header, and the
// answer carries Gitea's deprecation warning.
TEST_F(GiteaRules, QueryTokensWinOverTheHeaderWithAWarning) {
  struct Case {
    std::string query, header;
    int status;
    std::string login;
    bool warned;
  };
  const Case cases[] = {
      {"token=t-bob", "", 200, "bob", true},
      {"token=t-bob", "t-alice", 200, "bob", true},
      {"access_token=t-bob", "t-alice", 200, "bob", true},
      {"token=t-bob&access_token=t-dave", "", 200, "bob", true},
      {"token=&access_token=t-dave", "t-alice", 200, "dave", true},
      {"token=", "t-alice", 200, "alice", false},
      {"token=nope", "t-alice", 401, "", true},
      {"", "t-alice", 200, "alice", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query + " | " + c.header);
    httplib::Headers headers;
    if (!c.header.empty()) headers = auth(c.header);
    auto r = client_->Get("/api/v1/user?" + c.query, headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(body(r)["login"], c.login);
    }
    EXPECT_EQ(r->has_header("X-Gitea-Warning"), c.warned);
  }
  EXPECT_NE(client_->Get("/api/v1/user?token=t-bob")
                ->get_header_value("X-Gitea-Warning")
                .find("token and access_token API authentication is deprecated"),
            std::string::npos);
  // /version needs no token, but one that names no one is refused there too.
  EXPECT_EQ(client_->Get("/api/v1/version?access_token=nope")->status, 401);
  EXPECT_EQ(client_->Get("/api/v1/version?access_token=t-dave")->status, 200);
}

// team/app was once team/old and, before a transfer, bob/app; #1 lost its head branch, #2's fork
// was deleted, #3 is whole. team/reused is a repository of its own under a name team/app had.
class MovedAndGone : public FakeGiteaTest {
 protected:
  nlohmann::json scenario() override {
    return nlohmann::json::parse(R"({
      "users": [{"login": "alice", "token": "t-alice"}],
      "orgs": [{"name": "team", "members": ["alice"]}],
      "repos": [
        {"owner": "team", "name": "app", "renamed_from": ["old", "Bob/App", "reused"],
         "pulls": [{"number": 1, "head": {"ref": "fix"}, "head_deleted": true},
                   {"number": 2, "head": {"ref": "feat", "repo": null}},
                   {"number": 3, "head": {"ref": "more", "repo": "bob/fork"}}]},
        {"owner": "team", "name": "reused"}]
    })");
  }
};

// Gitea names a head whose branch is gone by the pull request's own ref, keeping the branch's
// name in the label; a deleted fork leaves no repository (repo_id -1).
TEST_F(MovedAndGone, GoneHeadsAreNamedByThePullRequestsRef) {
  struct Case {
    int number;
    std::string ref, label;
    bool repo;
    long long repoID;
  };
  const Case cases[] = {{1, "refs/pull/1/head", "fix", true, 1},
                        {2, "refs/pull/2/head", "feat", false, -1},
                        {3, "more", "bob:more", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    auto pull = body(get("/api/v1/repos/team/app/pulls/" + std::to_string(c.number)));
    EXPECT_EQ(pull["head"]["ref"], c.ref);
    EXPECT_EQ(pull["head"]["label"], c.label);
    EXPECT_EQ(pull["head"]["repo"].is_object(), c.repo);
    EXPECT_EQ(pull["head"]["repo_id"], c.repoID);
    EXPECT_EQ(pull["base"]["ref"], "main");
  }
}

// Every route under a former name answers 301 to the same path under the present one, whatever
// the method and the letter case asked, the query kept; a name some repository has now is that
// repository's.
TEST_F(MovedAndGone, FormerNamesAnswer301WithTheNewPath) {
  struct Case {
    std::string method, target;
    int status;
    std::string location;
  };
  const Case cases[] = {
      {"GET", "/api/v1/repos/team/old", 301, "/api/v1/repos/team/app"},
      {"GET", "/api/v1/repos/TEAM/Old/issues?state=all&page=2", 301,
       "/api/v1/repos/team/app/issues?state=all&page=2"},
      {"GET", "/api/v1/repos/bob/app/pulls/1", 301, "/api/v1/repos/team/app/pulls/1"},
      {"POST", "/api/v1/repos/team/old/issues", 301, "/api/v1/repos/team/app/issues"},
      {"PATCH", "/api/v1/repos/team/old/pulls/1", 301, "/api/v1/repos/team/app/pulls/1"},
      {"GET", "/api/v1/repos/team/reused", 200, ""},
      {"GET", "/api/v1/repos/team/older", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = c.method == "GET" ? get(c.target) : send(c.method, c.target, {{"title", "t"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->get_header_value("Location"), c.location);
    if (c.status == 301 && c.method != "GET") {
      EXPECT_EQ(r->body, "");
    }
  }
  EXPECT_EQ(body(get("/api/v1/repos/team/reused"))["full_name"], "team/reused");
  // Nothing was written under the old name.
  nlohmann::json state = server_->state();
  for (auto& repo : state["repos"])
    EXPECT_EQ(repo["issues"].size(), repo["full_name"] == "team/app" ? 3u : 0u);
}

// crew: "Agents" (ann, ben), "Docs" (cid) and "bots" (ben); ann is also in "ops" of the
// organisation side; alice reads the public repository and belongs nowhere.
// Pull 1 asks dan and the Agents team (named in another case), pull 2 asks Agents and Docs and
// ann only commented, pull 3 asks Agents and ben approved after. Pull 4 has two reviews: carol's
// begun as a draft at 10:00 and approved at 11:00, dan's comment at 10:30.
nlohmann::json crewScenario(const std::string& form) {
  auto s = nlohmann::json::parse(R"({
    "users": [{"login": "alice", "token": "t-alice"},
              {"login": "ann", "token": "t-ann"}, {"login": "ben", "token": "t-ben"},
              {"login": "cid", "token": "t-cid"}, {"login": "eve", "token": "t-eve"},
              {"login": "boss", "token": "t-boss"}],
    "orgs": [{"name": "crew", "owners": ["boss"],
              "teams": [{"id": 5, "name": "Docs", "members": ["cid"]},
                        {"id": 4, "name": "Agents", "members": ["ann", "ben"]},
                        {"id": 6, "name": "bots", "members": ["ben"]}]},
             {"name": "side", "teams": [{"id": 9, "name": "ops", "members": ["ann"]}]}],
    "repos": [{"owner": "crew", "name": "app", "pulls": [
      {"number": 1, "user": "boss", "requested_reviewers": ["dan"], "requested_teams": ["agents"]},
      {"number": 2, "user": "boss", "requested_teams": ["Agents", "Docs"],
       "reviews": [{"user": "ann", "state": "COMMENT", "body": "hm"}]},
      {"number": 3, "user": "boss", "requested_teams": ["Agents"],
       "reviews": [{"user": "ben", "state": "APPROVED"}]},
      {"number": 4, "user": "boss", "created_at": "2024-03-01T09:00:00Z",
       "reviews": [{"user": "carol", "state": "APPROVED", "begun_at": "2024-03-01T10:00:00Z",
                    "submitted_at": "2024-03-01T11:00:00Z"},
                   {"user": "dan", "state": "COMMENT", "body": "why?",
                    "submitted_at": "2024-03-01T10:30:00Z"}]}]}]
  })");
  if (!form.empty()) s["team_review_requests"] = form;
  return s;
}

class Crew : public FakeGiteaTest {
 protected:
  nlohmann::json scenario() override { return crewScenario(""); }
};

// A review begun as a draft keeps the draft's beginning as submitted_at; its update and its
// timeline event carry the submission. Reviews are listed by creation.
TEST_F(Crew, AReviewBegunAsADraftIsSubmittedLater) {
  Strings listed;
  for (auto& rv : body(get("/api/v1/repos/crew/app/pulls/4/reviews")))
    listed.push_back(rv["user"]["login"].get<std::string>() + " " +
                     rv["submitted_at"].get<std::string>() + " " +
                     rv["updated_at"].get<std::string>());
  EXPECT_EQ(listed, (Strings{"carol 2024-03-01T10:00:00Z 2024-03-01T11:00:00Z",
                             "dan 2024-03-01T10:30:00Z 2024-03-01T10:30:00Z"}));
  Strings events;
  for (auto& e : body(get("/api/v1/repos/crew/app/issues/4/timeline")))
    events.push_back(e["type"].get<std::string>() + " " + e["user"]["login"].get<std::string>() +
                     " " + e["created_at"].get<std::string>());
  EXPECT_EQ(events,
            (Strings{"review dan 2024-03-01T10:30:00Z", "review carol 2024-03-01T11:00:00Z"}));

  // Through the API: an approval while the reviewer has a draft submits that draft.
  auto draft = send("POST", "/api/v1/repos/crew/app/pulls/4/reviews",
                    {{"event", "PENDING"}, {"body", "wip"}}, "t-eve");
  ASSERT_EQ(draft->status, 200) << draft->body;
  auto approved = send("POST", "/api/v1/repos/crew/app/pulls/4/reviews",
                       {{"event", "APPROVED"}, {"body", "ok"}}, "t-eve");
  ASSERT_EQ(approved->status, 200) << approved->body;
  EXPECT_EQ(body(approved)["id"], body(draft)["id"]);
  EXPECT_EQ(body(approved)["state"], "APPROVED");
  EXPECT_EQ(body(approved)["submitted_at"], body(draft)["submitted_at"]);
  EXPECT_EQ(body(get("/api/v1/repos/crew/app/pulls/4/reviews")).size(), 3u);
}

// Requests of teams, in the three forms the releases send them: requested_reviewers_teams
// with the organisation (1.23), null entries after the users (1.21, 1.22), and a pulls list
// that shows none (a list converted in one batch; the pull request itself still does).
TEST(CrewForms, TeamRequestsAsEachReleaseShowsThem) {
  struct Case {
    std::string form;
    bool list;
    Strings pull1, pull2, pull3;  // "user", "null", "team:Name@org"; "-" for no teams key
  };
  const Case cases[] = {
      // The default is Gitea's list from 1.23 on.
      {"", true, {"dan"}, {}, {"ben"}},
      {"teams", true, {"dan", "team:Agents@crew"}, {"team:Agents@crew", "team:Docs@crew"}, {"ben"}},
      {"teams",
       false,
       {"dan", "team:Agents@crew"},
       {"team:Agents@crew", "team:Docs@crew"},
       {"ben"}},
      {"null", true, {"dan", "null", "-"}, {"null", "null", "-"}, {"ben", "-"}},
      {"null", false, {"dan", "null", "-"}, {"null", "null", "-"}, {"ben", "-"}},
      {"hidden_in_list", true, {"dan"}, {}, {"ben"}},
      {"hidden_in_list",
       false,
       {"dan", "team:Agents@crew"},
       {"team:Agents@crew", "team:Docs@crew"},
       {"ben"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.form + (c.list ? " list" : " single"));
    Server server(crewScenario(c.form));
    ASSERT_EQ(server.scenarioError(), "");
    ASSERT_GT(server.start(), 0);
    httplib::Client client("127.0.0.1", server.port());
    auto get = [&](const std::string& path) {
      auto r = client.Get("/api/v1" + path, auth("t-ann"));
      return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
    };
    auto shown = [](const nlohmann::json& pr) {
      Strings out;
      for (auto& u : pr["requested_reviewers"])
        out.push_back(u.is_null() ? "null" : u["login"].get<std::string>());
      if (!pr.contains("requested_reviewers_teams")) out.push_back("-");
      for (auto& t : pr.value("requested_reviewers_teams", nlohmann::json::array()))
        out.push_back("team:" + t["name"].get<std::string>() + "@" +
                      t["organization"]["name"].get<std::string>());
      return out;
    };
    nlohmann::json pulls;
    if (c.list) {
      for (auto& pr : get("/repos/crew/app/pulls"))
        pulls[std::to_string(pr["number"].get<int>())] = pr;
    } else {
      for (int n : {1, 2, 3})
        pulls[std::to_string(n)] = get("/repos/crew/app/pulls/" + std::to_string(n));
    }
    // Ann's comment leaves the team asked; ben's approval took the Agents request away.
    EXPECT_EQ(shown(pulls["1"]), c.pull1);
    EXPECT_EQ(shown(pulls["2"]), c.pull2);
    EXPECT_EQ(shown(pulls["3"]), c.pull3);
  }
}

TEST_F(Crew, AMembersApprovalTakesOnlyTheirTeamsRequestAway) {
  auto teamsOf = [&](int pull) {
    Strings out;
    auto pr = body(get("/api/v1/repos/crew/app/pulls/" + std::to_string(pull)));
    for (auto& t : pr["requested_reviewers_teams"]) out.push_back(t["name"]);
    return out;
  };

  // The reviews listing holds a team's request as a record with the team and no user.
  auto reviews = body(get("/api/v1/repos/crew/app/pulls/2/reviews"));
  ASSERT_EQ(reviews.size(), 3u);
  EXPECT_TRUE(reviews[0]["user"].is_null());
  EXPECT_EQ(reviews[0]["team"]["name"], "Agents");
  EXPECT_EQ(reviews[0]["state"], "REQUEST_REVIEW");
  // A comment keeps the request; a change request by a member takes it away.
  ASSERT_EQ(send("POST", "/api/v1/repos/crew/app/pulls/2/reviews",
                 {{"event", "COMMENT"}, {"body", "again"}}, "t-ben")
                ->status,
            200);
  EXPECT_EQ(teamsOf(2), (Strings{"Agents", "Docs"}));
  ASSERT_EQ(send("POST", "/api/v1/repos/crew/app/pulls/2/reviews",
                 {{"event", "REQUEST_CHANGES"}, {"body", "no"}}, "t-ben")
                ->status,
            200);
  EXPECT_EQ(teamsOf(2), Strings{"Docs"});
  ASSERT_EQ(send("POST", "/api/v1/repos/crew/app/pulls/1/reviews", {{"event", "APPROVED"}}, "t-ann")
                ->status,
            200);
  EXPECT_EQ(teamsOf(1), Strings{});
}

// Team names are unique whatever their case; an organisation's teams are sorted by lower-cased
// name, shown to its members only and sent without Link; /user/teams lists the caller's teams of
// every organisation with their organisation.
TEST_F(Crew, TeamsAsGiteaListsThem) {
  Strings names;
  for (auto& t : body(get("/api/v1/orgs/crew/teams", "t-cid"))) {
    names.push_back(t["name"]);
    EXPECT_TRUE(t["organization"].is_null());
  }
  EXPECT_EQ(names, (Strings{"Agents", "bots", "Docs"}));
  auto refused = get("/api/v1/orgs/crew/teams", "t-eve");
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(body(refused)["message"], "Must be an organization member");
  struct Page {
    std::string target, total;
  };
  for (const Page& p :
       {Page{"/api/v1/orgs/crew/teams?limit=1", "3"}, Page{"/api/v1/teams/4/members?limit=1", "2"},
        Page{"/api/v1/user/teams?limit=1", "2"}}) {
    auto r = get(p.target, "t-ann");
    ASSERT_EQ(r->status, 200) << p.target;
    EXPECT_FALSE(r->has_header("Link")) << p.target;
    EXPECT_EQ(r->get_header_value("X-Total-Count"), p.total) << p.target;
  }
  Strings mine;
  for (auto& t : body(get("/api/v1/user/teams", "t-ann")))
    mine.push_back(t["name"].get<std::string>() + "@" +
                   t["organization"]["name"].get<std::string>());
  EXPECT_EQ(mine, (Strings{"Agents@crew", "ops@side"}));
  EXPECT_EQ(body(get("/api/v1/user/teams", "t-eve")), nlohmann::json::array());

  auto twice = crewScenario("");
  twice["orgs"][0]["teams"].push_back({{"name", "AGENTS"}});
  EXPECT_NE(Server(twice).scenarioError().find("repeated team name AGENTS"), std::string::npos);
  auto unknown = crewScenario("");
  unknown["repos"][0]["pulls"][0]["requested_teams"] = {"nobody"};
  EXPECT_NE(Server(unknown).scenarioError().find("no team nobody in crew"), std::string::npos);
  EXPECT_NE(Server(crewScenario("1.22")).scenarioError().find("team_review_requests"),
            std::string::npos);
}

// A server configured with a smaller MAX_RESPONSE_ITEMS caps every page there, while no limit
// still means Gitea's default of 30.
TEST(GiteaPageSize, MaximumResponseItemsCapsTheLimit) {
  nlohmann::json scenario = teamScenario();
  scenario["max_response_items"] = 20;
  Server server(scenario);
  ASSERT_EQ(server.scenarioError(), "");
  ASSERT_GT(server.start(), 0);
  httplib::Client client("127.0.0.1", server.port());
  struct Case {
    std::string query;
    size_t size;
    std::string last;  // the Link's last page
  };
  const Case cases[] = {
      {"limit=50", 20, "page=6"},
      {"limit=20", 20, "page=6"},
      {"limit=7", 7, "page=18"},
      {"", 30, "page=4"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = client.Get("/api/v1/repos/team/big/issues?" + c.query, auth());
    ASSERT_TRUE(r);
    auto list = nlohmann::json::parse(r->body, nullptr, false);
    EXPECT_EQ(list.size(), c.size);
    EXPECT_EQ(r->get_header_value("X-Total-Count"), "120");
    EXPECT_NE(r->get_header_value("Link").find(c.last + ">; rel=\"last\""), std::string::npos)
        << r->get_header_value("Link");
  }
  Server bad(nlohmann::json{{"max_response_items", 0}});
  EXPECT_NE(bad.scenarioError().find("max_response_items"), std::string::npos);
}

}  // namespace
}  // namespace kivo::fakegitea::testing
