// kivo over HTTPS against the stand-in server, with a test authority made for the run: a
// certificate kivo is told to trust works, an unknown or expired one stops every request before
// it is sent, and an error answer is read only as far as kivo needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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
    auto made = fakegitea::makeTestCertificates(dir_.path());
    ASSERT_TRUE(made) << made.error();
    certs_ = *made;
    ASSERT_GT(server_.startTls(certs_.certFile, certs_.keyFile), 0) << server_.scenarioError();
    ASSERT_TRUE(server_.url().starts_with("https://"));
  }
  static RunResult kivo(const fakegitea::Server& on, std::vector<std::string> args,
                        std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"--url", on.url(), "--token", "t-alice"});
    return runKivo(args, env);
  }
  std::map<std::string, std::string> trustTestCA() const {
    return {{"SSL_CERT_FILE", certs_.caFile}};
  }

  TempDir dir_;
  fakegitea::TestCertificates certs_;
  fakegitea::Server server_{scenario()};
};

const std::vector<std::string> kPost = {
    "api", "--method", "POST", "--data", R"({"x":1})", "/repos/team/app/issues", "--yes"};

bool received(const fakegitea::Server& server, const std::string& body) {
  for (const auto& r : server.requests())
    if (r.body == body) return true;
  return false;
}

TEST_F(TLS, TheTestAuthorityFromSSLCertFileIsTrusted) {
  RunResult r = kivo(server_, {"api", "/version"}, trustTestCA());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\"version\":\"1.25.3\"}\n");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "token t-alice");

  // The write reaches the server (what the refused cases below must not let happen).
  kivo(server_, kPost, trustTestCA());
  EXPECT_TRUE(received(server_, R"({"x":1})"));
}

TEST_F(TLS, UnknownOrExpiredCertificateFailsBeforeAnyRequestIsSent) {
  fakegitea::Server expired{scenario()};
  ASSERT_GT(expired.startTls(certs_.expiredCertFile, certs_.keyFile), 0);
  struct Case {
    const char* name;
    const fakegitea::Server* server;
    std::map<std::string, std::string> env;
    const char* cause;  // part of the TLS library's reason, to be sure of the failure's kind
  } cases[] = {
      {"unknown authority", &server_, {}, "unable to get local issuer certificate"},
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
    EXPECT_FALSE(received(*c.server, R"({"x":1})")) << c.name;
    EXPECT_TRUE(c.server->requests().empty()) << c.name;
  }
}

TEST_F(TLS, ErrorAnswersOfAnySizeReportTheirStatus) {
  // 4 MiB is far beyond what kivo reads of an error answer: it stops reading, which must still
  // come out as the server's status and not as a failed transfer.
  for (int bytes : {1024, 4 << 20}) {
    server_.clearFaults();
    server_.addFault(
        {.path = "/version", .kind = FaultKind::Status, .status = 500, .bodyBytes = bytes});
    RunResult r = kivo(server_, {"api", "/version"}, trustTestCA());
    EXPECT_EQ(r.status, 3) << bytes;
    EXPECT_EQ(r.out, "") << bytes;
    EXPECT_EQ(r.err, "kivo api: gitea: GET /api/v1/version: HTTP 500\n") << bytes;
  }
}

