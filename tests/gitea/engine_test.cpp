// The request engine and runInOrder together, against the stand-in server: the engine's places
// stay full under nested work, and a request waiting for a place is not sent once its work has
// been stopped; and the words of its transport failures.
#include "gitea/engine.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/parallel.hpp"
#include "fakegitea/server.hpp"
#include "gitea/client.hpp"
#include "gitea/client_requests.hpp"
#include "gitea/curl_library.hpp"

namespace kivo::gitea {
namespace {

using namespace std::chrono_literals;

nlohmann::json scenario() {
  return {{"users", {{{"login", "alice"}, {"token", "t-alice"}}}},
          {"orgs", {{{"name", "team"}, {"members", {"alice"}}}}},
          {"repos", {{{"owner", "team"}, {"name", "app"}}}}};
}

// Waits (a few seconds at most, so that a fault shows as a failed check, not a hung test)
// until the flag is up.
void waitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(10ms);
}

class EngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<Client> start(int jobs) {
    server_ = std::make_unique<fakegitea::Server>(scenario());
    EXPECT_GT(server_->start(), 0) << server_->scenarioError();
    auto c = Client::create(server_->url(), "t-alice", std::chrono::seconds(10), jobs);
    EXPECT_TRUE(c);
    return c ? std::move(*c) : nullptr;
  }
  std::unique_ptr<fakegitea::Server> server_;
};

// A task that is done while the one beside it still works holds its thread until that one ends
// (a listing's items, a repository's comments): the nested work still gets every place.
TEST_F(EngineTest, NestedWorkKeepsEveryPlaceBusyWhileAnOuterThreadWaits) {
  constexpr int jobs = 4;
  auto client = start(jobs);
  ASSERT_TRUE(client);
  server_->setLatency(50ms);
  std::atomic<bool> innerStarted{false};
  std::atomic<int> answered{0};
  Status s = runInOrder(jobs, 2, [&](size_t i) -> Status {
    if (i == 0) {
      waitFor(innerStarted);
      return {};
    }
    innerStarted = true;
    return runInOrder(jobs, 16, [&](size_t) -> Status {
      Engine::Ticket t =
          KIVO_TRY(ClientRequests::submit(*client, "GET", "/version", "", "", nullptr));
      KIVO_CHECK(ClientRequests::take(*client, t));
      ++answered;
      return {};
    });
  });
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(answered.load(), 16);
  EXPECT_EQ(server_->peakInFlight(), jobs);
  EXPECT_LE(server_->connections(), jobs);
}

