// The operations layer's pure parts: reading the server's records, their
// accessors, where a pull request's head lives, and request paths.
#include "dailyops/ops.hpp"

#include <gtest/gtest.h>

#include "fakegitea/server.hpp"

namespace kivo::dailyops {
namespace {

// Parses text into a default-constructed T and hands it back by value. A decoding error is
// reported with EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a
// function that returns one. The caller therefore goes on with whatever T holds after the failure.
template <class T>
T decode(std::string_view text) {
  T out;
  auto s = json::decode(text, out);
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  return out;
}

// A null assignee and one with an empty login both drop out, so three entries give just "ann",
// while a label with an empty name stays in the list. A null user reads as an empty author, and a
// key the record does not know is no error.
TEST(Records, IssueAccessorsSkipAbsentAssigneesAndKeepEmptyLabelNames) {
  auto issue =
      decode<Issue>(R"({"number":3,"user":null,"assignees":[null,{"login":""},{"login":"ann"}],)"
                    R"("labels":[{"name":"ui"},{"name":""}],"unknown":1})");
  EXPECT_EQ(issue.author(), "");
  EXPECT_EQ(issue.assigneeNames(), std::vector<std::string>{"ann"});
  EXPECT_EQ(issue.labelNames(), (std::vector<std::string>{"ui", ""}));

  // A list that is null (assignees) and one that is missing (labels) both decode to an empty list.
  auto bare = decode<Issue>(R"({"number":4,"user":{"login":"bob"},"assignees":null})");
  EXPECT_EQ(bare.author(), "bob");
  EXPECT_TRUE(bare.assigneeNames().empty());
  EXPECT_TRUE(bare.labelNames().empty());
}

TEST(Records, WrongTypeFailsTheWholeAnswer) {
  Issue out;
  // Calls json::decode directly, because the decode helper above would record the expected error
  // as a test failure. The text "3" is not converted to the number 3.
  EXPECT_FALSE(json::decode(R"({"number":"3"})", out));
}

// A review carries both an id and a number, and the number 0 must not displace the id 42. For a
// pull request, a null base reads as an empty branch name.
TEST(Records, ReviewTakesTheServersLowerCaseIdAndPullEndsTheirBranches) {
  auto review = decode<Review>(R"({"id":42,"number":0,"state":"APPROVED","user":{"login":"c"}})");
  EXPECT_EQ(review.id, 42);
  EXPECT_EQ(review.number, 0);
  EXPECT_EQ(review.author(), "c");

  auto pull = decode<PullRequest>(R"({"number":5,"head":{"ref":"feat"},"base":null})");
  EXPECT_EQ(pull.headRef(), "feat");
  EXPECT_EQ(pull.baseRef(), "");
}

TEST(PullHeadInfo, DecidesBetweenTheRepositoryAskedAboutAndAnother) {
  struct Case {
    const char* name;
    const char* pull;
    // The initialisers below fill ref, repo, cloneUrl and sha in that order. An empty repo
    // together with an empty cloneUrl means that the head lies in the repository asked about.
    HeadInfo want;
  };
  const Case cases[] = {
      {"no head", R"({"number":1})", {}},
      {"head without repository", R"({"head":{"ref":"f","sha":"abc"}})", {"f", "", "", "abc"}},
      {"same repository",
       R"({"head":{"ref":"f","sha":"s","repo":{"full_name":"team/app","clone_url":"u"}}})",
       {"f", "", "", "s"}},
      // Gitea's names know no letter case.
      {"letter case differs: the same repository",
       R"({"head":{"ref":"f","sha":"s","repo":{"full_name":"Team/App","clone_url":"u"}}})",
       {"f", "", "", "s"}},
      // The base repository decides where the answer names one (a renamed repository asked
      // for under its old name answers with the new one).
      {"the base repository's name",
       R"({"head":{"ref":"f","repo":{"full_name":"team/new","clone_url":"u"}},)"
       R"("base":{"ref":"main","repo":{"full_name":"team/new"}}})",
       {"f", "", "", ""}},
      {"a fork of the base repository",
       R"({"head":{"ref":"f","repo":{"full_name":"team/app","clone_url":"u"}},)"
       R"("base":{"ref":"main","repo":{"full_name":"team/new"}}})",
       {"f", "team/app", "u", ""}},
      // Gitea keeps a head whose branch (or fork) is gone under the pull request's own ref in
      // the base repository.
      {"a fork's head whose branch is gone",
       R"({"head":{"ref":"refs/pull/5/head","repo":{"full_name":"bob/app","clone_url":"u"}}})",
       {"refs/pull/5/head", "", "", ""}},
      {"fork",
       R"({"head":{"ref":"f","repo":{"full_name":"bob/app","clone_url":"file:///x"}}})",
       {"f", "bob/app", "file:///x", ""}},
      {"empty full name keeps the clone address",
       R"({"head":{"ref":"f","repo":{"full_name":"","clone_url":"u"}}})",
       {"f", "", "u", ""}},
  };
  for (const Case& c : cases) {
    // Each case asks for team/app. Where the base names team/new, that name is compared instead: a
    // head in team/new then counts as the same repository, and one in team/app as a fork with its
    // clone address kept.
    HeadInfo got = headInfoOf(decode<PullRequest>(c.pull), "team", "app");
    EXPECT_EQ(got.ref, c.want.ref) << c.name;
    EXPECT_EQ(got.repo, c.want.repo) << c.name;
    EXPECT_EQ(got.cloneUrl, c.want.cloneUrl) << c.name;
    EXPECT_EQ(got.sha, c.want.sha) << c.name;
    // Expected to be true just for a ref below refs/, here refs/pull/5/head; a plain branch and an
    // empty ref give false.
    EXPECT_EQ(got.pullRef, c.want.ref.starts_with("refs/")) << c.name;
  }
  // The question is put as Team/App, but baseRepo takes the spelling of the answer, team/app. The
  // addresses keep the order clone, then html, and the empty ssh_url is left out.
  HeadInfo base =
      headInfoOf(decode<PullRequest>(
                     R"({"head":{"ref":"f"},"base":{"repo":{"full_name":"team/app","clone_url":)"
                     R"("c","html_url":"h","ssh_url":""}}})"),
                 "Team", "App");
  EXPECT_EQ(base.baseRepo, "team/app");
  EXPECT_EQ(base.baseAddresses, (std::vector<std::string>{"c", "h"}));
}

// The number must be there and consist of digits, and nothing may follow "head".
TEST(PullHeadInfo, PullRefsAreGiteasFormOnly) {
  for (const char* ref : {"refs/pull/5/head", "refs/pull/123456/head"}) EXPECT_TRUE(isPullRef(ref));
  for (const char* ref : {"refs/pull//head", "refs/pull/5/merge", "refs/pull/x/head",
                          "refs/pull/5/head/x", "pull/5/head", "refs/heads/main"}) {
    EXPECT_FALSE(isPullRef(ref)) << ref;
  }
}

// A slash inside a name becomes %2F, so a name cannot add a segment to the path. A space becomes
// %20 rather than a plus, and "é" is encoded as its two UTF-8 bytes.
TEST(RepoPath, EachNameIsOneEncodedSegment) {
  EXPECT_EQ(gitea::repoPath("a-b_c.d", "R2"), "/repos/a-b_c.d/R2");
  EXPECT_EQ(gitea::repoPath("team", "a/b"), "/repos/team/a%2Fb");
  EXPECT_EQ(gitea::repoPath("my team", "x?#%"), "/repos/my%20team/x%3F%23%25");
  EXPECT_EQ(gitea::repoPath("$&+:=@~", "é"), "/repos/$&+:=@~/%C3%A9");
}

// The server drops label names it does not know (a typo, an organisation's label) and filters
// nothing when none is left: each issue listed must carry every label asked for, compared
// without regard to letter case.
TEST(ListIssues, KeepsOnlyTheIssuesCarryingEveryLabelAskedFor) {
  fakegitea::Server server(nlohmann::json{{"users", {{{"login", "alice"}, {"token", "t"}}}},
                                          {"repos", {{{"owner", "alice"}, {"name", "app"}}}}});
  ASSERT_GT(server.start(), 0) << server.scenarioError();
  // The fixed body answers whatever labels the query names, so any narrowing seen below is done by
  // listIssues itself.
  server.addFault({.path = "/repos/alice/app/issues",
                   .kind = fakegitea::FaultKind::Body,
                   .body = R"([{"number":1,"labels":[{"name":"Bug"},{"name":"ui"}]},)"
                           R"({"number":2,"labels":[{"name":"bug"}]},{"number":3,"labels":[]},)"
                           R"({"number":4,"labels":[{"name":"UI"},{"name":"BUG"},{"name":"x"}]},)"
                           R"({"number":5,"labels":[{"name":"Ärger"}]}])"});
  auto client = gitea::Client::create(server.url(), "t", std::chrono::seconds(5));
  ASSERT_TRUE(client);
  Ops ops{**client};
  // For "bug" and "Ui", issues 1 and 4 stay, while 2 has no ui label. One unknown name empties the
  // result even when the other matches, and no labels at all keeps issue 3, which has none. The
  // "ärger" case shows that letter case is folded beyond ASCII.
  struct Case {
    std::vector<std::string> labels;
    std::vector<int64_t> numbers;
  } cases[] = {
      {{}, {1, 2, 3, 4, 5}}, {{"bug"}, {1, 2, 4}},       {{"bug", "Ui"}, {1, 4}},
      {{"bgu"}, {}},         {{"bug", "org-label"}, {}}, {{"ärger"}, {5}},
  };
  // The "ärger" case has to stay last, because the check after the loop looks at the latest
  // request and expects that label in its query.
  for (const auto& c : cases) {
    auto issues = ops.listIssues("alice", "app", "open", c.labels);
    ASSERT_TRUE(issues) << issues.error().message();
    std::vector<int64_t> got;
    for (const Issue& i : *issues) got.push_back(i.number);
    EXPECT_EQ(got, c.numbers) << ::testing::PrintToString(c.labels);
  }
  // The names still go to the server, which narrows what it sends where it can.
  EXPECT_EQ(server.requests().back().target(),
            "/api/v1/repos/alice/app/issues?labels=%C3%A4rger&limit=50&state=open&type=issues");
}

TEST(StreamAPIDirect, PathWithoutLeadingSlashFailsWithoutARequest) {
  auto client = gitea::Client::create("http://127.0.0.1:1", "", std::chrono::seconds(1));
  ASSERT_TRUE(client);
  Ops ops{**client};
  // The counter belongs to no single client, so the test compares it with its earlier value
  // instead of with zero.
  const int64_t before = gitea::requestsMade();
  for (std::string_view path : {"", "repos/a/b"}) {
    std::string written;
    // The callback collects what is streamed; it must stay empty, as the path is refused before
    // there is an answer to pass on.
    auto r = ops.streamApiDirect("GET", path, "", nullptr, [&](std::string_view bytes) -> Status {
      written += bytes;
      return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "api path 必須以 / 開頭（相對 api/v1）");
    // The refusal is an ordinary error at this layer, not a usage error.
    EXPECT_FALSE(r.error().isUsage());
    EXPECT_EQ(written, "");
  }
  EXPECT_EQ(gitea::requestsMade(), before);
}

}  // namespace
}  // namespace kivo::dailyops
