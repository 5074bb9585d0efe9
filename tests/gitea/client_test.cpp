// The API client and the paged listing against the stand-in server.
#include "gitea/client.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/elf.hpp"
#include "fakegitea/server.hpp"
#include "gitea/client_requests.hpp"
#include "gitea/curl_library.hpp"

namespace kivo::gitea {
namespace {

struct Issue {
  int64_t number = 0;
  std::string title;
};
const json::FieldTable<Issue>& jsonFields(const Issue*) {
  static const json::FieldTable<Issue> t = {json::bind<&Issue::number>("number"),
                                            json::bind<&Issue::title>("title")};
  return t;
}

nlohmann::json scenario(int issues) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 1; i <= issues; ++i) list.push_back({{"title", "issue " + std::to_string(i)}});
  return {{"users", {{{"login", "alice"}, {"token", "t-alice"}}}},
          {"orgs", {{{"name", "team"}, {"members", {"alice"}}}}},
          {"repos", {{{"owner", "team"}, {"name", "app"}, {"issues", list}}}}};
}

class ClientTest : public ::testing::Test {
 protected:
  void start(int issues) {
    server_ = std::make_unique<fakegitea::Server>(scenario(issues));
    ASSERT_GT(server_->start(), 0) << server_->scenarioError();
    auto c = Client::create(server_->url(), "t-alice", std::chrono::seconds(5));
    ASSERT_TRUE(c);
    client_ = std::move(*c);
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(r.method + " " + r.target());
    return out;
  }
  std::unique_ptr<fakegitea::Server> server_;
  std::unique_ptr<Client> client_;
};

TEST_F(ClientTest, ListAllReadsPagesOfFiftyUntilAShortOrEmptyPage) {
  struct Case {
    int records;
    std::vector<std::string> requests;
  } cases[] = {
      {120,
       {"GET /api/v1/repos/team/app/issues?limit=50&state=all",
        "GET /api/v1/repos/team/app/issues?limit=50&page=2&state=all",
        "GET /api/v1/repos/team/app/issues?limit=50&page=3&state=all"}},
      {50,
       {"GET /api/v1/repos/team/app/issues?limit=50&state=all",
        "GET /api/v1/repos/team/app/issues?limit=50&page=2&state=all"}},
      {0, {"GET /api/v1/repos/team/app/issues?limit=50&state=all"}},
  };
  for (const auto& c : cases) {
    start(c.records);
    std::vector<Issue> out;
    ListOptions opts{.limit = 7, .page = 9, .extra = {{"state", {"all"}}}};
    ASSERT_TRUE(listAll(*client_, "/repos/team/app/issues", opts, out));
    ASSERT_EQ(out.size(), static_cast<size_t>(c.records));
    // The stand-in lists newest first, as Gitea does; every page in its place.
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].title, "issue " + std::to_string(c.records - i)) << i;
    }
    EXPECT_EQ(targets(), c.requests) << c.records;
    // All pages travel over the one connection of the client.
    EXPECT_EQ(server_->connections(), 1);
  }
}

TEST_F(ClientTest, ListAllStopsAtTheFirstFailureAndRefusesAFilledList) {
  start(120);
  server_->addFault({.method = "GET",
                     .path = "/repos/team/app/issues",
                     .nth = 3,
                     .kind = fakegitea::FaultKind::Status,
                     .status = 502});
  std::vector<Issue> out;
  auto s = listAll(*client_, "/repos/team/app/issues", {}, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "gitea: GET /api/v1/repos/team/app/issues: HTTP 502");
  EXPECT_EQ(s.error().statusCode(), 502);
  EXPECT_EQ(out.size(), 100u);

  auto again = listAll(*client_, "/repos/team/app/issues", {}, out);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "gitea: ListAll: out slice must be empty");
  EXPECT_FALSE(again.error().isApi());
  EXPECT_EQ(server_->requests().size(), 3u);
}

