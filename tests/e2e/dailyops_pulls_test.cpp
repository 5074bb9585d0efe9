// `pulls` with a subcommand run as real processes against the stand-in
// server: the router, list/view/create/merge/approve/close, their requests
// and bodies, what they print, and the checks before any request.
#include "e2e/dailyops_fixture.hpp"

namespace kivo::e2e {
namespace {

// The stray word after "list" must neither cause an error nor reach the request.
TEST_F(DailyTest, PullsListShowsHeadAndBaseBranchesAndIgnoresStrayArguments) {
  RunResult r = kivo({"pulls", "list", "stray", "--repo", "team/app", "--state", "all"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Pull request 7 has no head branch to show, and its head is printed as an empty string instead
  // of being left out or failing the listing.
  EXPECT_EQ(r.out,
            "[{\"number\":7,\"title\":\"headless\",\"state\":\"open\",\"author\":\"alice\","
            "\"head\":\"\",\"base\":\"main\",\"updated_at\":\"2024-03-01T10:00:00Z\"},"
            "{\"number\":6,\"title\":\"done\",\"state\":\"closed\",\"author\":\"alice\","
            "\"head\":\"feature-6\",\"base\":\"main\",\"updated_at\":\"2024-03-01T10:00:00Z\"},"
            "{\"number\":5,\"title\":\"fix from fork\",\"state\":\"open\",\"author\":\"bob\","
            "\"head\":\"fix\",\"base\":\"main\",\"updated_at\":\"2024-03-03T09:00:00Z\"},"
            "{\"number\":4,\"title\":\"add feature\",\"state\":\"open\",\"author\":\"bob\","
            "\"head\":\"feature-x\",\"base\":\"main\",\"updated_at\":\"2024-03-03T08:00:00Z\"}]\n");
  EXPECT_EQ(lines(),
            std::vector<std::string>{"GET /api/v1/repos/team/app/pulls?limit=50&state=all"});

  // Without --state only open pull requests are shown, so the closed number 6 from the first run
  // is gone. In the row of 7 the empty head becomes blanks and keeps the base column aligned.
  RunResult t = kivo({"--output", "table", "pulls", "list", "--repo", "team/app"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out,
            "number  title          state  author  head       base  updated_at          \n"
            "──────  ─────────────  ─────  ──────  ─────────  ────  ────────────────────\n"
            "7       headless       open   alice              main  2024-03-01T10:00:00Z\n"
            "5       fix from fork  open   bob     fix        main  2024-03-03T09:00:00Z\n"
            "4       add feature    open   bob     feature-x  main  2024-03-03T08:00:00Z\n");
}

TEST_F(DailyTest, PullsViewWithCommentsReadsTheIssueCommentsOfTheSameNumber) {
  RunResult r = kivo({"pulls", "view", "4", "--repo", "team/app", "--comments"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The output is two JSON documents on separate lines, first the pull request as an object, then
  // its comments as an array. A reader of this output cannot parse it as one value.
  EXPECT_EQ(r.out,
            "{\"number\":4,\"title\":\"add feature\",\"state\":\"open\",\"author\":\"bob\","
            "\"head\":\"feature-x\",\"base\":\"main\",\"body\":\"adds it\",\"url\":\"" +
                url() +
                "/team/app/pulls/4\",\"updated_at\":\"2024-03-03T08:00:00Z\"}\n"
                "[{\"author\":\"alice\",\"created_at\":\"2024-03-01T10:00:00Z\","
                "\"body\":\"nice\"}]\n");
  // The pull request is read first, then the comments. These live under /issues/ with the same
  // number, because Gitea treats a pull request as an issue for comments.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"GET /api/v1/repos/team/app/pulls/4",
                                      "GET /api/v1/repos/team/app/issues/4/comments?limit=50"}));
}

TEST_F(DailyTest, PullsCreateSendsAllFourMembersWithTheDefaultBranchAsBase) {
  // The title is two blanks. That passes the check for a missing title, which does not trim.
  RunResult r =
      kivo({"pulls", "create", "--repo", "team/app", "--head", "topic", "--title", "  ", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The title goes as typed; Gitea stores it trimmed and answers with that.
  EXPECT_EQ(r.out, "{\"number\":8,\"title\":\"\",\"url\":\"" + url() + "/team/app/pulls/8\"}\n");
  // The base branch has to be known before the pull request can be created, so the repository is
  // read first.
  EXPECT_EQ(lines(), (std::vector<std::string>{"GET /api/v1/repos/team/app",
                                               "POST /api/v1/repos/team/app/pulls"}));
  // back() picks the POST, the later of the two requests. The body member is sent empty although
  // no body was given, and base holds the default branch just read.
  EXPECT_EQ(server_->requests().back().body,
            "{\"base\":\"main\",\"body\":\"\",\"head\":\"topic\",\"title\":\"  \"}");
}

// team/legacy's default branch is master, and it has no main.
class PullsOnMaster : public DailyTest {
 protected:
  // Extends the daily scenario instead of replacing it, so the other repositories stay available.
  // Since the added one has only master and topic, a base of "main" taken for granted would fail
  // here.
  nlohmann::json scenario() override {
    nlohmann::json s = dailyScenario();
    s["repos"].push_back({{"owner", "team"},
                          {"name", "legacy"},
                          {"default_branch", "master"},
                          {"branches", {"master", "topic"}}});
    return s;
  }
};

// Without --base the pull request targets what the repository names as its default branch (one
// read more); --base is sent as typed with no read before it.
TEST_F(PullsOnMaster, WithoutBaseThePullRequestTargetsTheDefaultBranch) {
  RunResult r = kivo(
      {"pulls", "create", "--repo", "team/legacy", "--head", "topic", "--title", "t", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"number\":1,\"title\":\"t\",\"url\":\"" + url() + "/team/legacy/pulls/1\"}\n");
  // The first request supplies "master", which the body of the second must carry as base.
  EXPECT_EQ(lines(), (std::vector<std::string>{"GET /api/v1/repos/team/legacy",
                                               "POST /api/v1/repos/team/legacy/pulls"}));
  EXPECT_EQ(server_->requests().back().body,
            "{\"base\":\"master\",\"body\":\"\",\"head\":\"topic\",\"title\":\"t\"}");
  server_->clearRequests();

  RunResult main = kivo({"pulls", "create", "--repo", "team/legacy", "--head", "topic", "--base",
                         "main", "--title", "t", "--yes"});
  // The server refuses the unknown base with a 404, which gives status 3. The command does not
  // look for the branch itself.
  EXPECT_EQ(main.status, 3);
  EXPECT_EQ(main.out, "");
  EXPECT_EQ(main.err, "kivo pulls: gitea: POST /api/v1/repos/team/legacy/pulls: HTTP 404\n");
  // No repository read comes before this request: an explicit base makes the lookup unnecessary.
  EXPECT_EQ(only().body, "{\"base\":\"main\",\"body\":\"\",\"head\":\"topic\",\"title\":\"t\"}");
  server_->clearRequests();

  // When the repository cannot be read, nothing is asked to be created.
  RunResult ghost =
      kivo({"pulls", "create", "--repo", "team/ghost", "--head", "topic", "--title", "t", "--yes"});
  EXPECT_EQ(ghost.status, 3);
  EXPECT_EQ(ghost.out, "");
  // The error names the GET of the repository, which tells this case apart from the refused POST
  // above, although both end in HTTP 404 and status 3.
  EXPECT_EQ(ghost.err, "kivo pulls: gitea: GET /api/v1/repos/team/ghost: HTTP 404\n");
  EXPECT_EQ(lines(), std::vector<std::string>{"GET /api/v1/repos/team/ghost"});
  server_->clearRequests();

  // A record without a default branch leaves the choice to --base.
  server_->addFault({.method = "GET",
                     .path = "/repos/team/legacy",
                     .kind = fakegitea::FaultKind::Body,
                     .body = R"({"full_name":"team/legacy"})"});
  // The repository read succeeds here, but the replaced answer holds only full_name, so there is
  // no branch to fall back on.
  RunResult none = kivo(
      {"pulls", "create", "--repo", "team/legacy", "--head", "topic", "--title", "t", "--yes"});
  // Status 1, not 3, because the server reported no error, and not 2, because the gap shows only
  // after a request was made.
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "kivo pulls: 倉庫 \"team/legacy\" 未提供預設分支，請以 --base 指定\n");
  // The command stops after the read; sending a POST with an empty base would be wrong.
  EXPECT_EQ(lines(), std::vector<std::string>{"GET /api/v1/repos/team/legacy"});
}

// The output needs only the number from the command line and the fixed state "merged".
TEST_F(DailyTest, PullsMergeSendsDoAndPrintsTheNumberAskedFor) {
  RunResult r = kivo({"pulls", "merge", "4", "--repo", "team/app", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"number\":4,\"state\":\"merged\"}\n");
  auto req = only();
  EXPECT_EQ(requestLine(req), "POST /api/v1/repos/team/app/pulls/4/merge");
  // Without --style the request still names a method, the default "merge". The member is spelled
  // "Do" with a capital, as Gitea's API expects.
  EXPECT_EQ(req.body, "{\"Do\":\"merge\"}");
  server_->clearRequests();

  // The style goes into the body unchanged, so its allowed names have to be the ones the server
  // knows.
  RunResult s = kivo({"--output", "table", "pulls", "merge", "5", "--style", "rebase-merge",
                      "--repo", "team/app", "--yes"});
  ASSERT_EQ(s.status, 0) << s.err;
  // The state column is six wide because of "merged", hence the blank after the header "state".
  EXPECT_EQ(s.out, "number  state \n──────  ──────\n5       merged\n");
  EXPECT_EQ(only().body, "{\"Do\":\"rebase-merge\"}");
}

TEST_F(DailyTest, RefusedMergeExitsWithThreeAndPrintsNothing) {
  // Number 6 is already closed in this scenario. The command does not check that first but leaves
  // the refusal to the server, which answers 405.
  RunResult r = kivo({"pulls", "merge", "6", "--repo", "team/app", "--style", "squash", "--yes"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kivo pulls: gitea: POST /api/v1/repos/team/app/pulls/6/merge: HTTP 405\n");
  // The merge was really asked for, so the failure is the server's and not a local check.
  EXPECT_EQ(only().body, "{\"Do\":\"squash\"}");
}

TEST_F(DailyTest, PullsApproveSendsAnApprovalAndShowsTheReviewsOwnNumber) {
  // The words after the number form the review text. "ship" and " it " are joined with one blank
  // to "ship  it ", then the ends are trimmed, which leaves "ship  it" with both inner blanks.
  RunResult r = kivo({"pulls", "approve", "4", "ship", " it ", "--repo", "team/app", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The server's review carries no number: the column shows 0, not the pull request's 4.
  EXPECT_EQ(r.out,
            "{\"number\":0,\"state\":\"APPROVED\",\"author\":\"alice\",\"body\":\"ship  it\"}\n");
  auto req = only();
  EXPECT_EQ(requestLine(req), "POST /api/v1/repos/team/app/pulls/4/reviews");
  EXPECT_EQ(req.body, "{\"body\":\"ship  it\",\"event\":\"APPROVED\"}");
  server_->clearRequests();

  // The opinion is optional for an approval: without it the body member is sent as an empty
  // string.
  RunResult empty = kivo({"pulls", "approve", "5", "--repo", "team/app", "--yes"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(only().body, "{\"body\":\"\",\"event\":\"APPROVED\"}");
}

TEST_F(DailyTest, PullsClosePatchesTheStateToClosed) {
  // The number may also follow the flags; the merge and approve tests put it before them.
  RunResult r = kivo({"pulls", "close", "--repo", "team/app", "4", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Closing prints the pull request's title and url too, while a merge prints just number and
  // state.
  EXPECT_EQ(r.out, "{\"number\":4,\"title\":\"add feature\",\"state\":\"closed\",\"url\":\"" +
                       url() + "/team/app/pulls/4\"}\n");
  auto req = only();
  EXPECT_EQ(requestLine(req), "PATCH /api/v1/repos/team/app/pulls/4");
  EXPECT_EQ(req.body, "{\"state\":\"closed\"}");
}

TEST_F(DailyTest, PullsUsageErrorsAndRefusalsMakeNoRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Several cases fix the order of the checks: a wrong --style, a second number or a malformed one
  // is reported even though --yes is missing too, so the confirmation comes last. Style names are
  // case-sensitive, unlike the values of --state, so "Squash" is refused. An empty word counts as
  // an unknown subcommand and does not select the listing that bare "pulls" gives.
  const Case cases[] = {
      {{"pulls", ""},
       "kivo pulls: pulls 未知子命令 \"\"（可用：list | view | create | merge | approve | close | "
       "checkout | comment；或無子命令＝工作流清單）\n"},
      {{"pulls", "show", "--repo", "a/b"},
       "kivo pulls: pulls 未知子命令 \"show\"（可用：list | view | create | merge | approve | "
       "close | "
       "checkout | comment；或無子命令＝工作流清單）\n"},
      {{"pulls", "list"}, "kivo pulls: pulls list 需要 --repo owner/repo\n" + kNoOrigin},
      {{"pulls", "view", "--repo", "a/b"}, "kivo pulls: pulls view 需要恰好一個編號\n"},
      {{"pulls", "create", "--repo", "a/b", "--title", "t", "--yes"},
       "kivo pulls: pulls create 需要 --head 與 --title\n"},
      {{"pulls", "create", "--repo", "a/b", "--head", "h", "--yes"},
       "kivo pulls: pulls create 需要 --head 與 --title\n"},
      {{"pulls", "merge", "4", "--repo", "team/app", "--style", "Squash"},
       "kivo pulls: pulls merge 的 --style 需為 merge|rebase|rebase-merge|squash\n"},
      {{"pulls", "merge", "4", "--repo", "team/app", "--style", "fast-forward"},
       "kivo pulls: pulls merge 的 --style 需為 merge|rebase|rebase-merge|squash\n"},
      {{"pulls", "merge", "4", "5", "--repo", "team/app"},
       "kivo pulls: pulls merge 需要恰好一個編號\n"},
      {{"pulls", "approve", "--repo", "team/app", "--yes"},
       "kivo pulls: pulls approve 需要恰好一個編號（可選加意見位置參數）\n"},
      {{"pulls", "close", "1.5", "--repo", "team/app"}, "kivo pulls: 無效的編號 \"1.5\"\n"},
      {{"pulls", "create", "--repo", "team/app", "--head", "h", "--title", "t"},
       "kivo pulls: pulls create" + kYesRefusal + "\n"},
      {{"pulls", "merge", "4", "--repo", "team/app"},
       "kivo pulls: pulls merge" + kYesRefusal + "\n"},
      {{"pulls", "approve", "4", "--repo", "team/app"},
       "kivo pulls: pulls approve" + kYesRefusal + "\n"},
      {{"pulls", "close", "4", "--repo", "team/app"},
       "kivo pulls: pulls close" + kYesRefusal + "\n"},
  };
  for (const Case& c : cases) {
    // With a login that cannot be read, any attempt to look up the token would change the status
    // and the message. The exact usage text shows that these checks need no login.
    RunResult r = kivo(c.args, brokenLogin());
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(DailyTest, PullsSubcommandHelpListsItsFlags) {
  // Help is answered before the required number, --repo and --yes are checked, so none of them is
  // needed here.
  RunResult r = kivo({"pulls", "merge", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // All of the help goes to stderr, and stdout stays empty even though the status is 0. The whole
  // text is compared, so a change to a flag, its default or the example must be made here too.
  EXPECT_EQ(
      r.err,
      "kivo pulls merge — 合併 PR\n\n"
      "用法：\n"
      "  kivo pulls merge --repo owner/repo <number> [--style merge|rebase|rebase-merge|squash] "
      "--yes\n\n"
      "旗標：\n"
      "  -repo string\n    \t倉庫（owner/repo；未給時取自所在 git 工作樹的 origin）\n"
      "  -style string\n    \t合併方式：merge|rebase|rebase-merge|squash (default \"merge\")\n"
      "  -yes\n    \t確認寫入\n\n"
      "範例：\n  kivo pulls merge --repo acme/app 8 --style squash --yes\n\n"
      "全域選項（--url、--token、--output 等）：kivo --help\n"
      "kivo pulls: help requested\n");
  EXPECT_TRUE(lines().empty());
  // A bad flag still shows the complaint and the flag set's listing, as before.
  RunResult bad = kivo({"pulls", "merge", "--nope"});
  // An unknown flag is a usage error with status 2, while asking for help ends with 0.
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(
      bad.err.starts_with("flag provided but not defined: -nope\n"
                          "Usage of kivo pulls merge:\n  -repo string\n"))
      << bad.err;
  // The complaint appears twice, once ahead of the flag listing and once as the final prefixed
  // line. It shows the flag with one dash although two were typed.
  EXPECT_TRUE(bad.err.ends_with("\nkivo pulls: flag provided but not defined: -nope\n")) << bad.err;
}

}  // namespace
}  // namespace kivo::e2e
