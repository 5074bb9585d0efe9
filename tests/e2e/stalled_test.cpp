// `kivo stalled` end to end: the real binary against the stand-in server with a
// scenario written relative to the server's start. Shows the indented JSON in its
// fixed key order, children keeping a parent alive, mentions that are no
// activity, the user's own recent comment, the table, and argument errors that
// make no request.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/server_fixture.hpp"

namespace kivo::e2e {
namespace {

using nlohmann::json;

json comment(const char* user, const char* at) {
  return {{"user", user}, {"body", "..."}, {"created_at", at}};
}

// boss patrols acme. api#1 is 50 hours old but its child api#2 was commented two
// hours ago; api#3 was only mentioned an hour ago; boss's own comment hides api#4
// for 24 hours but no longer api#5; api#6 tracks the open and idle web#1 (written WEB#1, as
// Gitea's names know no letter case); pull
// request api#7 has a reviewer and no comments. web has pull requests disabled.
json patrolScenario(const std::string& offsetComment) {
  return {
      {"timezone", "+08:00"},
      {"users", {{{"login", "boss"}, {"token", "t-boss"}}, {{"login", "amy"}}}},
      {"orgs", {{{"name", "acme"}, {"members", {"boss"}}}}},
      {"repos",
       {{{"owner", "acme"},
         {"name", "api"},
         {"issues",
          {{{"number", 1},
            {"title", "parent"},
            {"body", "tracks #2"},
            {"assignees", {"amy"}},
            {"created_at", "now-50h"}},
           {{"number", 2},
            {"title", "child"},
            {"created_at", "now-48h"},
            {"comments", {comment("amy", "now-2h")}}},
           {{"number", 3},
            {"title", "mentioned"},
            {"assignees", {"amy"}},
            {"created_at", "now-40h"},
            {"updated_at", "now-1h"},
            {"comments", {comment("carol", offsetComment.c_str())}},
            {"timeline", {{{"type", "comment_ref"}, {"created_at", "now-1h"}}}}},
           {{"number", 4},
            {"title", "mine, recent"},
            {"created_at", "now-30h"},
            {"comments", {comment("boss", "now-10h")}}},
           {{"number", 5},
            {"title", "mine, old"},
            {"created_at", "now-30h"},
            {"comments", {comment("boss", "now-25h")}}},
           {{"number", 6},
            {"title", "<b>tracker</b> & co"},
            {"body", "see WEB#1"},
            {"created_at", "now-60h"}}}},
         {"pulls",
          {{{"number", 7},
            {"title", "fix"},
            {"user", "dave"},
            {"requested_reviewers", {"amy"}},
            {"created_at", "now-8h"}}}}},
        {{"owner", "acme"},
         {"name", "web"},
         {"has_pull_requests", false},
         {"issues", {{{"number", 1}, {"title", "web child"}, {"created_at", "now-55h"}}}}}}},
  };
}

std::string stamp(const json& state, const std::string& repo, int number, const char* key) {
  return issueState(state, repo, number).value(key, "");
}
std::string commentStamp(const json& state, const std::string& repo, int number) {
  return issueState(state, repo, number)["comment_list"].at(0).value("created_at", "");
}

using StalledE2E = ServerTest;

TEST_F(StalledE2E, IndentedItemsInFixedKeyOrderMostIdleFirst) {
  // A stamp in another zone comes back in that zone: 30 hours before now, at -05:30.
  auto t = std::chrono::system_clock::now() - std::chrono::hours(30) - std::chrono::minutes(330);
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S-05:30", std::gmtime(&tt));
  start(patrolScenario(buf));
  RunResult r = kivo({"stalled"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  json state = server_->state();
  const std::string web1 = stamp(state, "acme/web", 1, "created_at");
  const std::string base = server_->url();
  EXPECT_EQ(r.out, R"([
  {
    "type": "issue",
    "repo": "acme/api",
    "number": 6,
    "title": "<b>tracker</b> & co",
    "url": ")" + base + R"(/acme/api/issues/6",
    "assignees": [],
    "last_comment_by": "",
    "last_activity_at": ")" +
                       web1 +
                       R"(",
    "stalled_hours": 55.0,
    "reason": "parent-tracking",
    "child_activity": [
      {
        "repo": "acme/web",
        "number": 1,
        "title": "web child",
        "state": "open",
        "last_activity_at": ")" +
                       web1 +
                       R"("
      }
    ]
  },
  {
    "type": "issue",
    "repo": "acme/web",
    "number": 1,
    "title": "web child",
    "url": ")" + base + R"(/acme/web/issues/1",
    "assignees": [],
    "last_comment_by": "",
    "last_activity_at": ")" +
                       web1 +
                       R"(",
    "stalled_hours": 55.0,
    "reason": "no-assignee"
  },
  {
    "type": "issue",
    "repo": "acme/api",
    "number": 3,
    "title": "mentioned",
    "url": ")" + base + R"(/acme/api/issues/3",
    "assignees": [
      "amy"
    ],
    "last_comment_by": "carol",
    "last_activity_at": ")" +
                       std::string(buf) +
                       R"(",
    "stalled_hours": 30.0,
    "reason": "waiting-outside"
  },
  {
    "type": "issue",
    "repo": "acme/api",
    "number": 5,
    "title": "mine, old",
    "url": ")" + base + R"(/acme/api/issues/5",
    "assignees": [],
    "last_comment_by": "boss",
    "last_activity_at": ")" +
                       commentStamp(state, "acme/api", 5) +
                       R"(",
    "stalled_hours": 25.0,
    "reason": "no-assignee"
  },
  {
    "type": "pull",
    "repo": "acme/api",
    "number": 7,
    "title": "fix",
    "url": ")" + base + R"(/acme/api/pulls/7",
    "author": "dave",
    "reviewers": [
      "amy"
    ],
    "last_comment_by": "",
    "last_activity_at": ")" +
                       stamp(state, "acme/api", 7, "created_at") +
                       R"(",
    "stalled_hours": 8.0,
    "reason": "no-commenter"
  }
]
)");

  // The timeline is read only where the update stamp is newer than everything
  // else known (api#3), to its empty second page; web's pull requests are never asked for; the
  // organisation's repositories are listed for the scan and once more for the
  // bare "WEB#1" of api#6.
  int timelines = 0;
  for (const auto& req : server_->requests()) {
    if (req.path.ends_with("/timeline")) {
      ++timelines;
      EXPECT_EQ(req.path, "/api/v1/repos/acme/api/issues/3/timeline");
    }
    EXPECT_EQ(req.method, "GET");
  }
  EXPECT_EQ(timelines, 2);
  EXPECT_EQ(countPath("/api/v1/repos/acme/web/pulls"), 0);
  EXPECT_EQ(countPath("/api/v1/repos/acme/api/pulls"), 1);
  EXPECT_EQ(countPath("/api/v1/orgs/acme/repos"), 2);
  EXPECT_EQ(countPath("/api/v1/repos/acme/api/issues/2"), 1);  // api#1's child
}

// A review asked of a team makes its members the pull request's reviewers, in either form Gitea
// sends the request in. acme's Agents (amy, bob) are asked for #1, untouched, and #2, where amy
// spoke last; beta's Core team is closed to boss, a plain member there, so #3 has reviewers
// nobody can name, but a request all the same.
TEST_F(StalledE2E, ATeamsMembersAreThePullRequestsReviewers) {
  for (const char* form : {"teams", "null", "hidden_in_list"}) {
    SCOPED_TRACE(form);
    start(json::parse(R"({
      "team_review_requests": ")" +
                      std::string(form) + R"(",
      "users": [{"login": "boss", "token": "t-boss"}],
      "orgs": [{"name": "acme", "owners": ["boss"],
                "teams": [{"id": 4, "name": "Agents", "members": ["amy", "bob"]}]},
               {"name": "beta", "members": ["boss"],
                "teams": [{"id": 5, "name": "Core", "members": ["zed"]}]}],
      "repos": [
        {"owner": "acme", "name": "api", "pulls": [
          {"number": 1, "title": "one", "user": "dave", "requested_teams": ["Agents"],
           "created_at": "now-8h"},
          {"number": 2, "title": "two", "user": "dave", "requested_teams": ["Agents"],
           "requested_reviewers": ["cat"], "created_at": "now-10h",
           "comments": [{"user": "amy", "body": "hm", "created_at": "now-9h"}]}]},
        {"owner": "beta", "name": "lib", "pulls": [
          {"number": 3, "title": "three", "user": "dave", "requested_teams": ["Core"],
           "created_at": "now-7h"}]}]
    })"));
    RunResult r = kivo({"stalled"});
    ASSERT_EQ(r.status, 0) << r.err;
    json items = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(items.is_array()) << r.out;
    std::vector<std::string> seen;
    for (const auto& item : items) {
      std::string line = item["repo"].get<std::string>() + "#" +
                         std::to_string(item["number"].get<int>()) + " " +
                         item["reason"].get<std::string>();
      for (const auto& name : item["reviewers"]) line += " " + name.get<std::string>();
      seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"acme/api#2 reviewer-idle amy bob cat",
                                              "acme/api#1 no-commenter amy bob",
                                              "beta/lib#3 no-commenter"}));
    // Each team's members asked for once, whatever number of pull requests asks it.
    EXPECT_EQ(countPath("/api/v1/teams/4/members"), 1);
    EXPECT_EQ(countPath("/api/v1/teams/5/members"), 1);
  }
}

TEST_F(StalledE2E, TableAndThreshold) {
  start(patrolScenario("now-30h"));
  RunResult r = kivo({"--output", "table", "stalled", "--hours", "26"});
  ASSERT_EQ(r.status, 0) << r.err;
  json state = server_->state();
  const std::string web1 = stamp(state, "acme/web", 1, "created_at");
  const std::string api3 = commentStamp(state, "acme/api", 3);
  // Columns padded to their widest cell (all ASCII here), two spaces apart,
  // a rule of box-drawing characters under the header.
  const std::vector<size_t> widths = {5, 8, 6, 19, 15, web1.size(), 13, 15};
  EXPECT_EQ(
      r.out,
      asciiTable(
          widths,
          {{"type", "repo", "number", "title", "last_comment_by", "last_activity_at",
            "stalled_hours", "reason"},
           {"issue", "acme/api", "6", "<b>tracker</b> & co", "", web1, "55.0", "parent-tracking"},
           {"issue", "acme/web", "1", "web child", "", web1, "55.0", "no-assignee"},
           {"issue", "acme/api", "3", "mentioned", "carol", api3, "30.0", "waiting-outside"}}));
}

TEST_F(StalledE2E, NothingStalledPrintsAnEmptyArray) {
  start({{"users", {{{"login", "boss"}, {"token", "t-boss"}}}},
         {"orgs", {{{"name", "acme"}, {"members", {"boss"}}}}},
         {"repos",
          {{{"owner", "acme"},
            {"name", "api"},
            {"issues", {{{"title", "fresh"}, {"created_at", "now-1h"}}}}}}}});
  RunResult r = kivo({"stalled"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(StalledE2E, ArgumentErrorsMakeNoRequest) {
  start(patrolScenario("now-30h"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"stalled", "--hours", "0"}, "kivo stalled: --hours 需為正數（小時），例如 --hours 4\n"},
      {{"stalled", "--hours", "-1"}, "kivo stalled: --hours 需為正數（小時），例如 --hours 4\n"},
      {{"stalled", "now"}, "kivo stalled: stalled 不接受位置參數\n"},
  };
  for (const auto& c : cases) {
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(StalledE2E, FailingUserListEndsThePatrol) {
  start(patrolScenario("now-30h"));
  server_->addFault({"GET", "/user/orgs", 0, fakegitea::FaultKind::Status, 500});
  RunResult r = kivo({"stalled"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("kivo stalled: gitea: GET /api/v1/user/orgs")) << r.err;
}

// A token without a scope the patrol needs ends it with status 3, the scope named, while a
// repository whose issues are closed to the caller (a 403 of another kind) is still passed by.
TEST_F(StalledE2E, AMissingTokenScopeEndsThePatrol) {
  struct Case {
    std::vector<std::string> scopes;
    std::string err;
  };
  const Case cases[] = {
      {{"read:user", "read:organization", "read:repository"},
       "kivo stalled: gitea: GET /api/v1/repos/acme/api/issues: HTTP 403 (token lacks scope "
       "read:issue)\n"},
      {{"read:user", "read:organization", "read:issue"},
       "kivo stalled: gitea: GET /api/v1/repos/acme/api/pulls: HTTP 403 (token lacks scope "
       "read:repository)\n"},
  };
  for (const auto& c : cases) {
    json scenario = patrolScenario("now-30h");
    scenario["users"][0]["scopes"] = c.scopes;
    start(scenario);
    RunResult r = kivo({"stalled"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  start(patrolScenario("now-30h"));
  server_->addFault({"GET", "/repos/acme/api/issues", 0, fakegitea::FaultKind::Status, 403});
  RunResult denied = kivo({"stalled"});
  EXPECT_EQ(denied.status, 0) << denied.err;
  EXPECT_EQ(denied.err, "");
  EXPECT_FALSE(json::parse(denied.out).empty());  // web's issue and api's pull request remain
}

}  // namespace
}  // namespace kivo::e2e
