// `kivo api` and the frame, run as a real process against the stand-in server:
// what reaches the server (path, query, headers, body) and what the user sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"

namespace kivo::e2e {
namespace {

using fakegitea::FaultKind;

// One user, one organisation and one repository with a single issue that carries no number. The
// tests rely on the server numbering it 1: they read it as issues/1 and expect the next issue
// created to be 2.
nlohmann::json scenario() {
  return {{"users", {{{"login", "alice"}, {"token", "t-alice"}}}},
          {"orgs", {{{"name", "team"}, {"members", {"alice"}}}}},
          {"repos", {{{"owner", "team"}, {"name", "app"}, {"issues", {{{"title", "one"}}}}}}}};
}

class APICommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(server_.start(), 0) << server_.scenarioError(); }
  RunResult kivo(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"--url", server_.url()});
    RunResult r = runKivo(args, env);
    // No output of any command may show the token it used.
    EXPECT_EQ(r.out.find("t-alice"), std::string::npos);
    EXPECT_EQ(r.err.find("t-alice"), std::string::npos);
    return r;
  }
  fakegitea::Server server_{scenario()};
};

TEST_F(APICommand, GetPrintsTheRawAnswerWithAFinalNewline) {
  RunResult r = kivo({"api", "/repos/team/app/issues/1"}, {{"KIVO_TOKEN", " t-alice "}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_NE(r.out.find("\"title\":\"one\""), std::string::npos);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/api/v1/repos/team/app/issues/1");
  EXPECT_EQ(reqs[0].header("Authorization"), "token t-alice");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));
}

// Path and query go as typed, escapes and all; only bytes that cannot stand in a request line
// (a space, '#', bytes outside ASCII) are percent-encoded on the way. Messages name the path as
// typed.
TEST_F(APICommand, PathAndQueryAreSentAsTyped) {
  struct Case {
    std::string arg, path, query, op;
  } cases[] = {
      {"/repos/a%20b/x/issues?state=closed&q=a+b%2F", "/api/v1/repos/a%20b/x/issues",
       "state=closed&q=a+b%2F", "/api/v1/repos/a%20b/x/issues"},
      {"/repos/a b/x/issues?q=x y", "/api/v1/repos/a%20b/x/issues", "q=x%20y",
       "/api/v1/repos/a b/x/issues"},
      {"/repos/\xC3\xA9/x#1?q=#", "/api/v1/repos/%C3%A9/x%231", "q=%23",
       "/api/v1/repos/\xC3\xA9/x#1"},
      {"/repos/../x/./y", "/api/v1/repos/../x/./y", "", "/api/v1/repos/../x/./y"},
  };
  for (const auto& c : cases) {
    server_.clearRequests();
    RunResult r = kivo({"--token", "t-alice", "api", c.arg});
    EXPECT_EQ(r.status, 3) << c.arg;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kivo api: gitea: GET " + c.op + ": HTTP 404\n");
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.arg;
    EXPECT_EQ(reqs[0].path, c.path);
    EXPECT_EQ(reqs[0].query, c.query);
  }
}

