// labels, milestones list/create, releases, repos and api against the
// stand-in server. milestones list/create are called in-process (the
// `milestones` command word belongs to the milestone overview's router);
// everything else runs as a real process.
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "cli/factory.hpp"
#include "cli/nouns.hpp"
#include "e2e/dailyops_fixture.hpp"

namespace kivo::e2e {
namespace {

// The server keeps logging requests across runs, so each part of this test clears the log before
// the next part checks what was sent.
TEST_F(DailyTest, LabelsListAndCreate) {
  RunResult r = kivo({"labels", "list", "--repo", "team/app"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[{\"name\":\"bug\",\"color\":\"ee0701\",\"description\":\"Something broke\"},"
            "{\"name\":\"ui\",\"color\":\"00aabb\",\"description\":\"\"}]\n");
  RunResult t = kivo({"--output", "table", "labels", "list", "--repo", "team/app"});
  // Each column is as wide as its widest cell, and the last one is padded too. "Something broke"
  // has 15 characters, so the header "description" (11) gets 4 trailing spaces and the empty
  // description of "ui" becomes 15.
  EXPECT_EQ(t.out,
            "name  color   description    \n"
            "────  ──────  ───────────────\n"
            "bug   ee0701  Something broke\n"
            "ui    00aabb                 \n");
  // The output format changes only the printing: the JSON run and the table run send the same
  // request.
  EXPECT_EQ(lines(), (std::vector<std::string>{"GET /api/v1/repos/team/app/labels?limit=50",
                                               "GET /api/v1/repos/team/app/labels?limit=50"}));
  server_->clearRequests();

  RunResult c = kivo({"labels", "create", "--repo", "team/app", "--name", "docs", "--yes"});
  ASSERT_EQ(c.status, 0) << c.err;
  // The colour was not given, so the default applies. It goes out as "#ffffff" but is printed
  // without the "#".
  EXPECT_EQ(c.out, "{\"name\":\"docs\",\"color\":\"ffffff\",\"description\":\"\"}\n");
  auto req = only();
  EXPECT_EQ(requestLine(req), "POST /api/v1/repos/team/app/labels");
  // An omitted description is still sent, as an empty string. The comparison is on exact text, so
  // the order of the members counts as well.
  EXPECT_EQ(req.body, "{\"color\":\"#ffffff\",\"description\":\"\",\"name\":\"docs\"}");
  server_->clearRequests();

  // Values given by the user are not normalized: " x " keeps its spaces, and "0a0" gets neither a
  // leading "#" nor an expansion to six digits. Only the default colour above carries the "#".
  RunResult raw = kivo({"labels", "create", "--repo", "team/app", "--name", " x ", "--color", "0a0",
                        "--description", "d", "--yes"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(only().body, "{\"color\":\"0a0\",\"description\":\"d\",\"name\":\" x \"}");
}

TEST_F(DailyTest, ReleasesAndRepositoriesLists) {
  RunResult rel = kivo({"releases", "list", "--repo", "team/app"});
  ASSERT_EQ(rel.status, 0) << rel.err;
  EXPECT_EQ(rel.out,
            "[{\"tag_name\":\"v0.9\",\"name\":\"Beta\",\"draft\":false,\"prerelease\":true,"
            "\"published_at\":\"2024-03-02T10:00:00Z\"}]\n");
  // Here --output follows the subcommand, while the labels test puts it before the noun. Both
  // positions have to work.
  RunResult relTable = kivo({"releases", "list", "--repo", "team/app", "--output", "table"});
  EXPECT_EQ(relTable.out,
            "tag_name  name  draft  prerelease  published_at        \n"
            "────────  ────  ─────  ──────────  ────────────────────\n"
            "v0.9      Beta  false  true        2024-03-02T10:00:00Z\n");

  RunResult mine = kivo({"repos", "list"});
  ASSERT_EQ(mine.status, 0) << mine.err;
  // The expected text is built at run time because it contains the server's address. The third
  // repository has a slash in its name: full_name shows it as it is, but the url must escape it as
  // "x%2Fy", or it would read as a further path segment.
  const std::string repos =
      "[{\"full_name\":\"team/app\",\"private\":false,\"empty\":false,"
      "\"updated_at\":\"2024-03-01T10:00:00Z\",\"url\":\"" +
      url() +
      "/team/app\"},{\"full_name\":\"team/empty\",\"private\":false,\"empty\":true,"
      "\"updated_at\":\"2024-03-01T10:00:00Z\",\"url\":\"" +
      url() +
      "/team/empty\"},{\"full_name\":\"team/x/y\",\"private\":true,\"empty\":false,"
      "\"updated_at\":\"2024-03-05T10:00:00Z\",\"url\":\"" +
      url() + "/team/x%2Fy\"}]\n";
  EXPECT_EQ(mine.out, repos);
  // With --org the list comes from /orgs/team/repos instead of /user/repos. The columns and the
  // expected rows stay the same.
  RunResult org = kivo({"repos", "list", "--org", "team"});
  ASSERT_EQ(org.status, 0) << org.err;
  EXPECT_EQ(org.out, repos);
  // The organization name is escaped before it enters the path, so "a b" becomes "a%20b" in the
  // last request below. The failure comes from the request, hence status 3 and not the 2 of a
  // usage error.
  RunResult spaced = kivo({"repos", "list", "--org", "a b"});
  EXPECT_EQ(spaced.status, 3);
  EXPECT_EQ(spaced.out, "");
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "GET /api/v1/repos/team/app/releases?limit=50",
                "GET /api/v1/repos/team/app/releases?limit=50", "GET /api/v1/user/repos?limit=50",
                "GET /api/v1/orgs/team/repos?limit=50", "GET /api/v1/orgs/a%20b/repos?limit=50"}));
}

TEST_F(DailyTest, MiscUsageErrorsAndRefusalsMakeNoRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The word right after the noun is taken as the subcommand, so a flag placed there is reported
  // as an unknown one. An empty --name counts as missing, although the blanks in " x " were
  // accepted above. The create case without --yes is complete otherwise, which leaves the
  // confirmation as the one thing to refuse.
  const Case cases[] = {
      {{"labels"}, "kivo labels: labels 需要子命令：list | create\n"},
      {{"labels", "--repo", "a/b", "list"},
       "kivo labels: labels 未知子命令 \"--repo\"（可用：list | create）\n"},
      {{"labels", "list"}, "kivo labels: labels list 需要 --repo owner/repo\n" + kNoOrigin},
      {{"labels", "create", "--repo", "a/b", "--name", "", "--yes"},
       "kivo labels: labels create 需要 --name\n"},
      {{"labels", "create", "--repo", "a/b", "--name", "x"},
       "kivo labels: labels create" + kYesRefusal + "\n"},
      {{"releases"}, "kivo releases: releases 目前支援子命令：list\n"},
      {{"releases", "show"}, "kivo releases: releases 目前支援子命令：list\n"},
      {{"releases", "list"}, "kivo releases: releases list 需要 --repo owner/repo\n" + kNoOrigin},
      {{"repos"}, "kivo repos: repos 目前支援子命令：list\n"},
      {{"repos", "--org", "x"}, "kivo repos: repos 目前支援子命令：list\n"},
  };
  for (const Case& c : cases) {
    // The broken login would make any token lookup fail with status 1. Getting status 2 and the
    // exact usage text therefore shows that the check ran before the login was read.
    RunResult r = kivo(c.args, brokenLogin());
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // repos list has no check of its own: the token lookup is its first possible failure.
  RunResult repos = kivo({"repos", "list", "--org", "team"}, brokenLogin());
  // Same broken login, but status 1: a configuration that cannot be parsed is neither a usage
  // error (2) nor an API error (3). Only the start of the message is compared.
  EXPECT_EQ(repos.status, 1);
  EXPECT_TRUE(repos.err.starts_with("kivo repos: gitea: parse tea config ")) << repos.err;
  // The log was not cleared in this test, so this covers all the table's cases as well as the run
  // just above.
  EXPECT_TRUE(lines().empty());
}

// The handlers of milestones list and create, from the router's table.
const cli::Handler kMilestonesList = cli::findSubcommand(cli::kMilestonesRouter, "list")->run;
// The lookup runs once, during static initialization, and its result is dereferenced at once. The
// router must therefore keep a subcommand of this name, or the test program fails before its first
// test.
const cli::Handler kMilestonesCreate = cli::findSubcommand(cli::kMilestonesRouter, "create")->run;

// milestones list/create in-process, through an Env like the frame's.
class MilestonesTest : public DailyTest {
 protected:
  // Keeps the handler's Status instead of an exit code, so tests can compare the bare error
  // message and map it with exitCodeFor themselves.
  struct Outcome {
    Status status;
    std::string out;
    std::string err;
  };
  // Calls the handler directly with string buffers in place of the process streams. The arguments
  // start after the subcommand word, and error messages lack the "kivo milestones: " prefix that a
  // real process prints.
  Outcome run(Status (*handler)(cli::Env&, const cli::Args&), const cli::Args& args,
              gitea::Format format = gitea::kFormatJson) {
    StringWriter out, err;
    cli::Globals g = cli::defaultGlobals();
    g.url = url();
    g.token = "t-alice";
    g.output = format;
    const cli::Factory factory = cli::systemFactory();
    cli::Env env{out, err, g, factory};
    Status s = handler(env, args);
    return {s, out.str(), err.str()};
  }
};

TEST_F(MilestonesTest, ListSendsTheStateAndPrintsItsColumns) {
  Outcome open = run(kMilestonesList, {"--repo", "team/app"});
  ASSERT_TRUE(open.status) << open.status.error().message();
  EXPECT_EQ(open.out,
            "[{\"title\":\"v1\",\"state\":\"open\",\"description\":\"first \\u003ccut\\u003e\","
            "\"due_on\":\"2024-03-01T10:00:00Z\"}]\n");
  // The table format is passed through the globals, since no command line is parsed for global
  // options here.
  Outcome all = run(kMilestonesList, {"--state", "all", "--repo", "team/app"}, gitea::kFormatTable);
  ASSERT_TRUE(all.status) << all.status.error().message();
  EXPECT_EQ(all.out,
            "title  state   description  due_on              \n"
            "─────  ──────  ───────────  ────────────────────\n"
            "v1     open    first <cut>  2024-03-01T10:00:00Z\n"
            "old    closed                                   \n");
  // The first run gave no --state, yet its query says state=open: the default is sent explicitly
  // and not left to the server.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"GET /api/v1/repos/team/app/milestones?limit=50&state=open",
                                      "GET /api/v1/repos/team/app/milestones?limit=50&state=all"}));
}

TEST_F(MilestonesTest, CreateSendsDueOnOnlyWhenGivenAndUnchanged) {
  Outcome plain = run(kMilestonesCreate, {"--repo", "team/app", "--title", "v2", "--yes"});
  ASSERT_TRUE(plain.status) << plain.status.error().message();
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(requestLine(log[0]), "POST /api/v1/repos/team/app/milestones");
  // due_on is absent altogether when --due is not given, whereas a missing description is sent as
  // an empty string.
  EXPECT_EQ(log[0].body, "{\"description\":\"\",\"title\":\"v2\"}");
  EXPECT_EQ(plain.out, "{\"id\":201,\"title\":\"v2\",\"state\":\"open\",\"due_on\":\"\"}\n");
  // This clears the request log, not the server's data: the milestone just created keeps id 201,
  // so the next one gets 202.
  server_->clearRequests();

  Outcome due = run(kMilestonesCreate, {"--repo", "team/app", "--title", "v3", "--due",
                                        "2026-06-30T00:00:00Z", "--description", "d", "--yes"});
  ASSERT_TRUE(due.status) << due.status.error().message();
  EXPECT_EQ(only().body,
            "{\"description\":\"d\",\"due_on\":\"2026-06-30T00:00:00Z\",\"title\":\"v3\"}");
  EXPECT_EQ(
      due.out,
      "{\"id\":202,\"title\":\"v3\",\"state\":\"open\",\"due_on\":\"2026-06-30T00:00:00Z\"}\n");
  server_->clearRequests();

  // Not a date: still sent as typed; the server's refusal is an API error.
  Outcome bad = run(kMilestonesCreate,
                    {"--repo", "team/app", "--title", "v4", "--due", "next week", "--yes"});
  ASSERT_FALSE(bad.status);
  // The date is not checked locally, so the failure maps to the API exit code and not to the usage
  // one.
  EXPECT_EQ(cli::exitCodeFor(bad.status), cli::ExitAPI);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(only().body, "{\"description\":\"\",\"due_on\":\"next week\",\"title\":\"v4\"}");
}

TEST_F(MilestonesTest, ChecksComeBeforeAnyRequest) {
  struct Case {
    Status (*handler)(cli::Env&, const cli::Args&);
    cli::Args args;
    std::string message;
  };
  // The cases also fix the order of the checks. A create with only --title lacks both --repo and
  // --yes, and the message names --repo, so the confirmation is asked for after the required
  // flags. "team" without a slash is refused locally.
  const Case cases[] = {
      {kMilestonesList, {}, "milestones list 需要 --repo owner/repo"},
      {kMilestonesList, {"--repo", "team"}, "--repo 需為 owner/repo 形式"},
      {kMilestonesCreate, {"--repo", "team/app", "--yes"}, "milestones create 需要 --title"},
      {kMilestonesCreate, {"--title", "v9"}, "milestones create 需要 --repo owner/repo"},
      {kMilestonesCreate,
       {"--repo", "team/app", "--title", "v9"},
       "milestones create" + kYesRefusal},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.handler, c.args);
    ASSERT_FALSE(o.status) << c.message;
    EXPECT_EQ(o.status.error().message(), c.message);
    EXPECT_EQ(cli::exitCodeFor(o.status), cli::ExitUsage);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_TRUE(lines().empty());
}

// Gitea lists the open items for any state but "closed" and "all" as written: a typo, another
// letter case or a state listings do not have must not pass for a filter.
TEST_F(DailyTest, ListingsTakeOpenClosedOrAllInAnyCaseAndNothingElse) {
  const std::vector<std::vector<std::string>> listings = {
      {"issues", "list"}, {"pulls", "list"}, {"milestones", "list"}, {"milestones"}};
  for (const std::vector<std::string>& words : listings) {
    // The bare noun "milestones" also takes --state, and its error message names "milestones list"
    // just as the two-word form does.
    const std::string named = words.size() == 2 ? join(words, " ") : "milestones list";
    // The value is not trimmed, so "open " with a trailing space fails, and so does the empty
    // string. The last entry is written in full-width letters, which must not be folded to "all".
    for (const char* bad : {"opne", "merged", "", "open ", "ａｌｌ"}) {
      std::vector<std::string> args = words;
      args.insert(args.end(), {"--repo", "team/app", "--state", bad});
      RunResult r = kivo(args);
      EXPECT_EQ(r.status, 2) << named << " " << bad;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "kivo " + words.front() + ": " + named +
                           " 的 --state 需為 open|closed|all（得到 " + quote(bad) + "）\n");
    }
    EXPECT_TRUE(lines().empty()) << named;
    std::vector<std::string> args = words;
    // The upper-case value must be accepted and sent in lower case, as the query check below
    // demands. It is also given in the --state=value form.
    args.insert(args.end(), {"--repo", "team/app", "--state=ALL"});
    RunResult all = kivo(args);
    EXPECT_EQ(all.status, 0) << all.err;
    // This must stop the test on failure, because front() on an empty log is undefined.
    ASSERT_EQ(server_->requests().size(), 1u) << named;
    const std::string query = server_->requests().front().query;
    EXPECT_NE(query.find("&state=all"), std::string::npos) << query;
    // The next listing expects an empty log after its refused values, so this request must not
    // remain.
    server_->clearRequests();
  }
}

class APIPagingTest : public DailyTest {
 protected:
  // Replaces the daily scenario with a single repository holding 60 issues, more than the page of
  // 50 asked for below. They carry no state and count as open, since the closed query returns
  // none.
  nlohmann::json scenario() override {
    nlohmann::json issues = nlohmann::json::array();
    for (int i = 1; i <= 60; ++i) issues.push_back({{"title", "i" + std::to_string(i)}});
    return {{"users", {{{"login", "alice"}, {"token", "t-alice"}}}},
            {"repos", {{{"owner", "a"}, {"name", "b"}, {"issues", issues}}}}};
  }
};

TEST_F(APIPagingTest, ApiSendsTheQueryUnchangedAndReadsOnePageOnly) {
  // No limit is added to a path given to api, unlike the list commands, which send limit=50
  // themselves.
  RunResult r = kivo({"api", "/repos/a/b/issues?state=closed"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  RunResult open = kivo({"api", "/repos/a/b/issues?state=open&limit=50"});
  ASSERT_EQ(open.status, 0) << open.err;
  size_t items = 0;
  // Counts the issues by their "number" member in the raw output. Each search resumes one
  // character past the last match, so no match is counted twice. Following further pages would
  // give 60 and a second request; one page gives 50.
  for (size_t at = open.out.find("\"number\":"); at != std::string::npos;
       at = open.out.find("\"number\":", at + 1)) {
    ++items;
  }
  EXPECT_EQ(items, 50u);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"GET /api/v1/repos/a/b/issues?state=closed",
                                      "GET /api/v1/repos/a/b/issues?state=open&limit=50"}));
}

}  // namespace
}  // namespace kivo::e2e
