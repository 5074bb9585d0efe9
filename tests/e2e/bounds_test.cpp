// What a hostile or broken server cannot make kivo do: hold an answer without end, list pages
// for ever, die of a signal when memory runs out, leave a core file holding the token, or send
// a write again to wherever a redirect points. kivo runs here as a child of the test itself, so
// that the test can set its limits and measure its memory (wait4).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"

namespace kivo::e2e {
namespace {

using fakegitea::FaultKind;
using nlohmann::json;

const std::string kToken = "t-bounds-alice-3c81e2";
constexpr int64_t kMiB = int64_t{1} << 20;

json scenario() {
  return {{"users", {{{"login", "alice"}, {"token", kToken}}}},
          {"repos",
           {{{"owner", "team"},
             {"name", "app"},
             {"labels", {"bug"}},
             {"issues", {{{"number", 1}, {"title", "crash"}}}}}}}};
}

// The sanitizers' allocator keeps freed memory in quarantine and adds shadow memory of its
// own: bounds meant for the release build get twice the room there (still far below what an
// unbounded answer takes).
int64_t memorySlack() { return sanitizedBuild() ? 2 : 1; }

struct Limits {
  std::optional<rlim_t> addressSpace;  // RLIMIT_AS
  bool cores = false;                  // RLIMIT_CORE unlimited (else as inherited)
  std::string cwd;                     // empty: the test's own
};

struct Measured {
  int status = -1;  // exit status; 128 + signal when killed
  bool coreDumped = false;
  int64_t outBytes = 0;  // standard output is counted, its head and tail kept
  std::string outHead, outTail;
  std::string err;
  int64_t maxRSS = 0;  // bytes
};

// A started child; Finish drains its outputs and reaps it.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, const Limits& limits) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> envText = {"PATH=/usr/bin:/bin", "HOME=" + home_.path()};
    if (!roundJobs().empty() && !env.count("KIVO_JOBS"))
      envText.push_back("KIVO_JOBS=" + roundJobs());
    if (!roundWalk().empty() && !env.count("KIVO_WALK"))
      envText.push_back("KIVO_WALK=" + roundWalk());
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      if (!limits.cwd.empty() && ::chdir(limits.cwd.c_str()) != 0) ::_exit(120);
      if (limits.cores) {
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) ::_exit(121);
      }
      if (limits.addressSpace) {
        rlimit as{*limits.addressSpace, *limits.addressSpace};
        if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(122);
      }
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  pid_t pid() const { return pid_; }

  Measured finish() {
    Measured m;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    char buf[1 << 16];
    int open = 2;
    while (open > 0 && ::poll(fds, 2, -1) >= 0) {
      for (auto& p : fds) {
        if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(p.fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(p.fd);
          p.fd = -1;
          --open;
          continue;
        }
        std::string_view got(buf, static_cast<size_t>(n));
        if (p.fd == err_) {
          m.err.append(got);
        } else {
          m.outBytes += n;
          if (m.outHead.size() < 64) m.outHead.append(got.substr(0, 64 - m.outHead.size()));
          m.outTail.append(got);
          if (m.outTail.size() > 64) m.outTail.erase(0, m.outTail.size() - 64);
        }
      }
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.coreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
    m.maxRSS = static_cast<int64_t>(usage.ru_maxrss) * 1024;
    return m;
  }

 private:
  TempDir home_;
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

Measured runMeasured(const fakegitea::Server& server, std::vector<std::string> args,
                     const Limits& limits = {}) {
  args.insert(args.begin(), {"--url", server.url()});
  Child child(kivoBinary(), args, {{"KIVO_TOKEN", kToken}}, limits);
  Measured m = child.finish();
  EXPECT_EQ(m.err.find(kToken), std::string::npos) << m.err;
  return m;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

class Bounds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(server_.start(), 0) << server_.scenarioError(); }
  fakegitea::Server server_{scenario()};
};

TEST_F(Bounds, AnAnswerHeldForDecodingEndsAt64MiB) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* path;
    int64_t bytes;  // 0: without end
    std::string err;
  } cases[] = {
      {"endless record",
       {"whoami"},
       "/user",
       0,
       "kivo whoami: gitea: GET /api/v1/user: response body larger than 64 MiB\n"},
      {"endless page",
       {"issues", "list", "--repo", "team/app"},
       "/repos/team/app/issues",
       0,
       "kivo issues: gitea: GET /api/v1/repos/team/app/issues: response body larger than 64 "
       "MiB\n"},
      {"announced one byte over",
       {"whoami"},
       "/user",
       64 * kMiB + 1,
       "kivo whoami: gitea: GET /api/v1/user: response body larger than 64 MiB\n"},
  };
  for (const auto& c : cases) {
    server_.clearFaults();
    server_.addFault({.path = c.path, .kind = FaultKind::Stream, .streamBytes = c.bytes});
    Measured m = runMeasured(server_, c.args);
    EXPECT_EQ(m.status, 3) << c.name << ": " << m.err;
    EXPECT_EQ(m.err, c.err) << c.name;
    EXPECT_EQ(m.outBytes, 0) << c.name;
    EXPECT_LT(m.maxRSS, 200 * kMiB * memorySlack()) << c.name;
  }

  // Exactly 64 MiB is still read whole: it fails only as the JSON it is not.
  server_.clearFaults();
  server_.addFault({.path = "/user", .kind = FaultKind::Stream, .streamBytes = 64 * kMiB});
  Measured m = runMeasured(server_, {"whoami"});
  EXPECT_EQ(m.status, 3) << m.err;
  EXPECT_TRUE(m.err.starts_with("kivo whoami: gitea: GET /api/v1/user: decode response: "))
      << m.err;
}

