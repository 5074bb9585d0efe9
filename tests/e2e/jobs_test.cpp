// --jobs: every cross-repository view run with one job and with eight against the same server
// state prints the same bytes on both streams and ends with the same status, with and without
// failing requests; the stand-in server sees at most N requests at once over at most N
// connections; the status line on a terminal; and behind a real HTTP/2 front, every view, a body
// cut short, and scans at 16 jobs that must never stall.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"
#include "fakegitea/testcerts.hpp"
#include "gitea/curl_library.hpp"

namespace kivo::e2e {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

json demoScenario() {
  std::ifstream in(KIVO_DEMO_SCENARIO);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// A larger world, the same on every call: three organisations (one without an Agents team,
// one with a decoy "agents-old" team), pull requests that ask those teams for a review (in the
// form of Gitea 1.21 and 1.22, whose reviews name the teams), an empty repository, one without
// pull requests, a listing of 120 issues (three pages), an issue with 60 comments (two pages),
// references between issues and repositories, timelines and milestones. Times are whole hours from
// the server's start, so that a view's hours read the same a few seconds apart.
json largeScenario() {
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const std::vector<std::string> people = {"boss", "ann", "ben", "cid"};
  auto someOf = [&](int most) {
    json names = json::array();
    for (const std::string& p : people) {
      if (static_cast<int>(names.size()) < most && rnd(3) == 0) names.push_back(p);
    }
    return names;
  };
  auto hoursAgo = [](int h) { return "now-" + std::to_string(h) + "h"; };
  auto comments = [&](int count) {
    json list = json::array();
    for (int k = 0; k < count; ++k) {
      list.push_back({{"user", people[rnd(4)]},
                      {"body", k % 3 ? "ok" : "see #" + std::to_string(1 + rnd(6))},
                      {"created_at", hoursAgo(static_cast<int>(90 - rnd(80)))}});
    }
    return list;
  };

  json orgs = json::array();
  orgs.push_back(
      {{"name", "org0"},
       {"members", {"boss"}},
       {"teams", {{{"id", 10}, {"name", "Agents"}, {"members", {"boss", "ann", "ben"}}}}}});
  orgs.push_back({{"name", "org1"},
                  {"members", {"boss"}},
                  {"teams",
                   {{{"id", 11}, {"name", "agents-old"}, {"members", {"ben"}}},
                    {{"id", 12}, {"name", "Agents"}, {"members", {"cid", "ann", "boss"}}}}}});
  orgs.push_back({{"name", "org2"}, {"members", {"boss"}}});

  json repos = json::array();
  for (int o = 0; o < 3; ++o) {
    for (int r = 0; r < 5; ++r) {
      json repo = {{"owner", "org" + std::to_string(o)}, {"name", "r" + std::to_string(r)}};
      if (o == 1 && r == 4) repo["empty"] = true;
      if (o == 2 && r == 3) repo["has_pull_requests"] = false;
      bool milestones = r % 2 == 0;
      if (milestones) {
        repo["milestones"] = {
            {{"title", "m1"}, {"due_on", "now+" + std::to_string(o * 10 + r) + "h"}},
            {{"title", "m2"}}};
      }
      int issues = o == 0 && r == 0 ? 120 : 4 + (o + r) % 5;
      json list = json::array();
      for (int i = 1; i <= issues; ++i) {
        json is = {
            {"title",
             "issue " + std::to_string(o) + "-" + std::to_string(r) + "-" + std::to_string(i)},
            {"user", people[rnd(4)]},
            {"assignees", someOf(2)},
            {"created_at", hoursAgo(200 - i)},
            {"updated_at", hoursAgo(static_cast<int>(1 + rnd(90)))},
            {"comments", comments(o == 0 && r == 1 && i == 2 ? 60 : static_cast<int>(rnd(4)))}};
        switch (rnd(4)) {
          case 0:
            is["body"] =
                "see #" + std::to_string(i + 1) + " and r" + std::to_string((r + 1) % 5) + "#1";
            break;
          case 1:
            is["body"] = "blocked by org" + std::to_string((o + 1) % 3) + "/r0#2";
            break;
          default:
            is["body"] = "plain";
        }
        if (milestones && rnd(3) == 0) is["milestone"] = rnd(2) ? "m1" : "m2";
        if (rnd(4) == 0) {
          is["timeline"] = {{{"type", "comment_ref"}, {"user", "ann"}, {"created_at", "now-1h"}},
                            {{"type", "label"}, {"user", "ben"}, {"created_at", hoursAgo(40)}}};
        }
        list.push_back(is);
      }
      repo["issues"] = list;
      json pulls = json::array();
      for (int p = 0; p < (o + r) % 4; ++p) {
        pulls.push_back({{"title", "pull " + std::to_string(p)},
                         {"user", people[rnd(4)]},
                         {"requested_reviewers", someOf(2)},
                         {"created_at", hoursAgo(120)},
                         {"updated_at", hoursAgo(static_cast<int>(1 + rnd(60)))},
                         {"comments", comments(static_cast<int>(rnd(3)))}});
        // Reviews asked of teams: the Agents team, and in org1 also one closed to boss.
        if (o < 2 && p % 2 == 1) pulls.back()["requested_teams"] = {"Agents"};
        if (o == 1 && p == 2) pulls.back()["requested_teams"] = {"agents-old"};
      }
      repo["pulls"] = pulls;
      repos.push_back(repo);
    }
  }
  return {{"team_review_requests", "null"},
          {"users", {{{"login", "boss"}, {"token", "t-boss"}}}},
          {"orgs", orgs},
          {"repos", repos}};
}

struct World {
  std::string name;
  json (*scenario)();
  std::string token;
  std::string xrefsRepo;
};
void PrintTo(const World& w, std::ostream* os) { *os << w.name; }
const World kWorlds[] = {{"demo", demoScenario, "demo-alice-token", "acme/app"},
                         {"large", largeScenario, "t-boss", "org0/r0"}};

// Every cross-repository view, one in table form.
std::vector<Args> views(const World& w) {
  return {{"members"},
          {"members", "--has-work"},
          {"mine"},
          {"pulls"},
          {"pulls", "--mine"},
          {"pulls", "--reviewer", "--output", "table"},
          {"next"},
          {"stalled"},
          {"stalled", "--hours", "30", "--output", "table"},
          {"milestones"},
          {"xrefs", w.xrefsRepo, "1"},
          {"xrefs", w.xrefsRepo, "3"},
          {"xrefs", w.xrefsRepo, "999"}};
}

std::string describe(const Args& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

class Jobs : public ::testing::TestWithParam<World> {
 protected:
  void SetUp() override { restart(); }
  // A fresh server: the scenario's times count from its start, and hours a view prints round
  // the same for a few minutes only, so each pair of runs gets a server of its own.
  void restart() {
    server_.reset();
    server_ = std::make_unique<fakegitea::Server>(GetParam().scenario());
    ASSERT_EQ(server_->scenarioError(), "");
    ASSERT_GT(server_->start(), 0);
  }
  // jobs 0: neither --jobs nor KIVO_JOBS (an empty one, which the harness leaves alone).
  RunResult run(int jobs, const Args& view) {
    Args args = {"--url", server_->url()};
    if (jobs > 0) args.insert(args.end(), {"--jobs", std::to_string(jobs)});
    args.insert(args.end(), view.begin(), view.end());
    server_->clearRequests();
    return runKivo(args, {{"KIVO_TOKEN", GetParam().token}, {"KIVO_JOBS", ""}});
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(r.method + " " + r.target());
    return out;
  }
  std::unique_ptr<fakegitea::Server> server_;
};

// The same bytes, the same status, the same requests; one job is one request at a time on one
// connection, eight jobs at most eight of each.
TEST_P(Jobs, EightPrintWhatOnePrints) {
  for (const Args& view : views(GetParam())) {
    SCOPED_TRACE(describe(view));
    restart();
    RunResult one = run(1, view);
    EXPECT_EQ(server_->peakInFlight(), 1);
    EXPECT_EQ(server_->connections(), 1) << [&] {
      std::string t;
      for (const auto& r : server_->requests())
        t += std::to_string(r.connection) + " " + r.target() + "\n";
      return t;
    }();
    size_t requests = server_->requests().size();
    RunResult eight = run(8, view);
    EXPECT_LE(server_->peakInFlight(), 8);
    EXPECT_LE(server_->connections(), 8);
    if (one.status == 0) {
      EXPECT_EQ(server_->requests().size(), requests);
    }
    EXPECT_EQ(eight.out, one.out);
    EXPECT_EQ(eight.err, one.err);
    EXPECT_EQ(eight.status, one.status);
    if (view.back() != "999") {
      EXPECT_EQ(one.status, 0) << one.err;
    }
  }
}

// With latency, so that requests overlap for sure: at most N at once, really more than one,
// over at most N connections; without --jobs N is 8.
TEST_P(Jobs, AtMostNRequestsAtOnceOverAtMostNConnections) {
  server_->setLatency(std::chrono::milliseconds(5));
  for (const Args& view : {Args{"stalled"}, Args{"members", "--has-work"}, Args{"milestones"}}) {
    for (int jobs : {2, 8, 0}) {
      SCOPED_TRACE(describe(view) + " jobs " + std::to_string(jobs));
      const int most = jobs > 0 ? jobs : 8;
      RunResult r = run(jobs, view);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_LE(server_->peakInFlight(), most);
      EXPECT_GE(server_->peakInFlight(), 2);
      EXPECT_LE(server_->connections(), most);
    }
  }
}

// A hostile answer to the first, a middle or the last request a one-job run makes (the same
// request, and every repetition of it, fails in both runs): the same output, the same error,
// nothing on standard output when the command fails. When the first request fails, eight jobs
// make at most those that were in flight beside it besides those of one job, and when the last
// one does, none (the pages asked for ahead aside, which one job asks for too).
TEST_P(Jobs, EightFailAsOneFails) {
  const fakegitea::FaultKind kinds[] = {fakegitea::FaultKind::Status, fakegitea::FaultKind::NotJSON,
                                        fakegitea::FaultKind::Drop, fakegitea::FaultKind::Truncated,
                                        fakegitea::FaultKind::WrongType};
  for (const Args& view : views(GetParam())) {
    restart();
    RunResult clean = run(1, view);
    ASSERT_EQ(clean.status == 0, view.back() != "999") << describe(view) << ": " << clean.err;
    std::vector<fakegitea::RecordedRequest> log = server_->requests();
    ASSERT_FALSE(log.empty());
    const size_t last = log.size() - 1;
    for (size_t at : {size_t{0}, log.size() / 2, last}) {
      for (fakegitea::FaultKind kind : kinds) {
        SCOPED_TRACE(describe(view) + " at request " + std::to_string(at) + " kind " +
                     std::to_string(static_cast<int>(kind)));
        restart();
        server_->addFault({.method = log[at].method,
                           .path = log[at].path,
                           .kind = kind,
                           .status = 500,
                           .query = log[at].query});
        RunResult one = run(1, view);
        std::vector<std::string> sequential = targets();
        RunResult eight = run(8, view);
        EXPECT_EQ(eight.out, one.out);
        EXPECT_EQ(eight.err, one.err);
        EXPECT_EQ(eight.status, one.status);
        if (one.status != 0) {
          EXPECT_EQ(eight.out, "");
        }
        // Targets one job never asked for (a repetition of one it asked for, as libcurl's
        // retry on another kept connection, is not one).
        std::set<std::string> extra;
        for (const std::string& t : targets()) extra.insert(t);
        for (const std::string& t : sequential) extra.erase(t);
        if (at == 0) {
          EXPECT_LE(extra.size(), 8u);
        } else if (at == last) {
          EXPECT_EQ(extra.size(), 0u);
        }
      }
    }
  }
}

// mine walks each organisation on its own: while one organisation's repositories are slow to
// come, the others' repositories are listed for their issues, and the output is one job's.
TEST(Walks, ASlowOrganisationHoldsUpNoOtherOrganisationsIssues) {
  fakegitea::Server server(largeScenario());
  ASSERT_GT(server.start(), 0);
  const std::map<std::string, std::string> env = {{"KIVO_TOKEN", "t-boss"}};
  RunResult one = runKivo({"--url", server.url(), "--jobs", "1", "mine"}, env);
  ASSERT_EQ(one.status, 0) << one.err;
  server.clearRequests();
  server.addFault({.path = "/orgs/org0/repos",
                   .kind = fakegitea::FaultKind::Delay,
                   .delay = std::chrono::milliseconds(500)});
  RunResult eight = runKivo({"--url", server.url(), "--jobs", "8", "mine"}, env);
  EXPECT_EQ(eight.status, 0) << eight.err;
  EXPECT_EQ(eight.out, one.out);
  std::vector<std::string> log = requestLines(server.requests());
  auto first = [&](const std::string& prefix) {
    return std::find_if(log.begin(), log.end(),
                        [&](const std::string& l) { return l.starts_with(prefix); }) -
           log.begin();
  };
  const auto slow = first("GET /api/v1/repos/org0/");
  ASSERT_LT(slow, static_cast<std::ptrdiff_t>(log.size()));
  EXPECT_LT(first("GET /api/v1/repos/org1/"), slow);
  EXPECT_LT(first("GET /api/v1/repos/org2/"), slow);
}

// The status lines written before `rest`: each "\r", the line, and the rest of the terminal
// line erased; empty when the text does not end with a clearing and then `rest`.
std::vector<std::string> statusLinesBefore(const std::string& text, const std::string& rest) {
  const std::string clear = "\r\x1b[K";
  if (!text.ends_with(clear + rest)) return {};
  std::string before = text.substr(0, text.size() - clear.size() - rest.size());
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < before.size()) {
    size_t end = before.find("\x1b[K", at);
    if (before[at] != '\r' || end == std::string::npos) return {"(not a status line) " + before};
    lines.push_back(before.substr(at + 1, end - at - 1));
    at = end + 3;
  }
  return lines;
}

class StatusLine : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<fakegitea::Server>(demoScenario());
    ASSERT_GT(server_->start(), 0);
    // About two seconds for members --has-work: its 35 requests one after another with one
    // job; with the default 8 about a third of them follow one another.
    server_->setLatency(std::chrono::milliseconds(roundJobs() == "1" ? 60 : 150));
  }
  Args args() const { return {"--url", server_->url(), "members", "--has-work"}; }
  std::map<std::string, std::string> env() const { return {{"KIVO_TOKEN", "demo-alice-token"}}; }
  std::unique_ptr<fakegitea::Server> server_;
};

