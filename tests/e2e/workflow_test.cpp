// The workflow commands (whoami, orgs, members, mine, next and the workflow
// pull list) run as the real binary against the stand-in server: exact output,
// exit status, and the requests in the order they were made.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"

namespace kivo::e2e {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// A team at work: "me" in two organisations, owning beta (so its Agents team,
// which "me" is not in, may be listed); acme has a decoy "agents-old" team
// besides the real "Agents" one (Gitea allows no second team whose name differs
// from another's only in case), an empty repository and one with pull requests
// disabled.
json teamScenario() {
  return json::parse(R"({
    "users": [{"login": "me", "token": "t-me"}],
    "orgs": [
      {"name": "beta", "owners": ["me"],
       "teams": [{"id": 3, "name": "Agents", "members": ["bob", "eve"]}]},
      {"name": "acme", "members": ["me"],
       "teams": [{"id": 1, "name": "agents-old", "members": ["zed"]},
                 {"id": 2, "name": "Agents", "members": ["me", "bob", "cat", "dan"]}]}
    ],
    "repos": [
      {"owner": "acme", "name": "app",
       "issues": [
         {"number": 1, "title": "Crash <on> start & stop", "user": "rep", "assignees": ["me"],
          "updated_at": "2024-01-05T00:00:00Z"},
         {"number": 2, "title": "Shared", "user": "rep", "assignees": ["me", "cat"],
          "updated_at": "2023-12-01T00:00:00Z",
          "comments": [{"user": "rep", "body": "?", "created_at": "2024-01-01T00:00:00Z"},
                       {"user": "cat", "body": "on it", "created_at": "2024-01-02T00:00:00Z"}]},
         {"number": 3, "title": "Answered", "user": "rep", "assignees": ["me"],
          "comments": [{"user": "me", "body": "done?", "created_at": "2024-01-01T00:00:00Z"}]},
         {"number": 4, "title": "Bob's", "user": "rep", "assignees": ["bob"]}
       ],
       "pulls": [
         {"number": 5, "title": "Newer fix", "user": "me", "requested_reviewers": ["bob"],
          "updated_at": "2024-03-01T00:00:00Z",
          "comments": [{"user": "bob", "body": "nit", "created_at": "2024-03-01T00:00:00Z"}]},
         {"number": 6, "title": "Older fix", "user": "me", "updated_at": "2024-01-15T00:00:00Z",
          "comments": [{"user": "dan", "body": "why?", "created_at": "2024-01-15T00:00:00Z"}]},
         {"number": 7, "title": "Dan's", "user": "dan", "requested_reviewers": ["me"],
          "updated_at": "2024-02-01T00:00:00Z"}
       ]},
      {"owner": "acme", "name": "empty", "empty": true},
      {"owner": "acme", "name": "nopr", "has_pull_requests": false,
       "issues": [{"number": 1, "title": "Docs", "user": "rep", "assignees": ["me"],
                   "updated_at": "2024-02-10T00:00:00Z"}]},
      {"owner": "beta", "name": "tool",
       "pulls": [{"number": 1, "title": "Eve's", "user": "eve",
                  "comments": [{"user": "me", "body": "ok?", "created_at": "2024-01-01T00:00:00Z"}]}]}
    ]
  })");
}

// Returns a reference into the scenario, so edits through it change what a later Serve(scenario)
// sends. The reference stays good only while the "repos" array is neither replaced nor resized.
json& repoOf(json& scenario, const std::string& owner, const std::string& name) {
  for (json& r : scenario["repos"]) {
    if (r["owner"] == owner && r["name"] == name) return r;
  }
  // ADD_FAILURE marks the test failed but lets it run on, so a reference still has to be returned;
  // the whole scenario stands in for the repository that was not found.
  ADD_FAILURE() << "no repository " << owner << "/" << name;
  return scenario;
}

// Text filled with spaces to width characters, and a table rule that wide.
std::string pad(const std::string& ascii, size_t width) {
  return ascii + std::string(width - ascii.size(), ' ');
}
std::string rule(size_t width) {
  std::string rule;
  for (size_t i = 0; i < width; ++i) rule += "─";
  return rule;
}

class Workflow : public ::testing::Test {
 protected:
  // Starts the stand-in server with the scenario (the team's unless given).
  void serve(json scenario = teamScenario()) {
    server_ = std::make_unique<fakegitea::Server>(std::move(scenario));
    ASSERT_EQ(server_->scenarioError(), "");
    ASSERT_GT(server_->start(), 0);
  }
  RunResult kivo(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"--url", server_->url()});
    env.emplace("KIVO_TOKEN", "t-me");
    return runKivo(args, env);
  }
  // "METHOD path?query" of every request so far.
  Lines log() const { return requestLines(server_->requests()); }
  std::string web(const std::string& path) const { return server_->url() + path; }

  std::unique_ptr<fakegitea::Server> server_;
};

