// Injected faults and connection counting of the stand-in server.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace kivo::fakegitea::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(FakeGiteaTest, StatusFaultFiresOnTheNthMatchingRequestOnly) {
  server_->addFault({"GET", "/user", 2, FaultKind::Status, 503, 0ms, 0});
  EXPECT_EQ(get("/api/v1/user")->status, 200);
  EXPECT_EQ(get("/api/v1/user/orgs")->status, 200);  // another path: not counted
  auto r = get("/api/v1/user");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_TRUE(body(r)["message"].is_string());
  EXPECT_EQ(get("/api/v1/user")->status, 200);
}

TEST_F(FakeGiteaTest, StatusFaultPadsItsErrorBodyToTheSizeAsked) {
  struct Case {
    int bodyBytes;
    size_t size;  // 0: the plain body's size
  } cases[] = {{0, 0}, {10, 0}, {1024, 1024}, {4 << 20, 4 << 20}};
  for (const auto& c : cases) {
    server_->clearFaults();
    server_->addFault({.method = "GET",
                       .path = "/user",
                       .kind = FaultKind::Status,
                       .status = 500,
                       .bodyBytes = c.bodyBytes});
    auto r = get("/api/v1/user");
    ASSERT_TRUE(r) << c.bodyBytes;
    EXPECT_EQ(r->status, 500);
    auto bodyText = body(r);
    ASSERT_TRUE(bodyText.is_object()) << c.bodyBytes;
    EXPECT_TRUE(bodyText["url"].is_string());
    std::string message = bodyText["message"];
    if (c.size == 0) {
      EXPECT_EQ(message, "injected fault: HTTP 500") << c.bodyBytes;
    } else {
      EXPECT_TRUE(message.starts_with("injected fault: HTTP 500 xxx")) << c.bodyBytes;
      EXPECT_EQ(r->body.size(), c.size);
    }
  }
}

TEST_F(FakeGiteaTest, FaultsMatchByMethodAndPathPrefix) {
  server_->addFault({"POST", "/api/v1/repos/team/*", 0, FaultKind::Status, 500, 0ms, 0});
  EXPECT_EQ(get("/api/v1/repos/team/app/issues")->status, 200);
  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/issues", {{"title", "x"}})->status, 500);
  EXPECT_EQ(send("POST", "/api/v1/repos/team/big/issues", {{"title", "x"}})->status, 500);
  EXPECT_EQ(send("POST", "/api/v1/repos/a%20b/x/issues", {{"title", "x"}})->status, 201);
  server_->clearFaults();
  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/issues", {{"title", "x"}})->status, 201);
}

TEST_F(FakeGiteaTest, BodyFaultsSpoilTheAnswer) {
  server_->addFault({"", "/user", 1, FaultKind::NotJSON, 0, 0ms, 0});
  auto notJSON = get("/api/v1/user");
  ASSERT_TRUE(notJSON);
  EXPECT_EQ(notJSON->status, 200);
  EXPECT_TRUE(body(notJSON).is_discarded());

  // A fault counts the matching requests that come after it was added.
  server_->addFault({"", "/user", 1, FaultKind::WrongType, 0, 0ms, 0});
  auto wrong = body(get("/api/v1/user"));
  EXPECT_TRUE(wrong["login"].is_number()) << wrong;

  server_->addFault({"", "/repos/team/app/issues", 1, FaultKind::WrongType, 0, 0ms, 0});
  auto list = body(get("/api/v1/repos/team/app/issues"));
  ASSERT_TRUE(list.is_array());
  EXPECT_TRUE(list[0]["number"].is_string()) << list[0]["number"];
  EXPECT_TRUE(list[1]["number"].is_number());

  // Aimed at one key: a text becomes a number, a number a text.
  server_->addFault(
      {.path = "/repos/team/app/issues", .nth = 1, .kind = FaultKind::WrongType, .field = "title"});
  server_->addFault({.path = "/repos/team/app/issues",
                     .nth = 2,
                     .kind = FaultKind::WrongType,
                     .field = "comments"});
  auto title = body(get("/api/v1/repos/team/app/issues"));
  EXPECT_TRUE(title[0]["title"].is_number()) << title[0];
  EXPECT_TRUE(title[0]["number"].is_number()) << title[0];
  EXPECT_EQ(body(get("/api/v1/repos/team/app/issues"))[0]["comments"], "x");

  server_->addFault({"", "/repos/team/app/issues/1", 1, FaultKind::Truncated, 0, 0ms, 0});
  auto cut = get("/api/v1/repos/team/app/issues/1");
  EXPECT_FALSE(cut);
  EXPECT_EQ(cut.error(), httplib::Error::Read);
  EXPECT_EQ(get("/api/v1/repos/team/app/issues/1")->status, 200);
}

