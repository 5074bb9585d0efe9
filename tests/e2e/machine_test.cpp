// kivo under the limits and libraries of the machine it runs on: a limit of open files or of
// processes, a library preloaded in place of the C library's connect(), an answer whose header
// is larger than libcurl takes. Each view gives the output of one job, or fails with status 1
// naming the limit; none dies of a signal or passes a local failure off as the server's.
// kivo runs here as a child of the test, which sets its limits (and, as root, makes it a user
// of its own, since the limit of processes does not hold for root).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"

namespace kivo::e2e {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

const std::string kToken = "t-machine-boss";

// Four organisations of five repositories, each with a dozen issues (most of them assigned to
// the caller, each with a few comments) and a few pull requests: some four hundred requests for
// `stalled`, enough for many at once. Times are whole hours from the server's start, so that
// hours read the same a few seconds apart.
json world() {
  uint32_t seed = 4242;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const std::vector<std::string> people = {"boss", "ann", "ben"};
  auto hoursAgo = [](uint32_t h) { return "now-" + std::to_string(h) + "h"; };
  auto comments = [&](uint32_t count) {
    json list = json::array();
    for (uint32_t k = 0; k < count; ++k) {
      list.push_back({{"user", people[rnd(3)]},
                      {"body", "see #" + std::to_string(1 + rnd(12))},
                      {"created_at", hoursAgo(90 - rnd(80))}});
    }
    return list;
  };
  json orgs = json::array(), repos = json::array();
  for (int o = 0; o < 4; ++o) {
    std::string org = "org" + std::to_string(o);
    orgs.push_back({{"name", org}, {"members", {"boss"}}});
    for (int r = 0; r < 5; ++r) {
      json issues = json::array(), pulls = json::array();
      for (int i = 1; i <= 12; ++i) {
        json assignees = rnd(4) ? json{"boss"} : json::array();
        issues.push_back({{"title", org + " issue " + std::to_string(r) + "-" + std::to_string(i)},
                          {"user", people[rnd(3)]},
                          {"assignees", assignees},
                          {"created_at", hoursAgo(200 - static_cast<uint32_t>(i))},
                          {"updated_at", hoursAgo(1 + rnd(90))},
                          {"comments", comments(rnd(4))}});
      }
      for (int p = 0; p < 3; ++p) {
        pulls.push_back({{"title", org + " pull " + std::to_string(p)},
                         {"user", people[rnd(3)]},
                         {"requested_reviewers", {"boss"}},
                         {"created_at", hoursAgo(120)},
                         {"updated_at", hoursAgo(1 + rnd(60))},
                         {"comments", comments(rnd(3))}});
      }
      repos.push_back({{"owner", org},
                       {"name", "r" + std::to_string(r)},
                       {"issues", issues},
                       {"pulls", pulls}});
    }
  }
  return {{"users", {{{"login", "boss"}, {"token", kToken}}}}, {"orgs", orgs}, {"repos", repos}};
}

struct Limits {
  std::optional<rlim_t> openFiles;  // RLIMIT_NOFILE
  std::optional<rlim_t> processes;  // RLIMIT_NPROC; as root, kivo runs as a user of its own
  bool terminal = false;            // standard output and error a pseudo-terminal
};

struct Ran {
  int status = -1;  // 128 + signal when killed by one
  std::string out;  // on a terminal: everything written there
  std::string err;
};

// The test run's ASAN_OPTIONS with `extra` added, for a sanitizer build: a preloaded library
// comes before the sanitizer's runtime, and LeakSanitizer's tracer is a thread that a limit of
// processes refuses.
std::string asanOptions(const std::string& extra) {
  const char* run = std::getenv("ASAN_OPTIONS");
  return run && *run ? std::string(run) + ":" + extra : extra;
}

// A user id no other process has, for the limit of processes to count kivo's alone.
uid_t ownUser() { return static_cast<uid_t>(200000 + ::getpid() % 100000); }

bool root() { return ::geteuid() == 0; }

// Runs kivo with `args` in a clean environment (PATH, HOME and `env`), its limits set, with no
// descriptor of the test's but its standard streams.
Ran runLimited(const Args& args, const Env& env, const Limits& limits) {
  TempDir home;
  bool ownUid = limits.processes && root();
  if (ownUid && ::chown(home.path().c_str(), ownUser(), ownUser()) != 0) return {};
  std::vector<std::string> argv = {kivoBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envText = {"PATH=/usr/bin:/bin", "HOME=" + home.path()};
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  // Sanitizer settings of the test run reach the program, so a report in it fails the test.
  for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) envText.push_back(std::string(name) + "=" + v);
  }
  envText.push_back("ASAN_OPTIONS=" + asanOptions(limits.processes ? "detect_leaks=0" : ""));
  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> out;
    for (std::string& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> argvp = pointers(argv), envp = pointers(envText);
  // In the child: only async-signal-safe calls.
  auto becomeKivo = [&] {
    ::close_range(3, ~0U, 0);
    if (limits.openFiles) {
      rlimit l{*limits.openFiles, *limits.openFiles};
      if (::setrlimit(RLIMIT_NOFILE, &l) != 0) ::_exit(121);
    }
    if (limits.processes) {
      rlimit l{*limits.processes, *limits.processes};
      if (::setrlimit(RLIMIT_NPROC, &l) != 0) ::_exit(122);
    }
    if (ownUid && (::setgroups(0, nullptr) != 0 || ::setresgid(ownUser(), ownUser(), ownUser()) ||
                   ::setresuid(ownUser(), ownUser(), ownUser()) != 0)) {
      ::_exit(123);
    }
    ::execve(argvp[0], argvp.data(), envp.data());
    ::_exit(127);
  };

  Ran r;
  pid_t pid = -1;
  if (limits.terminal) {
    termios tio{};
    tio.c_cflag = CS8 | CREAD;
    winsize size{.ws_row = 24, .ws_col = 120, .ws_xpixel = 0, .ws_ypixel = 0};
    int master = -1;
    pid = ::forkpty(&master, nullptr, &tio, &size);
    if (pid == 0) becomeKivo();
    if (pid < 0) return r;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        r.out.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO: the program has closed the terminal
      }
    }
    ::close(master);
  } else {
    int out[2], err[2], in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      becomeKivo();
    }
    ::close(in);
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[1 << 16];
    while (open > 0 && ::poll(fds, 2, -1) >= 0) {
      for (pollfd& p : fds) {
        if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(p.fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(p.fd);
          p.fd = -1;
          --open;
          continue;
        }
        (p.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<fakegitea::Server>(world());
    ASSERT_EQ(server_->scenarioError(), "");
    ASSERT_GT(server_->start(), 0);
  }
  Args command(int jobs, const Args& view) const {
    Args args = {"--url", server_->url(), "--jobs", std::to_string(jobs)};
    args.insert(args.end(), view.begin(), view.end());
    return args;
  }
  RunResult one(const Args& view) { return runKivo(command(1, view), {{"KIVO_TOKEN", kToken}}); }
  Ran limited(int jobs, const Args& view, const Limits& limits) {
    return runLimited(command(jobs, view), {{"KIVO_TOKEN", kToken}}, limits);
  }
  std::unique_ptr<fakegitea::Server> server_;
};

std::string describe(const Args& view) {
  std::string out;
  for (const std::string& a : view) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Under a limit of open files that 64 connections would pass, 64 jobs print what one prints:
// the engine holds no more connections than the limit leaves room for.
TEST_F(Machine, UnderALimitOfOpenFilesSixtyFourJobsPrintWhatOnePrints) {
  struct Case {
    Args view;
    rlim_t openFiles;
  };
  const Case cases[] = {{{"stalled"}, 30}, {{"mine"}, 16}, {{"stalled"}, 12}, {{"mine"}, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.view) + " under ulimit -n " + std::to_string(c.openFiles));
    RunResult sequential = one(c.view);
    ASSERT_EQ(sequential.status, 0) << sequential.err;
    ASSERT_GT(sequential.out.size(), 1000u);
    Ran r = limited(64, c.view, {.openFiles = c.openFiles});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, sequential.err);
    EXPECT_EQ(r.out, sequential.out);
  }
}