// A full page is bound while the next one is on its way; a page that does not bind still ends
// the listing with its own error and none of its records, whatever the next answer was.
TEST_F(ClientTest, AFullPageThatDoesNotBindEndsTheListingWithItsError) {
  for (bool nextFails : {false, true}) {
    start(170);
    server_->addFault({.path = "/repos/team/app/issues",
                       .nth = 2,
                       .kind = fakegitea::FaultKind::WrongType,
                       .field = "title"});
    if (nextFails) {
      server_->addFault({.path = "/repos/team/app/issues",
                         .nth = 3,
                         .kind = fakegitea::FaultKind::Status,
                         .status = 502});
    }
    std::vector<Issue> out;
    auto s = listAll(*client_, "/repos/team/app/issues", {}, out);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().isApi());
    EXPECT_EQ(s.error().message(),
              "gitea: GET /api/v1/repos/team/app/issues: decode response: json: cannot unmarshal "
              "number 5 into field title of type string");
    EXPECT_EQ(out.size(), 50u);
    EXPECT_EQ(server_->requests().size(), 3u) << "page 3 was asked for while page 2 was bound";
  }
}

// More than 50 records on a page, from a server that ignores the limit, still make a full page:
// the listing goes on after it.
TEST_F(ClientTest, APageOfMoreThanFiftyDoesNotEndTheListing) {
  start(70);
  std::string body = "[";
  for (int i = 1; i <= 60; ++i) {
    if (i > 1) body += ',';
    body += "{\"number\":" + std::to_string(i) + "}";
  }
  body += ']';
  server_->addFault({.path = "/repos/team/app/issues",
                     .nth = 1,
                     .kind = fakegitea::FaultKind::Body,
                     .body = body});
  std::vector<Issue> out;
  ASSERT_TRUE(listAll(*client_, "/repos/team/app/issues", {}, out));
  EXPECT_EQ(out.size(), 80u);
  EXPECT_EQ(targets().size(), 2u);
}

// A page is validated before the listing decides whether to go on: fifty elements that are not
// valid JSON end it with their error and no request for the page after them, unless the
// server's total promised more pages; then that page was asked for before this one was read.
TEST_F(ClientTest, AFullPageThatIsNotValidJSONEndsTheListing) {
  std::string body = "[";
  for (int i = 1; i < 50; ++i) body += "{\"number\":" + std::to_string(i) + "},";
  body += "{\"number\":50,\"title\":nul}]";
  for (auto [total, requests] : {std::pair<std::string, size_t>{"", 2}, {"170", 3}}) {
    start(170);
    server_->addFault({.path = "/repos/team/app/issues",
                       .nth = 2,
                       .kind = fakegitea::FaultKind::Body,
                       .body = body,
                       .totalCount = total});
    std::vector<Issue> out;
    auto s = listAll(*client_, "/repos/team/app/issues", {}, out);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().isApi());
    EXPECT_TRUE(s.error().message().starts_with(
        "gitea: GET /api/v1/repos/team/app/issues: decode response: json: "))
        << s.error().message();
    EXPECT_EQ(out.size(), 50u);
    EXPECT_EQ(server_->requests().size(), requests) << total;
  }
}

// An empty page short of the server's total is no end (Gitea drops what the caller may not see
// after paging, the whole page at times): the pages the total promises are read, the next one
// asked for ahead as for any other, and a failure among them is the listing's. An empty page
// that the pages before it cover ends the listing.
TEST_F(ClientTest, AnEmptyPageEndsTheListingOnlyWhereThePagesCoverTheTotal) {
  struct Case {
    std::string total;  // of the empty page 2
    bool nextFails;     // page 3 answers 502
    size_t records;
    std::string error;
    size_t requests;
  } cases[] = {
      // Pages 3 and 4 hold the rest; page 4 is short of the total, so page 5 ([]) ends it.
      {"170", false, 120, "", 5},
      {"170", true, 50, "gitea: GET /api/v1/repos/team/app/issues: HTTP 502", 3},
      {"100", false, 50, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total + (c.nextFails ? ", page 3 fails" : ""));
    start(170);
    server_->addFault({.path = "/repos/team/app/issues",
                       .nth = 2,
                       .kind = fakegitea::FaultKind::Body,
                       .body = "[]",
                       .totalCount = c.total});
    if (c.nextFails) {
      server_->addFault({.path = "/repos/team/app/issues",
                         .nth = 3,
                         .kind = fakegitea::FaultKind::Status,
                         .status = 502});
    }
    std::vector<Issue> out;
    Status s = listAll(*client_, "/repos/team/app/issues", {}, out);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.error);
    }
    ASSERT_EQ(out.size(), c.records);
    EXPECT_EQ(out[49].title, "issue 121");
    if (c.records > 50) {
      EXPECT_EQ(out[50].title, "issue 70");
      EXPECT_EQ(out.back().title, "issue 1");
    }
    EXPECT_EQ(targets().size(), c.requests);
    EXPECT_EQ(targets().back(),
              "GET /api/v1/repos/team/app/issues?limit=50&page=" + std::to_string(c.requests));
  }
}