// Two places, both held by the first task; the third task's request waits for one, and its
// thread is busy elsewhere when the second task fails. The place that frees up while the first
// task waits for its answers must not go to the request of the stopped task.
TEST_F(EngineTest, AQueuedRequestOfStoppedWorkIsNeverSent) {
  constexpr int jobs = 2;
  auto client = start(jobs);
  ASSERT_TRUE(client);
  server_->addFault({.path = "/user", .kind = fakegitea::FaultKind::Delay, .delay = 200ms});
  server_->addFault({.path = "/version", .kind = fakegitea::FaultKind::Delay, .delay = 800ms});
  std::atomic<bool> placesFull{false};
  std::atomic<bool> queued{false};
  std::optional<Result<Response>> stopped;
  Status s = runInOrder(jobs, 3, [&](size_t i) -> Status {
    switch (i) {
      case 0: {
        Engine::Ticket slow =
            KIVO_TRY(ClientRequests::submit(*client, "GET", "/version", "", "", nullptr));
        Engine::Ticket quick =
            KIVO_TRY(ClientRequests::submit(*client, "GET", "/user", "", "", nullptr));
        placesFull = true;
        KIVO_CHECK(ClientRequests::take(*client, quick));
        KIVO_CHECK(ClientRequests::take(*client, slow));
        return {};
      }
      case 1:
        waitFor(queued);
        return fail(Error("task 1 failed"));
      default: {
        waitFor(placesFull);
        Engine::Ticket t =
            KIVO_TRY(ClientRequests::submit(*client, "GET", "/repos/team/app", "", "", nullptr));
        queued = true;
        // Work of its own (decoding a page, say) while the first task's quick answer comes in.
        std::this_thread::sleep_for(500ms);
        stopped = ClientRequests::take(*client, t);
        return stopped->has_value() ? Status{} : fail(stopped->error());
      }
    }
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "task 1 failed");
  ASSERT_TRUE(stopped);
  ASSERT_FALSE(*stopped);
  EXPECT_EQ(stopped->error().message(),
            "gitea: GET /api/v1/repos/team/app: request not made: an earlier one failed");
  // The first task's two, in whichever order they arrived over their two connections.
  std::vector<std::string> paths;
  for (const auto& r : server_->requests()) paths.push_back(r.path);
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/user", "/api/v1/version"}));
}

// Requests of the engine itself, made as the client makes them.
Engine::Ticket get(Engine& engine, const fakegitea::Server& server, const std::string& path) {
  return engine.submit({.method = "GET",
                        .target = server.url() + "/api/v1" + path,
                        .op = "GET /api/v1" + path,
                        .token = "t-alice",
                        .timeoutMs = 10000});
}

// The stand-in speaks HTTP/1.1, one request at a time on a connection. Its first answer is in
// while a slow request is still under way: the engine opens its other connections then, so that
// the fan-out after it finds all of them open instead of opening them as it goes, and never
// more than its jobs.
TEST_F(EngineTest, AnHttp1ServerGetsEveryConnectionOnceItsFirstAnswerIsIn) {
  constexpr int jobs = 4;
  server_ = std::make_unique<fakegitea::Server>(scenario());
  ASSERT_GT(server_->start(), 0);
  server_->addFault({.path = "/user", .kind = fakegitea::FaultKind::Delay, .delay = 300ms});
  Engine engine(jobs);
  Engine::Ticket slow = get(engine, *server_, "/user");
  Engine::Ticket first = get(engine, *server_, "/version");
  ASSERT_TRUE(engine.take(first));
  EXPECT_EQ(engine.connections(), jobs);
  ASSERT_TRUE(engine.take(slow));
  std::vector<Engine::Ticket> fan;
  for (int i = 0; i < 2 * jobs; ++i) fan.push_back(get(engine, *server_, "/version"));
  for (const auto& t : fan) ASSERT_TRUE(engine.take(t));
  EXPECT_EQ(engine.connections(), jobs);
  EXPECT_LE(server_->connections(), jobs);
}

// A bare HTTP/1.1 server that answers every request with "{}" on a kept-alive connection,
// /slow only once released, and that closes on demand every connection that has carried
// nothing yet, as a server closes a connection that sent no request within its time.
class IdleClosingServer {
 public:
  IdleClosingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listener_, 64) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    accepting_ = std::thread([this] {
      for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        std::lock_guard lock(mu_);
        idle_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
        cv_.notify_all();
      }
    });
  }
  ~IdleClosingServer() {
    release();
    ::shutdown(listener_, SHUT_RDWR);
    accepting_.join();
    ::close(listener_);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      for (int fd : all_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    for (int fd : all_) ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void release() { hold(false); }
  void hold() { hold(true); }
  // Waits (a few seconds at most) until n connections were accepted; gives those accepted.
  int awaitAccepted(int n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return accepted() >= n; });
    return accepted();
  }
  // Closes every connection that has carried no request; gives how many.
  int closeIdle() {
    std::lock_guard lock(mu_);
    for (int fd : idle_) ::shutdown(fd, SHUT_RDWR);
    return static_cast<int>(std::exchange(idle_, {}).size());
  }

 private:
  void hold(bool on) {
    std::lock_guard lock(mu_);
    released_ = !on;
    cv_.notify_all();
  }
  int accepted() const { return static_cast<int>(threads_.size()); }
  void serve(int fd) {
    {
      std::lock_guard lock(mu_);
      all_.push_back(fd);
    }
    std::string in;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      {
        std::lock_guard lock(mu_);
        std::erase(idle_, fd);
      }
      in.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
        bool slow = in.starts_with("GET /api/v1/slow ");
        in.erase(0, end + 4);
        if (slow) {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return released_; });
        }
        static constexpr std::string_view answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
        if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    ::shutdown(fd, SHUT_RDWR);
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<int> idle_, all_;
  std::vector<std::thread> threads_;
  std::thread accepting_;
};

