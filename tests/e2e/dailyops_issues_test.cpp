// `issues` and `comment` run as real processes against the stand-in server:
// the requests they make (path, query, body), what they print in JSON and
// as a table, and the checks that come before any request.
#include <filesystem>

#include "base/text.hpp"
#include "e2e/dailyops_fixture.hpp"

namespace kivo::e2e {
namespace {

// The created comment of an issue as the server stored it.
nlohmann::json lastComment(fakegitea::Server& server, int number) {
  nlohmann::json state = server.state();
  for (auto& repo : state["repos"]) {
    if (repo["full_name"] != "team/app") continue;
    for (auto& item : repo["issues"]) {
      if (item["number"] == number) return item["comment_list"].back();
    }
  }
  return nullptr;
}

// The default listing leaves out issue 3, which is closed, and numbers 4 to 7, which are pull
// requests. Issue 2 has no user in the scenario and still shows alice, the author the server fills
// in.
TEST_F(DailyTest, IssuesListPrintsItsColumnsAsJSONAndAsATable) {
  RunResult r = kivo({"issues", "list", "--repo", "team/app"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The text is compared byte for byte, so the order of the members counts too. An issue without
  // assignees must print [] and not null.
  EXPECT_EQ(r.out,
            "[{\"number\":2,\"title\":\"slow\",\"state\":\"open\",\"author\":\"alice\","
            "\"assignees\":[],\"updated_at\":\"2024-03-02T09:00:00Z\"},"
            "{\"number\":1,\"title\":\"crash on start\",\"state\":\"open\",\"author\":\"bob\","
            "\"assignees\":[\"alice\",\"bob\"],\"updated_at\":\"2024-03-01T11:00:00Z\"}]\n");
  // The whole log is compared, so an extra request, such as one for a second page, would fail
  // here. The query parameters stand in alphabetical order.
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "GET /api/v1/repos/team/app/issues?limit=50&state=open&type=issues"});

  // A column is as wide as its widest cell, with two spaces between columns: title takes 14 from
  // "crash on start". The last column is padded as well, so the header updated_at is followed by
  // ten spaces to reach the 20 characters of a timestamp. Assignees are joined by a comma without
  // a space.
  RunResult t = kivo({"issues", "list", "--output", "table", "--repo", "team/app"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out,
            "number  title           state  author  assignees  updated_at          \n"
            "──────  ──────────────  ─────  ──────  ─────────  ────────────────────\n"
            "2       slow            open   alice              2024-03-02T09:00:00Z\n"
            "1       crash on start  open   bob     alice,bob  2024-03-01T11:00:00Z\n");
}

TEST_F(DailyTest, IssuesListFiltersByTrimmedLabelsAndSendsTheStateInLowerCase) {
  RunResult r =
      kivo({"issues", "list", "--repo", "team/app", "--labels", " bug, ,ui ", "--state", "all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[{\"number\":1,\"title\":\"crash on start\",\"state\":\"open\",\"author\":\"bob\","
            "\"assignees\":[\"alice\",\"bob\"],\"updated_at\":\"2024-03-01T11:00:00Z\"}]\n");
  RunResult blank =
      kivo({"issues", "list", "--repo", "team/empty", "--labels", " , ,", "--state", "Closed"});
  ASSERT_EQ(blank.status, 0) << blank.err;
  EXPECT_EQ(blank.out, "[]\n");
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "GET /api/v1/repos/team/app/issues?labels=bug%2Cui&limit=50&state=all&type=issues",
                "GET /api/v1/repos/team/empty/issues?limit=50&state=closed&type=issues"}));
}

// The value of --repo is split at its first slash: team/x/y is owner team and name x/y. The second
// slash must travel as %2F, otherwise the server would see one path segment more and look for
// another resource.
TEST_F(DailyTest, RepositoryNamesReachTheServerAsOneEncodedSegmentEach) {
  RunResult spaced = kivo({"issues", "list", "--repo", "a b/x y"});
  ASSERT_EQ(spaced.status, 0) << spaced.err;
  RunResult slashed = kivo({"issues", "view", "1", "--repo", "team/x/y"});
  ASSERT_EQ(slashed.status, 0) << slashed.err;
  EXPECT_NE(slashed.out.find("\"title\":\"slashed\""), std::string::npos);
  EXPECT_NE(spaced.out.find("\"title\":\"spaced\""), std::string::npos);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "GET /api/v1/repos/a%20b/x%20y/issues?limit=50&state=open&type=issues",
                         "GET /api/v1/repos/team/x%2Fy/issues/1"}));
}

