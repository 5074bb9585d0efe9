// kivo over HTTPS against the stand-in server, with a test authority made for the run: a
// certificate kivo is told to trust works, an unknown or expired one stops every request before
// it is sent, and an error answer is read only as far as kivo needs.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"
#include "fakegitea/testcerts.hpp"

namespace kivo::e2e {
namespace {

using fakegitea::FaultKind;

nlohmann::json scenario() {
  return {{"users", {{{"login", "alice"}, {"token", "t-alice"}}}},
          {"orgs", {{{"name", "team"}, {"members", {"alice"}}}}},
          {"repos", {{{"owner", "team"}, {"name", "app"}}}}};
}

class TLS : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = fakegitea::MakeTestCertificates(dir.path());
    ASSERT_TRUE(made) << made.error();
    certs = *made;
    ASSERT_GT(server.StartTLS(certs.certFile, certs.keyFile), 0) << server.ScenarioError();
    ASSERT_TRUE(server.URL().starts_with("https://"));
  }
  static RunResult kivo(const fakegitea::Server& on, std::vector<std::string> args,
                        std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"--url", on.URL(), "--token", "t-alice"});
    return RunKivo(args, env);
  }
  std::map<std::string, std::string> trustTestCA() const {
    return {{"SSL_CERT_FILE", certs.caFile}};
  }

  TempDir dir;
  fakegitea::TestCertificates certs;
  fakegitea::Server server{scenario()};
};

const std::vector<std::string> kPost = {
    "api", "--method", "POST", "--data", R"({"x":1})", "/repos/team/app/issues", "--yes"};

bool Received(const fakegitea::Server& server, const std::string& body) {
  for (const auto& r : server.Requests())
    if (r.body == body) return true;
  return false;
}

TEST_F(TLS, TheTestAuthorityFromSSLCertFileIsTrusted) {
  RunResult r = kivo(server, {"api", "/version"}, trustTestCA());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\"version\":\"1.25.3\"}\n");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "token t-alice");

  // The write reaches the server (what the refused cases below must not let happen).
  kivo(server, kPost, trustTestCA());
  EXPECT_TRUE(Received(server, R"({"x":1})"));
}

TEST_F(TLS, UnknownOrExpiredCertificateFailsBeforeAnyRequestIsSent) {
  fakegitea::Server expired{scenario()};
  ASSERT_GT(expired.StartTLS(certs.expiredCertFile, certs.keyFile), 0);
  struct Case {
    const char* name;
    const fakegitea::Server* server;
    std::map<std::string, std::string> env;
    const char* cause;  // part of the TLS library's reason, to be sure of the failure's kind
  } cases[] = {
      {"unknown authority", &server, {}, "unable to get local issuer certificate"},
      {"expired", &expired, trustTestCA(), "certificate has expired"},
  };
  for (const auto& c : cases) {
    RunResult get = kivo(*c.server, {"api", "/version"}, c.env);
    EXPECT_EQ(get.status, 3) << c.name;
    EXPECT_EQ(get.out, "") << c.name;
    EXPECT_TRUE(get.err.starts_with("kivo api: gitea: GET /api/v1/version: ")) << get.err;
    EXPECT_NE(get.err.find(c.cause), std::string::npos) << get.err;

    RunResult post = kivo(*c.server, kPost, c.env);
    EXPECT_EQ(post.status, 3) << c.name;
    EXPECT_EQ(post.out, "") << c.name;
    EXPECT_TRUE(post.err.starts_with("kivo api: gitea: POST /api/v1/repos/team/app/issues: "))
        << post.err;
    EXPECT_FALSE(Received(*c.server, R"({"x":1})")) << c.name;
    EXPECT_TRUE(c.server->Requests().empty()) << c.name;
  }
}

TEST_F(TLS, ErrorAnswersOfAnySizeReportTheirStatus) {
  // 4 MiB is far beyond what kivo reads of an error answer: it stops reading, which must still
  // come out as the server's status and not as a failed transfer.
  for (int bytes : {1024, 4 << 20}) {
    server.ClearFaults();
    server.AddFault(
        {.path = "/version", .kind = FaultKind::Status, .status = 500, .bodyBytes = bytes});
    RunResult r = kivo(server, {"api", "/version"}, trustTestCA());
    EXPECT_EQ(r.status, 3) << bytes;
    EXPECT_EQ(r.out, "") << bytes;
    EXPECT_EQ(r.err, "kivo api: gitea: GET /api/v1/version: HTTP 500\n") << bytes;
  }
}

}  // namespace
}  // namespace kivo::e2e
