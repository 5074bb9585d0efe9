// Where the stand-in refuses, drops or trims part of a write as Gitea does: what a new issue keeps
// of what a non-writer asked for, how a new pull request's base and head are looked up, which
// merges and reviews are refused, forks, and the binder's refusal of a write without
// Content-Type.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace kivo::fakegitea::testing {
namespace {

// corp/app (default branch master) has alice as a member, dave as a reader through a team and an
// open pull request feature → master; bob/app is bob's fork of it; carol/app is carol's own
// repository of the same name, no fork. corp/old is archived.
nlohmann::json writeScenario() {
  // Order and numbers matter to the tests: carol is the third user and appears as user_id 3 in a
  // refusal, and corp/app comes first and appears as repository 1. Branches are listed in full, so
  // "main" does not exist in corp/app. Pull requests 1 to 4 are bob's and open, 5 is alice's own,
  // and 6 and 7 are closed and merged, which lets one scenario serve the merge and the review
  // rules.
  return nlohmann::json::parse(R"({
    "users": [{"login": "alice", "token": "t-alice"}, {"login": "bob", "token": "t-bob"},
              {"login": "carol", "token": "t-carol"}, {"login": "dave", "token": "t-dave"},
              {"login": "erin", "token": "t-erin"}],
    "orgs": [{"name": "corp", "members": ["alice"],
              "teams": [{"id": 5, "name": "readers", "permission": "read", "members": ["dave"]}]},
             {"name": "guild", "members": ["erin"]}],
    "repos": [
      {"owner": "corp", "name": "app", "default_branch": "master",
       "branches": ["master", "feature", "wip", "draft"],
       "milestones": [{"id": 7, "title": "v1"}],
       "pulls": [
         {"number": 1, "title": "open one", "user": "bob", "head": {"ref": "feature"},
          "base": {"ref": "master"}},
         {"number": 2, "title": "WIP: not yet", "user": "bob", "head": {"ref": "wip"}},
         {"number": 3, "title": "[wip] lower case", "user": "bob", "head": {"ref": "wip"}},
         {"number": 4, "title": "Draft: another word", "user": "bob", "head": {"ref": "draft"}},
         {"number": 5, "title": "mine", "user": "alice", "head": {"ref": "draft"}},
         {"number": 6, "title": "closed", "user": "bob", "state": "closed"},
         {"number": 7, "title": "merged", "user": "bob", "merged": true}]},
      {"owner": "bob", "name": "app", "parent": "corp/app", "branches": ["master", "patch"]},
      {"owner": "carol", "name": "app", "branches": ["master", "x"]},
      {"owner": "corp", "name": "old", "archived": true}
    ]
  })");
}

class WriteRules : public FakeGiteaTest {
 protected:
  // A status left at 0 means that no readable reply arrived, so the caller's status check fails.
  struct Answer {
    int status = 0;
    std::string body;
  };

  nlohmann::json scenario() override { return writeScenario(); }

  // A request written by hand over a connection of its own, so that it carries exactly these
  // headers: an HTTP library gives a body a Content-Type of its own accord.
  Answer raw(const std::string& method, const std::string& target, const std::string& body,
             const std::string& contentType = "", const std::string& token = "t-alice") {
    // "Connection: close" makes the server end the stream after its answer, which is what ends the
    // read loop below. Content-Length is sent even when the body is empty.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Authorization: token " + token + "\r\nConnection: close\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // An empty contentType leaves the header out altogether instead of sending it blank.
    if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
    request += "\r\n" + body;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    std::string reply;
    // If the connection fails or the request is sent only in part, the reply stays empty and the
    // status 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      // Reads until the peer closes (0) or an error (negative); the reply's own length is not
      // looked at.
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
    }
    ::close(fd);
    Answer out;
    // "HTTP/1.1 " is nine characters long, so in "HTTP/1.1 422 ..." the code sits at positions 9
    // to 11.
    if (reply.starts_with("HTTP/1.1 ") && reply.size() > 12)
      out.status = std::stoi(reply.substr(9, 3));
    // The body is whatever follows the first blank line, taken as it came, with no transfer
    // decoding.
    if (auto end = reply.find("\r\n\r\n"); end != std::string::npos)
      out.body = reply.substr(end + 4);
    return out;
  }

  static std::string message(const std::string& body) {
    // Parsing with exceptions off turns text that is not JSON into a discarded value, which is no
    // object and so gives "", as does a JSON array. A test then shows a plain mismatch instead of
    // ending in an exception.
    auto j = nlohmann::json::parse(body, nullptr, false);
    return j.is_object() ? j.value("message", "") : "";
  }
  static std::string message(const httplib::Result& r) { return r ? message(r->body) : ""; }
};

