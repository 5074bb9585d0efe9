// The workflow commands against a stand-in that answers where a real Gitea differs from what a
// client might assume: comments that ignore paging, approvers who stay in requested_reviewers,
// repositories with issues switched off, organisations whose pages are short or empty because
// of repositories the caller cannot see, a timeline filtered after paging, a smaller page-size
// maximum, and lenient label and milestone filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/server_fixture.hpp"

namespace kivo::e2e {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// "owner/repo#number" of every element of a JSON list kivo printed (its own error otherwise).
Strings items(const std::string& out) {
  json list = json::parse(out, nullptr, false);
  if (!list.is_array()) return {"not a JSON list: " + out};
  Strings items;
  for (const auto& e : list)
    items.push_back(e.value("repo", "") + "#" + std::to_string(e.value("number", 0)));
  return items;
}

Strings sorted(Strings s) {
  std::sort(s.begin(), s.end());
  return s;
}

// `next`'s pick as "role repo#number", "null" for nothing.
std::string pick(const std::string& out) {
  json j = json::parse(out, nullptr, false);
  if (j.is_null()) return "null";
  if (!j.is_object()) return "not JSON: " + out;
  return j.value("role", j.value("type", "")) + " " + j.value("repo", "") + "#" +
         std::to_string(j.value("number", 0));
}

json comments(int n, const std::string& lastBy) {
  json list = json::array();
  for (int i = 1; i <= n; ++i) {
    std::string user = i == n ? lastBy : (i % 2 ? "bob" : "me");
    list.push_back({{"user", user}, {"body", "c" + std::to_string(i)}, {"created_at", "now-3h"}});
  }
  return list;
}

// "me" and bob make up acme's Agents team; `repos` are acme's.
json team(json repos) {
  return {{"users", {{{"login", "me"}, {"token", "t-me"}}}},
          {"orgs",
           {{{"name", "acme"},
             {"members", {"me"}},
             {"teams", {{{"id", 1}, {"name", "Agents"}, {"members", {"me", "bob"}}}}}}}},
          {"repos", std::move(repos)}};
}

class RealGitea : public ServerTest {
 protected:
  RunResult me(std::vector<std::string> args) { return kivo(std::move(args), "t-me"); }
  // Requests per path (query left out) since the last clearRequests.
  std::map<std::string, int> perPath() const {
    std::map<std::string, int> n;
    for (const auto& r : server_->requests()) ++n[r.path];
    return n;
  }
};

// Gitea answers every page of an issue's comments with all of them. An issue and a pull
// request with 50 and with 120 comments are read whole, with one request more than their one
// page, by every command that reads comments.
TEST_F(RealGitea, LongConversationsAreReadWholeWithOneRequestMore) {
  for (int n : {50, 120}) {
    SCOPED_TRACE(std::to_string(n) + " comments");
    const json world = team({{{"owner", "acme"},
                              {"name", "app"},
                              {"issues",
                               {{{"number", 1},
                                 {"title", "long"},
                                 {"user", "rep"},
                                 {"assignees", {"me"}},
                                 {"comments", comments(n, "rep")}}}},
                              {"pulls",
                               {{{"number", 2},
                                 {"title", "long pull"},
                                 {"user", "me"},
                                 {"comments", comments(n, "bob")}}}}}});
    start(world);
    struct Case {
      Strings args;
      std::string out;  // what the output reduces to (below)
      Strings commentPaths;
    };
    const std::string i1 = "/api/v1/repos/acme/app/issues/1/comments";
    const std::string i2 = "/api/v1/repos/acme/app/issues/2/comments";
    const Case cases[] = {
        {{"issues", "view", "--comments", "--repo", "acme/app", "1"}, "", {i1}},
        {{"mine"}, "acme/app#1", {i1}},
        {{"pulls"}, "acme/app#2", {i2}},
        {{"next"}, "author acme/app#2", {i2}},
        {{"members", "--has-work"}, "me\n", {i1, i2}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0]);
      // What the output reduces to: every comment of the long conversation, the pick, the
      // names or the items.
      auto expectWhole = [&](const RunResult& r) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (c.args[0] == "issues") {
          auto nl = r.out.find('\n');
          json comments = json::parse(r.out.substr(nl + 1), nullptr, false);
          ASSERT_TRUE(comments.is_array()) << r.out;
          ASSERT_EQ(comments.size(), static_cast<size_t>(n));
          EXPECT_EQ(comments.front()["body"], "c1");
          EXPECT_EQ(comments.back()["body"], "c" + std::to_string(n));
        } else if (c.args[0] == "next") {
          EXPECT_EQ(pick(r.out), c.out);
        } else if (c.args[0] == "members") {
          EXPECT_EQ(r.out, c.out);
        } else {
          EXPECT_EQ(items(r.out), Strings{c.out});
        }
      };
      expectWhole(me(c.args));
      // One job asks for the one page and then the next, which repeats it; several jobs may
      // ask for the pages X-Total-Count promises at once, and those still on their way when
      // kivo ends reach the server after it: the one-job run gets a server of its own.
      start(world);
      Strings one = {"--jobs", "1"};
      one.insert(one.end(), c.args.begin(), c.args.end());
      expectWhole(me(one));
      auto counts = perPath();
      for (const auto& path : c.commentPaths) EXPECT_EQ(counts[path], 2) << path;
    }
  }
}