// A limit that leaves no descriptor for a connection at all, with one job as with many: status
// 1 and the limit named, nothing on standard output; never the server's "Couldn't connect".
TEST_F(Machine, NoDescriptorForAConnectionIsStatusOneNamingTheLimit) {
  if (sanitizedBuild()) {
    GTEST_SKIP() << "UndefinedBehaviorSanitizer checks a pointer's type through a pipe of its "
                    "own, which this limit leaves no room for";
  }
  for (const Args& view : {Args{"stalled"}, Args{"mine"}, Args{"whoami"}}) {
    for (int jobs : {1, 64}) {
      SCOPED_TRACE(describe(view) + " jobs " + std::to_string(jobs));
      // Standard input, output and error, and the engine's wake-up pair.
      Ran r = limited(jobs, view, {.openFiles = 5});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "kivo " + view[0] +
                           ": gitea: GET /api/v1/user: cannot open a connection: Too many open "
                           "files (ulimit -n is 5)\n");
    }
  }
}

// The interposer of interpose.c refuses sockets from a count on, as a limit of open files
// would. `stalled` passes by the requests that failed as the server's failures; one that failed
// for want of a descriptor makes the patrol fail, as any other view does.
TEST_F(Machine, ASocketRefusedForWantOfDescriptorsIsNeverPassedByAsTheServers) {
  server_->setLatency(std::chrono::milliseconds(20));
  struct Case {
    Args view;
    int jobs;
    std::string sockets;  // made before the refusals
    std::string err;      // the start of the message
  };
  const std::string tooMany = "cannot open a connection: Too many open files (ulimit -n is ";
  const Case cases[] = {
      {{"stalled"}, 1, "0", "kivo stalled: gitea: GET /api/v1/user: " + tooMany},
      // The current user and the organisations on one connection, then more at once.
      {{"stalled"}, 8, "1", "kivo stalled: gitea: GET /api/v1/"},
      {{"mine"}, 8, "1", "kivo mine: gitea: GET /api/v1/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.view) + " jobs " + std::to_string(c.jobs) + " sockets " + c.sockets);
    RunResult r =
        runKivo(command(c.jobs, c.view), {{"KIVO_TOKEN", kToken},
                                          {"LD_PRELOAD", INTERPOSE_LIB},
                                          {"ASAN_OPTIONS", asanOptions("verify_asan_link_order=0")},
                                          {"KIVO_TEST_SOCKETS", c.sockets}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_NE(r.err.find(tooMany), std::string::npos) << r.err;
  }
}

// The limit of processes (and threads) of the user: 64 jobs with no thread beside the main one,
// or a few, print what one job prints; on a terminal the status line is not shown, and the
// view is as it is off one.
TEST_F(Machine, UnderALimitOfProcessesTheViewsRunOnTheThreadsThereAre) {
  for (const Args& view : {Args{"stalled"}, Args{"members", "--has-work"}, Args{"mine"}}) {
    RunResult sequential = one(view);
    ASSERT_EQ(sequential.status, 0) << sequential.err;
    for (rlim_t processes : {rlim_t{1}, rlim_t{6}}) {
      // Not as root, the limit counts every process of the user running the tests: one that
      // lets a few threads start cannot be set.
      if (processes > 1 && !root()) continue;
      SCOPED_TRACE(describe(view) + " under ulimit -u " + std::to_string(processes));
      Ran r = limited(64, view, {.processes = processes});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, sequential.err);
      EXPECT_EQ(r.out, sequential.out);
    }
  }
  RunResult piped = one({"members", "--has-work"});
  for (int jobs : {1, 8}) {
    SCOPED_TRACE("on a terminal, jobs " + std::to_string(jobs));
    Ran tty = limited(jobs, {"members", "--has-work"}, {.processes = 1, .terminal = true});
    EXPECT_EQ(tty.status, 0);
    EXPECT_EQ(tty.out, piped.out);
  }
}

// libcurl's resolver looks a host name up on a thread of its own: without one, status 1 naming
// the limits, not "Could not resolve host".
TEST_F(Machine, NoThreadForTheHostNameLookupIsStatusOneNamingTheLimits) {
  std::string url = "http://kivo-test.invalid:" + std::to_string(server_->port());
  Ran r = runLimited({"--url", url, "whoami"}, {{"KIVO_TOKEN", kToken}}, {.processes = 1});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "kivo whoami: gitea: GET /api/v1/user: cannot start the host name lookup, for want "
      "of a thread or a socket pair (ulimit -u is 1, ulimit -n is " +
          [] {
            rlimit l{};
            ::getrlimit(RLIMIT_NOFILE, &l);
            return std::to_string(l.rlim_cur);
          }() +
          ")\n");
}

// A library preloaded in place of the C library's connect() (torsocks, proxychains) sees
// every connection kivo makes: one that records them sees the server's port, one that refuses
// them leaves the server without a request.
TEST_F(Machine, APreloadedConnectSeesEveryConnection) {
  TempDir dir;
  const std::string log = dir.file("connects");
  const std::string port = std::to_string(server_->port());
  auto readLog = [&] {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  Env env = {{"KIVO_TOKEN", kToken},
             {"LD_PRELOAD", INTERPOSE_LIB},
             {"ASAN_OPTIONS", asanOptions("verify_asan_link_order=0")},
             {"KIVO_TEST_CONNECT_LOG", log}};
  RunResult recorded = runKivo(command(1, {"whoami"}), env);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(readLog(), "connect " + port + "\n");

  std::ofstream(log, std::ios::trunc).close();
  server_->clearRequests();
  env["KIVO_TEST_REFUSE"] = "1";
  RunResult refused = runKivo(command(1, {"whoami"}), env);
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.err.find("Couldn't connect to server"), std::string::npos) << refused.err;
  EXPECT_EQ(readLog(), "connect " + port + "\n");
  EXPECT_TRUE(server_->requests().empty());
}

// libcurl takes a header line below 100 KiB; one of 100 KiB or more is the server's fault
// (status 3) and says so, not "Out of memory" (status 1, for memory that ran out).
TEST_F(Machine, AnOversizedHeaderIsTheServersFaultAndSaysSo) {
  struct Case {
    int64_t bytes;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {100 * 1024 - 1, 0, ""},
      {100 * 1024, 3,
       "kivo whoami: gitea: GET /api/v1/user: response header too large (a line of 100 KiB or "
       "more)\n"},
      {1024 * 1024, 3,
       "kivo whoami: gitea: GET /api/v1/user: response header too large (a line of 100 KiB or "
       "more)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    server_->clearFaults();
    server_->addFault(
        {.path = "/user", .kind = fakegitea::FaultKind::LongHeader, .headerBytes = c.bytes});
    RunResult r = runKivo(command(1, {"whoami"}), {{"KIVO_TOKEN", kToken}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.status == 0 ? "{\"username\":\"boss\"}\n" : "");
  }
}

}  // namespace
}  // namespace kivo::e2e