// Shown on a terminal once the view has run for a while, rewritten in place, and cleared before
// the output; nothing of it when standard error is a pipe.
TEST_F(StatusLine, IsShownThenClearedBeforeTheOutput) {
  RunResult piped = runKivo(args(), env());
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  ASSERT_FALSE(piped.out.empty());
  size_t requests = server_->requests().size();

  server_->clearRequests();
  TerminalRun tty = runKivoOnTerminal(args(), env());
  EXPECT_EQ(tty.status, 0);
  std::vector<std::string> lines = statusLinesBefore(tty.text, piped.out);
  ASSERT_FALSE(lines.empty()) << tty.text;
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("掃描中：倉庫 ")) << line;
    EXPECT_NE(line.find("，請求 "), std::string::npos) << line;
  }
  std::string last = lines.back();
  int made = std::stoi(last.substr(last.rfind(' ') + 1));
  EXPECT_GT(made, 0);
  EXPECT_LE(made, static_cast<int>(requests));
}

// The line moves through the whole scan: the repositories done, the items judged and the
// requests never go back, and the counts take several values on the way rather than one jump
// at the end.
TEST_F(StatusLine, AdvancesThroughTheScan) {
  RunResult piped = runKivo(args(), env());
  ASSERT_EQ(piped.status, 0) << piped.err;
  TerminalRun tty = runKivoOnTerminal(args(), env());
  EXPECT_EQ(tty.status, 0);
  std::vector<std::string> lines = statusLinesBefore(tty.text, piped.out);
  ASSERT_FALSE(lines.empty()) << tty.text;
  struct Counts {
    int done = 0, known = 0, items = 0, requests = 0;
    auto operator<=>(const Counts&) const = default;
  };
  std::vector<Counts> seen;
  for (const std::string& line : lines) {
    Counts c;
    ASSERT_EQ(std::sscanf(line.c_str(), "掃描中：倉庫 %d/%d，項目 %d，請求 %d", &c.done, &c.known,
                          &c.items, &c.requests),
              4)
        << line;
    EXPECT_LE(c.done, c.known) << line;
    if (!seen.empty()) {
      EXPECT_GE(c.done, seen.back().done) << line;
      EXPECT_GE(c.items, seen.back().items) << line;
      EXPECT_GE(c.requests, seen.back().requests) << line;
    }
    seen.push_back(c);
  }
  std::set<std::pair<int, int>> progress;
  for (const Counts& c : seen) progress.insert({c.done, c.items});
  EXPECT_GE(progress.size(), 3u) << tty.text;
  EXPECT_GT(seen.back().items, 0) << tty.text;
}

