// The stand-in server's read side: paging, authorization, the raw request log, list filters and
// the shapes of its answers.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakegitea/clock.hpp"
#include "fixture.hpp"

namespace kivo::fakegitea::testing {
namespace {

// Anything but an array, such as an error object or null, becomes {-1}. That way a failed request
// can't compare equal to an expected list, not even an empty one. An element without a number
// shows up as -1 instead of being skipped.
std::vector<long long> numbers(const nlohmann::json& list) {
  std::vector<long long> out;
  if (!list.is_array()) return {-1};
  for (auto& e : list) out.push_back(e.value("number", -1LL));
  return out;
}

// The repository holds 120 issues. A missing, zero or negative limit falls back to 30, and 200 is
// cut to 50. With limit=50, page 3 has the 120 - 100 = 20 issues left and starts at #20. Page 4
// lies past the end: it is empty with status 200, and it still links back but not forward. Page 0
// is read as page 1.
TEST_F(FakeGiteaTest, PagingCapsLimitAndCountsPagesFromOne) {
  struct Case {
    std::string query;
    size_t size;
    long long first;  // issue numbers run from 120 down (newest first)
    bool next, prev;
  };
  const Case cases[] = {
      {"", 30, 120, true, false},
      {"limit=0", 30, 120, true, false},
      {"limit=-5", 30, 120, true, false},
      {"limit=200", 50, 120, true, false},
      {"limit=50&page=2", 50, 70, true, true},
      {"limit=50&page=3", 20, 20, false, true},
      {"limit=50&page=0", 50, 120, true, false},
      {"limit=50&page=4", 0, 0, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = get("/api/v1/repos/team/big/issues?" + c.query);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    auto list = body(r);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), c.size);
    // An empty page has no first element, so the 0 in its row is only a filler.
    if (c.size > 0) {
      EXPECT_EQ(list[0]["number"], c.first);
    }
    // The total counts the whole result, not the page, so it stays 120 even on the empty page 4.
    EXPECT_EQ(r->get_header_value("X-Total-Count"), "120");
    std::string link = r->get_header_value("Link");
    EXPECT_EQ(link.find("rel=\"next\"") != std::string::npos, c.next) << link;
    EXPECT_EQ(link.find("rel=\"prev\"") != std::string::npos, c.prev) << link;
  }
  auto r = get("/api/v1/repos/team/big/issues?limit=50&page=2");
  ASSERT_TRUE(r);
  // The next link keeps the caller's limit and raises page from 2 to 3. Searching for a substring
  // leaves the scheme and host in front of the path unchecked.
  EXPECT_NE(r->get_header_value("Link").find("/api/v1/repos/team/big/issues?limit=50&page=3>; "
                                             "rel=\"next\""),
            std::string::npos);
  // An empty page is an empty list, not null.
  EXPECT_EQ(get("/api/v1/repos/team/big/issues?limit=50&page=9")->body, "[]");
}

// A header of exactly two words counts as a token, and an unknown one gives 401 even where no
// token is needed. "token t-alice x" has three words, so the request passes as anonymous: 401 on
// /user but 200 on /version. "token " has no second word and also ends in 401 on /user.
TEST_F(FakeGiteaTest, EveryRouteButVersionNeedsAKnownToken) {
  struct Case {
    std::string target;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"/api/v1/user", {}, 401},
      {"/api/v1/user", {{"Authorization", "token nope"}}, 401},
      {"/api/v1/user", {{"Authorization", "token "}}, 401},
      {"/api/v1/repos/team/app/issues", {}, 401},
      // Without a token the path is routed first; a token that names no one is refused
      // before routing, on every path.
      {"/api/v1/no/such/route", {}, 404},
      {"/api/v1/no/such/route", {{"Authorization", "token nope"}}, 401},
      {"/api/v1/version", {}, 200},
      {"/api/v1/version", {{"Authorization", "token nope"}}, 401},
      {"/api/v1/version", {{"Authorization", "token t-alice"}}, 200},
      {"/api/v1/user", {{"Authorization", "token t-alice"}}, 200},
      {"/api/v1/user", {{"Authorization", "Bearer t-alice"}}, 200},
      // The header is read as two words split at white space.
      {"/api/v1/user", {{"Authorization", "token \t t-alice "}}, 200},
      {"/api/v1/user", {{"Authorization", "token t-alice x"}}, 401},
      {"/api/v1/version", {{"Authorization", "token t-alice x"}}, 200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Calls the client directly because get() sends a token of its own, while these rows need full
    // control of the header, including none at all.
    auto r = client_->Get(c.target, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    auto bodyText = body(r);
    if (c.status == 401) {
      EXPECT_TRUE(bodyText["message"].is_string()) << r->body;
    }
  }
  // The token alone decides who the current user is. The account carries the same name under both
  // login and username.
  auto me = body(get("/api/v1/user", "t-bob"));
  EXPECT_EQ(me["login"], "bob");
  EXPECT_EQ(me["username"], "bob");
}

// The log must show what went over the wire, so that tests can check a client's escaping. Percent
// escapes and the plus sign stay undecoded, and the query is kept apart from the path without its
// question mark.
TEST_F(FakeGiteaTest, LogKeepsTheRawTargetHeadersAndBody) {
  auto r = client_->Get("/api/v1/repos/a%20b/x/issues?state=open&labels=a%2Cb+c",
                        {{"Authorization", "token t-alice"}, {"X-Extra", "yes"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto post = send("POST", "/api/v1/repos/team/app/issues", {{"title", "t"}});
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 201);

  auto log = server_->requests();
  // Stops here on a wrong count, since the checks below index the log. The entries stand in the
  // order the requests were made.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/v1/repos/a%20b/x/issues");
  EXPECT_EQ(log[0].query, "state=open&labels=a%2Cb+c");
  EXPECT_EQ(log[0].target(), "/api/v1/repos/a%20b/x/issues?state=open&labels=a%2Cb+c");
  // Header names are looked up without regard to letter case, as HTTP requires.
  EXPECT_EQ(log[0].header("authorization"), "token t-alice");
  EXPECT_EQ(log[0].header("x-EXTRA"), "yes");
  // cpp-httplib can add entries like REMOTE_ADDR to the headers of a request it receives. The log
  // must hold only what the client sent.
  EXPECT_FALSE(log[0].hasHeader("REMOTE_ADDR"));
  EXPECT_FALSE(log[0].hasHeader("Content-Type"));
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].query, "");
  EXPECT_EQ(log[1].body, R"({"title":"t"})");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
}

// The path is split at its slashes before the escapes are decoded. So team/x%2Fy names the
// repository "x/y" of team, while team/x/y has one segment too many and gives 404. Decoding first
// would make the two the same.
TEST_F(FakeGiteaTest, PathSegmentsAreDecodedOneByOneAndNamesMatchWithoutCase) {
  struct Case {
    std::string target;
    int status;
    std::string fullName;
  };
  const Case cases[] = {
      {"/api/v1/repos/team/x%2Fy", 200, "team/x/y"}, {"/api/v1/repos/a%20b/x", 200, "a b/x"},
      {"/api/v1/repos/TEAM/App", 200, "team/app"},   {"/api/v1/repos/team/x/y", 404, ""},
      {"/api/v1/repos/team/nothing", 404, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    auto bodyText = body(r);
    if (c.status == 200) {
      // The answer has the stored spelling, not the requested one: TEAM/App comes back as
      // team/app.
      EXPECT_EQ(bodyText["full_name"], c.fullName);
    } else {
      EXPECT_TRUE(bodyText["message"].is_string());
      EXPECT_TRUE(bodyText["url"].is_string());
    }
  }
}

// Without a state only open items are listed, pulls among them. Several labels must all match: bug
// gives 2 and 1, but bug,ui leaves only 1. Several milestones are alternatives: v1,v2 gives both 2
// and 1. If no given name is known, the filter falls away and the full open list returns, not an
// empty one.
TEST_F(FakeGiteaTest, IssueListFilters) {
  struct Case {
    std::string query;
    std::vector<long long> numbers;
  };
  const Case cases[] = {
      {"", {7, 5, 4, 2, 1}},
      {"state=open", {7, 5, 4, 2, 1}},
      {"state=closed", {6, 3}},
      // Newest creation first, then the highest id: #3 was created in 2024, the others lately.
      {"state=all", {7, 6, 5, 4, 2, 1, 3}},
      {"type=issues", {4, 2, 1}},
      {"type=pulls&state=all", {7, 6, 5}},
      {"labels=bug", {2, 1}},
      {"labels=bug,ui&state=all", {1}},
      {"labels=bug,nosuch", {2, 1}},  // unknown labels are dropped
      {"labels=nosuch", {7, 5, 4, 2, 1}},
      {"milestones=v1", {5, 1}},
      {"milestones=22", {2}},
      {"milestones=v1,v2&type=issues", {2, 1}},
      {"milestones=nosuch", {7, 5, 4, 2, 1}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = get("/api/v1/repos/team/app/issues?" + c.query);
    ASSERT_TRUE(r);
    // Compares order as well as content, so a change in sorting fails here too.
    EXPECT_EQ(numbers(body(r)), c.numbers);
  }
}

TEST_F(FakeGiteaTest, OtherListFiltersAndScopes) {
  EXPECT_EQ(numbers(body(get("/api/v1/repos/team/app/pulls?state=open"))),
            (std::vector<long long>{7, 5}));
  EXPECT_EQ(numbers(body(get("/api/v1/repos/team/app/pulls?state=closed"))),
            (std::vector<long long>{6}));
  EXPECT_EQ(numbers(body(get("/api/v1/repos/team/app/pulls?state=all"))),
            (std::vector<long long>{7, 6, 5}));
  // A repository with pull requests turned off answers 404, which a client must tell apart from an
  // empty list.
  EXPECT_EQ(get("/api/v1/repos/team/nopr/pulls?state=open")->status, 404);

  // Milestones have a title, while organisations, teams and repositories have a name, so one
  // helper reads whichever is there. An element with neither gives an empty string.
  auto titles = [&](const std::string& target) {
    std::vector<std::string> out;
    for (auto& e : body(get(target))) out.push_back(e.value("title", e.value("name", "")));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(titles("/api/v1/repos/team/app/milestones"), (V{"v1", "v2"}));
  EXPECT_EQ(titles("/api/v1/repos/team/app/milestones?state=closed"), V{"old"});
  EXPECT_EQ(titles("/api/v1/repos/team/app/milestones?state=all"), (V{"v1", "v2", "old"}));
  EXPECT_EQ(titles("/api/v1/user/orgs"), V{"team"});
  // Organisation names match in any letter case, as repository names do.
  EXPECT_EQ(titles("/api/v1/orgs/Team/teams"), V{"Agents"});
  EXPECT_EQ(titles("/api/v1/orgs/team/repos"), (V{"app", "empty", "nopr", "big", "x/y"}));
  EXPECT_EQ(get("/api/v1/orgs/nosuch/repos")->status, 404);
  EXPECT_EQ(get("/api/v1/orgs/alice/repos")->status, 404);  // a user, not an organisation

  std::vector<std::string> members;
  for (auto& u : body(get("/api/v1/teams/11/members"))) members.push_back(u["login"]);
  EXPECT_EQ(members, (V{"alice", "bob"}));
  EXPECT_EQ(get("/api/v1/teams/99/members")->status, 404);
}

// Absent values differ by field: assignees is null when there are none, but labels is an empty
// array. Clients have to cope with both, so the two must not be made alike.
TEST_F(FakeGiteaTest, IssueShapesFollowGitea) {
  auto plain = body(get("/api/v1/repos/team/app/issues/4"));
  EXPECT_TRUE(plain["assignee"].is_null());
  EXPECT_TRUE(plain["assignees"].is_null());
  EXPECT_EQ(plain["labels"], nlohmann::json::array());
  EXPECT_TRUE(plain["milestone"].is_null());
  // This null is what tells an issue from a pull request, as both are served under the issues
  // path.
  EXPECT_TRUE(plain["pull_request"].is_null());
  EXPECT_TRUE(plain["closed_at"].is_null());
  EXPECT_EQ(plain["user"]["login"], "carol");
  EXPECT_EQ(plain["html_url"], server_->url() + "/team/app/issues/4");
  EXPECT_EQ(plain["url"], server_->url() + "/api/v1/repos/team/app/issues/4");
  EXPECT_EQ(plain["repository"]["full_name"], "team/app");

  auto first = body(get("/api/v1/repos/team/app/issues/1"));
  EXPECT_EQ(first["assignee"]["login"], "bob");
  EXPECT_EQ(first["assignees"][0]["username"], "bob");
  EXPECT_EQ(first["labels"][0]["color"], "ee0701");
  EXPECT_EQ(first["milestone"]["title"], "v1");
  EXPECT_EQ(first["comments"], 2);

  // Reading a pull through the issues path still gives an html_url under /pulls/. A merged pull
  // has the state "closed", and only the nested pull_request object says that it was merged.
  auto pullAsIssue = body(get("/api/v1/repos/team/app/issues/6"));
  EXPECT_EQ(pullAsIssue["html_url"], server_->url() + "/team/app/pulls/6");
  EXPECT_EQ(pullAsIssue["pull_request"]["merged"], true);
  EXPECT_TRUE(pullAsIssue["pull_request"]["merged_at"].is_string());
  EXPECT_EQ(pullAsIssue["state"], "closed");
  EXPECT_TRUE(pullAsIssue["closed_at"].is_string());
}

TEST_F(FakeGiteaTest, PullShapesCarryHeadRepositories) {
  auto fork = body(get("/api/v1/repos/team/app/pulls/5"));
  EXPECT_EQ(fork["head"]["ref"], "fix");
  // The label joins the owner of the head repository and the branch, here bob and fix.
  EXPECT_EQ(fork["head"]["label"], "bob:fix");
  EXPECT_EQ(fork["head"]["repo"]["full_name"], "bob/app");
  EXPECT_EQ(fork["head"]["repo"]["clone_url"], "file:///tmp/fork.git");
  EXPECT_EQ(fork["base"]["repo"]["full_name"], "team/app");
  EXPECT_EQ(fork["base"]["ref"], "main");
  EXPECT_EQ(fork["requested_reviewers"][0]["login"], "alice");
  EXPECT_EQ(fork["head"]["sha"].get<std::string>().size(), 40u);

  // The whole head is null here, not just its repo, so a client must test head before reading into
  // it.
  EXPECT_TRUE(body(get("/api/v1/repos/team/app/pulls/7"))["head"].is_null());
  // No reviewers gives an empty array, unlike the null that an issue without assignees has.
  EXPECT_EQ(body(get("/api/v1/repos/team/app/pulls/6"))["requested_reviewers"],
            nlohmann::json::array());
  EXPECT_EQ(get("/api/v1/repos/team/app/pulls/4")->status, 404);  // an issue, not a pull
}

TEST_F(FakeGiteaTest, RepositoryAccountAndTimelineShapes) {
  auto repos = body(get("/api/v1/orgs/team/repos"));
  // Returns a copy of the repository with that name, or null if the list lacks it.
  auto find = [&](const std::string& name) {
    for (auto& r : repos)
      if (r["name"] == name) return r;
    return nlohmann::json();
  };
  // The field can be missing, false or true, and all three occur here. contains() is also false on
  // null, so it is the clone_url check below that shows app was really found.
  EXPECT_FALSE(find("app").contains("has_pull_requests"));
  EXPECT_EQ(find("nopr")["has_pull_requests"], false);
  EXPECT_EQ(find("big")["has_pull_requests"], true);
  EXPECT_EQ(find("empty")["empty"], true);
  EXPECT_EQ(find("app")["clone_url"], server_->url() + "/team/app.git");

  auto org = body(get("/api/v1/user/orgs"))[0];
  EXPECT_EQ(org["name"], "team");
  EXPECT_EQ(org["username"], "team");
  EXPECT_EQ(org["full_name"], "The Team");
  auto team = body(get("/api/v1/orgs/team/teams"))[0];
  EXPECT_EQ(team["id"], 11);
  EXPECT_TRUE(team["permission"].is_string());

  // A timeline without entries is the literal null, while an empty page of issues is "[]".
  EXPECT_EQ(get("/api/v1/repos/team/app/issues/4/timeline")->body, "null");
  auto timeline = body(get("/api/v1/repos/team/app/issues/1/timeline"));
  std::vector<std::string> types;
  for (auto& e : timeline) types.push_back(e["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"comment", "comment", "comment_ref"}));
  EXPECT_TRUE(timeline[2]["ref_issue"].is_null());

  auto release = body(get("/api/v1/repos/team/app/releases"))[0];
  EXPECT_EQ(release["tag_name"], "v0.9");
  EXPECT_EQ(release["created_at"], "2024-01-02T03:04:05Z");
}

TEST_F(FakeGiteaTest, TimesAreRenderedInTheScenarioZone) {
  auto issue = body(get("/api/v1/repos/team/app/issues/1"));
  std::string created = issue["created_at"];
  // A stamp with a numeric offset has 25 characters: 19 for date and time, then 6 for the offset.
  // Hence substr(19) yields "+08:00".
  ASSERT_EQ(created.size(), 25u) << created;
  EXPECT_EQ(created.substr(19), "+08:00");
  auto t = parseTime(created);
  ASSERT_TRUE(t);
  auto expected = nowSeconds() - std::chrono::hours(5);
  // Compares points in time, so the zone plays no part. The minute of slack covers the time
  // between the scenario's "now" and this check.
  EXPECT_LE(std::chrono::abs(*t - expected), std::chrono::minutes(1));
  // Absolute stamps stay exactly as the scenario wrote them.
  EXPECT_EQ(body(get("/api/v1/repos/team/app/issues/3"))["created_at"],
            "2024-05-01T10:00:00+02:00");
  // Nothing given: the item is stamped with the start time.
  EXPECT_EQ(
      body(get("/api/v1/repos/team/app/issues/4"))["updated_at"].get<std::string>().substr(19),
      "+08:00");
}

// The constructor doesn't report a bad scenario by throwing. It keeps a message with the place of
// the error, such as users[0].login, and start() then returns -1. Among the rows are an issue
// number used twice, the unknown unit x, and a former name with three parts.
TEST(FakeGiteaScenario, BadScenariosAreRefusedWithTheirPlace) {
  struct Case {
    nlohmann::json scenario;
    std::string mentions;
  };
  const Case cases[] = {
      {{{"timezone", "CET"}}, "timezone"},
      {{{"users", {{{"login", 5}}}}}, "users[0].login"},
      {{{"repos",
         {{{"owner", "o"}, {"name", "r"}, {"issues", {{{"number", 1}}, {{"number", 1}}}}}}}},
       "repeated"},
      {{{"repos", {{{"owner", "o"}, {"name", "r"}, {"issues", {{{"created_at", "now-5x"}}}}}}}},
       "repos[0].issues[0].created_at"},
      {{{"repos", {{{"owner", "o"}, {"name", "r"}, {"issues", {{{"milestone", "none"}}}}}}}},
       "milestone"},
      {{{"repos", {{{"owner", "o"}, {"name", "r"}, {"renamed_from", {"a/b/c"}}}}}},
       "repos[0].renamed_from"},
  };
  for (auto& c : cases) {
    Server s(c.scenario);
    EXPECT_NE(s.scenarioError().find(c.mentions), std::string::npos) << s.scenarioError();
    EXPECT_EQ(s.start(), -1);
  }
  // An empty object is a valid scenario, so no key is required at the top level.
  Server fine(nlohmann::json::object());
  EXPECT_EQ(fine.scenarioError(), "");
}

// The shipped demo scenario loads and offers what the demo relies on.
TEST(FakeGiteaScenario, DemoScenarioServesATeam) {
  std::ifstream in(FAKEGITEA_DEMO_SCENARIO);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions gives a discarded value on bad input. A file that can't be opened
  // leaves the text empty, which ends up the same way and stops the test at the next line.
  auto scenario = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(scenario.is_discarded());
  Server s(scenario);
  ASSERT_EQ(s.scenarioError(), "");
  ASSERT_GT(s.start(), 0);
  httplib::Client c("127.0.0.1", s.port());
  httplib::Headers auth{{"Authorization", "token demo-alice-token"}};
  // A failed request or a status other than 200 becomes null, so the checks below fail in the
  // normal way instead of reading a missing response.
  auto get = [&](const std::string& path) {
    auto r = c.Get("/api/v1" + path, auth);
    return r && r->status == 200 ? nlohmann::json::parse(r->body, nullptr, false)
                                 : nlohmann::json();
  };
  EXPECT_EQ(get("/user")["login"], "alice");
  auto orgs = get("/user/orgs");
  ASSERT_EQ(orgs.size(), 2u);
  // These two collect over both organisations, so one fitting repository in either is enough. An
  // Agents team, in contrast, is required in each organisation.
  bool empty = false, noPulls = false;
  for (auto& org : orgs) {
    bool agents = false;
    for (auto& t : get("/orgs/" + org["name"].get<std::string>() + "/teams"))
      agents = agents || t["name"] == "Agents";
    EXPECT_TRUE(agents) << org["name"];
    for (auto& r : get("/orgs/" + org["name"].get<std::string>() + "/repos")) {
      empty = empty || r["empty"] == true;
      // A missing field counts as true, so only an explicit false marks a repository without pull
      // requests.
      noPulls = noPulls || r.value("has_pull_requests", true) == false;
    }
  }
  EXPECT_TRUE(empty);
  EXPECT_TRUE(noPulls);
}

TEST(FakeGiteaClock, RelativeAndZonedTimes) {
  // A fixed now makes the results exact, and early March lets the day steps cross the leap day of
  // 2024.
  Seconds now = *parseTime("2024-03-01T12:00:00Z");
  struct Case {
    std::string relative, zone, rendered;
  };
  // For now-90m, 12:00 becomes 10:30 UTC, which is 05:00 at -05:30. In now-1d2h30s the one sign
  // covers all parts: back a day to 29 February 12:00, then to 10:00, then to 09:59:30. An offset
  // of +00:00 is written out and not shortened to Z.
  const Case cases[] = {
      {"now", "Z", "2024-03-01T12:00:00Z"},
      {"now-5h", "+08:00", "2024-03-01T15:00:00+08:00"},
      {"now+36h", "+00:00", "2024-03-03T00:00:00+00:00"},
      {"now-90m", "-05:30", "2024-03-01T05:00:00-05:30"},
      {"now-3d", "Z", "2024-02-27T12:00:00Z"},
      {"now-1d2h30s", "Z", "2024-02-29T09:59:30Z"},
  };
  for (auto& c : cases) {
    auto t = parseRelative(c.relative, now);
    auto zone = parseZone(c.zone);
    // Both results are optional, so this must stop the test before they are dereferenced.
    ASSERT_TRUE(t && zone) << c.relative;
    EXPECT_EQ(formatTime(*t, *zone), c.rendered);
  }
  // In turn these lack an amount, a unit and a sign, use an unknown unit, and don't begin with
  // now.
  for (std::string bad : {"now-", "now-5", "now5h", "now-5w", "later"})
    EXPECT_FALSE(parseRelative(bad, now)) << bad;
  // Midnight at +08:00 is 16:00 UTC of the day before. The half second is dropped, since times are
  // kept in whole seconds.
  EXPECT_EQ(parseTime("2024-06-01T00:00:00+08:00"), parseTime("2024-05-31T16:00:00.5Z"));
  // The T between date and time is required, and a space is refused.
  EXPECT_FALSE(parseTime("2024-06-01 00:00:00Z"));
}

}  // namespace
}  // namespace kivo::fakegitea::testing