// bob opened four pull requests and asked "me" to review each; "me" has since approved some.
// Whether "me" still owes a review is in the reviews, not in requested_reviewers.
json reviewScenario() {
  auto pull = [](int number, const char* updated, json reviews, json comments) {
    return json{{"number", number},
                {"title", "p" + std::to_string(number)},
                {"user", "bob"},
                {"requested_reviewers", {"me"}},  // asked at creation, before any review
                {"created_at", "2023-12-01T00:00:00Z"},
                {"updated_at", updated},
                {"reviews", std::move(reviews)},
                {"comments", std::move(comments)}};
  };
  auto review = [](const char* state, const char* at) {
    return json{{"user", "me"}, {"state", state}, {"body", "ok"}, {"submitted_at", at}};
  };
  return team({{{"owner", "acme"},
                {"name", "app"},
                {"pulls",
                 {// approved: nothing owed, though oldest
                  pull(2, "2024-01-01T00:00:00Z", {review("APPROVED", "2024-01-01T00:00:00Z")},
                       json::array()),
                  // requested only: owed
                  pull(1, "2024-01-02T00:00:00Z", json::array(), json::array()),
                  // approved, then asked again: owed
                  pull(3, "2024-01-03T00:00:00Z",
                       {review("APPROVED", "2024-01-02T00:00:00Z"),
                        review("REQUEST_REVIEW", "2024-01-03T00:00:00Z")},
                       json::array()),
                  // approved, then the author spoke: owed
                  pull(4, "2024-01-04T00:00:00Z", {review("APPROVED", "2024-01-02T00:00:00Z")},
                       {{{"user", "bob"},
                         {"body", "changed it"},
                         {"created_at", "2024-01-04T00:00:00Z"}}})}}}});
}

