// The issue search across repositories (GET /repos/issues/search) as Gitea answers it: which
// repositories it covers (what the caller may read, whatever their units), the filters applied
// before paging, the order, the page size and total, the items' JSON, and its refusals.
#include <algorithm>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace kivo::fakegitea::testing {
namespace {

using Strings = std::vector<std::string>;

// alice is in corp's team "devs" (write on every corp repository but "secret") and "rev" (read
// on app, with carol); she owns alice/own; far is bob's. Pull requests of corp/app are created
// an hour apart, the higher number the newer. bulk holds 25 issues of one creation time.
nlohmann::json searchScenario() {
  auto j = nlohmann::json::parse(R"({
    "max_response_items": 22,
    "users": [{"login": "alice", "token": "t-alice"}, {"login": "bob", "token": "t-bob"},
              {"login": "carol", "token": "t-carol"},
              {"login": "dave", "token": "t-dave", "scopes": ["read:user", "read:repository"]}],
    "orgs": [{"name": "corp",
              "teams": [{"id": 41, "name": "devs", "permission": "write", "members": ["alice"],
                         "repos": ["app", "hidden", "noissues", "tracker", "nopulls", "empty",
                                   "bulk"]},
                        {"id": 42, "name": "rev", "permission": "read",
                         "members": ["alice", "carol"], "repos": ["app"]}]},
             {"name": "far", "members": ["bob"]}],
    "repos": [
      {"owner": "corp", "name": "app", "labels": ["bug", "ui"],
       "milestones": [{"id": 61, "title": "v1"}],
       "issues": [
         {"number": 1, "title": "crash one", "user": "bob", "assignees": ["alice"],
          "labels": ["bug"], "milestone": "v1", "body": "cc x@alice and @alicex",
          "created_at": "now-5d"},
         {"number": 2, "title": "slow two", "user": "bob", "assignees": ["alice"],
          "labels": ["ui"], "state": "closed", "created_at": "now-4d"},
         {"number": 3, "title": "plain", "user": "alice", "body": "hi @bob",
          "comments": [{"user": "alice", "body": "self note @alice"}], "created_at": "now-3d"},
         {"number": 4, "title": "talk", "user": "bob", "body": "ping @alice.",
          "comments": [{"user": "alice", "body": "Deep thought"}], "created_at": "now-2d"}],
       "pulls": [
         {"number": 5, "title": "pr-a", "user": "bob", "requested_reviewers": ["alice"],
          "created_at": "now-25h"},
         {"number": 6, "title": "pr-b", "user": "bob", "requested_reviewers": ["alice"],
          "reviews": [{"user": "alice", "state": "APPROVED"}], "created_at": "now-24h"},
         {"number": 7, "title": "pr-c", "user": "bob", "requested_reviewers": ["alice"],
          "reviews": [{"user": "alice", "state": "APPROVED"},
                      {"user": "alice", "state": "REQUEST_REVIEW"}], "created_at": "now-23h"},
         {"number": 8, "title": "pr-d", "user": "bob", "requested_reviewers": ["alice"],
          "reviews": [{"user": "alice", "state": "COMMENT", "body": "hm"}],
          "created_at": "now-22h"},
         {"number": 9, "title": "pr-e", "user": "bob", "requested_teams": ["rev"],
          "created_at": "now-21h"},
         {"number": 10, "title": "pr-f", "user": "bob", "requested_teams": ["rev"],
          "reviews": [{"user": "carol", "state": "APPROVED"}], "created_at": "now-20h"},
         {"number": 11, "title": "pr-g", "user": "alice", "requested_reviewers": ["alice"],
          "reviews": [{"user": "alice", "state": "COMMENT", "body": "own"}],
          "created_at": "now-19h"},
         {"number": 12, "title": "pr-h", "user": "bob", "requested_reviewers": ["alice"],
          "reviews": [{"user": "alice", "state": "APPROVED", "dismissed": true}],
          "created_at": "now-18h"},
         {"number": 13, "title": "pr-i", "user": "bob",
          "reviews": [{"user": "alice", "state": "PENDING", "body": "draft"}],
          "created_at": "now-17h"}]},
      {"owner": "corp", "name": "hidden", "private": true,
       "issues": [{"number": 1, "title": "hidden", "assignees": ["alice"], "user": "bob",
                   "created_at": "2024-01-01T00:00:00Z"}]},
      {"owner": "corp", "name": "secret", "private": true,
       "issues": [{"number": 1, "title": "secret", "assignees": ["alice"], "user": "bob"}]},
      {"owner": "corp", "name": "noissues", "has_issues": false,
       "issues": [{"number": 1, "title": "off", "assignees": ["alice"], "user": "bob",
                   "created_at": "2024-01-01T00:00:00Z"}]},
      {"owner": "corp", "name": "tracker", "external_tracker": "https://bugs.invalid/{index}",
       "issues": [{"number": 1, "title": "elsewhere", "assignees": ["alice"], "user": "bob",
                   "created_at": "now-10d", "updated_at": "2024-03-01T00:00:00Z"}]},
      {"owner": "corp", "name": "nopulls", "has_pull_requests": false,
       "pulls": [{"number": 1, "title": "pr-off", "user": "bob",
                  "requested_reviewers": ["alice"], "created_at": "now-40h"}]},
      {"owner": "corp", "name": "empty", "empty": true,
       "issues": [{"number": 1, "title": "void", "assignees": ["alice"], "user": "bob",
                   "created_at": "now-11d", "updated_at": "2024-02-01T00:00:00Z"}]},
      {"owner": "far", "name": "pub", "labels": ["bug"],
       "issues": [{"number": 1, "title": "public", "assignees": ["alice"], "user": "bob",
                   "labels": ["bug"], "created_at": "now-12d"}]},
      {"owner": "far", "name": "priv", "private": true,
       "issues": [{"number": 1, "title": "private", "assignees": ["alice"], "user": "bob"}]},
      {"owner": "alice", "name": "own",
       "issues": [{"number": 1, "title": "mine", "assignees": ["alice"], "user": "alice",
                   "created_at": "now-6d"}]},
      {"owner": "corp", "name": "bulk", "issues": []}
    ]
  })");
  for (int i = 1; i <= 25; ++i)
    j["repos"][10]["issues"].push_back(
        {{"title", "bulk " + std::to_string(i)}, {"user", "bob"}, {"created_at", "now-60d"}});
  return j;
}