// Where a listing ends, page by page: each page is a run of records numbered on from the page
// before (or, with repeat, the page before again, byte for byte) and the X-Total-Count it is
// sent with (none when empty). The server answers every page after the given ones with [].
TEST_F(ClientTest, ListingsEndWhereTheDataEnds) {
  struct Page {
    int records;
    std::string total;
    bool repeat = false;
  };
  struct Case {
    std::string name;
    std::vector<Page> pages;
    int records;  // -1: the repeat error on the last page
    size_t requests;
    bool untilEmpty = false;  // ListOptions::untilEmpty
  } cases[] = {
      {"no total: a short page ends it", {{30, ""}}, 30, 1},
      {"a short page with its total reached", {{30, "30"}}, 30, 1},
      {"a full page goes on whatever the total", {{50, "10"}, {5, "5"}}, 55, 2},
      {"records hidden after paging", {{45, "120"}, {48, "120"}, {17, "120"}}, 110, 4},
      {"30 a page", {{30, "100"}, {30, "100"}, {30, "100"}, {10, "100"}}, 100, 4},
      {"one record a page, up to the total", {{1, "3"}, {1, "3"}, {1, "3"}}, 3, 3},
      {"a full page after a short one reaches the total", {{40, "90"}, {50, "90"}}, 90, 2},
      {"a repeat of a page above the limit", {{120, "120"}, {120, "120", true}}, 120, 2},
      {"a repeat with the total in", {{50, "50"}, {50, "50", true}}, 50, 2},
      {"a repeat after a short page, short of the total",
       {{30, "100"}, {50, "100"}, {50, "100", true}},
       -1,
       3},
      {"a repeat while the total promises more", {{50, "80"}, {50, "80", true}}, -1, 2},
      {"a repeat without a total", {{50, ""}, {50, "", true}}, -1, 2},
      // Repositories hidden after paging can leave whole pages empty; each empty page repeats
      // the one before it, byte for byte, and is no sign of a server that ignores `page`.
      {"an empty first page short of the total", {{0, "60"}, {6, "60"}, {0, "60"}}, 6, 3},
      {"empty pages up to the total",
       {{0, "160"}, {0, "160"}, {0, "160"}, {4, "160"}, {0, "160"}},
       4,
       5},
      {"an empty page between pages", {{50, "150"}, {0, "150"}, {30, "150"}, {0, "150"}}, 80, 4},
      {"an empty page the pages cover", {{50, "120"}, {50, "120"}, {0, "120"}}, 100, 3},
      // To an empty page: the totals say nothing (a timeline's counts its own page alone).
      {"to an empty page past short pages", {{30, "30"}, {20, "20"}}, 50, 3, true},
      {"to an empty page whatever its total", {{50, "50"}, {0, "500"}}, 50, 2, true},
      {"to an empty page, a repeat with the total in", {{30, "30"}, {30, "30", true}}, -1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(0);
    int next = 1;
    std::string body;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      const Page& p = c.pages[i];
      if (!p.repeat) {
        body = "[";
        for (int k = 0; k < p.records; ++k) {
          if (k) body += ',';
          body += "{\"number\":" + std::to_string(next++) + "}";
        }
        body += ']';
      }
      server_->addFault({.path = "/repos/team/app/issues",
                         .nth = static_cast<int>(i) + 1,
                         .kind = fakegitea::FaultKind::Body,
                         .body = body,
                         .totalCount = p.total});
    }
    std::vector<Issue> out;
    auto s = listAll(*client_, "/repos/team/app/issues", {.untilEmpty = c.untilEmpty}, out);
    EXPECT_EQ(targets().size(), c.requests);
    if (c.records < 0) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), "gitea: GET /api/v1/repos/team/app/issues: page " +
                                         std::to_string(c.pages.size()) +
                                         " repeats the page before it");
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(out.size(), static_cast<size_t>(c.records));
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].number, static_cast<int64_t>(i) + 1);
    // Every page asked for in turn.
    for (size_t i = 1; i < c.requests; ++i) {
      EXPECT_EQ(targets()[i],
                "GET /api/v1/repos/team/app/issues?limit=50&page=" + std::to_string(i + 1));
    }
  }
}