// An error, too, comes after the line is cleared (on a terminal with the server's message after
// it).
TEST_F(StatusLine, IsClearedBeforeAnError) {
  RunResult clean = runKivo(args(), env());
  ASSERT_EQ(clean.status, 0);
  fakegitea::RecordedRequest lastRequest = server_->requests().back();
  server_->addFault({.method = "GET",
                     .path = lastRequest.path,
                     .kind = fakegitea::FaultKind::Status,
                     .status = 502,
                     .query = lastRequest.query});
  RunResult piped = runKivo(args(), env());
  ASSERT_EQ(piped.status, 3);
  ASSERT_EQ(piped.out, "");
  TerminalRun tty = runKivoOnTerminal(args(), env());
  EXPECT_EQ(tty.status, 3);
  EXPECT_FALSE(
      statusLinesBefore(tty.text, piped.err + "  伺服器訊息：injected fault: HTTP 502\n").empty())
      << tty.text;
}

// Interrupted, terminated or hung up while the line shows, kivo clears it before it dies.
TEST_F(StatusLine, IsClearedWhenASignalEndsTheView) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    bool sent = false;
    TerminalRun tty =
        runKivoOnTerminal(args(), env(), {.onText = [&](pid_t pid, const std::string& text) {
                            if (!sent && text.find("掃描中") != std::string::npos)
                              sent = ::kill(pid, sig) == 0;
                          }});
    ASSERT_TRUE(sent) << tty.text;
    EXPECT_EQ(tty.status, 128 + sig);
    EXPECT_FALSE(statusLinesBefore(tty.text, "").empty()) << tty.text;
  }
}