// A named pipe given as SSL_CERT_FILE: it tells whether anybody opened it to read, and hands
// whoever does the test authority.
class CertificatePipe {
 public:
  CertificatePipe(std::string path, std::string pem) : path_(std::move(path)) {
    ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (!ok_) return;
    writer_ = std::thread([this, pem = std::move(pem)] {
      int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // until a reader opens it
      if (fd < 0) return;
      if (!closing_.load()) {
        opened_.store(true);
        for (size_t at = 0; at < pem.size();) {
          ssize_t n = ::write(fd, pem.data() + at, pem.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
      }
      ::close(fd);
    });
  }
  ~CertificatePipe() {
    if (!ok_) return;
    closing_.store(true);
    // Opening the other end lets a writer still waiting for a reader go.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }
  bool made() const { return ok_; }
  bool opened() const { return opened_.load(); }

 private:
  std::string path_;
  bool ok_ = false;
  std::atomic<bool> closing_{false}, opened_{false};
  std::thread writer_;
};

// The certificates are read when a TLS connection needs them: not at all for plain HTTP, and
// when a GET over plain HTTP is redirected to https, before that handshake.
TEST_F(TLS, CertificatesAreReadOnlyForATLSConnection) {
  std::ifstream caIn(certs_.caFile, std::ios::binary);
  const std::string ca((std::istreambuf_iterator<char>(caIn)), std::istreambuf_iterator<char>());
  fakegitea::Server plain{scenario()};
  ASSERT_GT(plain.start(), 0) << plain.scenarioError();
  struct Case {
    const char* name;
    bool redirected;
  } cases[] = {{"plain HTTP", false}, {"plain HTTP redirected to https", true}};
  for (const auto& c : cases) {
    server_.clearRequests();
    plain.clearRequests();
    if (c.redirected) {
      plain.addFault(
          {.path = "/version", .kind = FaultKind::RedirectTo, .location = server_.url()});
    }
    const std::string path = dir_.file(c.redirected ? "pipe-redirected" : "pipe-plain");
    CertificatePipe pipe(path, ca);
    ASSERT_TRUE(pipe.made());
    RunResult r = kivo(plain, {"api", "/version"},
                       {{"SSL_CERT_FILE", path}, {"SSL_CERT_DIR", dir_.file("no-such-directory")}});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "{\"version\":\"1.25.3\"}\n") << c.name;
    EXPECT_EQ(pipe.opened(), c.redirected) << c.name;
    EXPECT_EQ(plain.requests().size(), 1u) << c.name;
    EXPECT_EQ(server_.requests().size(), c.redirected ? 1u : 0u) << c.name;
  }
}

// Where the trusted certificates come from follows Go's rules on Linux: a SSL_CERT_FILE that
// does not exist is skipped, SSL_CERT_DIR may name several directories separated by ":", and
// every file of such a directory counts, whatever its name.
TEST_F(TLS, TrustedCertificatesComeFromWhereGoLooksForThem) {
  auto write = [](const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  std::ifstream caIn(certs_.caFile, std::ios::binary);
  const std::string ca((std::istreambuf_iterator<char>(caIn)), std::istreambuf_iterator<char>());
  // The authority beside a file that is no certificate, under a name that is no hash.
  write(dir_.file("cas/notes.txt"), "not a certificate\n-----BEGIN CERTIFICATE-----\n!!\n");
  write(dir_.file("cas/team-ca.pem"), ca);
  write(dir_.file("empty/readme"), "nothing here\n");
  const std::string missing = dir_.file("no-such-bundle.pem");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool trusted;
  } cases[] = {
      {"missing file skipped",
       {{"SSL_CERT_FILE", missing}, {"SSL_CERT_DIR", dir_.file("cas")}},
       true},
      {"second of three directories",
       {{"SSL_CERT_DIR", dir_.file("empty") + ":" + dir_.file("none") + ":" + dir_.file("cas")}},
       true},
      {"file and directory together",
       {{"SSL_CERT_FILE", certs_.caFile}, {"SSL_CERT_DIR", dir_.file("empty")}},
       true},
      {"no directory holds it",
       {{"SSL_CERT_FILE", missing}, {"SSL_CERT_DIR", dir_.file("empty") + ":" + dir_.file("none")}},
       false},
  };
  for (const auto& c : cases) {
    server_.clearRequests();
    RunResult r = kivo(server_, {"api", "/version"}, c.env);
    if (c.trusted) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ(r.out, "{\"version\":\"1.25.3\"}\n") << c.name;
      EXPECT_EQ(server_.requests().size(), 1u) << c.name;
    } else {
      EXPECT_EQ(r.status, 3) << c.name;
      EXPECT_TRUE(r.err.starts_with("kivo api: gitea: GET /api/v1/version: ")) << r.err;
      EXPECT_TRUE(server_.requests().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace kivo::e2e