// With jobs, the pages the server's total promises are asked for at once (read to an empty
// page, the page after one that follows a full page beside it); the listing gives what the
// one-at-a-time listing gives: the records in order, from as many requests, or the error of the
// first page that fails, whatever fails after it.
TEST_F(ClientTest, ListAllWithJobsGivesWhatTheSequentialListingGives) {
  auto titles = [](const std::vector<Issue>& list) {
    std::vector<std::string> out;
    for (const Issue& i : list) out.push_back(i.title);
    return out;
  };
  struct Case {
    std::vector<fakegitea::Fault> faults;
    std::string error;  // empty: success
  } cases[] = {
      {{}, ""},
      {{{.kind = fakegitea::FaultKind::WrongType, .field = "title", .query = "limit=50&page=2"}},
       "gitea: GET /api/v1/repos/team/app/issues: decode response: json: cannot unmarshal "
       "number 5 into field title of type string"},
      {{{.kind = fakegitea::FaultKind::Status, .status = 502, .query = "limit=50&page=3"},
        {.kind = fakegitea::FaultKind::Status, .status = 404, .query = "limit=50&page=4"}},
       "gitea: GET /api/v1/repos/team/app/issues: HTTP 502"},
  };
  for (const Case& c : cases) {
    for (bool untilEmpty : {false, true}) {
      SCOPED_TRACE(untilEmpty ? "to an empty page" : "by the total");
      std::vector<std::string> sequential;
      size_t sequentialRequests = 0;
      for (int jobs : {1, 4}) {
        start(170);
        // Faults by page, whatever order the requests arrive in.
        for (fakegitea::Fault f : c.faults) {
          f.path = "/repos/team/app/issues";
          server_->addFault(f);
        }
        auto made = Client::create(server_->url(), "t-alice", std::chrono::seconds(5), jobs);
        ASSERT_TRUE(made);
        std::vector<Issue> out;
        Status s = listAll(**made, "/repos/team/app/issues", {.untilEmpty = untilEmpty}, out);
        if (c.error.empty()) {
          ASSERT_TRUE(s) << s.error().message();
          ASSERT_EQ(out.size(), 170u);
          if (jobs == 1) {
            sequential = titles(out);
            sequentialRequests = server_->requests().size();
          }
          EXPECT_EQ(titles(out), sequential);
          EXPECT_EQ(server_->requests().size(), sequentialRequests) << jobs;
        } else {
          ASSERT_FALSE(s) << jobs;
          EXPECT_EQ(s.error().message(), c.error) << jobs;
        }
        EXPECT_LE(server_->connections(), jobs);
      }
    }
  }
}

// A total far past any list, up to the largest 64-bit number, promises no more than 10000 pages
// to a listing with jobs: it ends where the data ends, the pages asked for beyond left unused.
// A total beyond what the most pages kivo reads can hold is more than kivo will read: the
// listing ends at once with the bound's error, whatever the jobs, and asks no other page (with
// jobs, asking every page such a total promises would spin, and its arithmetic overflow).
TEST_F(ClientTest, ATotalBeyondTheBoundEndsTheListingAtOnce) {
  std::string body = "[";
  for (int k = 1; k <= 50; ++k)
    body += (k > 1 ? "," : "") + ("{\"number\":" + std::to_string(k) + "}");
  body += ']';
  for (int jobs : {1, 4}) {
    for (const char* total : {"500001", "1000000000000000", "9223372036854775807"}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs, total " + total);
      start(0);
      server_->addFault({.path = "/repos/team/app/issues",
                         .kind = fakegitea::FaultKind::Body,
                         .body = body,
                         .totalCount = total});
      auto made = Client::create(server_->url(), "t-alice", std::chrono::seconds(5), jobs);
      ASSERT_TRUE(made);
      std::vector<Issue> out;
      Status s = listAll(**made, "/repos/team/app/issues", {}, out);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(),
                "gitea: GET /api/v1/repos/team/app/issues: stopped after 10000 pages");
      EXPECT_EQ(server_->requests().size(), 1u);
    }
  }
}