class Search : public FakeGiteaTest {
 protected:
  nlohmann::json scenario() override { return searchScenario(); }

  // "owner/name#n" of each item of the answer.
  Strings items(const httplib::Result& r) {
    Strings out;
    for (auto& e : body(r))
      out.push_back(e["repository"]["full_name"].get<std::string>() + "#" +
                    std::to_string(e["number"].get<long long>()));
    return out;
  }
};

TEST_F(Search, CoversWhatTheCallerMayReadAndFiltersBeforePaging) {
  struct Case {
    std::string query;
    Strings items;
  };
  const Case cases[] = {
      // Every readable repository of the owner, whatever its units: issues off, an external
      // tracker, pull requests off and an empty repository are searched too; corp/secret is
      // not readable. Newest creation first, then the higher id (hidden and noissues share one).
      {"assigned=true&owner=corp",
       {"corp/app#1", "corp/tracker#1", "corp/empty#1", "corp/noissues#1", "corp/hidden#1"}},
      // Without an owner: public repositories elsewhere and the caller's own too.
      {"assigned=true",
       {"corp/app#1", "alice/own#1", "corp/tracker#1", "corp/empty#1", "far/pub#1",
        "corp/noissues#1", "corp/hidden#1"}},
      {"assigned=true&owner=alice", {"alice/own#1"}},
      {"assigned=true&owner=CORP&state=closed", {"corp/app#2"}},
      {"assigned=true&owner=corp&state=all&type=issues",
       {"corp/app#2", "corp/app#1", "corp/tracker#1", "corp/empty#1", "corp/noissues#1",
        "corp/hidden#1"}},
      // A team's repositories only.
      {"assigned=true&owner=corp&team=DEVS",
       {"corp/app#1", "corp/tracker#1", "corp/empty#1", "corp/noissues#1", "corp/hidden#1"}},
      // Requests of the caller and of the caller's teams whose latest record is still the
      // request: approved (#6, dismissed or not: #12) drops out, asked again (#7) is back, a
      // comment (#8) leaves it; a team's request (#9) counts until a member approves (#10);
      // never the caller's own pull request (#11).
      {"review_requested=true",
       {"corp/app#9", "corp/app#8", "corp/app#7", "corp/app#5", "corp/nopulls#1"}},
      {"review_requested=true&owner=corp&team=rev",
       {"corp/app#9", "corp/app#8", "corp/app#7", "corp/app#5"}},
      // Reviews of any kind but requests (pending and dismissed too) and comments, on others'
      // items, issues included.
      {"reviewed=true",
       {"corp/app#13", "corp/app#12", "corp/app#8", "corp/app#7", "corp/app#6", "corp/app#4"}},
      {"created=true", {"corp/app#11", "corp/app#3", "alice/own#1"}},
      {"created=true&type=pulls", {"corp/app#11"}},
      // "@alice." by bob; not "x@alice", "@alicex" nor alice's own "@alice".
      {"mentioned=true", {"corp/app#4"}},
      // Labels by name on any repository, any of them; names that are nowhere are dropped.
      {"labels=bug,ui,nosuch&state=all", {"corp/app#2", "corp/app#1", "far/pub#1"}},
      {"labels=nosuch&assigned=true&owner=corp",
       {"corp/app#1", "corp/tracker#1", "corp/empty#1", "corp/noissues#1", "corp/hidden#1"}},
      {"milestones=V1&state=all", {"corp/app#1"}},
      // The keyword in the title, the body or a comment, without regard to case; a number
      // also matches the item's number.
      {"q=CRASH", {"corp/app#1"}},
      {"q=deep", {"corp/app#4"}},
      {"q=4&owner=corp&type=issues", {"corp/app#4", "corp/bulk#24", "corp/bulk#14", "corp/bulk#4"}},
      // The last update, both bounds included.
      {"assigned=true&owner=corp&before=2024-03-01T00:00:00Z",
       {"corp/tracker#1", "corp/empty#1", "corp/noissues#1", "corp/hidden#1"}},
      {"assigned=true&owner=corp&since=2024-02-01T01:00:00%2B01:00&before=2024-03-01T00:00:00Z",
       {"corp/tracker#1", "corp/empty#1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = get("/api/v1/repos/issues/search?" + c.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(items(r), c.items);
    EXPECT_EQ(r->get_header_value("X-Total-Count"), std::to_string(c.items.size()));
  }
}

TEST_F(Search, PagesAreFullWithTheirOwnDefaultSize) {
  struct Case {
    std::string query;
    size_t size;
    std::string first;
  };
  const Case cases[] = {
      {"q=bulk", 20, "corp/bulk#25"},  // the web interface's page size, not the API's 30
      {"q=bulk&limit=0&page=0", 20, "corp/bulk#25"},
      {"q=bulk&limit=100", 22, "corp/bulk#25"},  // MAX_RESPONSE_ITEMS
      {"q=bulk&limit=10&page=3", 5, "corp/bulk#5"},
      {"q=bulk&limit=10&page=4", 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = get("/api/v1/repos/issues/search?" + c.query);
    ASSERT_TRUE(r);
    auto itemList = items(r);
    ASSERT_EQ(itemList.size(), c.size);
    if (c.size) {
      EXPECT_EQ(itemList.front(), c.first);
    }
    EXPECT_EQ(r->get_header_value("X-Total-Count"), "25");
  }
  auto link = get("/api/v1/repos/issues/search?q=bulk&limit=10")->get_header_value("Link");
  EXPECT_NE(link.find("page=2&q=bulk>; rel=\"next\""), std::string::npos) << link;
  EXPECT_NE(link.find("page=3&q=bulk>; rel=\"last\""), std::string::npos) << link;
}

TEST_F(Search, ItemsAreTheIssueRecordsWithTheirRepository) {
  auto found = body(get("/api/v1/repos/issues/search?q=crash"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], body(get("/api/v1/repos/corp/app/issues/1")));
  EXPECT_EQ(found[0]["repository"]["full_name"], "corp/app");
  // Writes are searched at once: alice's approval ends the request of #5.
  ASSERT_EQ(send("POST", "/api/v1/repos/corp/app/pulls/5/reviews", {{"event", "APPROVED"}})->status,
            200);
  auto r = get("/api/v1/repos/issues/search?review_requested=true&owner=corp&team=rev");
  EXPECT_EQ(items(r), (Strings{"corp/app#9", "corp/app#8", "corp/app#7"}));
}

TEST_F(Search, RefusesAsGiteaDoes) {
  struct Case {
    std::string query, token;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"owner=nobody", "t-alice", 400, "user does not exist [uid: 0, name: nobody]"},
      {"team=devs", "t-alice", 400, "Owner organisation is required for filtering on team"},
      {"owner=corp&team=nope", "t-alice", 400, "team does not exist [org_id "},
      {"since=yesterday", "t-alice", 422, "parsing time \"yesterday\""},
      {"", "t-dave", 403,
       "token does not have at least one of required scope(s), "
       "required=[read:issue]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = get("/api/v1/repos/issues/search?" + c.query, c.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(body(r)["message"].get<std::string>().rfind(c.message, 0), 0u) << r->body;
  }
  auto post = send("POST", "/api/v1/repos/issues/search", nlohmann::json::object());
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value_count("Allow"), 1u);
}

// A team grants its permission on its units only: "triage" (issues) on corp/tri and "coders"
// (pull requests, no code) on corp/nocode, both private; on the public corp/pub every member
// reads everything whatever the team's units; its #2 was made before #1 (migrated).
class TeamUnits : public FakeGiteaTest {
 protected:
  nlohmann::json scenario() override {
    return nlohmann::json::parse(R"({
      "users": [{"login": "alice", "token": "t-alice"}, {"login": "bob"}],
      "orgs": [{"name": "corp", "teams": [
        {"id": 51, "name": "triage", "permission": "write", "members": ["alice"],
         "repos": ["tri", "pub"], "units": ["repo.issues"]},
        {"id": 52, "name": "coders", "permission": "write", "members": ["alice"],
         "repos": ["nocode"], "units": ["repo.pulls"]}]}],
      "repos": [
        {"owner": "corp", "name": "tri", "private": true,
         "issues": [{"number": 1, "title": "bug", "assignees": ["alice"], "user": "bob"}],
         "pulls": [{"number": 2, "title": "fix", "assignees": ["alice"], "user": "bob"}]},
        {"owner": "corp", "name": "nocode", "private": true,
         "issues": [{"number": 1, "title": "bug", "assignees": ["alice"], "user": "bob"}],
         "pulls": [{"number": 2, "title": "fix", "assignees": ["alice"], "user": "bob"}]},
        {"owner": "corp", "name": "pub",
         "pulls": [{"number": 1, "title": "open fix", "assignees": ["alice"], "user": "bob",
                    "created_at": "now-1h"},
                   {"number": 2, "title": "migrated", "user": "bob", "created_at": "now-5h"}]}]
    })");
  }
};

TEST_F(TeamUnits, TeamsGrantTheirUnitsOnlyWhileTheSearchFindsEverything) {
  struct Case {
    std::string target;
    int status;
    std::vector<long long> numbers;
  };
  const Case cases[] = {
      {"/api/v1/repos/corp/tri/issues", 200, {1}},  // the kind the caller may read
      {"/api/v1/repos/corp/tri/issues?type=pulls", 404, {}},
      {"/api/v1/repos/corp/tri/issues/2", 404, {}},
      {"/api/v1/repos/corp/tri/pulls", 404, {}},
      {"/api/v1/repos/corp/nocode/issues", 200, {2}},
      {"/api/v1/repos/corp/nocode/issues?type=issues", 404, {}},
      {"/api/v1/repos/corp/nocode/issues/1/comments", 404, {}},
      {"/api/v1/repos/corp/nocode/pulls", 403, {}},  // pull requests, but not the code
      {"/api/v1/repos/corp/nocode/pulls/2/reviews", 403, {}},
      // Newest creation first, as Gitea sorts, whatever the numbers say.
      {"/api/v1/repos/corp/pub/pulls", 200, {1, 2}},
      {"/api/v1/repos/corp/pub/issues", 200, {1, 2}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status != 200) continue;
    std::vector<long long> numbers;
    for (auto& e : body(r)) numbers.push_back(e["number"].get<long long>());
    EXPECT_EQ(numbers, c.numbers);
  }
  auto found = get("/api/v1/repos/issues/search?assigned=true&owner=corp");
  std::vector<std::string> items;
  for (auto& e : body(found))
    items.push_back(e["repository"]["name"].get<std::string>() + "#" +
                    std::to_string(e["number"].get<long long>()));
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (Strings{"nocode#1", "nocode#2", "pub#1", "tri#1", "tri#2"}));
  auto teams = body(get("/api/v1/user/teams"));
  ASSERT_EQ(teams.size(), 2u);
  EXPECT_EQ(teams[0]["units"], nlohmann::json::array({"repo.pulls"}));
  EXPECT_EQ(teams[0]["units_map"], (nlohmann::json{{"repo.pulls", "write"}}));
}

}  // namespace
}  // namespace kivo::fakegitea::testing