// KIVO_NO_PROGRESS, whatever its value, keeps the terminal free of it.
TEST_F(StatusLine, NeverWithKivoNoProgress) {
  RunResult piped = runKivo(args(), env());
  ASSERT_EQ(piped.status, 0);
  for (const char* value : {"1", ""}) {
    auto quiet = env();
    quiet["KIVO_NO_PROGRESS"] = value;
    TerminalRun tty = runKivoOnTerminal(args(), quiet);
    EXPECT_EQ(tty.status, 0);
    EXPECT_EQ(tty.text, piped.out) << "KIVO_NO_PROGRESS=" << value;
  }
}

// A free TCP port on 127.0.0.1 (free when asked; the caller binds it next).
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// nghttpx in front of a stand-in server, offering HTTP/2 over TLS with its own certificate: the
// way many Gitea servers are reached (nginx, a CDN). One worker; its access log has a line
// "remote-port alpn status" for each answer.
class Front {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nghttpx";
  static bool installed() { return ::access(kProgram, X_OK) == 0; }

  explicit Front(int backendPort) {
    auto certs = fakegitea::makeTestCertificates(dir_.path());
    if (!certs) {
      error_ = certs.error();
      return;
    }
    caFile_ = certs->caFile;
    port_ = freePort();
    std::vector<std::string> args = {kProgram,
                                     "--conf=/dev/null",
                                     "-f127.0.0.1," + std::to_string(port_),
                                     "-b127.0.0.1," + std::to_string(backendPort),
                                     "--workers=1",
                                     "--no-ocsp",
                                     "--accesslog-file=" + dir_.file("access.log"),
                                     "--accesslog-format=$remote_port $alpn $status",
                                     "--errorlog-file=" + dir_.file("error.log"),
                                     certs->keyFile,
                                     certs->certFile};
    pid_ = ::fork();
    if (pid_ == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 200 && pid_ > 0 && !accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ <= 0 || !accepts(port_)) error_ = "nghttpx did not start";
  }
  ~Front() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // Empty once it listens.
  const std::string& error() const { return error_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The environment of a kivo that trusts the front's certificate and presents the token.
  std::map<std::string, std::string> env(const std::string& token) const {
    return {{"KIVO_TOKEN", token}, {"SSL_CERT_FILE", caFile_}};
  }
  // The access log since the last clearLog. nghttpx writes a line once the answer is out, so
  // this waits (a few seconds at most) for `answers` lines.
  std::vector<std::string> log(size_t answers) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 250; ++i) {
      lines.clear();
      std::ifstream in(dir_.file("access.log"));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= answers) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }
  void clearLog() const { std::ofstream(dir_.file("access.log"), std::ios::trunc).close(); }

 private:
  TempDir dir_;
  std::string error_, caFile_;
  int port_ = -1;
  pid_t pid_ = -1;
};