// Connections opened ahead wait for a fan-out that may come late; a server may have closed
// them meanwhile (no request came in its time). Such a one is not handed to libcurl, which
// would take it for a connection that died with its request unanswered.
TEST(EngineConnections, OnesTheServerClosedWhileTheyWaitedAreNotUsed) {
  constexpr int jobs = 4;
  IdleClosingServer server;
  Engine engine(jobs);
  auto request = [&](const std::string& path) {
    return engine.submit({.method = "GET",
                          .target = server.url() + "/api/v1" + path,
                          .op = "GET /api/v1" + path,
                          .timeoutMs = 10000});
  };
  Engine::Ticket slow = request("/slow");
  Engine::Ticket first = request("/version");
  ASSERT_TRUE(engine.take(first));
  ASSERT_EQ(engine.connections(), jobs);
  server.release();
  ASSERT_TRUE(engine.take(slow));
  ASSERT_EQ(server.awaitAccepted(jobs), jobs);
  ASSERT_EQ(server.closeIdle(), jobs - 2);
  // Held by the server, the first four go out on four connections before the next is handed
  // over: the two kept alive, and two more.
  server.hold();
  std::vector<Engine::Ticket> fan;
  for (int i = 0; i < 2 * jobs; ++i) fan.push_back(request("/slow"));
  server.release();
  for (const auto& t : fan) {
    Result<Response> r = engine.take(t);
    EXPECT_TRUE(r) << r.error().message();
  }
  EXPECT_LE(engine.connections(), jobs);
}

// Gitea's refusal of a token for want of scopes names what the route requires and what the token
// holds: the scopes it lacks are the required ones the token's list does not grant. Only scope
// names pass, so nothing else of the server's text reaches the message.
TEST(MissingTokenScopes, TheRequiredScopesTheTokenDoesNotGrant) {
  using Scopes = std::vector<std::string>;
  auto refusal = [](const std::string& rest) {
    return R"({"message":"token does not have at least one of required scope(s))" + rest +
           R"(","url":"http://git/api/swagger"})";
  };
  struct Case {
    std::string body;
    std::optional<Scopes> missing;
  };
  const Case cases[] = {
      {refusal(", required=[read:issue], token scope=read:repository,read:user"),
       Scopes{"read:issue"}},
      {refusal(", required=[read:user read:organization], token scope=read:user"),
       Scopes{"read:organization"}},
      {refusal(", required=[read:user read:organization], token scope="),
       Scopes{"read:user", "read:organization"}},
      {refusal(", required=[read:issue write:repository], token scope=write:issue,read:user"),
       Scopes{"write:repository"}},
      {refusal(": [read:issue]"), Scopes{"read:issue"}},  // up to 1.21, and Forgejo
      {refusal(", required=[read:issue\\u001b[31m sudo], token scope="), Scopes{}},
      {refusal(""), Scopes{}},
      {R"({"message":"user should have specific read permission or be a repo admin"})",
       std::nullopt},
      {"token does not have at least one of required scope(s): [read:issue]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missingTokenScopes(c.body), c.missing) << c.body;
  }
}