TEST_F(WriteRules, NewIssuesKeepOnlyWhatTheCallerMaySet) {
  struct Case {
    std::string token;
    nlohmann::json body;
    int status;
    std::string message;                 // of a refusal
    std::vector<std::string> assignees;  // of the issue made
    bool milestone = false;
  };
  // The same unknown assignee "nobody" gives a 201 for dave and a 422 for alice, which shows that
  // a reader's fields are dropped before any lookup. For a writer the two fields differ: milestone
  // 99 vanishes silently, while a bad assignee refuses the whole issue. "ALICE" and "alice" are
  // one user and yield one assignee.
  const Case cases[] = {
      // A reader's assignees and milestone are dropped before they are looked at.
      {"t-dave", {{"title", "r"}, {"assignees", {"nobody"}}, {"milestone", 7}}, 201, "", {}},
      {"t-alice",
       {{"title", "w"}, {"assignees", {"ALICE", "alice"}}, {"milestone", 7}},
       201,
       "",
       {"alice"},
       true},
      // Access granted through a team counts, reading included (pull requests are on).
      {"t-alice", {{"title", "w"}, {"assignee", "dave"}}, 201, "", {"dave"}},
      {"t-alice", {{"title", "w"}, {"milestone", 99}}, 201, "", {}},
      {"t-alice",
       {{"title", "w"}, {"assignees", {"nobody"}}},
       422,
       "Assignee does not exist: [name: user does not exist [uid: 0, name: nobody]]"},
      // carol reads the public repository like anyone, but was granted nothing.
      {"t-alice",
       {{"title", "w"}, {"assignees", {"carol"}}},
       422,
       "user doesn't have access to repo [user_id: 3, repo_name: app]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.token + " " + c.body.dump());
    auto r = send("POST", "/api/v1/repos/corp/app/issues", c.body, c.token);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, c.status) << r->body;
    if (c.status != 201) {
      EXPECT_EQ(message(r), c.message);
      continue;
    }
    auto issue = body(r);
    std::vector<std::string> logins;
    // An issue without assignees may carry null instead of a list; an empty array stands in for it
    // so that the loop and the comparison work alike for both.
    for (auto& a : issue["assignees"].is_null() ? nlohmann::json::array() : issue["assignees"])
      logins.push_back(a["login"]);
    EXPECT_EQ(logins, c.assignees);
    // A milestone that was dropped is not an object in the answer, so this one check covers both
    // outcomes.
    EXPECT_EQ(issue["milestone"].is_object(), c.milestone);
  }
  auto trimmed = body(send("POST", "/api/v1/repos/corp/app/issues", {{"title", "  spaced \t"}}));
  EXPECT_EQ(trimmed["title"], "spaced");
}