TEST_F(FakeGiteaTest, DropAndDelayLeaveTheClientWithoutAnswer) {
  server_->addFault({"", "/user", 1, FaultKind::Drop, 0, 0ms, 0});
  auto dropped = get("/api/v1/user");
  EXPECT_FALSE(dropped);
  ASSERT_EQ(server_->requests().size(), 1u);  // it did arrive
  EXPECT_EQ(get("/api/v1/user")->status, 200);

  // The client gives up long before the delayed answer would come.
  server_->addFault({"", "/user/orgs", 1, FaultKind::Delay, 0, 3000ms, 0});
  auto impatient = newClient();
  impatient->set_read_timeout(0, 200000);
  auto late = impatient->Get("/api/v1/user/orgs", auth());
  EXPECT_FALSE(late);
  EXPECT_EQ(late.error(), httplib::Error::Read);
}

// Follows Location headers by hand, at most `max` times; gives the final answer and the hops.
std::pair<httplib::Result, int> follow(httplib::Client& c, std::string target,
                                       const std::string& base, int max) {
  int hops = 0;
  while (true) {
    auto r = c.Get(target, auth());
    if (!r || r->status != 302 || hops == max) return {std::move(r), hops};
    std::string location = r->get_header_value("Location");
    EXPECT_EQ(location.substr(0, base.size()), base);
    target = location.substr(base.size());
    ++hops;
  }
}

TEST_F(FakeGiteaTest, RedirectChainHopsBeforeTheRealAnswer) {
  server_->addFault({"GET", "/repos/team/app/issues", 0, FaultKind::RedirectChain, 0, 0ms, 3});
  auto [answer, hops] =
      follow(*client_, "/api/v1/repos/team/app/issues?state=closed", server_->url(), 20);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(hops, 3);
  EXPECT_EQ(body(answer)[0]["number"], 6);  // the query survived the hops
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].path, "/api/v1/_redirect/2/api/v1/repos/team/app/issues");
  EXPECT_EQ(log[3].query, "state=closed");

  server_->clearFaults();
  server_->addFault({"GET", "/user", 0, FaultKind::RedirectChain, 0, 0ms, 11});
  auto [stillRedirecting, tenHops] = follow(*client_, "/api/v1/user", server_->url(), 10);
  ASSERT_TRUE(stillRedirecting);
  EXPECT_EQ(stillRedirecting->status, 302);  // a client that stops after 10 hops fails
  EXPECT_EQ(tenHops, 10);
}

