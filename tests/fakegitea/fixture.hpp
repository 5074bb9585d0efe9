// A started stand-in server with a small team scenario and an HTTP client that keeps its
// connection, shared by the stand-in server's tests.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fakegitea/server.hpp"

namespace kivo::fakegitea::testing {

// team/app holds issues 1-4 and pull requests 5-7 (one number sequence) and the branches main,
// feat and feature-6; team/big holds 120 open issues; "a b/x" and team/"x/y" have names that
// need percent-encoding.
inline nlohmann::json teamScenario() {
  // The issues carry only a title, so their numbers are left to the server; the paging tests
  // expect number 120 first and pages of 50 cut from all 120.
  nlohmann::json big = nlohmann::json::array();
  for (int i = 1; i <= 120; ++i) big.push_back({{"title", "big " + std::to_string(i)}});
  // A braced list becomes a JSON object only if each of its elements is a two-element list that
  // starts with a string; otherwise it is an array. So {"alice", "bob"} stays an array, while
  // {{"login", "carol"}} is an object. An added array of string pairs would turn into an object
  // unless built with json::array().
  return {
      {"timezone", "+08:00"},
      {"users",
       {{{"login", "alice"}, {"token", "t-alice"}, {"full_name", "Alice A."}},
        {{"login", "bob"}, {"token", "t-bob"}},
        {{"login", "carol"}}}},
      {"orgs",
       {{{"name", "team"},
         {"full_name", "The Team"},
         {"members", {"alice"}},
         {"teams", {{{"id", 11}, {"name", "Agents"}, {"members", {"alice", "bob"}}}}}},
        {{"name", "other"}, {"members", {"bob"}}}}},
      {"repos",
       {{{"owner", "team"},
         {"name", "app"},
         {"branches", {"main", "feat", "feature-6"}},
         {"labels", {{{"name", "bug"}, {"color", "#ee0701"}}, "ui"}},
         {"milestones",
          {{{"id", 21}, {"title", "v1"}, {"due_on", "now+36h"}},
           {{"id", 22}, {"title", "v2"}},
           {{"id", 23}, {"title", "old"}, {"state", "closed"}}}},
         {"releases", {{{"tag_name", "v0.9"}, {"created_at", "2024-01-02T03:04:05Z"}}}},
         {"issues",
          {{{"number", 1},
            {"title", "crash on start"},
            {"labels", {"bug", "ui"}},
            {"milestone", "v1"},
            {"assignees", {"bob"}},
            {"created_at", "now-5h"},
            {"comments",
             {{{"user", "bob"}, {"body", "looking"}, {"created_at", "now-4h"}},
              {{"user", "alice"}, {"body", "thanks"}, {"created_at", "now-3h"}}}},
            {"timeline", {{{"type", "comment_ref"}, {"created_at", "now-1h"}}}}},
           {{"number", 2}, {"title", "slow"}, {"labels", {"bug"}}, {"milestone", 22}},
           {{"number", 3},
            {"title", "old look"},
            {"labels", {"ui"}},
            {"state", "closed"},
            {"created_at", "2024-05-01T10:00:00+02:00"}},
           {{"number", 4}, {"title", "plain"}, {"user", "carol"}}}},
         {"pulls",
          {{{"number", 5},
            {"title", "fix crash"},
            {"user", "bob"},
            {"milestone", "v1"},
            {"head", {{"ref", "fix"}, {"repo", "bob/app"}, {"clone_url", "file:///tmp/fork.git"}}},
            {"requested_reviewers", {"alice"}}},
           {{"number", 6}, {"title", "done"}, {"merged", true}},
           {{"number", 7}, {"title", "headless"}, {"head", nullptr}}}}},
        {{"owner", "team"}, {"name", "empty"}, {"empty", true}},
        {{"owner", "team"}, {"name", "nopr"}, {"has_pull_requests", false}},
        {{"owner", "team"}, {"name", "big"}, {"has_pull_requests", true}, {"issues", big}},
        {{"owner", "a b"}, {"name", "x"}},
        {{"owner", "team"}, {"name", "x/y"}}}}};
}

// An empty token still sends the header, as "token " with nothing after it. A request without
// Authorization has to go through the client directly with no headers.
inline httplib::Headers auth(const std::string& token = "t-alice") {
  return {{"Authorization", "token " + token}};
}

// GoogleTest builds a new fixture object for each test, so faults, the request log and written
// issues never carry over from one test to the next.
class FakeGiteaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called from SetUp rather than a constructor, so a derived fixture's override of scenario()
    // is the one that runs.
    server_ = std::make_unique<Server>(scenario());
    // A fatal failure here leaves SetUp at once and GoogleTest skips the test body, so no test
    // runs with a null client_.
    ASSERT_EQ(server_->scenarioError(), "");
    ASSERT_GT(server_->start(), 0);
    // Must follow start(), since newClient() asks the server for its port.
    client_ = newClient();
  }

  virtual nlohmann::json scenario() { return teamScenario(); }

  // A keep-alive client that sends paths exactly as given.
  std::unique_ptr<httplib::Client> newClient() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // Successive requests then share one connection; the connection counting test relies on three
    // gets counting as one.
    c->set_keep_alive(true);
    // Tests write their own escapes, such as a%20b or corp%2Fopen, and these must reach the server
    // unchanged.
    c->set_url_encode(false);
    c->set_tcp_nodelay(true);  // else a request body waits for a delayed ACK
    return c;
  }

  // The Result is false when no answer arrived, as after a dropped connection; check it before
  // using -> where that can happen.
  httplib::Result get(const std::string& target, const std::string& token = "t-alice") {
    return client_->Get(target, auth(token));
  }

  // Any method other than exactly "POST" goes out as PATCH.
  httplib::Result send(const std::string& method, const std::string& target,
                       const nlohmann::json& body, const std::string& token = "t-alice") {
    std::string text = body.dump();
    if (method == "POST") return client_->Post(target, auth(token), text, "application/json");
    return client_->Patch(target, auth(token), text, "application/json");
  }

  // Never throws on a bad body: no answer gives null, text that is not JSON gives a discarded
  // value, which tests detect with is_discarded().
  static nlohmann::json body(const httplib::Result& r) {
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }

  // Declared before client_, so it is destroyed after it: the client goes away while the server
  // still exists.
  std::unique_ptr<Server> server_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace kivo::fakegitea::testing