TEST_F(Bounds, ApiPrintsA1GiBAnswerAsItArrivesWithFlatMemory) {
  constexpr int64_t size = 1024 * kMiB;
  server_.addFault(
      {.path = "/repos/team/app/issues/1", .kind = FaultKind::Stream, .streamBytes = size});
  Measured m = runMeasured(server_, {"api", "/repos/team/app/issues/1"});
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.err, "");
  // The body as it came, and the line end it lacked.
  EXPECT_EQ(m.outBytes, size + 1);
  EXPECT_TRUE(m.outHead.starts_with("[0,0,0,")) << m.outHead;
  EXPECT_TRUE(m.outTail.ends_with(",0,0\n")) << m.outTail;
  EXPECT_LT(m.maxRSS, 100 * kMiB * memorySlack());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(Bounds, AListingThatNeverEndsStopsAfter10000Pages) {
  server_.addFault({.path = "/repos/team/app/labels", .kind = FaultKind::EndlessPages});
  Measured m = runMeasured(server_, {"labels", "list", "--repo", "team/app"});
  EXPECT_EQ(m.status, 3) << m.err;
  EXPECT_EQ(m.err,
            "kivo labels: gitea: GET /api/v1/repos/team/app/labels: stopped after 10000 pages\n");
  EXPECT_EQ(m.outBytes, 0);
  EXPECT_EQ(server_.requests().size(), 10000u);
}