TEST_F(Workflow, WhoamiAndOrgsInJSONAndTable) {
  serve();
  struct Case {
    Lines args;
    std::string out;
  };
  for (const Case& c : {
           Case{{"whoami"}, "{\"username\":\"me\"}\n"},
           Case{{"whoami", "--output", "table"}, "username\n────────\nme      \n"},
           Case{{"orgs"}, "[{\"username\":\"acme\"},{\"username\":\"beta\"}]\n"},
           Case{{"--output", "table", "orgs"}, "username\n────────\nacme    \nbeta    \n"},
       }) {
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Workflow, OrgsOfAUserInNoOrganisationIsAnEmptyList) {
  serve(json::parse(R"({"users": [{"login": "me", "token": "t-me"}]})"));
  RunResult r = kivo({"orgs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(Workflow, UsageErrorsMakeNoRequest) {
  serve();
  struct Case {
    Lines args;
    std::string err;
  };
  for (const Case& c : {
           Case{{"whoami", "extra"}, "kivo whoami: whoami 不接受參數\n"},
           Case{{"whoami", "--x"}, "kivo whoami: whoami 不接受參數\n"},
           Case{{"orgs", "extra"}, "kivo orgs: orgs 不接受參數\n"},
           Case{{"mine", "extra"}, "kivo mine: mine 不接受參數\n"},
           Case{{"next", "extra"}, "kivo next: next 不接受參數\n"},
           Case{{"members", "a"}, "kivo members: members 不接受位置參數\n"},
           Case{{"pulls", "--mine", "x"}, "kivo pulls: pulls 不接受位置參數\n"},
           Case{{"pulls", "--mine", "--reviewer"}, "kivo pulls: --mine 與 --reviewer 不能併用\n"},
           Case{{"pulls", "--repo", "acme"}, "kivo pulls: --repo 需為 owner/repo 形式\n"},
           Case{{"pulls", "--repo", "/x"}, "kivo pulls: --repo 需為 owner/repo 形式\n"},
       }) {
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  RunResult bad = kivo({"members", "--nope"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -nope\nUsage of kivo members:\n"))
      << bad.err;
  EXPECT_TRUE(bad.err.ends_with("kivo members: flag provided but not defined: -nope\n")) << bad.err;
  EXPECT_EQ(log(), Lines{});
}

TEST_F(Workflow, MembersListsTheAgentsTeamsAsPlainLines) {
  serve();
  for (const Lines& args : {Lines{"members"}, Lines{"members", "--output", "json"}}) {
    RunResult r = kivo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bob\ncat\ndan\neve\nme\n");
  }
}

TEST_F(Workflow, MembersWithWorkWalksIssuesThenPullsInOrder) {
  serve();
  // The order of one job, one request at a time.
  RunResult r = kivo({"--jobs", "1", "members", "--has-work"});
  EXPECT_EQ(r.status, 0) << r.err;
  // bob: an unanswered issue; eve: her pull request waits on her; me: issues,
  // my pull requests and a review. cat answered, dan has nothing waiting.
  EXPECT_EQ(r.out, "bob\neve\nme\n");
  const std::string g = "GET /api/v1";
  EXPECT_EQ(log(), (Lines{
                       g + "/user/orgs?limit=50",
                       g + "/orgs/acme/teams?limit=50",
                       g + "/teams/2/members?limit=50",
                       g + "/orgs/beta/teams?limit=50",
                       g + "/teams/3/members?limit=50",
                       // the issues of every non-empty repository
                       g + "/user/orgs?limit=50",
                       g + "/orgs/acme/repos?limit=50",
                       g + "/orgs/beta/repos?limit=50",
                       g + "/repos/acme/app/issues?limit=50&state=open&type=issues",
                       g + "/repos/acme/app/issues/4/comments?limit=50",
                       g + "/repos/acme/app/issues/3/comments?limit=50",
                       g + "/repos/acme/app/issues/2/comments?limit=50",
                       g + "/repos/acme/app/issues/1/comments?limit=50",
                       g + "/repos/acme/nopr/issues?limit=50&state=open&type=issues",
                       g + "/repos/acme/nopr/issues/1/comments?limit=50",
                       g + "/repos/beta/tool/issues?limit=50&state=open&type=issues",
                       // the pull requests, walked again from the organisations
                       g + "/user/orgs?limit=50",
                       g + "/orgs/acme/repos?limit=50",
                       g + "/repos/acme/app/pulls?limit=50&state=open",
                       g + "/orgs/beta/repos?limit=50",
                       g + "/repos/beta/tool/pulls?limit=50&state=open",
                       // Gitea's list leaves out the teams asked: each pull request's reviews
                       // name them, and say whether "me", asked to review #7 with no comment
                       // after, has reviewed since.
                       g + "/repos/acme/app/pulls/7/reviews?limit=50",
                       g + "/repos/acme/app/pulls/6/reviews?limit=50",
                       g + "/repos/acme/app/pulls/5/reviews?limit=50",
                       g + "/repos/beta/tool/pulls/1/reviews?limit=50",
                       g + "/repos/acme/app/issues/7/comments?limit=50",
                       g + "/repos/acme/app/issues/6/comments?limit=50",
                       g + "/repos/acme/app/issues/5/comments?limit=50",
                       g + "/repos/beta/tool/issues/1/comments?limit=50",
                   }));
}

TEST_F(Workflow, MembersWithWorkWithoutAgentsTeamsFetchesNoIssueOrPull) {
  json s = teamScenario();
  for (json& org : s["orgs"]) org["teams"] = json::array({{{"id", 9}, {"name", "Owners"}}});
  serve(s);
  RunResult r = kivo({"members", "--has-work"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  Lines logLines = log();
  std::sort(logLines.begin(), logLines.end());  // the teams side by side, in either order
  EXPECT_EQ(logLines,
            (Lines{"GET /api/v1/orgs/acme/teams?limit=50", "GET /api/v1/orgs/beta/teams?limit=50",
                   "GET /api/v1/user/orgs?limit=50"}));
}

TEST_F(Workflow, MineListsAssignedIssuesWaitingOnMe) {
  serve();
  RunResult r = kivo({"mine"});
  EXPECT_EQ(r.status, 0) << r.err;
  // #2's last word is a co-assignee's, #3's mine: neither waits. #1 has no
  // comment; acme/nopr is walked for issues although it has no pull requests.
  EXPECT_EQ(r.out,
            "[{\"repo\":\"acme/app\",\"number\":1,\"title\":\"Crash \\u003con\\u003e start "
            "\\u0026 stop\",\"url\":\"" +
                web("/acme/app/issues/1") +
                "\"},{\"repo\":\"acme/nopr\",\"number\":1,\"title\":\"Docs\",\"url\":\"" +
                web("/acme/nopr/issues/1") + "\"}]\n");
  for (const std::string& line : log()) {
    EXPECT_EQ(line.find("/repos/acme/empty"), std::string::npos) << line;
    EXPECT_EQ(line.find("/repos/acme/nopr/pulls"), std::string::npos) << line;
  }

  RunResult table = kivo({"mine", "--output", "table"});
  std::string url1 = web("/acme/app/issues/1"), url2 = web("/acme/nopr/issues/1");
  size_t w = url2.size();  // the longer address sets the last column's width
  EXPECT_EQ(table.out, "repo       number  title                    " + pad("url", w) + "\n" +
                           "─────────  ──────  ───────────────────────  " + rule(w) + "\n" +
                           "acme/app   1       Crash <on> start & stop  " + pad(url1, w) + "\n" +
                           "acme/nopr  1       Docs                     " + url2 + "\n");
}

TEST_F(Workflow, PullsListsPullRequestsWaitingOnSomeone) {
  serve();
  auto row = [&](const std::string& repo, int n, const std::string& title) {
    return "{\"repo\":\"" + repo + "\",\"number\":" + std::to_string(n) + ",\"title\":\"" + title +
           "\",\"url\":\"" + web("/" + repo + "/pulls/" + std::to_string(n)) + "\"}";
  };
  struct Case {
    Lines args;
    std::string out;
  };
  for (const Case& c : {
           Case{{"pulls"},
                "[" + row("acme/app", 6, "Older fix") + "," + row("acme/app", 5, "Newer fix") +
                    "," + row("beta/tool", 1, "Eve's") + "]\n"},
           Case{{"pulls", "--mine"},
                "[" + row("acme/app", 6, "Older fix") + "," + row("acme/app", 5, "Newer fix") +
                    "]\n"},
           Case{{"pulls", "--reviewer"}, "[" + row("acme/app", 7, "Dan's") + "]\n"},
           Case{{"pulls", "--repo", "beta/tool"}, "[" + row("beta/tool", 1, "Eve's") + "]\n"},
           // Names compare as Gitea compares them, without regard to letter case.
           Case{{"pulls", "--repo", "Acme/APP"},
                "[" + row("acme/app", 6, "Older fix") + "," + row("acme/app", 5, "Newer fix") +
                    "]\n"},
           Case{{"pulls", "--mine", "--repo", "BETA/tool"}, "[]\n"},
           // A repository the scan walked with nothing waiting, or none to walk.
           Case{{"pulls", "--repo", "acme/nopr"}, "[]\n"},
       }) {
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  // A repository the scan never saw is no filter that happens to match nothing.
  for (const Lines& args :
       {Lines{"pulls", "--repo", "acme/nope"}, Lines{"pulls", "--mine", "--repo", "acme/app/extra"},
        Lines{"pulls", "--reviewer", "--repo", "gamma/app"},
        Lines{"--jobs", "8", "pulls", "--repo", "beta/nope"}}) {
    RunResult r = kivo(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kivo pulls: --repo \"" + args.back() + "\"" +
                         " 不在掃描的倉庫之中（沒有這個倉庫，或它不屬於你所屬的組織）\n");
  }
  // Without --mine or --reviewer nobody asks who I am; the disabled
  // repository's pull requests are never asked for.
  server_->clearRequests();
  ASSERT_EQ(kivo({"pulls"}).status, 0);
  for (const std::string& line : log()) {
    EXPECT_NE(line, "GET /api/v1/user");
    EXPECT_EQ(line.find("/repos/acme/nopr/pulls"), std::string::npos) << line;
  }
  RunResult table = kivo({"--output", "table", "pulls", "--reviewer"});
  EXPECT_TRUE(table.out.starts_with("repo      number  title  url")) << table.out;
}

TEST_F(Workflow, NextTakesMyOldestWaitingPullRequestFirst) {
  serve();
  // The walk's requests, in its order.
  RunResult r = kivo({"--jobs", "1", "next"}, {{"KIVO_WALK", "1"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"type\":\"pull\",\"role\":\"author\",\"repo\":\"acme/app\",\"number\":6,"
            "\"title\":\"Older fix\",\"url\":\"" +
                web("/acme/app/pulls/6") + "\"}\n");
  const std::string g = "GET /api/v1";
  EXPECT_EQ(log(), (Lines{
                       g + "/user",
                       g + "/user",
                       g + "/user/orgs?limit=50",
                       g + "/orgs/acme/repos?limit=50",
                       g + "/repos/acme/app/pulls?limit=50&state=open",
                       g + "/orgs/beta/repos?limit=50",
                       g + "/repos/beta/tool/pulls?limit=50&state=open",
                       g + "/repos/acme/app/issues/7/comments?limit=50",
                       g + "/repos/acme/app/issues/6/comments?limit=50",
                       g + "/repos/acme/app/issues/5/comments?limit=50",
                       g + "/repos/beta/tool/issues/1/comments?limit=50",
                   }));
}

TEST_F(Workflow, NextFallsBackToReviewsThenIssuesThenNothing) {
  json s = teamScenario();
  json& app = repoOf(s, "acme", "app");
  for (json& p : app["pulls"]) p["comments"] = json::array();  // nothing waits on me as author
  serve(s);
  RunResult review = kivo({"next"});
  EXPECT_EQ(review.status, 0) << review.err;
  EXPECT_EQ(review.out,
            "{\"type\":\"pull\",\"role\":\"reviewer\",\"repo\":\"acme/app\","
            "\"number\":7,\"title\":\"Dan's\",\"url\":\"" +
                web("/acme/app/pulls/7") + "\"}\n");

  app.erase("pulls");
  serve(s);
  RunResult issue = kivo({"next"});
  EXPECT_EQ(issue.status, 0) << issue.err;
  // No role key for an issue; acme/app#1 is older than acme/nopr#1.
  EXPECT_EQ(issue.out,
            "{\"type\":\"issue\",\"repo\":\"acme/app\",\"number\":1,\"title\":"
            "\"Crash \\u003con\\u003e start \\u0026 stop\",\"url\":\"" +
                web("/acme/app/issues/1") + "\"}\n");
  std::string url = web("/acme/app/issues/1");
  EXPECT_EQ(kivo({"next", "--output", "table"}).out,
            "type   repo      number  title                    " + pad("url", url.size()) + "\n" +
                "─────  ────────  ──────  ───────────────────────  " + rule(url.size()) + "\n" +
                "issue  acme/app  1       Crash <on> start & stop  " + url + "\n");

  s["repos"] = json::array();
  serve(s);
  RunResult none = kivo({"next"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "null\n");
  EXPECT_EQ(kivo({"next", "--output", "table"}).out, "(none)\n");
  int users = 0;
  for (const std::string& line : log()) users += line == "GET /api/v1/user";
  EXPECT_EQ(users, 8);  // four per run of next: nothing is cached
}

// Gitea keeps the team named exactly "Agents", else the first whose name is "agents" in another
// case (no two of its teams differ in case alone).
TEST_F(Workflow, TheAgentsTeamIsFoundWhateverItsCase) {
  json s = teamScenario();
  s["orgs"][1]["teams"] = json::parse(R"([{"id": 1, "name": "agents-old", "members": ["zed"]},
                                          {"id": 2, "name": "AGENTS", "members": ["me", "cat"]}])");
  serve(s);
  RunResult r = kivo({"members"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bob\ncat\neve\nme\n");
  RunResult busy = kivo({"members", "--has-work"});
  EXPECT_EQ(busy.status, 0) << busy.err;
  EXPECT_EQ(busy.out, "bob\neve\nme\n");
}

// A review counts from its submission. Gitea sends a review begun as a draft with the draft's
// beginning as submitted_at: "me" began one at 10:00, the author answered at 10:30 and "me"
// approved at 11:00, which settles #1 (and #3, a comment begun before); #2's approval came
// before the author's answer.
TEST_F(Workflow, AReviewBegunAsADraftCountsFromItsSubmission) {
  json pulls = json::array();
  auto pull = [&](int n, const char* updated, json review) {
    pulls.push_back(
        {{"number", n},
         {"title", "p" + std::to_string(n)},
         {"user", "dan"},
         {"requested_reviewers", {"me"}},
         {"created_at", "2024-03-01T09:00:00Z"},
         {"updated_at", updated},
         {"comments",
          {{{"user", "dan"}, {"body", "done"}, {"created_at", "2024-03-01T10:30:00Z"}}}},
         {"reviews", {review}}});
  };
  pull(1, "2024-03-01T11:00:00Z",
       {{"user", "me"},
        {"state", "APPROVED"},
        {"begun_at", "2024-03-01T10:00:00Z"},
        {"submitted_at", "2024-03-01T11:00:00Z"}});
  pull(2, "2024-03-01T11:10:00Z",
       {{"user", "me"}, {"state", "APPROVED"}, {"submitted_at", "2024-03-01T10:00:00Z"}});
  pull(3, "2024-03-01T11:05:00Z",
       {{"user", "me"},
        {"state", "COMMENT"},
        {"body", "nit"},
        {"begun_at", "2024-03-01T18:00:00+08:00"},
        {"submitted_at", "2024-03-01T19:00:00+08:00"}});
  json s = {{"users", {{{"login", "me"}, {"token", "t-me"}}}},
            {"orgs", {{{"name", "acme"}, {"members", {"me"}}}}},
            {"repos", {{{"owner", "acme"}, {"name", "app"}, {"pulls", pulls}}}}};
  serve(s);
  RunResult r = kivo({"pulls", "--reviewer"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[{\"repo\":\"acme/app\",\"number\":2,\"title\":\"p2\",\"url\":\"" +
                       web("/acme/app/pulls/2") + "\"}]\n");
  RunResult next = kivo({"next"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out,
            "{\"type\":\"pull\",\"role\":\"reviewer\",\"repo\":\"acme/app\",\"number\":2,"
            "\"title\":\"p2\",\"url\":\"" +
                web("/acme/app/pulls/2") + "\"}\n");
}

// acme asks its Agents team ("me", bob) to review #1 and its Docs team (cat) #2; #3 asks eve.
// In every form Gitea sends the request in, #1 waits on each member until one of them approves,
// which takes the team's request away.
TEST_F(Workflow, ATeamsRequestWaitsOnEveryMemberUntilOneApproves) {
  for (const std::string form : {"teams", "null", "hidden_in_list"}) {
    SCOPED_TRACE(form);
    json s = json::parse(R"({
      "users": [{"login": "me", "token": "t-me"}, {"login": "bob", "token": "t-bob"}],
      "orgs": [{"name": "acme", "members": ["me"],
                "teams": [{"id": 2, "name": "Agents", "members": ["me", "bob"]},
                          {"id": 3, "name": "Docs", "members": ["cat"]}]}],
      "repos": [{"owner": "acme", "name": "app", "pulls": [
        {"number": 1, "title": "p1", "user": "dan", "requested_teams": ["Agents"],
         "updated_at": "2024-01-01T00:00:00Z"},
        {"number": 2, "title": "p2", "user": "dan", "requested_teams": ["Docs"]},
        {"number": 3, "title": "p3", "user": "dan", "requested_reviewers": ["eve"]}]}]
    })");
    s["team_review_requests"] = form;
    serve(s);
    const std::string one = "{\"repo\":\"acme/app\",\"number\":1,\"title\":\"p1\",\"url\":\"" +
                            web("/acme/app/pulls/1");
    RunResult r = kivo({"pulls", "--reviewer"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[" + one + "\"}]\n");
    // One listing of my teams; reviews only where a team's request needs naming (the null
    // form; every pull request where the list leaves the teams out, as Gitea's from 1.23 does)
    // or "me" may owe one; nothing more for #3.
    Lines logLines = log();
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "GET /api/v1/user/teams?limit=50"), 1);
    // The search never makes #3, which asks nobody of mine, a candidate.
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(),
                         "GET /api/v1/repos/acme/app/pulls/3/reviews?limit=50"),
              form == "hidden_in_list" && roundWalk() == "1" ? 1 : 0);
    RunResult next = kivo({"next"});
    EXPECT_EQ(next.out,
              "{\"type\":\"pull\",\"role\":\"reviewer\",\"repo\":\"acme/app\",\"number\":1,"
              "\"title\":\"p1\",\"url\":\"" +
                  web("/acme/app/pulls/1") + "\"}\n");
    RunResult busy = kivo({"members", "--has-work"});
    EXPECT_EQ(busy.out, "bob\nme\n");

    RunResult approve =
        runKivo({"--url", server_->url(), "pulls", "approve", "1", "--repo", "acme/app", "--yes"},
                {{"KIVO_TOKEN", "t-bob"}});
    ASSERT_EQ(approve.status, 0) << approve.err;
    EXPECT_EQ(kivo({"pulls", "--reviewer"}).out, "[]\n");
    EXPECT_EQ(kivo({"next"}).out, "null\n");
    EXPECT_EQ(kivo({"members", "--has-work"}).out, "");
  }
}

TEST_F(Workflow, AFailingRequestAnywhereEndsTheCommandWithNothingPrinted) {
  struct Case {
    Lines args;
    std::string path;   // the request that fails
    std::string query;  // its query
  };
  for (const Case& c : {
           Case{{"whoami"}, "/user", ""},
           Case{{"orgs"}, "/user/orgs", "?limit=50"},
           Case{{"members"}, "/teams/3/members", "?limit=50"},
           Case{{"members", "--has-work"}, "/repos/beta/tool/pulls", "?limit=50&state=open"},
           Case{{"mine"}, "/repos/acme/app/issues/2/comments", "?limit=50"},
           Case{{"pulls", "--reviewer"}, "/repos/beta/tool/issues/1/comments", "?limit=50"},
           Case{{"next"}, "/orgs/beta/repos", "?limit=50"},
       }) {
    serve();
    server_->addFault({"GET", c.path, 0, fakegitea::FaultKind::Status, 500});
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.status, 3) << c.path << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("kivo " + c.args[0] + ": gitea: GET /api/v1" + c.path + ": "))
        << r.err;
    // One job asks nothing after the failure (several may have had more under way).
    server_->clearRequests();
    Lines one = {"--jobs", "1"};
    one.insert(one.end(), c.args.begin(), c.args.end());
    RunResult sequential = kivo(one);
    EXPECT_EQ(sequential.err, r.err);
    EXPECT_EQ(log().back(), "GET /api/v1" + c.path + c.query);
  }
}

// A token made without a scope a view needs ends it with status 3 and the scope named: every
// repository would answer the same, so the 403 is no repository's issues or pull requests
// switched off, which the walks pass by. A token without a scope the view does not use leaves
// it as it was.
TEST_F(Workflow, AMissingTokenScopeEndsTheViewsThatNeedIt) {
  const Lines noIssues = {"read:user", "read:organization", "read:repository"};
  const Lines noRepository = {"read:user", "read:organization", "read:issue"};
  const Lines noOrganization = {"read:user", "read:repository", "read:issue"};
  struct Case {
    Lines scopes, args;
    int status;
    std::string err;
  };
  const std::string lacks = ": HTTP 403 (token lacks scope ";
  for (const Case& c : {
           Case{noIssues,
                {"mine"},
                3,
                "kivo mine: gitea: GET /api/v1/repos/acme/app/issues" + lacks + "read:issue)\n"},
           Case{noIssues,
                {"next"},
                3,
                "kivo next: gitea: GET /api/v1/repos/acme/app/issues/7/comments" + lacks +
                    "read:issue)\n"},
           Case{noRepository,
                {"pulls"},
                3,
                "kivo pulls: gitea: GET /api/v1/repos/acme/app/pulls" + lacks +
                    "read:repository)\n"},
           Case{noRepository,
                {"members", "--has-work"},
                3,
                "kivo members: gitea: GET /api/v1/repos/acme/app/pulls" + lacks +
                    "read:repository)\n"},
           Case{noOrganization,
                {"orgs"},
                3,
                "kivo orgs: gitea: GET /api/v1/user/orgs" + lacks + "read:organization)\n"},
           Case{noRepository, {"mine"}, 0, ""},
       }) {
    json scenario = teamScenario();
    scenario["users"][0]["scopes"] = c.scopes;
    serve(scenario);
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(json::parse(r.out).size(), 2u) << r.out;  // as without the scope list
    }
  }
}

TEST_F(Workflow, AUserWithoutAnyNameIsAnOrdinaryError) {
  serve();
  server_->addFault({"GET",
                     "/user",
                     0,
                     fakegitea::FaultKind::Body,
                     200,
                     {},
                     1,
                     R"({"id":1,"username":"","full_name":"Nobody"})"});
  for (const char* command : {"whoami", "next"}) {
    RunResult r = kivo({command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              std::string("kivo ") + command + ": gitea: GET /user: response has no username\n");
  }
  // next's first view starts beside its user lookup: with several jobs its own lookup and the
  // organisations may be under way when the lookup fails, and nothing after them.
  Lines logLines = log();
  ASSERT_GE(logLines.size(), 2u);
  EXPECT_EQ(Lines(logLines.begin(), logLines.begin() + 2),
            (Lines{"GET /api/v1/user", "GET /api/v1/user"}));
  for (size_t i = 2; i < logLines.size(); ++i) {
    EXPECT_TRUE(logLines[i] == "GET /api/v1/user" ||
                logLines[i] == "GET /api/v1/user/orgs?limit=50")
        << logLines[i];
  }
  if (roundJobs() == "1") {
    EXPECT_EQ(logLines.size(), 2u);
  }
}

// Where the issue search answers differently from the walk, the views still print the walk's
// answer: items of repositories whose issues or pull requests are off, elsewhere or empty (the
// search holds them, the walk passes them by), of a repository that refuses the caller its
// listing though its record has the unit on (as Gitea does for a team without it), and pull
// requests I reviewed: one asking me again, one whose conversation went on after my approval
// (the review_requested filter leaves it out, Gitea still names me), one I approved last.
TEST_F(Workflow, TheSearchAnswersAsTheWalk) {
  json mineToo = {{"title", "t"}, {"assignees", {"me"}}};
  json myPull = {{"title", "p"}, {"user", "me"}, {"comments", {{{"user", "bob"}, {"body", "?"}}}}};
  json askMe = {{"title", "r"}, {"user", "dan"}, {"requested_reviewers", {"me"}}};
  auto reviewed = [&](int n, const char* commented, json reviews) {
    return json{{"number", n},
                {"title", "r" + std::to_string(n)},
                {"user", "dan"},
                {"requested_reviewers", {"me"}},
                {"created_at", "2024-03-01T09:00:00Z"},
                {"updated_at", "2024-03-0" + std::to_string(n) + "T12:00:00Z"},
                {"comments", {{{"user", "dan"}, {"body", "x"}, {"created_at", commented}}}},
                {"reviews", reviews}};
  };
  json approved = {{"user", "me"}, {"state", "APPROVED"}, {"submitted_at", "2024-03-01T10:00:00Z"}};
  json again = {
      {"user", "me"}, {"state", "REQUEST_REVIEW"}, {"submitted_at", "2024-03-01T11:00:00Z"}};
  json s = {
      {"users", {{{"login", "me"}, {"token", "t-me"}}, {{"login", "bob"}}, {{"login", "dan"}}}},
      {"orgs",
       {{{"name", "acme"}, {"members", {"me", "bob", "dan"}}},
        {{"name", "beta"}, {"members", {"me"}}}}},
      {"repos",
       {{{"owner", "acme"},
         {"name", "app"},
         {"issues", {mineToo}},
         {"pulls",
          {reviewed(1, "2024-03-01T09:30:00Z", {approved, again}),
           reviewed(2, "2024-03-01T10:30:00Z", {approved}),
           reviewed(3, "2024-03-01T09:30:00Z", {approved}), myPull}}},
        {{"owner", "acme"},
         {"name", "noissues"},
         {"has_issues", false},
         {"issues", {mineToo}},
         {"pulls", {myPull, askMe}}},
        {{"owner", "acme"},
         {"name", "tracker"},
         {"external_tracker", "https://bugs.example/"},
         {"issues", {mineToo}}},
        {{"owner", "acme"},
         {"name", "nopulls"},
         {"has_pull_requests", false},
         {"issues", {mineToo}},
         {"pulls", {myPull, askMe}}},
        {{"owner", "acme"}, {"name", "refused"}, {"issues", {mineToo}}, {"pulls", {myPull, askMe}}},
        {{"owner", "beta"}, {"name", "tool"}, {"issues", {mineToo}}, {"pulls", {askMe}}}}}};
  serve(s);
  server_->addFault({"GET", "/repos/acme/refused/issues", 0, fakegitea::FaultKind::Status, 404});
  server_->addFault({"GET", "/repos/acme/refused/pulls", 0, fakegitea::FaultKind::Status, 403});
  const std::vector<Lines> views = {
      {"mine"}, {"pulls", "--mine"}, {"pulls", "--reviewer"}, {"next"}};
  for (const Lines& view : views) {
    SCOPED_TRACE(view.back());
    RunResult walk = kivo(view, {{"KIVO_WALK", "1"}});
    ASSERT_EQ(walk.status, 0) << walk.err;
    server_->clearRequests();
    RunResult search = kivo(view, {{"KIVO_WALK", "0"}});
    EXPECT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(search.out, walk.out);
    EXPECT_EQ(search.err, walk.err);
    Lines logLines = log();
    EXPECT_NE(std::find_if(logLines.begin(), logLines.end(),
                           [](const std::string& l) { return l.find("/issues/search") != l.npos; }),
              logLines.end());
  }
  // The walk's answers, which the search's are compared with above.
  RunResult mine = kivo({"--output", "table", "mine"}, {{"KIVO_WALK", "0"}});
  EXPECT_EQ(mine.out.find("noissues"), std::string::npos) << mine.out;
  EXPECT_EQ(mine.out.find("tracker"), std::string::npos) << mine.out;
  EXPECT_EQ(mine.out.find("refused"), std::string::npos) << mine.out;
  EXPECT_NE(mine.out.find("acme/nopulls"), std::string::npos) << mine.out;
  EXPECT_NE(mine.out.find("beta/tool"), std::string::npos) << mine.out;
  RunResult owed = kivo({"pulls", "--reviewer"}, {{"KIVO_WALK", "0"}});
  auto item = [](std::string repo, int n) {
    return "{\"repo\":\"" + repo + "\",\"number\":" + std::to_string(n) + ",";
  };
  for (std::string want :
       {item("acme/app", 1), item("acme/app", 2), item("acme/noissues", 3), item("beta/tool", 2)}) {
    EXPECT_NE(owed.out.find(want), std::string::npos) << want << "\n" << owed.out;
  }
  EXPECT_EQ(owed.out.find(item("acme/app", 3)), std::string::npos) << owed.out;
  EXPECT_EQ(owed.out.find("nopulls"), std::string::npos) << owed.out;
  EXPECT_EQ(owed.out.find("refused"), std::string::npos) << owed.out;
}

// A server without the issue search (404, as Gitea before it had the route; 405 behind some
// proxies) or refusing it to the token (403) is walked: the same answer from the walk's requests
// and one search asked for each organisation; next asks in its first view only.
TEST_F(Workflow, WithoutTheSearchTheViewsWalk) {
  for (int status : {404, 405, 403})
    for (const Lines& view : std::vector<Lines>{{"mine"}, {"pulls", "--reviewer"}, {"next"}}) {
      SCOPED_TRACE(std::to_string(status) + " " + view.back());
      serve();
      server_->addFault({"GET", "/repos/issues/search", 0, fakegitea::FaultKind::Status, status});
      server_->clearRequests();
      Lines args = {"--jobs", "1"};
      args.insert(args.end(), view.begin(), view.end());
      RunResult walk = kivo(args, {{"KIVO_WALK", "1"}});
      Lines walked = log();
      server_->clearRequests();
      RunResult old = kivo(args, {{"KIVO_WALK", "0"}});
      EXPECT_EQ(old.status, walk.status);
      EXPECT_EQ(old.out, walk.out);
      Lines logLines = log();
      size_t searched = static_cast<size_t>(std::erase_if(
          logLines, [](const std::string& l) { return l.find("/repos/issues/search") != l.npos; }));
      EXPECT_EQ(logLines, walked);
      // One for each organisation, two (both relations) for the reviewer's.
      EXPECT_EQ(searched, view.back() == "--reviewer" ? 4u : 2u);
    }
}

TEST_F(Workflow, NamesAreEscapedAsOnePathSegment) {
  serve(json::parse(R"({
    "users": [{"login": "me", "token": "t-me"}],
    "orgs": [{"name": "my org", "members": ["me"]}],
    "repos": [{"owner": "my org", "name": "x y", "issues": [{"title": "t", "assignees": ["me"]}]},
              {"owner": "my org", "name": "a/b", "pulls": [{"title": "p", "user": "other",
               "comments": [{"user": "me", "body": "?"}]}]}]
  })"));
  RunResult r = kivo({"mine"});
  EXPECT_EQ(r.status, 0) << r.err;
  RunResult p = kivo({"pulls"});
  EXPECT_EQ(p.status, 0) << p.err;
  Lines logLines = log();
  // The walk lists the repository's issues; the search asks for the organisation's and for one
  // issue of the repository's listing.
  bool walk = roundWalk() == "1";
  for (std::string want : {
           "GET /api/v1/orgs/my%20org/repos?limit=50",
           walk ? "GET /api/v1/repos/my%20org/x%20y/issues?limit=50&state=open&type=issues"
                : "GET /api/v1/repos/issues/search?assigned=true&limit=50&owner=my+org&"
                  "state=open&type=issues",
           walk ? "GET /api/v1/repos/my%20org/x%20y/issues?limit=50&state=open&type=issues"
                : "GET /api/v1/repos/my%20org/x%20y/issues?limit=1&state=open&type=issues",
           "GET /api/v1/repos/my%20org/x%20y/issues/1/comments?limit=50",
           "GET /api/v1/repos/my%20org/a%2Fb/pulls?limit=50&state=open",
           "GET /api/v1/repos/my%20org/a%2Fb/issues/1/comments?limit=50",
       }) {
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), want), logLines.end()) << want;
  }
  EXPECT_TRUE(p.out.starts_with("[{\"repo\":\"my org/a/b\",\"number\":1,")) << p.out;
}

}  // namespace
}  // namespace kivo::e2e