// The flags stand before the number here and after it in the next call, so both orders must parse.
// The output is two JSON documents, each on its own line: first the issue, then the array of
// comments.
TEST_F(DailyTest, IssuesViewWithCommentsPrintsTheIssueThenItsComments) {
  RunResult r = kivo({"issues", "view", "--comments", "--repo", "team/app", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"number\":1,\"title\":\"crash on start\",\"state\":\"open\",\"author\":\"bob\","
            "\"assignees\":[\"alice\",\"bob\"],\"labels\":[\"bug\",\"ui\"],"
            "\"body\":\"It \\u003ccrashes\\u003e \\u0026 burns\",\"url\":\"" +
                url() +
                "/team/app/issues/1\",\"updated_at\":\"2024-03-01T11:00:00Z\"}\n"
                "[{\"author\":\"bob\",\"created_at\":\"2024-03-01T12:00:00Z\","
                "\"body\":\"looking\"},{\"author\":\"\",\"created_at\":"
                "\"2024-03-01T13:00:00Z\",\"body\":\"ghost\"}]\n");
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"GET /api/v1/repos/team/app/issues/1",
                                      "GET /api/v1/repos/team/app/issues/1/comments?limit=50"}));

  // An issue without comments still gets its second line, an empty array, so a reader can count on
  // two documents whenever --comments is given.
  RunResult none = kivo({"issues", "view", "2", "--repo", "team/app", "--comments"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_TRUE(none.out.ends_with("\"updated_at\":\"2024-03-02T09:00:00Z\"}\n[]\n")) << none.out;

  // The output flag is placed before the command word here, and after the subcommand in the list
  // test; both positions must work.
  RunResult table = kivo({"--output", "table", "issues", "view", "2", "--repo", "team/app"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The width of the url column changes with the server's address, so the expected table is
  // computed: the header "url" takes 3 characters and is padded with link.size() - 3 spaces.
  std::string link = url() + "/team/app/issues/2";
  std::string urlRule;
  // The rule character takes several bytes in UTF-8, so it is appended as a string once per
  // character of the link; the std::string(count, char) form used for the spaces cannot repeat it.
  for (size_t i = 0; i < link.size(); ++i) urlRule += "─";
  EXPECT_EQ(table.out, "number  title  state  author  assignees  labels  body  url" +
                           std::string(link.size() - 3, ' ') + "  updated_at          \n" +
                           "──────  ─────  ─────  ──────  ─────────  ──────  ────  " + urlRule +
                           "  ────────────────────\n" +
                           "2       slow   open   alice              bug           " + link +
                           "  2024-03-02T09:00:00Z\n");
}

TEST_F(DailyTest, IssuesCreateSendsTitleAndBodyAsTypedAndAssigneesOnlyWhenGiven) {
  RunResult r = kivo(
      {"issues", "create", "--repo", "team/app", "--title", " padded ", "--body", "", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Sent as typed; Gitea stores the title trimmed, and its answer is what is printed.
  EXPECT_EQ(r.out,
            "{\"number\":8,\"title\":\"padded\",\"url\":\"" + url() + "/team/app/issues/8\"}\n");
  auto req = only();
  EXPECT_EQ(requestLine(req), "POST /api/v1/repos/team/app/issues");
  EXPECT_EQ(req.body, "{\"body\":\"\",\"title\":\" padded \"}");
  server_->clearRequests();

  RunResult a = kivo({"issues", "create", "--repo", "team/app", "--title", "t", "--body", "b <i>",
                      "--assignees", " bob, ,alice", "--yes"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(only().body,
            "{\"assignees\":[\"bob\",\"alice\"],\"body\":\"b \\u003ci\\u003e\","
            "\"title\":\"t\"}");
}

// team/app with carol, who reads it but may not write: Gitea creates her issue without the
// assignees she names, and says nothing of it.
class IssuesByAReader : public DailyTest {
 protected:
  nlohmann::json scenario() override {
    nlohmann::json s = dailyScenario();
    s["users"].push_back({{"login", "carol"}, {"token", "t-carol"}});
    return s;
  }
};

// The issue exists either way, so the status stays 0 and standard output is the created issue;
// the assignees asked for that its record lacks (logins compare without regard to letter case)
// are named on standard error, quoted so that a terminal shows them and obeys nothing in them.
TEST_F(IssuesByAReader, AssigneesTheServerDroppedAreNamedOnStandardError) {
  const std::string note = "（issue 已建立；無寫入權限者指定的 assignees 會被 Gitea 略過）\n";
  struct Case {
    std::string token, assignees, err;
  };
  const Case cases[] = {
      {"t-carol", "bob, alice", "kivo issues: 伺服器未指派 \"bob\", \"alice\"" + note},
      {"t-carol", "x\x1b]0;owned\x07", "kivo issues: 伺服器未指派 \"x\\x1b]0;owned\\a\"" + note},
      {"t-alice", "BOB", ""},
  };
  int number = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + " " + c.assignees);
    RunResult r = kivo({"issues", "create", "--repo", "team/app", "--title", "t", "--assignees",
                        c.assignees, "--yes"},
                       {{"KIVO_TOKEN", c.token}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"number\":" + std::to_string(number) + ",\"title\":\"t\",\"url\":\"" +
                         url() + "/team/app/issues/" + std::to_string(number) + "\"}\n");
    EXPECT_EQ(r.err, c.err);
    ++number;
  }

  // Only those missing are named.
  server_->addFault(
      {.method = "POST",
       .path = "/repos/team/app/issues",
       .kind = fakegitea::FaultKind::Body,
       .body = R"({"number":20,"title":"t","html_url":"u","assignees":[{"login":"bob"}]})"});
  RunResult partly = kivo({"issues", "create", "--repo", "team/app", "--title", "t", "--assignees",
                           "bob,alice", "--yes"});
  EXPECT_EQ(partly.status, 0);
  EXPECT_EQ(partly.out, "{\"number\":20,\"title\":\"t\",\"url\":\"u\"}\n");
  EXPECT_EQ(partly.err, "kivo issues: 伺服器未指派 \"alice\"" + note);
}

TEST_F(DailyTest, IssuesClosePatchesTheStateAndPrintsTheAnswer) {
  RunResult r = kivo({"issues", "close", "2", "--repo", "team/app", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"number\":2,\"title\":\"slow\",\"state\":\"closed\",\"url\":\"" + url() +
                       "/team/app/issues/2\"}\n");
  auto req = only();
  EXPECT_EQ(requestLine(req), "PATCH /api/v1/repos/team/app/issues/2");
  EXPECT_EQ(req.body, "{\"state\":\"closed\"}");
}

TEST_F(DailyTest, CommentTextFromPositionalArgumentsWinsOverBody) {
  RunResult r =
      kivo({"comment", "2", "looks", "good", "--body", "other", "--repo", "team/app", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto req = only();
  EXPECT_EQ(requestLine(req), "POST /api/v1/repos/team/app/issues/2/comments");
  EXPECT_EQ(req.body, "{\"body\":\"looks good\"}");
  nlohmann::json stored = lastComment(*server_, 2);
  EXPECT_EQ(r.out, "{\"author\":\"alice\",\"created_at\":\"" +
                       stored["created_at"].get<std::string>() + "\",\"body\":\"looks good\"}\n");

  // The pull-request form and issues comment post to the same issue-comment endpoint.
  server_->clearRequests();
  RunResult p = kivo({"pulls", "comment", "--repo", "team/app", "4", "--body", " lgtm ", "--yes"});
  ASSERT_EQ(p.status, 0) << p.err;
  RunResult i = kivo({"issues", "comment", "--repo", "team/app", "1", "--body", "-x", "--yes"});
  ASSERT_EQ(i.status, 0) << i.err;
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(requestLine(log[0]), "POST /api/v1/repos/team/app/issues/4/comments");
  EXPECT_EQ(log[0].body, "{\"body\":\"lgtm\"}");
  EXPECT_EQ(requestLine(log[1]), "POST /api/v1/repos/team/app/issues/1/comments");
  EXPECT_EQ(log[1].body, "{\"body\":\"-x\"}");
}

// --body-file takes --body's place wherever there is one: the file's text, or standard
// input's for "-", goes where the flag's would, trimmed where a comment's text is trimmed.
TEST_F(DailyTest, BodiesComeFromAFileOrStandardInput) {
  const std::string text = "line one\n<b> & ü \U0001F600\n";
  const std::string file = files_.file("body.md");
  std::ofstream(file) << text;
  struct Case {
    std::vector<std::string> args;
    std::string stdinText, body;
  };
  const Case cases[] = {
      {{"issues", "create", "--title", "t", "--body-file", file}, "", text},
      {{"issues", "create", "--title", "t", "--body-file", "-"}, "from stdin\n", "from stdin\n"},
      {{"issues", "comment", "1", "--body-file", file}, "", "line one\n<b> & ü \U0001F600"},
      {{"comment", "1", "--body-file=-"}, "  piped\n", "piped"},
      {{"pulls", "comment", "4", "-body-file", "/dev/stdin"}, "via the device\n", "via the device"},
      {{"pulls", "create", "--head", "topic", "--base", "main", "--title", "t", "--body-file",
        file},
       "",
       text},
      {{"pulls", "approve", "4", "--body-file", file}, "", "line one\n<b> & ü \U0001F600"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--repo", "team/app", "--yes"});
    RunResult r = kivo(args, {}, "", c.stdinText);
    ASSERT_EQ(r.status, 0) << join(c.args, " ") << ": " << r.err;
    auto log = server_->requests();
    ASSERT_FALSE(log.empty());
    auto sent = nlohmann::json::parse(log.back().body, nullptr, false);
    EXPECT_EQ(sent.value("body", "(none)"), c.body) << join(c.args, " ");
    server_->clearRequests();
  }
}

// Two sources of one body, a file that cannot be read, one that is not UTF-8 text or that is
// longer than an answer may be: refused before any request.
TEST_F(DailyTest, BodyFileRefusalsMakeNoRequest) {
  const std::string file = files_.file("ok.md"), latin1 = files_.file("latin1.txt");
  const std::string huge = files_.file("huge.txt"), missing = files_.file("missing.md");
  std::ofstream(file) << "fine";
  std::ofstream(latin1) << "caf\xe9";
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, (size_t{64} << 20) + 1);  // sparse: nothing written
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"issues", "create", "--title", "t", "--body", "", "--body-file", file},
       2,
       "kivo issues: --body 與 --body-file 不能併用\n"},
      {{"comment", "1", "more", "text", "--body-file", file},
       2,
       "kivo comment: --body-file 不能與位置參數的內容併用\n"},
      {{"pulls", "approve", "4", "--body-file="},
       2,
       "kivo pulls: --body-file 需要路徑（- 為標準輸入）\n"},
      {{"issues", "comment", "1", "--body-file", missing},
       1,
       "kivo issues: 讀取 --body-file 失敗：open " + missing + ": No such file or directory\n"},
      {{"pulls", "create", "--head", "topic", "--title", "t", "--body-file", files_.path()},
       1,
       "kivo pulls: 讀取 --body-file 失敗：read " + files_.path() + ": Is a directory\n"},
      {{"issues", "create", "--title", "t", "--body-file", latin1},
       1,
       "kivo issues: --body-file \"" + latin1 + "\" 不是 UTF-8 文字\n"},
      {{"comment", "1", "--body-file", huge},
       1,
       "kivo comment: 讀取 --body-file 失敗：read " + huge + ": larger than 64 MiB\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--repo", "team/app", "--yes"});
    RunResult r = kivo(args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(DailyTest, UsageErrorsComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"issues"}, "kivo issues: issues 需要子命令：list | view | create | close | comment\n"},
      {{"issues", "--repo", "a/b", "list"},
       "kivo issues: issues 未知子命令 \"--repo\"（可用：list | view | create | close | "
       "comment）\n"},
      {{"issues", "list", "stray", "--repo", "bad"}, "kivo issues: issues list 不接受位置參數\n"},
      {{"issues", "list"}, "kivo issues: issues list 需要 --repo owner/repo\n" + kNoOrigin},
      {{"issues", "list", "--repo", "a/"}, "kivo issues: --repo 需為 owner/repo 形式\n"},
      {{"issues", "view", "1", "2", "--repo", "a/b"},
       "kivo issues: issues view 需要恰好一個編號\n"},
      {{"issues", "view", "0", "--repo", "a/b"}, "kivo issues: 無效的編號 \"0\"\n"},
      {{"issues", "view", "one", "--repo", "a/b"}, "kivo issues: 無效的編號 \"one\"\n"},
      {{"issues", "create", "--repo", "a/b", "--title", "  ", "--yes"},
       "kivo issues: issues create 需要 --title\n"},
      {{"issues", "close", "--repo", "a/b", "--yes"},
       "kivo issues: issues close 需要恰好一個編號\n"},
      {{"comment", "--repo", "a/b", "--yes"},
       "kivo comment: issues comment 需要恰好一個編號（可選加留言位置參數）\n"},
      {{"comment", "12", "--repo", "a/b", "--yes", "--body", "  "},
       "kivo comment: issues comment 需要留言內容（--body 或位置參數）\n"},
      {{"pulls", "comment", "x", "--repo", "a/b"}, "kivo pulls: 無效的編號 \"x\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(lines().empty());
}

// The refusal comes before the token lookup: a login file that does not parse does not matter,
// while the same command with --yes fails on it.
TEST_F(DailyTest, WritesWithoutYesAreRefusedBeforeTheTokenIsLookedUp) {
  // Because this map sets TEA_CONFIG, kivo() does not add its usual KIVO_TOKEN, and the broken
  // file is what a token lookup would meet.
  std::map<std::string, std::string> broken = brokenLogin();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // These commands are valid except for the confirmation, so the refusal is the one error they can
  // give. An explicit --yes=false counts as not confirmed.
  const Case cases[] = {
      {{"issues", "create", "--repo", "team/app", "--title", "t"},
       "kivo issues: issues create" + kYesRefusal + "\n"},
      {{"issues", "close", "1", "--repo", "team/app"},
       "kivo issues: issues close" + kYesRefusal + "\n"},
      {{"issues", "comment", "1", "hi", "--repo", "team/app"},
       "kivo issues: issues comment" + kYesRefusal + "\n"},
      {{"comment", "1", "hi", "--repo", "team/app"},
       "kivo comment: issues comment" + kYesRefusal + "\n"},
      {{"pulls", "comment", "4", "--body", "hi", "--repo", "team/app"},
       "kivo pulls: pulls comment" + kYesRefusal + "\n"},
      {{"issues", "close", "1", "--repo", "team/app", "--yes=false"},
       "kivo issues: issues close" + kYesRefusal + "\n"},
  };
  for (const Case& c : cases) {
    RunResult r = kivo(c.args, broken);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(lines().empty());

  // The counterpart that gives the cases above their meaning: with --yes the same login file does
  // stop the command, with status 1. The lookup precedes the request, so the log stays empty.
  RunResult confirmed = kivo({"issues", "close", "1", "--repo", "team/app", "--yes"}, broken);
  EXPECT_EQ(confirmed.status, 1);
  EXPECT_TRUE(confirmed.err.starts_with("kivo issues: gitea: parse tea config ")) << confirmed.err;
  EXPECT_TRUE(lines().empty());
}

TEST_F(DailyTest, ServerErrorsExitWithThreeAndPrintNothing) {
  RunResult r = kivo({"issues", "view", "99", "--repo", "team/app"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kivo issues: gitea: GET /api/v1/repos/team/app/issues/99: HTTP 404\n");

  // With --comments the issue stays printed when the listing fails.
  server_->addFault({.path = "/repos/team/app/issues/1/comments",
                     .kind = fakegitea::FaultKind::Status,
                     .status = 500});
  RunResult c = kivo({"issues", "view", "1", "--repo", "team/app", "--comments"});
  EXPECT_EQ(c.status, 3);
  EXPECT_TRUE(c.out.starts_with("{\"number\":1,")) << c.out;
  EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), 1);
  EXPECT_EQ(c.err, "kivo issues: gitea: GET /api/v1/repos/team/app/issues/1/comments: HTTP 500\n");
}

// A repository renamed from team/old: Gitea answers 301 under the old name. A read follows it to
// the new one; a write sends nothing more and says where the repository went.
class RenamedRepositoryTest : public DailyTest {
 protected:
  nlohmann::json scenario() override {
    nlohmann::json s = dailyScenario();
    s["repos"][0]["renamed_from"] = {"old"};
    return s;
  }
};

TEST_F(RenamedRepositoryTest, ReadsFollowTheMoveAndWritesNameIt) {
  RunResult read = kivo({"issues", "list", "--repo", "team/old"});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, kivo({"issues", "list", "--repo", "team/app"}).out);
  EXPECT_EQ(lines()[1], "GET /api/v1/repos/team/app/issues?limit=50&state=open&type=issues");

  server_->clearRequests();
  RunResult write = kivo({"issues", "create", "--repo", "team/old", "--title", "t", "--yes"});
  EXPECT_EQ(write.status, 3);
  EXPECT_EQ(write.out, "");
  EXPECT_EQ(write.err,
            "kivo issues: gitea: POST /api/v1/repos/team/old/issues: HTTP 301 (moved to "
            "/api/v1/repos/team/app/issues)\n");
  EXPECT_EQ(lines(), std::vector<std::string>{"POST /api/v1/repos/team/old/issues"});
  EXPECT_EQ(server_->state()["repos"][0]["issues"].size(), 7u);  // team/app's, as before
}

}  // namespace
}  // namespace kivo::e2e
