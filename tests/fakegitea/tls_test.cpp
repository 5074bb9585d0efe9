// The stand-in server over HTTPS: the request log, faults and connection count behind TLS, and
// what a client that does not accept the certificate gets (nothing logged).
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fakegitea/testcerts.hpp"
#include "fixture.hpp"

namespace kivo::fakegitea::testing {
namespace {

using namespace std::chrono_literals;

// Runs a Server behind real TLS sockets with certificates made afresh for each test, then compares
// what a client saw with the server's own requests() and connections(). SetUp must go in order:
// the directory, the certificates written into it, then startTls, which is given two of those
// files. Tests get their clients from newClient and plant faults with addFault just before the
// request meant to hit them. Each client keeps its connection alive, so a connection count says
// how many clients, or reconnects after a fault, reached the server.
class FakeGiteaTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable buffer. dir_ is set only once that
    // worked, and TearDown, which runs even after a failed ASSERT here, removes nothing while it
    // is empty.
    std::string tmpl = (std::filesystem::temp_directory_path() / "fakegitea-tls-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto certs = makeTestCertificates(dir_);
    ASSERT_TRUE(certs) << certs.error();
    certs_ = *certs;
    server_ = std::make_unique<Server>(teamScenario());
    ASSERT_GT(server_->startTls(certs_.certFile, certs_.keyFile), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A keep-alive client that checks the certificate against the test authority when `trusting`
  // (otherwise against the system's authorities only).
  std::unique_ptr<httplib::SSLClient> newClient(const Server& server, bool trusting = true,
                                                const std::string& host = "127.0.0.1") {
    auto c = std::make_unique<httplib::SSLClient>(host, server.port());
    if (trusting) c->set_ca_cert_path(certs_.caFile.c_str());
    c->enable_server_certificate_verification(true);
    // Without keep-alive each request would open its own connection, and the counts in the tests
    // would no longer hold.
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    return c;
  }

  std::string dir_;
  TestCertificates certs_;
  std::unique_ptr<Server> server_;
};

TEST_F(FakeGiteaTLSTest, LogFaultsAndConnectionCountWorkOverTLS) {
  EXPECT_EQ(server_->url(), "https://127.0.0.1:" + std::to_string(server_->port()));
  auto c = newClient(*server_);
  auto user = c->Get("/api/v1/user", auth());
  ASSERT_TRUE(user) << httplib::to_string(user.error());
  EXPECT_EQ(user->status, 200);
  EXPECT_EQ(nlohmann::json::parse(user->body)["login"], "alice");
  std::string body = R"({"title":"over tls"})";
  auto created = c->Post("/api/v1/repos/team/app/issues", auth(), body, "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  // The path is given without its /api/v1 prefix, and the empty method lets the fault match this
  // GET.
  server_->addFault({"", "/user", 1, FaultKind::Status, 503, 0ms, 0});
  EXPECT_EQ(c->Get("/api/v1/user", auth())->status, 503);

  auto log = server_->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].path, "/api/v1/repos/team/app/issues");
  EXPECT_EQ(log[1].body, body);
  // The third request still belongs to connection 1: all three, the faulted one included, shared
  // one TLS session.
  EXPECT_EQ(log[2].connection, 1);
  EXPECT_EQ(server_->connections(), 1);
  auto second = newClient(*server_);
  EXPECT_EQ(second->Get("/api/v1/version")->status, 200);
  EXPECT_EQ(server_->connections(), 2);
}

TEST_F(FakeGiteaTLSTest, ConnectionFaultsBreakTheTLSStream) {
  auto c = newClient(*server_);
  server_->addFault({"", "/repos/team/app/issues/1", 1, FaultKind::Truncated, 0, 0ms, 0});
  // A body cut short must surface as a failed Result, not as a 200 with less text.
  auto cut = c->Get("/api/v1/repos/team/app/issues/1", auth());
  EXPECT_FALSE(cut);
  server_->addFault({"", "/user", 1, FaultKind::Drop, 0, 0ms, 0});
  EXPECT_FALSE(c->Get("/api/v1/user", auth()));
  EXPECT_EQ(c->Get("/api/v1/user", auth())->status, 200);
  // Faulted requests are logged too: the truncated, the dropped and the good one make three. Each
  // fault costs its connection, so the client reconnects twice after the first, which also makes
  // three.
  EXPECT_EQ(server_->requests().size(), 3u);
  EXPECT_EQ(server_->connections(), 3);

  // The other host name keeps the scheme, and the certificate names it too.
  server_->addFault({"GET", "/version", 0, FaultKind::RedirectOtherHost, 0, 0ms, 0});
  // The client does not follow redirects by default, so the Location header can be read here.
  auto moved = c->Get("/api/v1/version");
  ASSERT_TRUE(moved);
  std::string other = "https://localhost:" + std::to_string(server_->port());
  EXPECT_EQ(moved->get_header_value("Location"), other + "/api/v1/version");
  auto there = newClient(*server_, true, "localhost")->Get("/api/v1/version");
  ASSERT_TRUE(there) << httplib::to_string(there.error());
  EXPECT_EQ(there->status, 200);
}

TEST_F(FakeGiteaTLSTest, RejectedCertificatesLeaveNothingInTheLog) {
  Server expired(teamScenario());
  ASSERT_GT(expired.startTls(certs_.expiredCertFile, certs_.keyFile), 0);
  struct Case {
    const char* name;
    Server* server;
    bool trusting;
  } cases[] = {{"unknown authority", server_.get(), false}, {"expired", &expired, true}};
  for (const auto& k : cases) {
    // Each case leaves one reason to fail: the first server's certificate is valid but its
    // authority unknown, the second's authority is trusted but the certificate expired.
    auto r = newClient(*k.server, k.trusting)->Get("/api/v1/version");
    EXPECT_EQ(r.error(), httplib::Error::SSLServerVerification) << k.name;
    EXPECT_TRUE(k.server->requests().empty()) << k.name;
    // A connection counts only once its handshake succeeds.
    EXPECT_EQ(k.server->connections(), 0) << k.name;
  }
  // The server itself still answers those who trust it.
  EXPECT_EQ(newClient(*server_)->Get("/api/v1/version")->status, 200);

  Server unloadable(teamScenario());
  EXPECT_EQ(unloadable.startTls(dir_ + "/missing.pem", certs_.keyFile), -1);
  EXPECT_EQ(unloadable.startTls(certs_.caFile, certs_.keyFile), -1);  // key does not match
}

}  // namespace
}  // namespace kivo::fakegitea::testing