// The field of each access-log line at `index` (0: the client's port, 1: the protocol).
std::set<std::string> logField(const std::vector<std::string>& lines, size_t index) {
  std::set<std::string> out;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string word;
    for (size_t i = 0; i <= index && words >> word; ++i) {
    }
    out.insert(word);
  }
  return out;
}

// Behind the front every view prints at eight jobs what it prints at one, over HTTP/2 alone:
// one connection at one job, and at eight one connection, multiplexed, where libcurl does that
// without stalling (8.1.0 and later; see the engine), else one connection a transfer at a time.
TEST(Http2, EightJobsShareOneMultiplexedConnection) {
  if (!Front::installed()) GTEST_SKIP() << "nghttpx is not installed";
  auto curl = gitea::loadCurl();
  ASSERT_TRUE(curl) << curl.error().message();
  const bool multiplexes = (*curl)->versionInfo(CURLVERSION_NOW)->version_num >= 0x080100;
  const World& world = kWorlds[0];
  for (const Args& view : views(world)) {
    SCOPED_TRACE(describe(view));
    // A fresh server for each view: the hours a view prints follow the server's clock.
    fakegitea::Server backend(world.scenario());
    ASSERT_GT(backend.start(), 0);
    backend.setLatency(std::chrono::milliseconds(5));
    Front front(backend.port());
    ASSERT_EQ(front.error(), "");
    std::map<int, RunResult> runs;
    std::map<int, std::vector<std::string>> logs;
    for (int jobs : {1, 8}) {
      front.clearLog();
      backend.clearRequests();
      Args args = {"--url", front.url(), "--jobs", std::to_string(jobs)};
      args.insert(args.end(), view.begin(), view.end());
      runs[jobs] = runKivo(args, front.env(world.token));
      if (view.back() != "999") {
        ASSERT_EQ(runs[jobs].status, 0) << runs[jobs].err;
      }
      // A failed run ends without waiting for the answers still under way, which nghttpx then
      // does not log.
      size_t requests = backend.requests().size();
      logs[jobs] = front.log(requests);
      if (runs[jobs].status == 0) {
        ASSERT_EQ(logs[jobs].size(), requests);
      } else {
        ASSERT_GE(logs[jobs].size(), 1u);
      }
      EXPECT_EQ(logField(logs[jobs], 1), std::set<std::string>{"h2"}) << jobs;
    }
    EXPECT_EQ(runs[8].out, runs[1].out);
    EXPECT_EQ(runs[8].err, runs[1].err);
    EXPECT_EQ(runs[8].status, runs[1].status);
    if (runs[1].status == 0) {
      EXPECT_EQ(logs[8].size(), logs[1].size());
    }
    EXPECT_EQ(logField(logs[1], 0).size(), 1u);
    if (multiplexes) {
      EXPECT_EQ(logField(logs[8], 0).size(), 1u);
    } else {
      EXPECT_LE(logField(logs[8], 0).size(), 8u);
    }
    // Side by side behind the front: the front's backend saw several at once.
    if (view == Args{"stalled"}) {
      EXPECT_GT(backend.peakInFlight(), 1);
    }
  }
}