TEST_F(RealGitea, AnApproverIsNotPointedBackAtWhatTheyApproved) {
  start(reviewScenario());
  RunResult before = me({"pulls", "--reviewer"});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(sorted(items(before.out)), (Strings{"acme/app#1", "acme/app#3", "acme/app#4"}));
  EXPECT_EQ(pick(me({"next"}).out), "reviewer acme/app#1");

  RunResult approve = me({"pulls", "approve", "1", "--repo", "acme/app", "--yes"});
  ASSERT_EQ(approve.status, 0) << approve.err;
  RunResult after = me({"pulls", "--reviewer"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(sorted(items(after.out)), (Strings{"acme/app#3", "acme/app#4"}));
  EXPECT_EQ(pick(me({"next"}).out), "reviewer acme/app#3");
  // The approver is still among the requested reviewers, as in Gitea.
  const json state = server_->state();
  int approvals = 0;
  for (const auto& p : state["repos"][0]["pulls"]) {
    if (p["number"] != 1) continue;
    EXPECT_EQ(p["requested_reviewers"][0]["login"], "me");
    for (const auto& rv : p["reviews"]) approvals += rv["state"] == "APPROVED";
  }
  EXPECT_EQ(approvals, 1);
}

TEST_F(RealGitea, NothingIsOwedOnceEveryRequestIsAnswered) {
  json s = reviewScenario();
  json& pulls = s["repos"][0]["pulls"];
  pulls = json::array({pulls[0]});  // only the approved one
  start(s);
  RunResult reviewer = me({"pulls", "--reviewer"});
  ASSERT_EQ(reviewer.status, 0) << reviewer.err;
  EXPECT_EQ(reviewer.out, "[]\n");
  EXPECT_EQ(me({"next"}).out, "null\n");
  RunResult members = me({"members", "--has-work"});
  ASSERT_EQ(members.status, 0) << members.err;
  EXPECT_EQ(members.out, "");  // bob's pull waits on nobody
  // Only a candidate's reviews are asked for, once per command.
  EXPECT_EQ(perPath()["/api/v1/repos/acme/app/pulls/2/reviews"], 3);
}

// acme/off has its issues switched off and acme/ext keeps them elsewhere; both still have pull
// requests. The issue walks pass them by, the pull walks do not.
TEST_F(RealGitea, RepositoriesWithoutIssuesAreSkippedAndTheirPullsStillJudged) {
  auto lone = [](const char* name, json extra) {
    json r = {{"owner", "acme"},
              {"name", name},
              {"issues",
               {{{"number", 1},
                 {"title", "gone"},
                 {"user", "rep"},
                 {"assignees", {"me"}},
                 {"created_at", "now-60h"}}}}};
    r.update(extra);
    return r;
  };
  start(team(
      {{{"owner", "acme"},
        {"name", "app"},
        {"issues", {{{"number", 1}, {"title", "here"}, {"user", "rep"}, {"assignees", {"me"}}}}}},
       lone("off",
            {{"has_issues", false},
             {"pulls",
              {{{"number", 2},
                {"title", "still judged"},
                {"user", "me"},
                {"created_at", "now-60h"},
                {"comments", {{{"user", "bob"}, {"body", "?"}, {"created_at", "now-50h"}}}}}}}}),
       lone("ext", {{"external_tracker", "https://bugs.invalid/{index}"}})}));
  RunResult mine = me({"mine"});
  ASSERT_EQ(mine.status, 0) << mine.err;
  EXPECT_EQ(items(mine.out), Strings{"acme/app#1"});
  RunResult pulls = me({"pulls"});
  ASSERT_EQ(pulls.status, 0) << pulls.err;
  EXPECT_EQ(items(pulls.out), Strings{"acme/off#2"});
  RunResult members = me({"members", "--has-work"});
  ASSERT_EQ(members.status, 0) << members.err;
  EXPECT_EQ(members.out, "me\n");
  RunResult stalled = me({"stalled"});
  ASSERT_EQ(stalled.status, 0) << stalled.err;
  EXPECT_EQ(stalled.err, "");
  Strings reported = items(stalled.out);
  EXPECT_NE(std::find(reported.begin(), reported.end(), "acme/off#2"), reported.end())
      << stalled.out;
  for (const std::string& item : reported) EXPECT_NE(item, "acme/ext#1") << stalled.out;
  // The repository records say so: their issues are never asked for.
  for (const auto& r : server_->requests()) {
    for (const char* repo : {"/repos/acme/off/issues", "/repos/acme/ext/issues"})
      EXPECT_FALSE(r.path.ends_with(repo) && r.query.find("type=issues") != std::string::npos)
          << r.target();
  }
}

// 55 repositories of acme hold work for "me" only in the last two. Three private ones "me"
// cannot see come first, so the first page of 50 holds 47; a server with MAX_RESPONSE_ITEMS
// 30 answers 30 however many are asked for. Both give what a plain server gives.
TEST_F(RealGitea, ShortPagesOfRepositoriesAreNotTheEndOfTheList) {
  auto scenario = [](int hidden, int maxItems) {
    json repos = json::array(), visible = json::array();
    for (int i = 0; i < hidden; ++i)
      repos.push_back({{"owner", "acme"}, {"name", "h" + std::to_string(i)}, {"private", true}});
    for (int i = 0; i < 55; ++i) {
      std::string name = "v" + std::to_string(10 + i);
      visible.push_back(name);
      json r = {{"owner", "acme"}, {"name", name}};
      if (i == 54)
        r["issues"] = {{{"number", 1}, {"title", "late"}, {"user", "rep"}, {"assignees", {"me"}}}};
      if (i == 53)
        r["pulls"] = {{{"number", 1},
                       {"title", "late pull"},
                       {"user", "me"},
                       {"comments", {{{"user", "bob"}, {"body", "?"}}}}}};
      repos.push_back(r);
    }
    // "me" reaches the visible ones through the Agents team only.
    json s = {
        {"max_response_items", maxItems},
        {"users", {{{"login", "me"}, {"token", "t-me"}}}},
        {"orgs",
         {{{"name", "acme"},
           {"teams",
            {{{"id", 1}, {"name", "Agents"}, {"members", {"me", "bob"}}, {"repos", visible}}}}}}},
        {"repos", repos}};
    return s;
  };
  struct Config {
    const char* name;
    int hidden, maxItems;
  };
  const Config servers[] = {{"plain", 0, 50}, {"hidden", 3, 50}, {"small pages", 0, 30}};
  std::map<std::string, std::string> plain;
  for (const Config& srv : servers) {
    SCOPED_TRACE(srv.name);
    start(scenario(srv.hidden, srv.maxItems));
    for (const Strings& args :
         {Strings{"mine"}, Strings{"pulls"}, Strings{"next"}, Strings{"members", "--has-work"}}) {
      RunResult r = me(args);
      ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
      std::string out = r.out;
      for (size_t at; (at = out.find(server_->url())) != std::string::npos;)
        out.replace(at, server_->url().size(), "BASE");
      if (!plain.count(args[0])) {
        plain[args[0]] = out;
      } else {
        EXPECT_EQ(out, plain[args[0]]) << args[0];
      }
    }
  }
  EXPECT_EQ(items(plain["mine"]), Strings{"acme/v64#1"});
  EXPECT_EQ(items(plain["pulls"]), Strings{"acme/v63#1"});
  EXPECT_EQ(plain["members"], "me\n");
}

// What a view found, one line a record: "owner/repo#number" for items, the full name for
// repositories, "owner/repo title" for milestones, the lines of plain text as they are, and
// next's pick.
Strings found(const Strings& args, const std::string& out) {
  if (args[0] == "next") return {pick(out)};
  json list = json::parse(out, nullptr, false);
  if (list.is_discarded()) {
    Strings lines;
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
      end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      lines.push_back(out.substr(at, end - at));
    }
    return lines;
  }
  if (!list.is_array()) return {"not a JSON list: " + out};
  Strings found;
  for (const auto& e : list) {
    if (e.contains("full_name")) {
      found.push_back(e.value("full_name", ""));
    } else if (e.contains("number")) {
      found.push_back(e.value("repo", "") + "#" + std::to_string(e.value("number", 0)));
    } else {
      found.push_back(e.value("repo", "") + " " + e.value("title", ""));
    }
  }
  return sorted(found);
}

// acme has 60 private repositories, and "me" is in its Agents team only, which sees the last
// six. Gitea pages over all 60 and drops the others after paging: the first page of 50 is
// empty, with a total of 60, and the six are on page 2. Every view across repositories finds
// their work all the same.
TEST_F(RealGitea, AnEmptyFirstPageOfRepositoriesIsNotTheEndOfTheList) {
  json repos = json::array(), visible = json::array();
  for (int i = 1; i <= 60; ++i) {
    std::string name = "r" + std::to_string(i);
    json r = {{"owner", "acme"}, {"name", name}, {"private", true}};
    // Work in the hidden ones too, which no view may show.
    r["issues"] = {{{"number", 1}, {"title", "hidden"}, {"user", "rep"}, {"assignees", {"me"}}}};
    if (i >= 55) {
      visible.push_back(name);
      r["issues"] = json::array();
    }
    if (i == 55) {
      r["issues"] = {{{"number", 1},
                      {"title", "assigned"},
                      {"user", "rep"},
                      {"assignees", {"me"}},
                      {"created_at", "now-10h"}}};
    }
    if (i == 56) {
      r["pulls"] = {{{"number", 1},
                     {"title", "answered"},
                     {"user", "me"},
                     {"created_at", "now-20h"},
                     {"comments", {{{"user", "bob"}, {"body", "?"}, {"created_at", "now-8h"}}}}}};
    }
    if (i == 57) {
      r["milestones"] = {{{"id", 7}, {"title", "v1"}, {"due_on", "now+48h"}}};
      r["issues"] = {{{"number", 1},
                      {"title", "planned"},
                      {"user", "rep"},
                      {"milestone", "v1"},
                      {"created_at", "now-30h"}}};
    }
    repos.push_back(r);
  }
  start({{"users", {{{"login", "me"}, {"token", "t-me"}}}},
         {"orgs",
          {{{"name", "acme"},
            {"teams",
             {{{"id", 1},
               {"name", "Agents"},
               {"permission", "write"},
               {"members", {"me", "bob"}},
               {"repos", visible}}}}}}},
         {"repos", repos}});
  struct Case {
    Strings args;
    Strings found;
  };
  const Case cases[] = {
      {{"mine"}, {"acme/r55#1"}},
      {{"next"}, {"author acme/r56#1"}},
      {{"pulls"}, {"acme/r56#1"}},
      {{"members", "--has-work"}, {"me"}},
      {{"stalled"}, {"acme/r55#1", "acme/r56#1", "acme/r57#1"}},
      {{"milestones"}, {"acme/r57 v1"}},
      {{"repos", "list", "--org", "acme"},
       {"acme/r55", "acme/r56", "acme/r57", "acme/r58", "acme/r59", "acme/r60"}},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      Strings args = {"--jobs", jobs};
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(c.args[0] + " --jobs " + jobs);
      RunResult r = me(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(found(c.args, r.out), c.found) << r.out;
    }
  }
  // The list of repositories is read to its end, and no further: with one job page 3 is asked
  // for only because page 2 was short of the total.
  server_->clearRequests();
  ASSERT_EQ(me({"--jobs", "1", "repos", "list", "--org", "acme"}).status, 0);
  EXPECT_EQ(requests(), (Strings{"GET /api/v1/orgs/acme/repos?limit=50",
                                 "GET /api/v1/orgs/acme/repos?limit=50&page=2",
                                 "GET /api/v1/orgs/acme/repos?limit=50&page=3"}));
}

// A pull request with 55 timeline events, five of them inline code comments among the first
// 50: Gitea's first page holds 45 with a total of 45, and the five newest are on page 2. The
// newest of them is the pull request's last activity, two hours ago.
TEST_F(RealGitea, TheTimelineIsReadPastItsFilteredFirstPage) {
  json timeline = json::array();
  for (int i = 1; i <= 55; ++i) {
    timeline.push_back({{"type", i % 10 == 3 ? "code" : "label"},
                        {"user", "bob"},
                        {"created_at", "now-" + std::to_string(57 - i) + "h"}});
  }
  json scenario = team({{{"owner", "acme"},
                         {"name", "app"},
                         {"pulls",
                          {{{"number", 1},
                            {"title", "long review"},
                            {"user", "bob"},
                            {"created_at", "now-60h"},
                            {"updated_at", "now-1h"},
                            {"timeline", timeline}}}}}});
  scenario["timezone"] = "+08:00";
  start(scenario);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    server_->clearRequests();
    RunResult r = me({"--jobs", jobs, "stalled", "--hours", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    json list = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == 1) << r.out;
    const json state = server_->state();
    const json& events = issueState(state, "acme/app", 1)["timeline"];
    ASSERT_EQ(events.size(), 55u);
    EXPECT_EQ(list[0]["last_activity_at"], events[54]["created_at"]);
    EXPECT_EQ(list[0]["stalled_hours"], 2.0);
    EXPECT_EQ(perPath()["/api/v1/repos/acme/app/issues/1/timeline"], 3);  // 45, 5, then null
  }
  // Idle for two hours is not stalled at the default four.
  RunResult fresh = me({"stalled"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "[]\n");
}

TEST_F(RealGitea, LabelsAreCheckedOnTheItemsThemselves) {
  start(team({{{"owner", "acme"},
               {"name", "app"},
               {"labels", {"bug", "ui"}},
               {"issues",
                {{{"number", 1}, {"title", "a"}, {"labels", {"bug"}}},
                 {{"number", 2}, {"title", "b"}, {"labels", {"bug", "ui"}}},
                 {{"number", 3}, {"title", "c"}}}}}}));
  struct Case {
    std::string labels;
    std::vector<int> numbers;
  };
  const Case cases[] = {
      {"bgu", {}},      // a typo names no label: Gitea filters nothing, kivo keeps nothing
      {"bug,bgu", {}},  // every named label is needed
      {"BUG", {2, 1}},  // names compare without case
      {"bug,ui", {2}},
  };
  for (const Case& c : cases) {
    RunResult r = me({"issues", "list", "--repo", "acme/app", "--labels", c.labels});
    ASSERT_EQ(r.status, 0) << r.err;
    json list = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(list.is_array()) << r.out;
    std::vector<int> numbers;
    for (const auto& e : list) numbers.push_back(e.value("number", 0));
    EXPECT_EQ(numbers, c.numbers) << c.labels;
  }
}

// A title with "," names no milestone to Gitea's filter, and a title that is a number names
// the milestone with that title before the one with that id.
TEST_F(RealGitea, TheMilestoneOverviewShowsEachMilestonesOwnItems) {
  start(team({{{"owner", "acme"},
               {"name", "app"},
               {"milestones",
                {{{"id", 12}, {"title", "v9,beta"}, {"due_on", "now+48h"}},
                 {{"id", 40}, {"title", "12"}, {"due_on", "now+72h"}},
                 {{"id", 41}, {"title", "40"}, {"due_on", "now+96h"}}}},
               {"issues",
                {{{"number", 1}, {"title", "beta work"}, {"milestone", 12}},
                 {{"number", 2}, {"title", "twelve work"}, {"milestone", 40}},
                 {{"number", 3}, {"title", "forty work"}, {"milestone", 41}},
                 {{"number", 4}, {"title", "loose"}}}}}}));
  RunResult r = me({"milestones"});
  ASSERT_EQ(r.status, 0) << r.err;
  json overview = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(overview.is_array()) << r.out;
  std::map<int, std::vector<int>> unassigned;
  for (const auto& m : overview) {
    auto& numbers = unassigned[m.value("id", 0)];
    for (const auto& item : m["unassigned"]) numbers.push_back(item.value("number", 0));
  }
  EXPECT_EQ(unassigned, (std::map<int, std::vector<int>>{{12, {1}}, {40, {2}}, {41, {3}}}));
}

}  // namespace
}  // namespace kivo::e2e