// Every descriptor the engine's requests left open (libcurl's wake-up socket pair, the kept
// connection) is close-on-exec, so that no program kivo starts inherits it.
TEST_F(EngineTest, EveryDescriptorItOpensIsCloseOnExec) {
  server_ = std::make_unique<fakegitea::Server>(scenario());
  ASSERT_GT(server_->start(), 0);
  std::vector<int> before = openDescriptors();
  auto client = Client::create(server_->url(), "t-alice", std::chrono::seconds(10), 4);
  ASSERT_TRUE(client);
  Status s = runInOrder(4, 8, [&](size_t) -> Status {
    Engine::Ticket t =
        KIVO_TRY(ClientRequests::submit(**client, "GET", "/version", "", "", nullptr));
    KIVO_CHECK(ClientRequests::take(**client, t));
    return {};
  });
  ASSERT_TRUE(s) << s.error().message();
  // The new ones but the server's side of the connections (its own, accepted on its port).
  auto serverSide = [&](int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
           local.sin_family == AF_INET && ntohs(local.sin_port) == server_->port();
  };
  std::vector<int> opened;
  for (int fd : openDescriptors()) {
    if (!std::ranges::binary_search(before, fd) && !serverSide(fd)) opened.push_back(fd);
  }
  // The wake-up pair and one connection at least.
  EXPECT_GE(opened.size(), 3u);
  for (int fd : opened) {
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
}

// A limit of open files that leaves room for two connections beside those open: eight jobs
// hold two transfers at once, and every answer comes in.
TEST_F(EngineTest, HoldsNoMoreTransfersThanTheLimitOfOpenFilesLeavesRoomFor) {
  server_ = std::make_unique<fakegitea::Server>(scenario());
  ASSERT_GT(server_->start(), 0);
  server_->setLatency(20ms);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The wake-up pair, eight kept free, four for each of two connections, and the two the
  // server accepts.
  rlimit low = saved;
  low.rlim_cur = openDescriptors().size() + 2 + 8 + 2 * 4 + 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto client = Client::create(server_->url(), "t-alice", std::chrono::seconds(10), 8);
  ASSERT_TRUE(client);
  std::atomic<int> answered{0};
  Status s = runInOrder(8, 16, [&](size_t) -> Status {
    Engine::Ticket t =
        KIVO_TRY(ClientRequests::submit(**client, "GET", "/version", "", "", nullptr));
    KIVO_CHECK(ClientRequests::take(**client, t));
    ++answered;
    return {};
  });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(answered.load(), 16);
  EXPECT_EQ(server_->peakInFlight(), 2);
  EXPECT_LE(server_->connections(), 2);
}

// libcurl's words (7.88's and 8.x's) for the same event read the same whatever the stream's
// number, the time a time-out took past its limit or a connect took, and what had come by then;
// words without such detail, and numbers that belong to the event, stay as they are.
TEST(SteadyTransportWords, LeaveOutWhatDiffersFromRunToRun) {
  struct Case {
    std::string words;
    long timeoutMs;
    std::string steady;
  };
  const Case cases[] = {
      {"HTTP/2 stream 5 was not closed cleanly: INTERNAL_ERROR (err 2)", 30000,
       "HTTP/2 stream was not closed cleanly: INTERNAL_ERROR (err 2)"},
      {"HTTP/2 stream 1337 was not closed cleanly before end of the underlying stream", 30000,
       "HTTP/2 stream was not closed cleanly before end of the underlying stream"},
      {"HTTP/2 stream 7 reset by server (error 0x2 INTERNAL_ERROR)", 30000,
       "HTTP/2 stream reset by server (error 0x2 INTERNAL_ERROR)"},
      {"HTTP/2 stream 9 was closed cleanly, but before getting  all response header fields, "
       "treated as error",
       30000,
       "HTTP/2 stream was closed cleanly, but before getting  all response header fields, "
       "treated as error"},
      {"HTTP/3 stream 4 reset by server", 30000, "HTTP/3 stream reset by server"},
      {"[13] nghttp2_submit_window_update() failed: Invalid argument(-501)", 30000,
       "nghttp2_submit_window_update() failed: Invalid argument(-501)"},
      {"[HTTP2] [13] received invalid frame: DATA, error -505: Invalid argument", 30000,
       "[HTTP2] received invalid frame: DATA, error -505: Invalid argument"},
      {"Operation timed out after 5001 milliseconds with 49152 out of 52338 bytes received", 5000,
       "Operation timed out after 5000 milliseconds"},
      {"Operation timed out after 301 milliseconds with 0 bytes received", 300,
       "Operation timed out after 300 milliseconds"},
      {"Connection timed out after 1002 milliseconds", 1000,
       "Connection timed out after 1000 milliseconds"},
      {"Connection timed out after 300004 milliseconds", 600000,
       "Connection timed out after 300000 milliseconds"},
      {"Resolving timed out after 251 milliseconds", 250,
       "Resolving timed out after 250 milliseconds"},
      {"Connection timeout after 1001 ms", 1000, "Connection timeout after 1000 ms"},
      {"Failed to resolve host 'gitea.test' with timeout after 1003 ms", 1000,
       "Failed to resolve host 'gitea.test' with timeout after 1000 ms"},
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", 30000,
       "Failed to connect to 127.0.0.1 port 9: Connection refused"},
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", 30000,
       "Failed to connect to 127.0.0.1 port 9: Couldn't connect to server"},
      {"transfer closed with 64 bytes remaining to read", 30000,
       "transfer closed with 64 bytes remaining to read"},
      {"Empty reply from server", 30000, "Empty reply from server"},
      {"SSL certificate problem: unable to get local issuer certificate", 30000,
       "SSL certificate problem: unable to get local issuer certificate"},
      {"Failed sending HTTP2 data", 30000, "Failed sending HTTP2 data"},
      {"Received HTTP code 407 from proxy after CONNECT", 30000,
       "Received HTTP code 407 from proxy after CONNECT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(steadyTransportWords(c.words, c.timeoutMs), c.steady) << c.words;
  }
}

}  // namespace
}  // namespace kivo::gitea
