// The single-repository handlers (issues, pulls, labels, milestones, releases, repos, comment,
// api) in-process, through the command frame, with a factory whose API client talks to the
// stand-in server: for each command line, what it prints, its exit status and the requests
// it made, in order. Every other part of the factory is the system's.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "cli/factory.hpp"
#include "fakegitea/server.hpp"

namespace kivo::cli {
namespace {

// team/app: issues 1 and 2, pull request 3 from branch topic, two labels, a milestone, a
// release.
nlohmann::json scenario() {
  // The one timestamp of the scenario. The pattern in check() spares its date and hour from
  // becoming "{now}", so a new value here needs the same change there and in the expected output.
  const std::string t0 = "2024-03-01T10:00:00Z";
  // nlohmann::json turns a brace list into an object when all its elements are pairs that begin
  // with a string, and into an array otherwise. Hence the extra brace level around single entries
  // such as the one repository: without it the array would collapse into an object. The token of
  // alice must equal the one check() gives the client.
  return {{"users", {{{"login", "alice"}, {"token", "t-alice"}}, {{"login", "bob"}}}},
          {"orgs", {{{"name", "team"}, {"members", {"alice", "bob"}}}}},
          {"repos",
           {{{"owner", "team"},
             {"name", "app"},
             {"updated_at", t0},
             {"branches", {"main", "topic", "feature"}},
             {"labels", {{{"name", "bug"}, {"color", "#ee0701"}, {"description", "broken"}}, "ui"}},
             {"milestones", {{{"id", 21}, {"title", "v1"}, {"due_on", t0}}}},
             {"releases",
              {{{"tag_name", "v0.9"}, {"name", "Beta"}, {"created_at", t0}, {"published_at", t0}}}},
             {"issues",
              {{{"number", 1},
                {"title", "crash"},
                {"body", "it crashes"},
                {"user", "bob"},
                {"assignees", {"alice"}},
                {"labels", {"bug"}},
                {"updated_at", t0},
                {"comments", {{{"user", "bob"}, {"body", "looking"}, {"created_at", t0}}}}},
               {{"number", 2}, {"title", "slow"}, {"user", "alice"}, {"updated_at", t0}}}},
             {"pulls",
              {{{"number", 3},
                {"title", "fix it"},
                {"user", "bob"},
                {"head", {{"ref", "topic"}}},
                {"updated_at", t0}}}}}}}};
}

// A command line after --url, and what it gives: the exit status, standard output and error,
// where "{url}" stands for the server's address and "{now}" for a moment the server chose;
// the requests as "METHOD /path?query", in order. `faults` are injected first.
struct Case {
  Args args;
  // The tables expect 0 for success, 2 for a write refused for lack of --yes, and 3 when the
  // server answers with an HTTP error.
  int status;
  std::string out;
  std::string err;
  // Compared as recorded, without placeholders, so paths carry the /api/v1 prefix. Request bodies
  // are not compared; what a write sent shows through the printed answer.
  std::vector<std::string> requests;
  // The default lets cases without faults leave this out. A fault's path is written without the
  // /api/v1 prefix that the recorded requests have.
  std::vector<fakegitea::Fault> faults = {};
};

class Handlers : public ::testing::Test {
 protected:
  // Runs one case from start to finish: starts a server, points the factory at it, runs the
  // command line, then compares status, both outputs and the recorded requests. It is static and
  // keeps nothing between calls, so cases may be added or reordered freely.
  static void check(const Case& c) {
    SCOPED_TRACE(join(c.args, " "));
    fakegitea::Server fresh(scenario());  // each case sees the scenario as written
    // A failed ASSERT returns from check() alone, so the loop in the calling test still goes on to
    // the next case. The address is asked for below, once the server has started.
    ASSERT_GT(fresh.start(), 0) << fresh.scenarioError();
    for (const fakegitea::Fault& f : c.faults) fresh.addFault(f);
    Factory factory = systemFactory();
    // The lambda below captures a copy of this string, and the same value is used for --url and
    // for the "{url}" replacement, so all three agree.
    const std::string url = fresh.url();
    // The client of the stand-in, as alice: no token is looked up.
    factory.newClient = [url](Env& env) {
      // The address and token are fixed here, but timeout and jobs still come from the global
      // flags of the command line under test.
      return gitea::Client::create(url, "t-alice", env.globals.timeout, env.globals.jobs);
    };
    // --url goes in front because it is a global flag: the case's own arguments then follow,
    // either with further globals such as --output table or directly with the command.
    Args args{"--url", url};
    args.insert(args.end(), c.args.begin(), c.args.end());
    StringWriter out, err;
    int status = cli::run(out, err, args, factory, commands());
    // The server's address, and the moments it stamps a write with (any but the scenario's).
    auto shown = [&](std::string text) {
      // Replaces each occurrence in turn, searching from the start again. This ends because
      // "{url}" does not itself contain the address.
      for (size_t at; (at = text.find(url)) != std::string::npos;)
        text.replace(at, url.size(), "{url}");
      // The lookahead after "20" rejects the scenario's date and hour, so t0 stays readable and is
      // compared exactly, while a stamp from any other hour becomes "{now}". The pattern wants
      // whole seconds and a closing Z; a stamp in another form would be left as it is and fail the
      // comparison.
      return std::regex_replace(text, std::regex("20(?!24-03-01T10)\\d\\d-[0-9-]+T[0-9:]+Z"),
                                "{now}");
    };
    // EXPECT rather than ASSERT, so that one run reports a wrong status together with the outputs
    // and requests that help explain it.
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(shown(out.str()), c.out);
    EXPECT_EQ(shown(err.str()), c.err);
    std::vector<std::string> requests;
    for (const fakegitea::RecordedRequest& r : fresh.requests()) {
      // The "?" is added only for a non-empty query, so a plain GET or POST is written in the
      // tables as its bare path.
      requests.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    // The order counts as well as the content, and an empty expected list proves that nothing
    // reached the server.
    EXPECT_EQ(requests, c.requests);
  }
};

// The tail of the refusal from requireYes. The leading space joins it to the action name, and each
// case adds the prefix with the command before it and the newline after it.
const std::string kYes = " 是寫入操作，需 --yes 明確確認（未確認，未產生任何遠端變更）";

TEST_F(Handlers, Issues) {
  // The list puts issue 2 before 1 though both have the same updated_at, and type=issues keeps
  // pull request 3 out. --state ALL is sent in lower case. Error messages give the path without
  // its query, as the HTTP 500 case shows. Writes without --yes expect no requests at all, so the
  // refusal must come before any contact with the server. The created issue gets number 4 because
  // issues and pull requests share one numbering, and 3 is taken. The words "on" and "it" are
  // joined with a space into one comment body.
  const Case cases[] = {
      {{"issues", "list", "--repo", "team/app"},
       0,
       "[{\"number\":2,\"title\":\"slow\",\"state\":\"open\",\"author\":\"alice\",\"assignees\":[],"
       "\"updated_at\":\"2024-03-01T10:00:00Z\"},{\"number\":1,\"title\":\"crash\",\"state\":"
       "\"open\",\"author\":\"bob\",\"assignees\":[\"alice\"],\"updated_at\":\"2024-03-01T10:00:"
       "00Z\"}]\n",
       "",
       {"GET /api/v1/repos/team/app/issues?limit=50&state=open&type=issues"}},
      {{"--output", "table", "issues", "list", "--repo", "team/app", "--state", "ALL", "--labels",
        "bug"},
       0,
       "number  title  state  author  assignees  updated_at          \n"
       "──────  ─────  ─────  ──────  ─────────  ────────────────────\n"
       "1       crash  open   bob     alice      2024-03-01T10:00:00Z\n",
       "",
       {"GET /api/v1/repos/team/app/issues?labels=bug&limit=50&state=all&type=issues"}},
      {{"issues", "view", "--repo", "team/app", "1", "--comments"},
       0,
       "{\"number\":1,\"title\":\"crash\",\"state\":\"open\",\"author\":\"bob\",\"assignees\":"
       "[\"alice\"],\"labels\":[\"bug\"],\"body\":\"it crashes\",\"url\":\"{url}/team/app/issues/"
       "1\",\"updated_at\":\"2024-03-01T10:00:00Z\"}\n"
       "[{\"author\":\"bob\",\"created_at\":\"2024-03-01T10:00:00Z\",\"body\":\"looking\"}]\n",
       "",
       {"GET /api/v1/repos/team/app/issues/1",
        "GET /api/v1/repos/team/app/issues/1/comments?limit=50"}},
      {{"issues", "view", "--repo", "team/app", "9"},
       3,
       "",
       "kivo issues: gitea: GET /api/v1/repos/team/app/issues/9: HTTP 404\n",
       {"GET /api/v1/repos/team/app/issues/9"}},
      {{"issues", "list", "--repo", "team/app"},
       3,
       "",
       "kivo issues: gitea: GET /api/v1/repos/team/app/issues: HTTP 500\n",
       {"GET /api/v1/repos/team/app/issues?limit=50&state=open&type=issues"},
       {{.method = "GET", .path = "/repos/team/app/issues", .status = 500}}},
      {{"issues", "create", "--repo", "team/app", "--title", "new", "--assignees", "bob"},
       2,
       "",
       "kivo issues: issues create" + kYes + "\n",
       {}},
      {{"issues", "create", "--repo", "team/app", "--title", "new", "--body", "b", "--assignees",
        "bob", "--yes"},
       0,
       "{\"number\":4,\"title\":\"new\",\"url\":\"{url}/team/app/issues/4\"}\n",
       "",
       {"POST /api/v1/repos/team/app/issues"}},
      {{"issues", "close", "--repo", "team/app", "2", "--yes"},
       0,
       "{\"number\":2,\"title\":\"slow\",\"state\":\"closed\",\"url\":\"{url}/team/app/issues/"
       "2\"}\n",
       "",
       {"PATCH /api/v1/repos/team/app/issues/2"}},
      {{"issues", "close", "--repo", "team/app", "2"},
       2,
       "",
       "kivo issues: issues close" + kYes + "\n",
       {}},
      {{"issues", "comment", "--repo", "team/app", "1", "on", "it", "--yes"},
       0,
       "{\"author\":\"alice\",\"created_at\":\"{now}\",\"body\":\"on it\"}\n",
       "",
       {"POST /api/v1/repos/team/app/issues/1/comments"}},
  };
  // The server is new for each case, so closing issue 2 in one case does not alter what the next
  // one sees.
  for (const Case& c : cases) check(c);
}

TEST_F(Handlers, Pulls) {
  // Number 1 exists but is an issue, so pulls view answers HTTP 404. Create without --base costs
  // an extra GET of the repository before the POST. Merge prints the state "merged", whereas close
  // prints "closed" and goes through PATCH. Approve prints number 0, not 3: the output describes
  // the review, not the pull request. A comment on a pull request is posted under
  // /issues/3/comments, the path that issue comments use.
  const Case cases[] = {
      {{"pulls", "list", "--repo", "team/app"},
       0,
       "[{\"number\":3,\"title\":\"fix it\",\"state\":\"open\",\"author\":\"bob\",\"head\":"
       "\"topic\",\"base\":\"main\",\"updated_at\":\"2024-03-01T10:00:00Z\"}]\n",
       "",
       {"GET /api/v1/repos/team/app/pulls?limit=50&state=open"}},
      {{"pulls", "view", "--repo", "team/app", "3"},
       0,
       "{\"number\":3,\"title\":\"fix it\",\"state\":\"open\",\"author\":\"bob\",\"head\":"
       "\"topic\",\"base\":\"main\",\"body\":\"\",\"url\":\"{url}/team/app/pulls/3\","
       "\"updated_at\":\"2024-03-01T10:00:00Z\"}\n",
       "",
       {"GET /api/v1/repos/team/app/pulls/3"}},
      {{"pulls", "view", "--repo", "team/app", "1"},
       3,
       "",
       "kivo pulls: gitea: GET /api/v1/repos/team/app/pulls/1: HTTP 404\n",
       {"GET /api/v1/repos/team/app/pulls/1"}},
      // Without --base the repository's default branch is the target.
      {{"pulls", "create", "--repo", "team/app", "--head", "feature", "--title", "t", "--yes"},
       0,
       "{\"number\":4,\"title\":\"t\",\"url\":\"{url}/team/app/pulls/4\"}\n",
       "",
       {"GET /api/v1/repos/team/app", "POST /api/v1/repos/team/app/pulls"}},
      {{"pulls", "merge", "--repo", "team/app", "3", "--style", "squash", "--yes"},
       0,
       "{\"number\":3,\"state\":\"merged\"}\n",
       "",
       {"POST /api/v1/repos/team/app/pulls/3/merge"}},
      {{"pulls", "merge", "--repo", "team/app", "3"},
       2,
       "",
       "kivo pulls: pulls merge" + kYes + "\n",
       {}},
      {{"pulls", "approve", "--repo", "team/app", "3", "fine", "--yes"},
       0,
       "{\"number\":0,\"state\":\"APPROVED\",\"author\":\"alice\",\"body\":\"fine\"}\n",
       "",
       {"POST /api/v1/repos/team/app/pulls/3/reviews"}},
      {{"pulls", "close", "--repo", "team/app", "3", "--yes"},
       0,
       "{\"number\":3,\"title\":\"fix it\",\"state\":\"closed\",\"url\":\"{url}/team/app/pulls/3\"}"
       "\n",
       "",
       {"PATCH /api/v1/repos/team/app/pulls/3"}},
      {{"pulls", "comment", "--repo", "team/app", "3", "--body", "hm", "--yes"},
       0,
       "{\"author\":\"alice\",\"created_at\":\"{now}\",\"body\":\"hm\"}\n",
       "",
       {"POST /api/v1/repos/team/app/issues/3/comments"}},
  };
  // Merge, approve and close can all act on pull request 3, since each finds it open again.
  for (const Case& c : cases) check(c);
}

TEST_F(Handlers, LabelsMilestonesReleasesAndRepos) {
  // The scenario writes the colour as "#ee0701" but the list prints it without "#". The label
  // given as the bare string "ui" comes out with colour ededed and an empty description, while one
  // created without a colour gets ffffff. Milestones default to state=open, also when the
  // subcommand is left out. An --org moves the repos request from /user/repos to /orgs/team/repos,
  // with the same output here.
  const Case cases[] = {
      {{"labels", "list", "--repo", "team/app"},
       0,
       "[{\"name\":\"bug\",\"color\":\"ee0701\",\"description\":\"broken\"},{\"name\":\"ui\","
       "\"color\":\"ededed\",\"description\":\"\"}]\n",
       "",
       {"GET /api/v1/repos/team/app/labels?limit=50"}},
      {{"labels", "list", "--repo", "team/gone"},
       3,
       "",
       "kivo labels: gitea: GET /api/v1/repos/team/gone/labels: HTTP 404\n",
       {"GET /api/v1/repos/team/gone/labels?limit=50"}},
      {{"labels", "create", "--repo", "team/app", "--name", "docs", "--yes"},
       0,
       "{\"name\":\"docs\",\"color\":\"ffffff\",\"description\":\"\"}\n",
       "",
       {"POST /api/v1/repos/team/app/labels"}},
      {{"labels", "create", "--repo", "team/app", "--name", "docs"},
       2,
       "",
       "kivo labels: labels create" + kYes + "\n",
       {}},
      {{"milestones", "list", "--repo", "team/app", "--state", "all"},
       0,
       "[{\"title\":\"v1\",\"state\":\"open\",\"description\":\"\",\"due_on\":\"2024-03-01T10:00:"
       "00Z\"}]\n",
       "",
       {"GET /api/v1/repos/team/app/milestones?limit=50&state=all"}},
      // --repo without a subcommand is list.
      {{"milestones", "--repo", "team/app"},
       0,
       "[{\"title\":\"v1\",\"state\":\"open\",\"description\":\"\",\"due_on\":\"2024-03-01T10:00:"
       "00Z\"}]\n",
       "",
       {"GET /api/v1/repos/team/app/milestones?limit=50&state=open"}},
      {{"milestones", "create", "--repo", "team/app", "--title", "v2", "--yes"},
       0,
       "{\"id\":201,\"title\":\"v2\",\"state\":\"open\",\"due_on\":\"\"}\n",
       "",
       {"POST /api/v1/repos/team/app/milestones"}},
      {{"milestones", "create", "--repo", "team/app", "--title", "v2"},
       2,
       "",
       "kivo milestones: milestones create" + kYes + "\n",
       {}},
      {{"releases", "list", "--repo", "team/app"},
       0,
       "[{\"tag_name\":\"v0.9\",\"name\":\"Beta\",\"draft\":false,\"prerelease\":false,"
       "\"published_at\":\"2024-03-01T10:00:00Z\"}]\n",
       "",
       {"GET /api/v1/repos/team/app/releases?limit=50"}},
      {{"repos", "list"},
       0,
       "[{\"full_name\":\"team/app\",\"private\":false,\"empty\":false,\"updated_at\":"
       "\"2024-03-01T10:00:00Z\",\"url\":\"{url}/team/app\"}]\n",
       "",
       {"GET /api/v1/user/repos?limit=50"}},
      {{"repos", "list", "--org", "team"},
       0,
       "[{\"full_name\":\"team/app\",\"private\":false,\"empty\":false,\"updated_at\":"
       "\"2024-03-01T10:00:00Z\",\"url\":\"{url}/team/app\"}]\n",
       "",
       {"GET /api/v1/orgs/team/repos?limit=50"}},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(Handlers, CommentAndAPI) {
  // The comment command shares its action with issues comment, so the refusal reads "issues
  // comment" after the "kivo comment" prefix. The api command adds /api/v1 to the given path and
  // prints the server's JSON with fields that labels list leaves out, such as id and exclusive;
  // limit=1 yields just the first of the two labels. It sends GET unless --method says otherwise,
  // and the refused DELETE shows that its writes need --yes too.
  const Case cases[] = {
      {{"comment", "--repo", "team/app", "1", "--body", "done", "--yes"},
       0,
       "{\"author\":\"alice\",\"created_at\":\"{now}\",\"body\":\"done\"}\n",
       "",
       {"POST /api/v1/repos/team/app/issues/1/comments"}},
      {{"comment", "--repo", "team/app", "1", "done"},
       2,
       "",
       "kivo comment: issues comment" + kYes + "\n",
       {}},
      {{"api", "/repos/team/app/labels?limit=1"},
       0,
       "[{\"id\":301,\"name\":\"bug\",\"exclusive\":false,\"is_archived\":false,\"color\":"
       "\"ee0701\",\"description\":\"broken\",\"url\":\"{url}/api/v1/repos/team/app/labels/301\""
       "}]\n",
       "",
       {"GET /api/v1/repos/team/app/labels?limit=1"}},
      {{"api", "/repos/team/app/issues/9"},
       3,
       "",
       "kivo api: gitea: GET /api/v1/repos/team/app/issues/9: HTTP 404\n",
       {"GET /api/v1/repos/team/app/issues/9"}},
      {{"api", "--method", "DELETE", "/repos/team/app/labels/301"},
       2,
       "",
       "kivo api: api DELETE" + kYes + "\n",
       {}},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace kivo::cli