TEST_F(FakeGiteaTest, RedirectToOtherHostNameKeepsTheTarget) {
  server_->addFault({"GET", "/user", 0, FaultKind::RedirectOtherHost, 0, 0ms, 0});
  auto r = get("/api/v1/user?x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  std::string port = std::to_string(server_->port());
  EXPECT_EQ(r->get_header_value("Location"), "http://localhost:" + port + "/api/v1/user?x=1");
  // The redirected request, under the other host name, gets the real answer.
  auto other = client_->Get("/api/v1/user?x=1", {{"Host", "localhost:" + port}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 401);  // no Authorization came along
  EXPECT_EQ(server_->requests().back().header("Host"), "localhost:" + port);
}

TEST_F(FakeGiteaTest, IgnorePageAlwaysAnswersTheFirstPage) {
  server_->addFault({"GET", "/repos/team/big/issues", 0, FaultKind::IgnorePage, 0, 0ms, 0});
  for (std::string page : {"1", "2", "3"}) {
    auto list = body(get("/api/v1/repos/team/big/issues?limit=50&page=" + page));
    ASSERT_EQ(list.size(), 50u) << page;
    EXPECT_EQ(list[0]["number"], 120) << page;
  }
}

TEST_F(FakeGiteaTest, ConnectionsCountsTcpConnectionsNotRequests) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(get("/api/v1/user")->status, 200);
  EXPECT_EQ(server_->connections(), 1);
  auto second = newClient();
  ASSERT_EQ(second->Get("/api/v1/user", auth())->status, 200);
  EXPECT_EQ(server_->connections(), 2);
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].connection, 1);
  EXPECT_EQ(log[2].connection, 1);
  EXPECT_EQ(log[3].connection, 2);

  // The stats route is neither logged nor counted.
  auto stats = body(client_->Get("/_fake/stats"));
  EXPECT_EQ(stats["requests"], 4);
  EXPECT_EQ(stats["connections"], 2);
  EXPECT_EQ(server_->requests().size(), 4u);

  // After clearRequests an old connection counts afresh.
  server_->clearRequests();
  EXPECT_EQ(server_->connections(), 0);
  ASSERT_EQ(second->Get("/api/v1/user", auth())->status, 200);
  EXPECT_EQ(server_->connections(), 1);
  EXPECT_EQ(server_->requests()[0].connection, 1);
}

// The listening socket queues the connections of 64 jobs and more at once. The queue's length is
// what `ss` shows as Send-Q of a listening socket.
TEST_F(FakeGiteaTest, ListeningSocketQueuesManyConnectionsAtOnce) {
  std::string port = server_->url().substr(server_->url().rfind(':') + 1);
  std::string command = "ss -Hltn 'sport = :" + port + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char state[32] = {0};
  long queued = -1, backlog = -1;
  int fields = fscanf(p, "%31s %ld %ld", state, &queued, &backlog);
  pclose(p);
  ASSERT_EQ(fields, 3) << command;
  EXPECT_STREQ(state, "LISTEN");
  EXPECT_GE(backlog, 128);
}

// Requests on separate connections are answered side by side, each with its own latency: eight
// clients at once are all in flight together, on eight connections (the latency is long beside
// the time the clients take to start).
TEST_F(FakeGiteaTest, AnswersConcurrentRequestsSideBySide) {
  server_->setLatency(1500ms);
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      httplib::Client c(server_->url());
      auto r = c.Get("/api/v1/user", auth());
      if (r && r->status == 200) ++ok;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(server_->peakInFlight(), 8);
  EXPECT_EQ(server_->connections(), 8);
}

// What the benchmark reads: the request list, the server's own time, the latency it slept and
// the bytes it sent, all since the last reset; the control routes themselves count nowhere.
TEST_F(FakeGiteaTest, ControlRoutesListCountAndResetTheRequests) {
  server_->setLatency(5ms);
  ASSERT_EQ(get("/api/v1/user")->status, 200);
  auto page = get("/api/v1/repos/team/big/issues?limit=50&page=2");
  ASSERT_EQ(page->status, 200);

  auto list = client_->Get("/_fake/requests");
  EXPECT_EQ(list->body,
            "GET /api/v1/user\n"
            "GET /api/v1/repos/team/big/issues?limit=50&page=2\n");
  auto stats = body(client_->Get("/_fake/stats"));
  EXPECT_EQ(stats["requests"], 2);
  EXPECT_EQ(stats["connections"], 1);
  EXPECT_GT(stats["own_ns"].get<std::int64_t>(), 0);
  EXPECT_GE(stats["latency_ns"].get<std::int64_t>(), 10'000'000);  // two sleeps of 5 ms
  EXPECT_GT(stats["bytes_sent"].get<std::size_t>(), page->body.size());
  EXPECT_EQ(stats["peak_in_flight"], 1);

  EXPECT_EQ(client_->Post("/_fake/reset")->status, 200);
  stats = body(client_->Get("/_fake/stats"));
  EXPECT_EQ(stats, nlohmann::json::parse(R"({"requests":0,"connections":0,"own_ns":0,"latency_ns":0,
                                             "bytes_sent":0,"peak_in_flight":0})"));
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(client_->Get("/_fake/requests")->body, "");
  EXPECT_EQ(client_->Get("/_fake/nothing")->status, 404);
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace kivo::fakegitea::testing