TEST_F(ClientTest, AHugeTotalWithJobsEndsWhereTheDataEnds) {
  std::string body = "[";
  for (int k = 1; k <= 50; ++k)
    body += (k > 1 ? "," : "") + ("{\"number\":" + std::to_string(k) + "}");
  body += ']';
  for (const char* total : {"120", "500000"}) {
    SCOPED_TRACE(total);
    start(0);
    server_->addFault({.path = "/repos/team/app/issues",
                       .nth = 1,
                       .kind = fakegitea::FaultKind::Body,
                       .body = body,
                       .totalCount = total});
    auto made = Client::create(server_->url(), "t-alice", std::chrono::seconds(5), 4);
    ASSERT_TRUE(made);
    std::vector<Issue> out;
    Status s = listAll(**made, "/repos/team/app/issues", {}, out);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(out.size(), 50u);
    EXPECT_EQ(out.back().number, 50);
  }
}

// A submitted request is on its way before the answer is taken (the server holds it while the
// caller works); Take gives its answer or its error; one connection carries them all.
TEST_F(ClientTest, ASubmittedRequestGoesOutBeforeItsAnswerIsTaken) {
  start(1);
  server_->addFault({.method = "",
                     .path = "/version",
                     .kind = fakegitea::FaultKind::Delay,
                     .delay = std::chrono::milliseconds(300)});
  auto ticket = ClientRequests::submit(*client_, "GET", "/version", "", "", nullptr);
  ASSERT_TRUE(ticket);
  bool serverHasIt = false;
  for (int i = 0; i < 500 && !serverHasIt; ++i) {
    serverHasIt = !server_->requests().empty();
    if (!serverHasIt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(serverHasIt) << "the request was not sent before Take";
  ASSERT_TRUE(ClientRequests::take(*client_, *ticket));

  auto missing = ClientRequests::submit(*client_, "GET", "/repos/team/none", "", "", nullptr);
  ASSERT_TRUE(missing);
  auto answer = ClientRequests::take(*client_, *missing);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().statusCode(), 404);
  EXPECT_EQ(server_->connections(), 1);
}

TEST_F(ClientTest, AServerThatIgnoresThePageEndsTheListingWithAnError) {
  start(120);
  server_->addFault({.path = "/repos/team/app/issues", .kind = fakegitea::FaultKind::IgnorePage});
  std::vector<Issue> out;
  auto s = listAll(*client_, "/repos/team/app/issues", {}, out);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().isApi());
  EXPECT_EQ(s.error().message(),
            "gitea: GET /api/v1/repos/team/app/issues: page 2 repeats the page before it");
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(ClientTest, FailuresBecomeAPIErrorsNamingTheRequest) {
  start(1);
  Issue issue;
  auto missing = client_->getJson("/repos/team/app/issues/99", issue);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "gitea: GET /api/v1/repos/team/app/issues/99: HTTP 404");

  server_->addFault(
      {.method = "", .path = "/repos/team/app/issues/1", .kind = fakegitea::FaultKind::NotJSON});
  auto notJSON = client_->getJson("/repos/team/app/issues/1", issue);
  ASSERT_FALSE(notJSON);
  EXPECT_TRUE(notJSON.error().isApi());
  EXPECT_EQ(notJSON.error().statusCode(), 0);
  EXPECT_TRUE(notJSON.error().message().starts_with(
      "gitea: GET /api/v1/repos/team/app/issues/1: decode response: json: "))
      << notJSON.error().message();

  server_->clearFaults();
  server_->addFault(
      {.method = "", .path = "/repos/team/app/issues/1", .kind = fakegitea::FaultKind::WrongType});
  auto wrong = client_->getJson("/repos/team/app/issues/1", issue);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("decode response: json: cannot unmarshal"),
            std::string::npos)
      << wrong.error().message();
}