TEST_F(APICommand, WritesNeedYesAndCarryTheBodyUnchanged) {
  RunResult refused = kivo({"--token", "t-alice", "api", "--method", "post", "--data", "not json",
                            "/repos/team/app/issues"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "kivo api: api POST 是寫入操作，需 --yes 明確確認（未確認，未產生任何遠端變更）\n");
  EXPECT_TRUE(server_.requests().empty());

  RunResult bad = kivo({"--token", "t-alice", "api", "--method", "POST", "--yes", "--data", "{oops",
                        "/repos/team/app/issues"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "kivo api: --data 必須是合法 JSON\n");
  EXPECT_TRUE(server_.requests().empty());

  std::string data = " {\"title\": \"two <b>\"} ";
  RunResult ok = kivo({"--token", "t-alice", "api", "-method=post", "--data", data,
                       "/repos/team/app/issues", "--yes"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("\"number\":2"), std::string::npos);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, data);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

// Gitea binds a form on its POST and PUT routes and refuses a request without Content-Type
// ("Empty Content-Type"), even where every field is optional, as for a fork: a write without
// --data sends {} as JSON there. A PATCH is bound from the query without one, and DELETE routes
// are read without a body, so those still send nothing, and say so with Content-Length 0 as Go's
// client does (a server may otherwise wait for a body).
TEST_F(APICommand, WritesWithoutDataSendAnEmptyObjectWhereGiteaBindsAForm) {
  RunResult fork =
      kivo({"--token", "t-alice", "api", "--method", "POST", "/repos/team/app/forks", "--yes"});
  ASSERT_EQ(fork.status, 0) << fork.err;
  EXPECT_NE(fork.out.find("\"full_name\":\"alice/app\""), std::string::npos) << fork.out;

  struct Case {
    std::string method, data, body;
  };
  const Case cases[] = {
      {"post", "", "{}"}, {"POST", "  ", "{}"}, {"put", "", "{}"},
      {"PATCH", "", ""},  {"DELETE", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " [" + c.data + "]");
    server_.clearRequests();
    (void)kivo({"--token", "t-alice", "api", "--method", c.method, "--data", c.data,
                "/repos/team/app/issues/1", "--yes"});
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(reqs[0].hasHeader("Content-Type"), !c.body.empty());
    if (!c.body.empty()) {
      EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    }
  }
}

// HEAD needs no --yes, and its answer has no body: a --data given with it is not sent, and the
// command ends with the answer instead of waiting for a body that never comes. Gitea's API
// registers GET only and refuses HEAD with 405; a server that answers it as GET (a later Gitea,
// a proxy) sends the answer's Content-Length and no body, as the fault here does.
TEST_F(APICommand, HeadEndsWithItsAnswerAndSendsNoBody) {
  RunResult refused = kivo({"--token", "t-alice", "api", "--method", "HEAD", "/version"});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "kivo api: gitea: HEAD /api/v1/version: HTTP 405\n");

  server_.addFault({.method = "HEAD",
                    .path = "/version",
                    .kind = FaultKind::Body,
                    .body = R"({"version":"1.25.3"})"});
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--data", "[1]"}}) {
    server_.clearRequests();
    std::vector<std::string> args = {"--token", "t-alice",  "--timeout", "5s",
                                     "api",     "--method", "head",      "/version"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = kivo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "HEAD");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));
  }
}