TEST_F(WriteRules, NewPullRequestsNeedABaseAndAHeadThatExist) {
  const std::string sameRefs =
      "Invalid PullRequest: There are no changes between the head and the base";
  struct Case {
    std::string head, base;
    int status;
    std::string said;  // the message, or for a 404 what `errors` names
  };
  // The cases share one server and run in order, so what an earlier one creates counts for the
  // later ones: "bob:patch" succeeds once and then conflicts with itself. A bare head is looked up
  // in corp/app, while "owner:branch" is looked up in that owner's repository, which must be
  // related by forking. That is why carol's app, equal in name only, is refused although its
  // branch x exists.
  const Case cases[] = {
      {"feature", "main", 404,
       "could not find 'main' to be a commit, branch or tag in the base repository corp/app"},
      {"master", "master", 422, sameRefs},
      {"corp:master", "master", 422, sameRefs},
      {"nope", "master", 404,
       "could not find 'nope' to be a commit, branch or tag in the head repository corp/app"},
      {"bob:nope", "master", 404,
       "could not find 'nope' to be a commit, branch or tag in the head repository bob/app"},
      {"carol:x", "master", 404,
       "carol does not have a fork of corp/app and corp/app is not a fork of a repository from "
       "carol"},
      {"ghost:x", "master", 404, "the owner ghost does not exist"},
      {"a:b:c", "master", 404,
       "the head part of {basehead} a:b:c must contain zero or one colon (:) but contains 2"},
      {"feature", "master", 409,
       "pull request already exists for these targets [id: 1001, issue_id: 1, head_repo_id: 1, "
       "base_repo_id: 1, head_branch: feature, base_branch: master]"},
      {"bob:patch", "master", 201, "bob/app"},
      {"bob:patch", "master", 409, ""},  // the one just made
      {"draft", "feature", 201, "corp/app"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.head + " → " + c.base);
    auto r = send("POST", "/api/v1/repos/corp/app/pulls",
                  {{"title", "t"}, {"head", c.head}, {"base", c.base}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, c.status) << r->body;
    auto j = body(r);
    if (c.status == 201) {
      // On success `said` is the repository the head resolved to: "bob:patch" must land in
      // bob/app, plain "draft" in corp/app itself.
      EXPECT_EQ(j["head"]["repo"]["full_name"], c.said);
      EXPECT_EQ(j["base"]["ref"], c.base);
    } else if (c.status == 404) {
      EXPECT_EQ(j["message"], "The target couldn't be found.");
      // The message of a 404 is the same in all these cases, so only `errors` tells which lookup
      // failed.
      EXPECT_EQ(j["errors"], nlohmann::json::array({c.said}));
    } else if (!c.said.empty()) {
      EXPECT_EQ(j["message"], c.said);
    }
  }
}

// A repository whose scenario names no branches has its default branch and those its pull
// requests name; an empty one has none.
TEST(WriteRulesBranches, UnlistedBranchesComeFromTheDefaultAndThePullRequests) {
  Server server(nlohmann::json::parse(R"({
    "users": [{"login": "alice", "token": "t-alice"}],
    "repos": [{"owner": "alice", "name": "app", "default_branch": "trunk",
               "pulls": [{"number": 1, "head": {"ref": "topic"}, "base": {"ref": "release"}},
                         {"number": 2, "head": {"ref": "mine", "repo": "alice/fork"}}]},
              {"owner": "alice", "name": "fork"},
              {"owner": "alice", "name": "bare", "empty": true}]
  })"));
  // A rejected scenario would make the branch lists below meaningless, so the test stops here.
  ASSERT_EQ(server.scenarioError(), "");
  // Being const, the copy is read through the const operator[], which cannot add a missing key by
  // accident.
  const nlohmann::json state = server.state();
  auto branches = [&](const std::string& name) {
    for (auto& r : state["repos"])
      if (r["name"] == name) return r["branches"].get<std::vector<std::string>>();
    // A repository that is not found gives a non-empty list, so it cannot pass for "bare", whose
    // expected list is empty.
    return std::vector<std::string>{"(no such repository)"};
  };
  // The default branch comes first, then the base and head of pull request 1. The head "mine"
  // names alice/fork as its repository, so it is listed there and not under app; the fork gives no
  // default branch and gets "main".
  EXPECT_EQ(branches("app"), (std::vector<std::string>{"trunk", "release", "topic"}));
  EXPECT_EQ(branches("fork"), (std::vector<std::string>{"main", "mine"}));
  EXPECT_EQ(branches("bare"), std::vector<std::string>{});
}

TEST_F(WriteRules, WorkInProgressAndUnknownStylesAreNotMerged) {
  struct Case {
    int number;
    std::string style;
    int status;
    std::string message;
  };
  // An unknown style is refused before the pull request is looked up: 99 does not exist, yet the
  // answer is 422 and not 404. Number 3 appears twice on purpose: its title blocks a squash but
  // not "manually-merged", and the refusal must leave it open for that later case.
  const Case cases[] = {
      {2, "merge", 405, "Work in progress PRs cannot be merged"},
      {3, "squash", 405, "Work in progress PRs cannot be merged"},
      {1, "octopus", 422, "[Do]: In"},
      {99, "octopus", 422, "[Do]: In"},
      {4, "merge", 200, ""},  // "Draft:" is not one of Gitea's default prefixes
      {3, "manually-merged", 200, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + c.style);
    std::string target = "/api/v1/repos/corp/app/pulls/" + std::to_string(c.number);
    // Read before the merge is tried, so that the flag is that of the open pull request. The test
    // on 99 comes first because there is no such record to fetch.
    bool draft = c.number != 99 && body(get(target))["draft"] == true;
    auto r = send("POST", target + "/merge", {{"Do", c.style}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    if (c.status != 200) {
      EXPECT_EQ(message(r), c.message);
    }
    if (c.number != 99) {
      // Only "WIP:" and "[wip]" make a draft, the latter despite its lower case. Number 3 is still
      // a draft in the case where its merge succeeds.
      EXPECT_EQ(draft, c.number == 2 || c.number == 3);
    }
  }
}

TEST_F(WriteRules, ReviewsNeedABodyWhereGiteaAsksForOne) {
  struct Case {
    int number;
    nlohmann::json body;
    int status;
    std::string said;  // the refusal's message, or the review's state
  };
  // The outer braces make an array of one element, the pairs inside it the comment object.
  const nlohmann::json inlineComment = {{{"path", "a.c"}, {"body", "here"}, {"new_position", 3}}};
  // Approving needs no body, while rejecting does, and a body of blanks counts as none. A COMMENT
  // may have inline comments in place of a body. A missing event is reported as an empty name,
  // hence the two spaces in "review event  requires". On one's own pull request (5), and on closed
  // or merged ones (6, 7), only approving and rejecting are refused, so COMMENT there, and PENDING
  // on 7, still give a 200.
  const Case cases[] = {
      {1, {{"event", "APPROVED"}}, 200, "APPROVED"},
      {1, {{"event", "REQUEST_CHANGES"}}, 422, "review event REQUEST_CHANGES requires a body"},
      {1,
       {{"event", "REQUEST_CHANGES"}, {"body", " \n"}},
       422,
       "review event REQUEST_CHANGES requires a body"},
      {1, {{"event", "REQUEST_CHANGES"}, {"body", "no"}}, 200, "REQUEST_CHANGES"},
      {1, {{"event", "COMMENT"}}, 422, "review event COMMENT requires a body or a comment"},
      {1, {{"event", "COMMENT"}, {"comments", inlineComment}}, 200, "COMMENT"},
      {1, nlohmann::json::object(), 422, "review event  requires a body"},
      {1, {{"event", "UNKNOWN"}}, 422, "review event UNKNOWN requires a body"},
      {1, {{"event", "PENDING"}, {"body", "draft"}}, 200, "PENDING"},
      {5, {{"event", "APPROVED"}}, 422, "approve your own pull is not allowed"},
      {5,
       {{"event", "REQUEST_CHANGES"}, {"body", "no"}},
       422,
       "reject your own pull is not allowed"},
      {5, {{"event", "COMMENT"}, {"body", "note to self"}}, 200, "COMMENT"},
      {6, {{"event", "APPROVED"}}, 422, "can't submit review for a closed or merged PR"},
      {7,
       {{"event", "REQUEST_CHANGES"}, {"body", "no"}},
       422,
       "can't submit review for a closed or merged PR"},
      {6, {{"event", "COMMENT"}, {"body", "late"}}, 200, "COMMENT"},
      {7, {{"event", "PENDING"}, {"body", "late"}}, 200, "PENDING"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + c.body.dump());
    auto r = send("POST", "/api/v1/repos/corp/app/pulls/" + std::to_string(c.number) + "/reviews",
                  c.body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(c.status == 200 ? body(r)["state"].get<std::string>() : message(r), c.said);
  }
}

TEST_F(WriteRules, ForksCopyTheRecordAndTheBranchesToTheCallerOrAnOrganisation) {
  // With a JSON content type and no body the form is empty, so the fork takes the caller as its
  // owner and keeps the name "app".
  auto r = raw("POST", "/api/v1/repos/corp/app/forks", "", "application/json", "t-erin");
  ASSERT_EQ(r.status, 202) << r.body;
  auto fork = nlohmann::json::parse(r.body, nullptr, false);
  EXPECT_EQ(fork["full_name"], "erin/app");
  EXPECT_EQ(fork["fork"], true);
  EXPECT_EQ(fork["parent"]["full_name"], "corp/app");
  // corp/app is no fork itself, so the chain of parents ends after one step.
  EXPECT_TRUE(fork["parent"]["parent"].is_null());
  EXPECT_EQ(fork["default_branch"], "master");
  // The scenario's bob/app and the new erin/app make two.
  EXPECT_EQ(body(get("/api/v1/repos/corp/app"))["forks_count"], 2);
  // The fork's branches serve as heads of pull requests to the repository forked.
  auto pr = send("POST", "/api/v1/repos/corp/app/pulls",
                 {{"title", "t"}, {"head", "erin:wip"}, {"base", "master"}}, "t-erin");
  // Shows that the branches were copied: "wip" was only ever listed for corp/app.
  ASSERT_EQ(pr->status, 201) << pr->body;
  EXPECT_EQ(body(pr)["head"]["label"], "erin:wip");

  struct Case {
    std::string token;
    nlohmann::json body;
    int status;
    std::string message;
  };
  // These cases build on the fork made above: erin's second plain request is a 409 because
  // erin/app exists. That fork does not stop her from making another in guild, of which she is a
  // member, while corp refuses her. carol has no fork but owns an unrelated "app", so hers is a
  // clash of names with another message, and a different name resolves it.
  const Case cases[] = {
      {"t-erin", nlohmann::json::object(), 409,
       "repository is already forked by user [uname: erin, repo path: corp/app, fork path: "
       "erin/app]"},
      {"t-erin", {{"organization", "guild"}, {"name", "tool"}}, 202, ""},
      {"t-erin", {{"organization", "corp"}}, 403, "User is no Member of Organisation 'corp'"},
      {"t-erin", {{"organization", "nowhere"}}, 422, "org does not exist [id: 0, name: nowhere]"},
      {"t-carol", nlohmann::json::object(), 409,
       "repository already exists [uname: carol, name: app]"},
      {"t-carol", {{"name", "app2"}}, 202, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.token + " " + c.body.dump());
    auto f = send("POST", "/api/v1/repos/corp/app/forks", c.body, c.token);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, c.status) << f->body;
    if (c.status != 202) {
      EXPECT_EQ(message(f), c.message);
    }
  }
  EXPECT_EQ(body(get("/api/v1/repos/guild/tool"))["parent"]["full_name"], "corp/app");
}

// Gitea's binder refuses a POST or PUT without Content-Type on every route that binds a form,
// after the route's own checks (an archived repository is a 423 first); a PATCH is bound from the
// query instead, and an empty JSON body is an empty form.
TEST_F(WriteRules, WritesWithoutContentTypeAreRefusedWhereAFormIsBound) {
  struct Case {
    std::string method, target, body, contentType;
    int status;
  };
  // A refused write must leave nothing behind. The forks request is refused without the header and
  // then accepted with it, which would be a 409 had the first one made a fork.
  const Case cases[] = {
      {"POST", "/api/v1/repos/corp/app/issues", R"({"title":"t"})", "", 422},
      {"POST", "/api/v1/repos/corp/app/issues/1/comments", R"({"body":"b"})", "", 422},
      {"POST", "/api/v1/repos/corp/app/pulls", R"({"title":"t","head":"draft","base":"master"})",
       "", 422},
      {"POST", "/api/v1/repos/corp/app/pulls/1/merge", R"({"Do":"merge"})", "", 422},
      {"POST", "/api/v1/repos/corp/app/pulls/1/reviews", R"({"event":"APPROVED"})", "", 422},
      {"POST", "/api/v1/repos/corp/app/labels", R"({"name":"n","color":"fff"})", "", 422},
      {"POST", "/api/v1/repos/corp/app/milestones", R"({"title":"m"})", "", 422},
      {"POST", "/api/v1/repos/corp/app/forks", "", "", 422},
      {"POST", "/api/v1/repos/corp/old/issues", R"({"title":"t"})", "", 423},
      {"PATCH", "/api/v1/repos/corp/app/issues/1", "", "", 201},
      {"POST", "/api/v1/repos/corp/app/forks", "", "application/json", 202},
      {"POST", "/api/v1/repos/corp/app/issues", "", "application/json", 422},  // [Title]: Required
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " [" + c.contentType + "]");
    // Goes through raw because send's HTTP library would fill in the header whose absence is being
    // tested.
    auto r = raw(c.method, c.target, c.body, c.contentType);
    EXPECT_EQ(r.status, c.status) << r.body;
    auto log = server_->requests();
    ASSERT_FALSE(log.empty());
    // Checks the test's own premise on the server's side: the header arrived exactly when the case
    // names one.
    EXPECT_EQ(log.back().hasHeader("Content-Type"), !c.contentType.empty());
    // The last case is a 422 as well, but it has a content type and fails for its missing title,
    // so the binder's message is not expected there.
    if (c.status == 422 && c.contentType.empty()) {
      EXPECT_EQ(message(r.body), "[]: Empty Content-Type");
    }
  }
}

}  // namespace
}  // namespace kivo::fakegitea::testing