// A body cut short behind the front (the stand-in closes its connection to nghttpx before the
// length it announced, and nghttpx resets the stream) fails with the same words at 1, 4 and 16
// jobs, though the stream carrying it has another number each time.
TEST(Http2, ABodyCutShortReadsAlikeAtEveryJobs) {
  if (!Front::installed()) GTEST_SKIP() << "nghttpx is not installed";
  const World& world = kWorlds[1];
  fakegitea::Server backend(world.scenario());
  ASSERT_GT(backend.start(), 0);
  Front front(backend.port());
  ASSERT_EQ(front.error(), "");
  auto run = [&](int jobs, const Args& view) {
    Args args = {"--url", front.url(), "--jobs", std::to_string(jobs)};
    args.insert(args.end(), view.begin(), view.end());
    // next walks, so that it makes many requests.
    auto env = front.env(world.token);
    env["KIVO_WALK"] = "1";
    return runKivo(args, env);
  };
  for (const Args& view : {Args{"members", "--has-work"}, Args{"next"}}) {
    SCOPED_TRACE(describe(view));
    backend.clearFaults();
    backend.clearRequests();
    ASSERT_EQ(run(1, view).status, 0);
    std::vector<fakegitea::RecordedRequest> log = backend.requests();
    ASSERT_GT(log.size(), 20u);
    // Late enough that the connection has carried many streams before it.
    const fakegitea::RecordedRequest& cut = log[log.size() * 2 / 3];
    backend.addFault({.method = cut.method,
                      .path = cut.path,
                      .kind = fakegitea::FaultKind::Truncated,
                      .query = cut.query});
    std::map<int, RunResult> runs;
    for (int jobs : {1, 4, 16}) runs[jobs] = run(jobs, view);
    EXPECT_EQ(runs[1].status, 3);
    EXPECT_THAT(runs[1].err, ::testing::HasSubstr(cut.path + ": HTTP/2 stream "));
    for (int jobs : {1, 4, 16}) {
      EXPECT_EQ(runs[jobs].status, runs[1].status) << jobs;
      EXPECT_EQ(runs[jobs].err, runs[1].err) << jobs;
      EXPECT_EQ(runs[jobs].out, "") << jobs;
    }
  }
}