// A time-out below a millisecond still bounds the request (libcurl counts whole milliseconds,
// and 0 would mean none); nine redirects are followed, the tenth is not, as in Go's client.
TEST_F(ClientTest, TimeOutsAndRedirectLimitsAreTransportFailures) {
  start(1);
  server_->addFault({.method = "",
                     .path = "/version",
                     .kind = fakegitea::FaultKind::Delay,
                     .delay = std::chrono::milliseconds(1500)});
  for (std::chrono::nanoseconds timeout :
       {std::chrono::nanoseconds(std::chrono::milliseconds(200)),
        std::chrono::nanoseconds(std::chrono::microseconds(999))}) {
    auto c = Client::create(server_->url(), "t-alice", timeout);
    ASSERT_TRUE(c);
    auto slow = (*c)->doRaw("GET", "/version", "", nullptr);
    ASSERT_FALSE(slow) << timeout.count();
    EXPECT_TRUE(slow.error().isApi());
    EXPECT_EQ(slow.error().statusCode(), 0);
  }

  server_->clearFaults();
  server_->addFault(
      {.method = "", .path = "/version", .kind = fakegitea::FaultKind::RedirectChain, .hops = 10});
  auto loop = client_->doRaw("GET", "/version", "", nullptr);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().isApi());
  server_->clearFaults();
  server_->addFault(
      {.method = "", .path = "/version", .kind = fakegitea::FaultKind::RedirectChain, .hops = 9});
  EXPECT_TRUE(client_->doRaw("GET", "/version", "", nullptr));
}

TEST_F(ClientTest, AMethodOrTokenThatWouldSplitTheRequestIsRefusedBeforeSending) {
  // A line break in the method or the token would let the text after it go out as request
  // lines or headers of its own; a NUL would cut the token short.
  start(0);
  struct Case {
    std::string method, token, message;
  } cases[] = {
      {"GET /x HTTP/1.1\r\nX-Injected: yes", "t-alice",
       "gitea: GET /x HTTP/1.1\r\nX-Injected: yes /api/v1/version: invalid method "
       "\"GET /x HTTP/1.1\\r\\nX-Injected: yes\""},
      {"PO(ST", "t-alice", "gitea: PO(ST /api/v1/version: invalid method \"PO(ST\""},
      {"GET", "t-alice\r\nX-Injected: yes",
       "gitea: GET /api/v1/version: invalid header field value for \"Authorization\""},
      {"GET", "t-alice\rX",
       "gitea: GET /api/v1/version: invalid header field value for \"Authorization\""},
      {"GET", std::string("t-alice\0x", 9),
       "gitea: GET /api/v1/version: invalid header field value for \"Authorization\""},
      {"GET", "t-\x7f",
       "gitea: GET /api/v1/version: invalid header field value for \"Authorization\""},
  };
  for (const auto& c : cases) {
    auto client = Client::create(server_->url(), c.token, std::chrono::seconds(5));
    ASSERT_TRUE(client);
    auto r = (*client)->doRaw(c.method, "/version", "", nullptr);
    ASSERT_FALSE(r) << c.message;
    EXPECT_TRUE(r.error().isApi());
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_TRUE(server_->requests().empty());

  // A tab and bytes beyond ASCII are allowed in a header value, as HTTP has them.
  auto fine = Client::create(server_->url(), "t-alice\t\xc3\xbc", std::chrono::seconds(5));
  ASSERT_TRUE(fine);
  EXPECT_TRUE((*fine)->doRaw("GET", "/version", "", nullptr));
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].header("Authorization"), "token t-alice\t\xc3\xbc");
}

TEST_F(ClientTest, OnlyAnErrorAnswerReadToTheEndKeepsTheConnection) {
  // The client reads at most 4096 bytes of an error body; a longer one costs the connection.
  struct Case {
    int bodyBytes;
    int connections;  // after the failed request and one more
  } cases[] = {{1024, 1}, {4 << 20, 2}};
  for (const auto& c : cases) {
    start(0);
    server_->addFault({.path = "/version",
                       .nth = 1,
                       .kind = fakegitea::FaultKind::Status,
                       .status = 500,
                       .bodyBytes = c.bodyBytes});
    auto failed = client_->doRaw("GET", "/version", "", nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "gitea: GET /api/v1/version: HTTP 500") << c.bodyBytes;
    EXPECT_EQ(failed.error().statusCode(), 500);
    EXPECT_TRUE(client_->doRaw("GET", "/version", "", nullptr)) << c.bodyBytes;
    EXPECT_EQ(server_->requests().size(), 2u);
    EXPECT_EQ(server_->connections(), c.connections) << c.bodyBytes;
  }
}