TEST_F(APICommand, UsageErrorsMakeNoRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"api"}, "kivo api: api 需要恰好一個 path（相對 api/v1，以 / 開頭）\n"},
      {{"api", "/a", "/b"}, "kivo api: api 需要恰好一個 path（相對 api/v1，以 / 開頭）\n"},
      {{"api", "version"}, "kivo api: api path 必須以 / 開頭（相對 api/v1）\n"},
      {{"api", "?x=1"}, "kivo api: api path 必須以 / 開頭（相對 api/v1）\n"},
      {{"api", "--method", "DELETE", "/x"},
       "kivo api: api DELETE 是寫入操作，需 --yes 明確確認（未確認，未產生任何遠端變更）\n"},
  };
  for (const auto& c : cases) {
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(APICommand, ServerAndTransportFailuresExitWithThreeAndPrintNothing) {
  struct Case {
    fakegitea::Fault fault;
    std::string err;  // prefix of standard error
  } cases[] = {
      {{.path = "/version", .kind = FaultKind::Status, .status = 500},
       "kivo api: gitea: GET /api/v1/version: HTTP 500\n"},
      {{.path = "/version", .kind = FaultKind::Drop}, "kivo api: gitea: GET /api/v1/version: "},
      {{.path = "/version", .kind = FaultKind::Truncated},
       "kivo api: gitea: GET /api/v1/version: "},
      {{.path = "/version", .kind = FaultKind::RedirectChain, .hops = 10},
       "kivo api: gitea: GET /api/v1/version: "},
      {{.path = "/version", .kind = FaultKind::Delay, .delay = std::chrono::milliseconds(1500)},
       "kivo api: gitea: GET /api/v1/version: "},
  };
  for (const auto& c : cases) {
    server_.clearFaults();
    server_.addFault(c.fault);
    RunResult r = kivo({"--timeout", "300ms", "--token", "t-alice", "api", "/version"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  // The body of an answer that is not JSON is still printed: api does not decode.
  server_.clearFaults();
  server_.addFault({.path = "/version", .kind = FaultKind::NotJSON});
  RunResult raw = kivo({"api", "/version"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_FALSE(raw.out.empty());
}

TEST_F(APICommand, AuthorizationGoesOnlyToTheConfiguredHost) {
  server_.addFault({.path = "/user", .kind = FaultKind::RedirectOtherHost});
  RunResult r = kivo({"--token", "t-alice", "api", "/user"});
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), "token t-alice");
  EXPECT_FALSE(reqs[1].hasHeader("Authorization"));
  EXPECT_EQ(r.status, 3);  // the other host sees no token: 401
}

TEST_F(APICommand, TokenComesFromTeaConfigForTheServersHostOnly) {
  TempDir home;
  std::filesystem::create_directories(home.path() + "/.config/tea");
  std::string host = server_.url().substr(std::string("http://").size());
  std::ofstream(home.path() + "/.config/tea/config.yml")
      << "logins:\n"
      << "    - name: other\n      url: https://elsewhere.example\n      token: t-other\n"
      << "      default: true\n"
      << "    - name: here\n      url: http://" << host << "/\n      token: t-alice\n";
  RunResult r = kivo({"api", "/user"}, {{"HOME", home.path()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_.requests().back().header("Authorization"), "token t-alice");

  // With --url on another host spelling, the login does not match: no token is sent.
  server_.clearRequests();
  RunResult none =
      runKivo({"--url", "http://localhost:" + std::to_string(server_.port()), "api", "/user"},
              {{"HOME", home.path()}});
  EXPECT_EQ(none.status, 3);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(server_.requests()[0].hasHeader("Authorization"));
  EXPECT_EQ(none.err, "kivo api: gitea: GET /api/v1/user: HTTP 401\n");

  // A malformed logins section is an ordinary error (status 1) unless a token is given.
  std::ofstream(home.path() + "/.config/tea/config.yml") << "logins:\n  name: x\n";
  RunResult broken = kivo({"api", "/user"}, {{"HOME", home.path()}});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "kivo api: gitea: parse tea config " + home.path() +
                            "/.config/tea/config.yml: line 2: expected list item under logins:\n");
  EXPECT_EQ(kivo({"api", "/user"}, {{"HOME", home.path()}, {"KIVO_TOKEN", "t-alice"}}).status, 0);
}

TEST_F(APICommand, BadServerURLsAreRefusedBeforeAnyRequest) {
  RunResult r = runKivo({"--url", "example.com", "api", "/version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivo api: gitea: invalid base URL \"example.com\"\n");
  RunResult sub = runKivo({"--url", server_.url() + "/git/", "api", "/version"});
  EXPECT_EQ(sub.status, 3);
  EXPECT_EQ(sub.err, "kivo api: gitea: GET /git/api/v1/version: HTTP 404\n");
}

// A reader of standard output that goes away ends kivo as it ends the usual tools: at once,
// without a word, by SIGPIPE (status 141 in a shell), whether the output goes out whole (a view)
// or as it arrives (api). The answer is far larger than a pipe holds, so that the write meets
// the closed pipe whatever head reads before it exits.
TEST(BrokenPipe, EndsKivoQuietlyBySigpipe) {
  fakegitea::Server server(
      {{"users", {{{"login", "alice"}, {"token", "t-alice"}}}},
       {"repos",
        {{{"owner", "team"},
          {"name", "app"},
          {"issues", {{{"title", "big"}, {"body", std::string(size_t{4} << 20, 'x')}}}}}}}});
  ASSERT_GT(server.start(), 0) << server.scenarioError();
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"issues", "view", "1", "--repo", "team/app"},
        std::vector<std::string>{"api", "/repos/team/app/issues/1"}}) {
    std::vector<std::string> args = {"-c",
                                     "\"$0\" \"$@\" | head -c1 >/dev/null; exit ${PIPESTATUS[0]}",
                                     kivoBinary(), "--url", server.url()};
    args.insert(args.end(), command.begin(), command.end());
    RunResult r = runProgram("/bin/bash", args, {{"KIVO_TOKEN", "t-alice"}});
    EXPECT_EQ(r.status, 141) << command.front() << ": " << r.err;
    EXPECT_EQ(r.err, "") << command.front();
  }
}

}  // namespace
}  // namespace kivo::e2e