// Behind the front, scans at 16 jobs over the benchmarks' world never wait for an answer whose
// last frame has come, and print what one job prints (libcurl 7.88 left such frames unread when
// it multiplexed, and a run then ended with its time-out: one run in a few hundred of the scan,
// one in thirty of the long listing, whose pages are asked for 16 at once).
// KIVO_HTTP2_SOAK_RUNS runs of each (2 unless set; the fuzzing round of scripts/test runs 300),
// four at a time, so that the transfers of one also compete with the others' for processors.
TEST(Http2, SixteenJobsNeverStall) {
  if (!Front::installed()) GTEST_SKIP() << "nghttpx is not installed";
  // A stalled transfer waits for its time-out, however long: 5 s in the long round, the
  // default elsewhere, where a sanitizer's build may run slowly among many other tests.
  int runs = 2;
  std::string timeout = "30s";
  if (const char* v = std::getenv("KIVO_HTTP2_SOAK_RUNS")) {
    runs = std::max(1, std::atoi(v));
    timeout = "5s";
  }
  RunResult world = runProgram(KIVO_BENCH_SCENARIO_GEN, {});
  ASSERT_EQ(world.status, 0) << world.err;
  fakegitea::Server backend(json::parse(world.out));
  ASSERT_EQ(backend.scenarioError(), "");
  ASSERT_GT(backend.start(), 0);
  Front front(backend.port());
  ASSERT_EQ(front.error(), "");
  constexpr int kAtOnce = 4;
  for (const Args& view :
       {Args{"members", "--has-work"}, Args{"issues", "list", "--repo", "bench/big"}}) {
    SCOPED_TRACE(describe(view));
    Args args = {"--url", front.url(), "--jobs", "16", "--timeout", timeout};
    args.insert(args.end(), view.begin(), view.end());
    Args sequential = args;
    sequential[3] = "1";
    RunResult expected = runKivo(sequential, front.env("bench-token"));
    ASSERT_EQ(expected.status, 0) << expected.err;
    int failed = 0;
    for (int done = 0; done < runs; done += kAtOnce) {
      std::vector<RunResult> batch(static_cast<size_t>(std::min(kAtOnce, runs - done)));
      std::vector<std::thread> threads;
      for (RunResult& r : batch) {
        threads.emplace_back([&] { r = runKivo(args, front.env("bench-token")); });
      }
      for (std::thread& t : threads) t.join();
      // Between batches: the log each run's secret check reads stays short.
      backend.clearRequests();
      for (const RunResult& r : batch) {
        if (r.status != 0 || r.out != expected.out) {
          ++failed;
          ADD_FAILURE() << "status " << r.status << ": " << r.err;
        }
      }
    }
    EXPECT_EQ(failed, 0) << "of " << runs;
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, Jobs, ::testing::ValuesIn(kWorlds),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kivo::e2e
