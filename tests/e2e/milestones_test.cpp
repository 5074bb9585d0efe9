// `kivo milestones` end to end: the overview across organisations in its
// fixed key order (due hours with one decimal, "-0.0" just before the due
// moment, nulls where absent, unassigned items), the order by due text, the
// table, and the router's errors, which make no request.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/server_fixture.hpp"

namespace kivo::e2e {
namespace {

using nlohmann::json;

// acme/api: "overdue" (due 36 hours ago, two unassigned items), "now" (due in two
// minutes, nothing in it, no readable update stamp), "soon" (due in 12 hours, all
// assigned), "undated". acme/old is empty and never asked; acme/web has pull
// requests disabled and one undated milestone.
json overviewScenario() {
  // Times are written relative to the server's clock, so the expected hours hold whenever the test
  // runs. Array positions matter here: TableRows picks milestones 0 and 2 of the first repository
  // and erases issue 2 and repository 2 by index, so inserting or reordering entries changes that
  // test too.
  return {
      {"timezone", "-05:00"},
      {"users", {{{"login", "boss"}, {"token", "t-boss"}}, {{"login", "amy"}}}},
      {"orgs", {{{"name", "acme"}, {"members", {"boss"}}}}},
      {"repos",
       {{{"owner", "acme"},
         {"name", "api"},
         {"milestones",
          {{{"id", 11},
            {"title", "overdue"},
            {"due_on", "now-36h"},
            {"updated_at", "now-50h"},
            {"open_issues", 3},
            {"closed_issues", 1}},
           {{"id", 12}, {"title", "soon"}, {"due_on", "now+12h"}, {"updated_at", "never"}},
           {{"id", 13}, {"title", "now"}, {"due_on", "now+2m"}, {"updated_at", "never"}},
           {{"id", 14}, {"title", "undated"}, {"updated_at", "now-1h"}}}},
         {"issues",
          {{{"number", 1},
            {"title", "owned"},
            {"milestone", "overdue"},
            {"assignees", {"amy"}},
            {"updated_at", "now-3h"}},
           {{"number", 2},
            {"title", "<i>unowned</i> & more"},
            {"milestone", "overdue"},
            {"updated_at", "now-60h"}},
           {{"number", 4},
            {"title", "planned"},
            {"milestone", "soon"},
            {"assignees", {"amy"}},
            {"updated_at", "now-6h"}},
           {{"number", 5}, {"title", "done"}, {"milestone", "overdue"}, {"state", "closed"}}}},
         {"pulls",
          {{{"number", 3},
            {"title", "fix"},
            {"user", "dave"},
            {"milestone", "overdue"},
            {"updated_at", "now-4h"}}}}},
        {{"owner", "acme"},
         {"name", "old"},
         {"empty", true},
         {"milestones", {{{"id", 31}, {"title", "hidden"}}}}},
        {{"owner", "acme"},
         {"name", "web"},
         {"has_pull_requests", false},
         {"milestones", {{{"id", 21}, {"title", "web"}, {"updated_at", "now-2h"}}}}}}},
  };
}

// Returns a reference into `state`, so the caller must keep that object alive; passing a temporary
// would leave it dangling. A miss records a non-fatal failure and returns a shared null, and
// indexing that const null by key then throws, which ends the test.
const json& milestoneState(const json& state, const std::string& repo, int id) {
  static const json none;
  for (const auto& r : state["repos"]) {
    // Scenarios give owner and name separately, while the server's state is matched on the joined
    // form, such as "acme/api".
    if (r["full_name"] != repo) continue;
    for (const auto& m : r["milestones"]) {
      if (m["id"] == id) return m;
    }
  }
  ADD_FAILURE() << "no milestone " << id << " in " << repo;
  return none;
}

using MilestonesE2E = ServerTest;

TEST_F(MilestonesE2E, OverviewInFixedKeyOrderByDueText) {
  start(overviewScenario());
  RunResult r = kivo({"milestones"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json state = server_->state();
  auto due = [&](int id) {
    return milestoneState(state, "acme/api", id)["due_on"].get<std::string>();
  };
  auto updated = [&](const std::string& repo, int number) {
    return issueState(state, repo, number)["updated_at"].get<std::string>();
  };
  const std::string base = server_->url();
  const std::string web = milestoneState(state, "acme/web", 21)["updated_at"];
  const std::string undated = milestoneState(state, "acme/api", 14)["updated_at"];
  EXPECT_EQ(r.out, R"([
  {
    "repo": "acme/api",
    "id": 11,
    "title": "overdue",
    "url": ")" + base + R"(/acme/api/milestone/11",
    "open_issues": 3,
    "closed_issues": 1,
    "due_on": ")" + due(11) +
                       R"(",
    "due_hours": 36.0,
    "overdue": true,
    "unassigned": [
      {
        "type": "pull",
        "number": 3,
        "title": "fix",
        "url": ")" + base +
                       R"(/acme/api/pulls/3",
        "author": "dave"
      },
      {
        "type": "issue",
        "number": 2,
        "title": "<i>unowned</i> & more",
        "url": ")" + base +
                       R"(/acme/api/issues/2"
      }
    ],
    "updated_at": ")" + updated("acme/api", 1) +
                       R"("
  },
  {
    "repo": "acme/api",
    "id": 13,
    "title": "now",
    "url": ")" + base + R"(/acme/api/milestone/13",
    "open_issues": 0,
    "closed_issues": 0,
    "due_on": ")" + due(13) +
                       R"(",
    "due_hours": -0.0,
    "overdue": false,
    "unassigned": [],
    "updated_at": null
  },
  {
    "repo": "acme/api",
    "id": 12,
    "title": "soon",
    "url": ")" + base + R"(/acme/api/milestone/12",
    "open_issues": 1,
    "closed_issues": 0,
    "due_on": ")" + due(12) +
                       R"(",
    "due_hours": -12.0,
    "overdue": false,
    "unassigned": [],
    "updated_at": ")" + updated("acme/api", 4) +
                       R"("
  },
  {
    "repo": "acme/api",
    "id": 14,
    "title": "undated",
    "url": ")" + base + R"(/acme/api/milestone/14",
    "open_issues": 0,
    "closed_issues": 0,
    "due_on": null,
    "due_hours": null,
    "overdue": false,
    "unassigned": [],
    "updated_at": ")" + undated +
                       R"("
  },
  {
    "repo": "acme/web",
    "id": 21,
    "title": "web",
    "url": ")" + base + R"(/acme/web/milestone/21",
    "open_issues": 0,
    "closed_issues": 0,
    "due_on": null,
    "due_hours": null,
    "overdue": false,
    "unassigned": [],
    "updated_at": ")" + web +
                       R"("
  }
]
)");
  EXPECT_TRUE(due(11).ends_with("-05:00")) << due(11);
  EXPECT_TRUE(updated("acme/api", 1).ends_with("-05:00"));
  // Each milestone's open items are asked by title; the empty repository never.
  EXPECT_EQ(countPath("/api/v1/repos/acme/old/milestones"), 0);
  EXPECT_EQ(countPath("/api/v1/repos/acme/web/milestones"), 1);
  int byTitle = 0;
  for (const auto& req : server_->requests()) {
    if (req.path == "/api/v1/repos/acme/api/issues") {
      ++byTitle;
      EXPECT_TRUE(req.query.find("state=open") != std::string::npos) << req.query;
      EXPECT_TRUE(req.query.find("type=") == std::string::npos) << req.query;
    }
  }
  EXPECT_EQ(byTitle, 4);
}

TEST_F(MilestonesE2E, TableRows) {
  json scenario = overviewScenario();
  scenario["repos"][0]["milestones"] =
      json::array({scenario["repos"][0]["milestones"][0], scenario["repos"][0]["milestones"][2]});
  scenario["repos"][0]["issues"].erase(2);  // "planned" named the dropped milestone
  scenario["repos"].erase(2);
  start(scenario);
  RunResult r = kivo({"--output", "table", "milestones"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json state = server_->state();
  const std::string due11 = milestoneState(state, "acme/api", 11)["due_on"];
  const std::string due13 = milestoneState(state, "acme/api", 13)["due_on"];
  const std::string upd = issueState(state, "acme/api", 1)["updated_at"];
  const std::string url11 = server_->url() + "/acme/api/milestone/11";
  const std::string url13 = server_->url() + "/acme/api/milestone/13";
  const std::vector<size_t> widths = {8, 2, 7,  url11.size(), 11, 13, due11.size(),
                                      9, 7, 10, upd.size()};
  EXPECT_EQ(
      r.out,
      asciiTable(widths,
                 {{"repo", "id", "title", "url", "open_issues", "closed_issues", "due_on",
                   "due_hours", "overdue", "unassigned", "updated_at"},
                  {"acme/api", "11", "overdue", url11, "3", "1", due11, "36.0", "true", "2", upd},
                  {"acme/api", "13", "now", url13, "0", "0", due13, "-0.0", "false", "0", ""}}));
}

// The offsets are chosen so that text and time disagree: midnight on 1 June at +08:00 is 16:00Z on
// 31 May, seven hours before the other milestone, yet its text sorts after it.
TEST_F(MilestonesE2E, DueTextsSortAsTextAndNothingGivesAnEmptyArray) {
  start({{"users", {{{"login", "boss"}, {"token", "t-boss"}}}},
         {"orgs",
          {{{"name", "acme"}, {"members", {"boss"}}}, {{"name", "zeta"}, {"members", {"boss"}}}}},
         {"repos",
          {{{"owner", "acme"},
            {"name", "api"},
            {"milestones", {{{"title", "eight"}, {"due_on", "2024-06-01T00:00:00+08:00"}}}}},
           {{"owner", "zeta"},
            {"name", "app"},
            {"milestones", {{{"title", "zulu"}, {"due_on", "2024-05-31T23:00:00Z"}}}}},
           {{"owner", "boss"},
            {"name", "own"},
            {"milestones", {{{"title", "personal"}, {"due_on", "2000-01-01"}}}}}}}});
  RunResult r = kivo({"milestones"});
  ASSERT_EQ(r.status, 0) << r.err;
  json out = json::parse(r.out);
  // The milestone in boss/own has the smallest due text but is absent, because its owner is a user
  // and not an organisation.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["title"], "zulu");  // the later instant, but the smaller text
  EXPECT_EQ(out[1]["title"], "eight");
  EXPECT_EQ(out[0]["overdue"], true);

  // Starting again replaces the scenario with one whose only repository has no milestones; that is
  // a success with an empty array, not an error.
  start({{"users", {{{"login", "boss"}, {"token", "t-boss"}}}},
         {"orgs", {{{"name", "acme"}, {"members", {"boss"}}}}},
         {"repos", {{{"owner", "acme"}, {"name", "api"}}}}});
  RunResult empty = kivo({"milestones"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");
}

TEST_F(MilestonesE2E, FailingRequestPrintsNothing) {
  start(overviewScenario());
  server_->addFault({"GET", "/repos/acme/web/milestones", 0, fakegitea::FaultKind::Status, 500});
  RunResult r = kivo({"milestones"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("kivo milestones: gitea: GET /api/v1/repos/acme/web/milestones"))
      << r.err;
}

// A token without read:issue ends the overview with status 3 and the scope named.
TEST_F(MilestonesE2E, AMissingTokenScopeEndsTheOverview) {
  json scenario = overviewScenario();
  scenario["users"][0]["scopes"] = {"read:user", "read:organization", "read:repository"};
  start(scenario);
  RunResult r = kivo({"milestones"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "kivo milestones: gitea: GET /api/v1/repos/acme/api/milestones: HTTP 403 (token lacks "
            "scope read:issue)\n");
}

// A repository with issues and pull requests off still lists its milestones, while its issue
// listing is not there (404); one whose issues are closed to the caller answers 403. Either
// keeps its milestones, without items.
TEST_F(MilestonesE2E, RepositoriesWhoseItemsCannotBeListedKeepTheirMilestones) {
  json scenario = overviewScenario();
  scenario["repos"][2]["has_issues"] = false;  // acme/web: pull requests are off already
  start(scenario);
  server_->addFault({"GET", "/repos/acme/api/issues", 0, fakegitea::FaultKind::Status, 403});
  RunResult r = kivo({"milestones"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json out = json::parse(r.out);
  ASSERT_EQ(out.size(), 5u);
  for (const json& e : out) {
    EXPECT_EQ(e["unassigned"], json::array()) << e["title"];
  }
  EXPECT_EQ(out[4]["repo"], "acme/web");
  EXPECT_EQ(out[4]["updated_at"], milestoneState(server_->state(), "acme/web", 21)["updated_at"]);
  EXPECT_EQ(countPath("/api/v1/repos/acme/web/issues"), 1);
}

// A milestone's items are asked for by its id: of two milestones named "next" the title would
// mean the old closed one, and an id spelled plainly would mean the milestone titled "7". The
// sign makes the server read it as an id (a title is looked up first).
TEST_F(MilestonesE2E, ItemsAreAskedForByTheMilestonesId) {
  start(json::parse(R"({
    "users": [{"login": "boss", "token": "t-boss"}],
    "orgs": [{"name": "acme", "members": ["boss"]}],
    "repos": [{"owner": "acme", "name": "api",
      "milestones": [{"id": 3, "title": "next", "state": "closed"},
                     {"id": 7, "title": "next", "due_on": "now+1h"},
                     {"id": 8, "title": "7"}],
      "issues": [{"number": 1, "title": "left behind", "milestone": 3},
                 {"number": 2, "title": "planned", "milestone": 7},
                 {"number": 3, "title": "numbered", "milestone": 8}]}]
  })"));
  RunResult r = kivo({"milestones"});
  ASSERT_EQ(r.status, 0) << r.err;
  json out = json::parse(r.out);
  ASSERT_EQ(out.size(), 2u);
  auto numbers = [](const json& e) {
    std::vector<int> n;
    for (const json& u : e["unassigned"]) n.push_back(u["number"]);
    return n;
  };
  EXPECT_EQ(out[0]["id"], 7);
  EXPECT_EQ(numbers(out[0]), std::vector<int>{2});
  EXPECT_EQ(out[1]["id"], 8);
  EXPECT_EQ(numbers(out[1]), std::vector<int>{3});
  std::vector<std::string> asked;
  for (const auto& req : server_->requests()) {
    if (req.path == "/api/v1/repos/acme/api/issues") asked.push_back(req.query);
  }
  std::sort(asked.begin(), asked.end());  // several jobs ask for them side by side
  EXPECT_EQ(asked, (std::vector<std::string>{"limit=50&milestones=%2B7&state=open",
                                             "limit=50&milestones=%2B8&state=open"}));
}

TEST_F(MilestonesE2E, RouterErrorsMakeNoRequest) {
  start(overviewScenario());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errEnd;
  };
  const Case cases[] = {
      {{"archive"},
       2,
       "kivo milestones: milestones 未知子命令 \"archive\"（可用：list | "
       "create；或不帶參數輸出跨倉庫總覽）\n"},
      {{""},
       2,
       "kivo milestones: milestones 未知子命令 \"\"（可用：list | "
       "create；或不帶參數輸出跨倉庫總覽）\n"},
      {{"--state", "closed"}, 2, "kivo milestones: flag provided but not defined: -state\n"},
      {{"-x", "list"}, 2, "kivo milestones: flag provided but not defined: -x\n"},
      {{"-", "x"}, 2, "kivo milestones: milestones 不接受位置參數（子命令：list | create）\n"},
      {{"-h"}, 0, "：kivo --help\nkivo milestones: help requested\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"milestones"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = kivo(args);
    EXPECT_EQ(r.status, c.status) << c.errEnd;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(c.errEnd)) << r.err;
  }
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace kivo::e2e