TEST_F(ClientTest, JSONBodiesGoOutWithSortedKeysAndHTMLEscaping) {
  start(0);
  Body body{{"title", std::string("a<b>&c")},
            {"body", std::string("")},
            {"assignees", std::vector<std::string>{"alice"}}};
  Issue created;
  ASSERT_TRUE(client_->doJson("POST", "/repos/team/app/issues", "", &body, created));
  EXPECT_EQ(created.number, 1);
  EXPECT_EQ(created.title, "a<b>&c");
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"assignees":["alice"],"body":"","title":"a\u003cb\u003e\u0026c"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("Authorization"), "token t-alice");

  auto bad = marshalBody({{"x", std::numeric_limits<double>::quiet_NaN()}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("gitea: marshal request body: "));
  EXPECT_FALSE(bad.error().isApi());
}

TEST(ClientNew, BaseURLs) {
  struct Case {
    const char* url;
    const char* basePath;  // nullptr: refused
  } cases[] = {
      {"http://h:3000", "/api/v1"},
      {"http://h:3000/", "/api/v1"},
      {"http://h:3000//", "/api/v1"},
      {"https://h/git", "/git/api/v1"},
      {"https://h/git/", "/git/api/v1"},
      {"https://h/a/../b", "/b/api/v1"},
      {"example.com", nullptr},
      {"localhost:3000", nullptr},
      {"http://", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto client = Client::create(c.url, "", std::chrono::seconds(0));
    if (c.basePath == nullptr) {
      ASSERT_FALSE(client) << c.url;
      EXPECT_EQ(client.error().message(), "gitea: invalid base URL \"" + std::string(c.url) + "\"");
    } else {
      ASSERT_TRUE(client) << c.url;
      EXPECT_EQ((*client)->basePath(), c.basePath) << c.url;
    }
  }
}

TEST(ListOptions, QueryEncoding) {
  struct Case {
    ListOptions opts;
    const char* query;
  } cases[] = {
      {{.limit = 0, .page = 0, .extra = {}}, "limit=50"},
      {{.limit = 200, .page = 1, .extra = {}}, "limit=50"},
      {{.limit = 20, .page = 2, .extra = {}}, "limit=20&page=2"},
      {{.limit = 0, .page = 2, .extra = {{"type", {"issues"}}, {"state", {"open"}}}},
       "limit=50&page=2&state=open&type=issues"},
      {{.limit = 0,
        .page = 0,
        .extra = {{"labels", {"a b", "x&y/é"}}, {"limit", {"5"}}, {"empty", {}}}},
       "labels=x%26y%2F%C3%A9&limit=5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.opts.query(), c.query);
}

bool curlMapped() { return dlopen("libcurl.so.4", RTLD_NOLOAD | RTLD_LAZY) != nullptr; }

// A command that ends before its first request must not pay for libcurl and its dependencies:
// building a client leaves it unloaded, the first request loads it. Run in a fresh process
// (the threadsafe death-test style re-executes the test binary), so that no other test has
// loaded it already.
TEST(ClientDeathTest, LibcurlIsLoadedByTheFirstRequestOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fakegitea::Server server(scenario(1));
        bool started = server.start() > 0;
        bool atStart = curlMapped();
        auto c = Client::create(server.url(), "t-alice", std::chrono::seconds(5));
        bool afterNew = curlMapped();
        bool answered = c && (*c)->doRaw("GET", "/version", "", nullptr).has_value();
        std::exit(started && !atStart && !afterNew && answered && curlMapped() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// libcurl's libraries are bound in their own scope first: one of them that reads `environ`
// itself, not through getenv, must still see this process's environment as it is now.
TEST(CurlLibrary, ALibraryLoadedLikeLibcurlSeesTheEnvironment) {
  ASSERT_EQ(::setenv("KIVO_PROBE_VALUE", "seen", 1), 0);
  void* probe = dlopen(KIVO_ENVIRON_PROBE, curlLoadFlags());
  ASSERT_NE(probe, nullptr) << dlerror();
  auto probeGetenv =
      reinterpret_cast<const char* (*)(const char*)>(dlsym(probe, "kivo_probe_getenv"));
  ASSERT_NE(probeGetenv, nullptr);
  const char* value = probeGetenv("KIVO_PROBE_VALUE");
  EXPECT_STREQ(value ? value : "(not there)", "seen");
  ::unsetenv("KIVO_PROBE_VALUE");
  dlclose(probe);
}

int addLoadedPath(dl_phdr_info* info, size_t, void* out) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
    static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
  }
  return 0;
}

// Each library libcurl names is loaded on its own before libcurl, so that its symbols are bound
// within its own dependencies; loaded by libcurl, it would come after libcurl in the load order.
TEST(CurlLibrary, TheLibrariesLibcurlNeedsAreLoadedBeforeIt) {
  ASSERT_TRUE(loadCurl());
  std::vector<std::string> order;  // the process's libraries in the order they were loaded
  dl_iterate_phdr(addLoadedPath, &order);
  auto position = [&](std::string_view soname) {
    return std::find_if(order.begin(), order.end(), [&](const std::string& p) {
      return std::filesystem::path(p).filename() == soname;
    });
  };
  auto curl = position("libcurl.so.4");
  ASSERT_NE(curl, order.end());
  elf::Dependencies deps = elf::readDependencies(*curl);
  if (deps.ownSearchPath) GTEST_SKIP() << *curl << " has a search path of its own";
  ASSERT_FALSE(deps.needed.empty()) << *curl;
  for (const std::string& name : deps.needed) {
    auto at = position(name);
    if (at == order.end()) continue;  // known by another file name
    EXPECT_LT(at - order.begin(), curl - order.begin()) << name;
  }
}

TEST_F(ClientTest, StreamRawHandsOnSuccessOnlyAndStopsAtTheWritersError) {
  start(1);
  // A successful answer arrives whole, in pieces, and nothing of an error answer does.
  std::string got;
  BodyWriter keep = [&](std::string_view piece) -> Status {
    got.append(piece);
    return {};
  };
  ASSERT_TRUE(client_->streamRaw("GET", "/version", "", nullptr, keep));
  EXPECT_EQ(got, R"({"version":"1.25.3"})");
  got.clear();
  auto missing = client_->streamRaw("GET", "/repos/team/none", "", nullptr, keep);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "gitea: GET /api/v1/repos/team/none: HTTP 404");
  EXPECT_EQ(got, "");

  // The writer's failure ends the transfer at once and comes back as it is, not as the server's.
  server_->addFault({.path = "/version", .kind = fakegitea::FaultKind::Stream});
  int pieces = 0;
  auto failed = client_->streamRaw("GET", "/version", "", nullptr, [&](std::string_view) {
    ++pieces;
    return Status(fail(Error("write /dev/stdout: broken pipe")));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "write /dev/stdout: broken pipe");
  EXPECT_FALSE(failed.error().isApi());
  EXPECT_EQ(pieces, 1);
}

// Which certificates are trusted when SSL_CERT_FILE or SSL_CERT_DIR is set, by Go's rules.
TEST(TrustBundle, TakesTheFirstReadableFileAndEveryDirectoryOfTheList) {
  auto block = [](const std::string& body) {
    return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
  };
  char pattern[] = "/tmp/kivo-trust-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  };
  write("bundle.pem", "# comment\n" + block("RklMRQ==") +
                          "-----BEGIN PRIVATE KEY-----\nS0VZ\n"
                          "-----END PRIVATE KEY-----\n");
  write("a/one.pem", block("T05F"));
  write("a/torn.pem", "-----BEGIN CERTIFICATE-----\nVE9STg==\n");
  write("b/two.crt", "junk " + block("VFdP") + block("not base64!"));
  // A hashed name beside the file it names is a copy: read once.
  std::filesystem::create_symlink("two.crt", dir + "/b/abcd1234.0");
  std::filesystem::create_directories(dir + "/b/sub.pem");

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> bundle;
  } cases[] = {
      {"neither set: the system's store", {}, std::nullopt},
      {"file and list",
       {{"SSL_CERT_FILE", dir + "/bundle.pem"},
        {"SSL_CERT_DIR", dir + "/a:" + dir + "/none:" + dir + "/b"}},
       block("RklMRQ==") + block("T05F") + block("VFdP")},
      {"missing file skipped",
       {{"SSL_CERT_FILE", dir + "/none.pem"}, {"SSL_CERT_DIR", dir + "/b"}},
       block("VFdP")},
      {"nothing found",
       {{"SSL_CERT_FILE", dir + "/none.pem"}, {"SSL_CERT_DIR", dir + "/none"}},
       ""},
  };
  for (const auto& c : cases) {
    auto bundle = trustBundle([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(bundle, c.bundle) << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivo::gitea