TEST_F(Bounds, AListingWhosePage10000IsShortIsWhole) {
  // The first firing fault wins: page 10000 gets one record, every other a full page (several
  // jobs ask for the pages the total promises at once, in no fixed order).
  server_.addFault({.path = "/repos/team/app/labels",
                    .kind = FaultKind::Body,
                    .body = R"([{"name":"last"}])",
                    .query = "limit=50&page=10000"});
  server_.addFault({.path = "/repos/team/app/labels", .kind = FaultKind::EndlessPages});
  RunResult r = runKivo({"--url", server_.url(), "labels", "list", "--repo", "team/app"},
                        {{"KIVO_TOKEN", kToken}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json labels = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(labels.is_array());
  EXPECT_EQ(labels.size(), 9999u * 50 + 1);
  EXPECT_EQ(labels.back()["name"], "last");
  EXPECT_EQ(server_.requests().size(), 10000u);
}

// The address space kivo takes while it waits for an answer, with libcurl loaded and the
// connection made.
std::optional<rlim_t> addressSpaceOfARequest(fakegitea::Server& server) {
  server.clearFaults();
  server.clearRequests();
  server.addFault({.path = "/user", .kind = FaultKind::Delay, .delay = std::chrono::seconds(2)});
  Child child(kivoBinary(), {"--url", server.url(), "whoami"}, {{"KIVO_TOKEN", kToken}}, {});
  std::optional<rlim_t> size;
  for (int i = 0; i < 400 && server.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmPeak:")) size = std::stoull(line.substr(7)) * 1024;
  }
  Measured m = child.finish();
  if (m.status != 0) return std::nullopt;
  server.clearFaults();
  server.clearRequests();
  return size;
}

TEST_F(Bounds, MemoryRunningOutIsStatus1WithAMessageAndNoCore) {
  if (sanitizedBuild()) GTEST_SKIP() << "the sanitizers reserve far more address space";
  std::optional<rlim_t> base = addressSpaceOfARequest(server_);
  ASSERT_TRUE(base);
  // Room for the first megabytes of an answer, not for the 64 MiB it may grow to.
  server_.addFault({.path = "/user", .kind = FaultKind::Stream});
  TempDir cwd;
  Measured m = runMeasured(server_, {"whoami"},
                           {.addressSpace = *base + 40 * kMiB, .cores = true, .cwd = cwd.path()});
  EXPECT_EQ(m.status, 1) << m.err;
  EXPECT_EQ(m.err, "kivo: out of memory\n");
  EXPECT_EQ(m.outBytes, 0);
  EXPECT_EQ(filesIn(cwd.path()), std::vector<std::string>{});
}

TEST_F(Bounds, AKilledKivoLeavesNoCoreFile) {
  // A program that may dump shows that this system writes core files where the test looks.
  TempDir control;
  {
    Child sleeper("/bin/sleep", {"10"}, {}, {.cores = true, .cwd = control.path()});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(sleeper.pid(), SIGQUIT);
    Measured m = sleeper.finish();
    ASSERT_EQ(m.status, 128 + SIGQUIT);
    if (!m.coreDumped) GTEST_SKIP() << "this system writes no core files";
  }

  server_.addFault({.path = "/user", .kind = FaultKind::Delay, .delay = std::chrono::seconds(5)});
  TempDir cwd;
  Child child(kivoBinary(), {"--url", server_.url(), "whoami"}, {{"KIVO_TOKEN", kToken}},
              {.cores = true, .cwd = cwd.path()});
  for (int i = 0; i < 400 && server_.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_.requests().size(), 1u);
  ::kill(child.pid(), SIGQUIT);
  Measured m = child.finish();
  EXPECT_EQ(m.status, 128 + SIGQUIT);
  EXPECT_FALSE(m.coreDumped);
  EXPECT_EQ(filesIn(cwd.path()), std::vector<std::string>{});
}

// Writes never wander: a method other than GET and HEAD takes a redirect as its answer.
TEST_F(Bounds, OnlyGETAndHEADFollowRedirects) {
  const std::string path = "/repos/team/app/issues/1";
  for (int code : {301, 302, 303, 307, 308}) {
    for (std::string method : {"PATCH", "PUT", "DELETE", "POST", "GET", "HEAD"}) {
      SCOPED_TRACE(method + " answered " + std::to_string(code));
      server_.clearFaults();
      server_.clearRequests();
      server_.addFault(
          {.path = path, .nth = 1, .kind = FaultKind::RedirectChain, .status = code, .hops = 1});
      std::vector<std::string> args = {"api", "--method", method, "--yes", path};
      if (method != "GET" && method != "HEAD") {
        args.insert(args.end(), {"--data", R"({"title":"moved"})"});
      }
      Measured m = runMeasured(server_, args);
      auto log = server_.requests();
      if (method == "GET" || method == "HEAD") {
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].path, "/api/v1/_redirect/0/api/v1" + path);
        EXPECT_EQ(log[1].method, method);
        if (method == "GET") {
          EXPECT_EQ(m.status, 0) << m.err;
          EXPECT_EQ(m.err, "");
          EXPECT_GT(m.outBytes, 0);
        } else {
          // Followed to Gitea's own answer: its API registers GET only and refuses HEAD.
          EXPECT_EQ(m.status, 3);
          EXPECT_EQ(m.err, "kivo api: gitea: HEAD /api/v1" + path + ": HTTP 405\n");
          EXPECT_EQ(m.outBytes, 0);
        }
        continue;
      }
      EXPECT_EQ(m.status, 3);
      EXPECT_EQ(m.err, "kivo api: gitea: " + method + " /api/v1" + path + ": HTTP " +
                           std::to_string(code) + " (moved to " + server_.url() +
                           "/api/v1/_redirect/0/api/v1" + path + ")\n");
      EXPECT_EQ(m.outBytes, 0);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].method, method);
    }
  }
  // Where a redirect leads is named without the password it may carry.
  server_.clearFaults();
  server_.addFault(
      {.path = path, .kind = FaultKind::RedirectTo, .location = "http://bob:hunter2@127.0.0.1:1"});
  Measured moved =
      runMeasured(server_, {"api", "--method", "PATCH", "--yes", path, "--data", "{}"});
  EXPECT_EQ(moved.err, "kivo api: gitea: PATCH /api/v1" + path +
                           ": HTTP 302 (moved to http://bob:xxxxx@127.0.0.1:1/api/v1" + path +
                           ")\n");
  // Nothing reached the record.
  json state = server_.state();
  for (const auto& repo : state["repos"]) {
    EXPECT_EQ(repo["issues"][0]["title"], "crash");
  }
}

}  // namespace
}  // namespace kivo::e2e
